/*
 * Reports an unconnected outlet on stderr, then aborts.
 */
#include "guiding/VPOutlets.h"

#include <cstdio>
#include <cstdlib>

void VPOutlets::missing(const char* name) const {
    std::fprintf(stderr, "%s: %s is not connected\n", controller_, name);
    std::abort();
}
