/*
 * Writes the abstract-method message to stderr, flushes it, then aborts the program.
 */
#include "DriverAPI/Abstract.h"

#include <cstdio>
#include <cstdlib>

void abstractMethodCalled() {
    std::fputs("Abstract method called\n", stderr);
    std::fflush(stderr);
    std::abort();
}
