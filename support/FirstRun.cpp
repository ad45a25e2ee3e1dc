/*
 * Keeps the first-run mark of each version in the standard defaults and records the local host
 * names for localHostNames, guarding them with a mutex.
 */
#include "support/FirstRun.h"

#include <unistd.h>

#include <climits>
#include <mutex>

#include "support/Settings.h"

#ifndef VP_APPLICATION_VERSION
// Without a defined version, applicationVersion is empty, so initializeDefaults reports no first
// run and stores nothing.
#define VP_APPLICATION_VERSION ""
#endif

namespace {

std::mutex& hostNamesMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::string>& hostNames() {
    static std::vector<std::string> names;
    return names;
}

std::string firstRunKey(std::string_view version) {
    return "initialized_" + std::string(version);
}

std::string thisHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // Passing one byte less than the zero-filled buffer keeps a final zero, so even a truncated
    // name stays terminated.
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

}  // namespace

std::string applicationVersion() {
    return VP_APPLICATION_VERSION;
}

bool initializeDefaults() {
    return initializeDefaults(applicationVersion());
}

bool initializeDefaults(std::string_view version) {
    if (!isFirstRun(version)) {
        return false;
    }
    markFirstRun(version);
    return true;
}

bool isFirstRun(std::string_view version) {
    // The list is rebuilt on each call and replaces the previous one.
    std::vector<std::string> names{"localhost"};
    if (std::string host = thisHostName(); !host.empty()) {
        // The name this computer answers to on the local network (multicast
        // DNS), as a service found by browsing resolves to it.
        if (!host.ends_with(".local")) {
            names.push_back(host + ".local");
        }
        names.push_back(std::move(host));
    }
    {
        std::lock_guard lock(hostNamesMutex());
        hostNames() = std::move(names);
    }
    // A missing key reads as the empty default, which is what marks a first run.
    return !version.empty() && standardDefaults()->stringForKey(firstRunKey(version), "").empty();
}

void markFirstRun(std::string_view version) {
    if (!version.empty()) {
        // Any non-empty value counts as marked; an empty version stores nothing.
        standardDefaults()->setString(firstRunKey(version), "YES");
    }
}

std::vector<std::string> localHostNames() {
    std::lock_guard lock(hostNamesMutex());
    return hostNames();
}
