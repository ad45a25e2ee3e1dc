/*
 * Reads a mount's TCP port setting, default 4030, and gives it as an int only when it fits 32
 * bits.
 */
#include "drivers/mounts/MountLink.h"

#include <cstdint>

std::optional<int> mountLinkPort(const Settings& settings, const MountLinkKeys& keys) {
    const int64_t port = settings.integerForKey(keys.port, 4030);
    if (port < INT32_MIN || port > INT32_MAX) {
        logFormat("%s %lld is out of range", keys.port, static_cast<long long>(port));
        return std::nullopt;
    }
    return static_cast<int>(port);
}
