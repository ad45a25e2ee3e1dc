#include "support/DataDirectory.h"

#include <cstdlib>

std::filesystem::path applicationDataDirectory() {
    // A relative value is to be ignored, as if it were not set.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        return std::filesystem::path(xdg) / "VelmoPilot";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : ".") / ".local" / "share" / "VelmoPilot";
}
