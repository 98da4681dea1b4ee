/* The harness's headers, with nothing but the harness target: they take the
 * host's header from it. */
#include "test.h"
#include "testshared.h"

int harness_alone(void) { return test_level; }
