/*
 * Turns the typed host and port fields into a server record and keeps such records in the settings
 * as numbered name, domain and port keys. parseINDIPort vets the port text, manualINDIServer
 * builds the record, and storeManualINDIServers and restoreManualINDIServers write and read the
 * same key triples. Both walk indices with the same stopping rule, so a store removes exactly what
 * a later restore would pick up.
 */
#include "indi/client/INDIManualServers.h"

#include <cctype>
#include <cstdint>
#include <string>

#include "support/Log.h"
#include "support/Settings.h"

namespace {

constexpr int64_t largestPort = 65535;
// Indices 1 to 9 are always visited, so a gap there does not end the scan: with keys only at 1 and
// 5, both are still read. Past 9, the first index with none of its keys ends it.
constexpr size_t alwaysReadIndices = 9;

std::string nameKey(size_t index) {
    return "indiName" + std::to_string(index);
}
std::string domainKey(size_t index) {
    return "indiDomain" + std::to_string(index);
}
std::string portKey(size_t index) {
    return "indiPort" + std::to_string(index);
}

bool hasAnyKey(const Settings& settings, size_t index) {
    return settings.hasKey(nameKey(index)) || settings.hasKey(domainKey(index)) ||
           settings.hasKey(portKey(index));
}

bool isTcpPort(int64_t port) {
    return port >= 1 && port <= largestPort;
}

}  // namespace

std::optional<int> parseINDIPort(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    size_t end = text.size();
    while (end > at && std::isspace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    // A field of blanks only counts as empty.
    if (at == end) {
        return defaultINDIPort;
    }
    bool negative = false;
    if (text[at] == '+' || text[at] == '-') {
        negative = text[at] == '-';
        ++at;
    }
    // A lone sign with no digits is refused.
    if (at == end) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (; at < end; ++at) {
        if (!std::isdigit(static_cast<unsigned char>(text[at]))) {
            return std::nullopt;
        }
        value = value * 10 + (text[at] - '0');
        // The check runs after each digit, so a long run of digits stops before int64_t can
        // overflow: "65536" is refused at its last digit.
        if (value > largestPort) {
            return std::nullopt;
        }
    }
    // Zero is tested before the sign, so "-0" also gives the default.
    if (value == 0) {
        return defaultINDIPort;
    }
    if (negative) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

ServiceRecord manualINDIServer(std::string_view hostText, int port) {
    ServiceRecord record;
    const size_t dot = hostText.find('.');
    if (dot == std::string_view::npos) {
        record.name = std::string(hostText);
        record.domain = "local.";
    } else {
        record.name = std::string(hostText.substr(0, dot));
        // Example: "a.b.c" gives the name "a" and the domain "b.c.".
        record.domain = std::string(hostText.substr(dot + 1)) + ".";
    }
    record.type = "_indi._tcp";
    record.port = -static_cast<int64_t>(port);
    return record;
}

std::vector<ServiceRecord> restoreManualINDIServers(const Settings& settings) {
    std::vector<ServiceRecord> servers;
    for (size_t index = 1; index <= alwaysReadIndices || hasAnyKey(settings, index); ++index) {
        if (!settings.hasKey(nameKey(index)) || !settings.hasKey(domainKey(index))) {
            continue;
        }
        // A missing port key gives 7624, which passes the check below.
        const int64_t port = settings.integerForKey(portKey(index), defaultINDIPort);
        if (!isTcpPort(port)) {
            logFormat("INDI server %zu skipped: port %lld is not a TCP port", index,
                      static_cast<long long>(port));
            continue;
        }
        ServiceRecord record;
        record.name = settings.stringForKey(nameKey(index), "");
        record.domain = settings.stringForKey(domainKey(index), "");
        record.type = "_indi._tcp";
        record.port = -port;
        servers.push_back(std::move(record));
    }
    return servers;
}

void storeManualINDIServers(Settings& settings, const std::vector<ServiceRecord>& servers) {
    size_t index = 1;
    for (const ServiceRecord& server : servers) {
        settings.setString(nameKey(index), server.name);
        settings.setString(domainKey(index), server.domain);
        settings.setInteger(portKey(index), server.tcpPort());
        ++index;
    }
    // The scan starts at the first index after the stored records. Storing two records clears 3 to
    // 9, and goes on past 9 while an index still has any key.
    for (; index <= alwaysReadIndices || hasAnyKey(settings, index); ++index) {
        settings.removeObjectForKey(nameKey(index));
        settings.removeObjectForKey(domainKey(index));
        settings.removeObjectForKey(portKey(index));
    }
}
