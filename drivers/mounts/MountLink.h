#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "support/Log.h"
#include "support/Settings.h"

// The settings keys that say how a hand-controller mount is reached: over TCP
// when `useRemote` is on (host `host`, port `port`), else over the serial device
// `serial`. The defaults are "localhost", 4030 and no serial device.
struct MountLinkKeys {
    const char* useRemote;
    const char* host;
    const char* port;
    const char* serial;
};

// The port setting as a TCP port argument, or nothing (logged) when the stored
// value does not fit a 32-bit integer; such a port is never tried.
std::optional<int> mountLinkPort(const Settings& settings, const MountLinkKeys& keys);

// A TCP connect waits until the system gives up on the host (about two minutes
// on Linux) or a stop is requested; this only bounds it in case the system
// never does.
inline constexpr std::chrono::minutes kMountLinkConnectLimit{10};

// Opens the connection the settings name, or gives nullptr: no serial device
// named, a device or host that cannot be reached, a port out of range, or a stop
// requested while the TCP connect was under way.
template <class Stream>
std::shared_ptr<Stream> openMountLink(const MountLinkKeys& keys, std::stop_token stop = {}) {
    const Settings& settings = *standardDefaults();
    if (settings.boolForKey(keys.useRemote, false)) {
        const std::optional<int> port = mountLinkPort(settings, keys);
        if (!port) {
            return nullptr;
        }
        return Stream::initWithHost(settings.stringForKey(keys.host, "localhost"), *port,
                                    kMountLinkConnectLimit, std::move(stop));
    }
    const std::string path = settings.stringForKey(keys.serial, "");
    if (path.empty()) {
        return nullptr;
    }
    return Stream::initWithTTY(path);
}
