#include "support/UniqueDescriptor.h"

#include <unistd.h>

void UniqueDescriptor::reset(int descriptor) {
    const int previous = std::exchange(descriptor_, descriptor);
    if (previous >= 0) {
        // Linux releases the descriptor even when close() reports EINTR, so it is
        // never retried.
        ::close(previous);
    }
}
