#include "support/SystemError.h"

#include <cstring>

std::string systemErrorText(int errorNumber) {
    char buffer[256];
    // The GNU form returns either the buffer or a static, immutable text.
    return ::strerror_r(errorNumber, buffer, sizeof buffer);
}
