/* A library that exports a data object under the entry point's name. */
#include "trelm.h"

TRELM_EXPORT int conf_init = 1;
