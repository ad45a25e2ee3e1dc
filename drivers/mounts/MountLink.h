#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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

// Opens the connection the settings name, or gives nullptr: no serial device
// named, a device or host that cannot be reached, or a port out of range.
template <class Stream>
std::shared_ptr<Stream> openMountLink(const MountLinkKeys& keys) {
    const Settings& settings = *standardDefaults();
    if (settings.boolForKey(keys.useRemote, false)) {
        const std::optional<int> port = mountLinkPort(settings, keys);
        if (!port) {
            return nullptr;
        }
        return Stream::initWithHost(settings.stringForKey(keys.host, "localhost"), *port);
    }
    const std::string path = settings.stringForKey(keys.serial, "");
    if (path.empty()) {
        return nullptr;
    }
    return Stream::initWithTTY(path);
}
