/* Prints the level the harness took from the environment. */
#include <stdio.h>

#include "test.h"

int main(void) {
    printf("test_level %d\n", test_level);
    return 0;
}
