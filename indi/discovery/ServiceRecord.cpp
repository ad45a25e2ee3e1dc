/*
 * Derives a record's identity key, its display host and its connect target, and normalizes how a
 * domain is spelled.
 */
#include "indi/discovery/ServiceRecord.h"

#include "support/ServiceHost.h"

ServiceKey ServiceRecord::key() const {
    // Only manual records keep a port here: port -7625 gives 7625, and a browsed record gives 0.
    return ServiceKey{name, type, domain, isManual() ? tcpPort() : 0};
}

std::string ServiceRecord::host() const {
    return serviceHost(hostName, name, domain);
}

std::string ServiceRecord::connectHost() const {
    return address.empty() ? host() : address;
}

std::string normalizedDomain(std::string_view domain) {
    if (domain.empty() || domain.back() == '.') {
        return std::string(domain);
    }
    return std::string(domain) + ".";
}
