/*
 * Picks the host name for a browsed service: the resolved name when there is one, otherwise the
 * service name and its domain, or an empty host when the name is empty.
 */
#include "support/ServiceHost.h"

namespace {

std::string_view withoutTrailingDot(std::string_view text) {
    return !text.empty() && text.back() == '.' ? text.substr(0, text.size() - 1) : text;
}

}  // namespace

std::string serviceHost(std::string_view resolvedHostName, std::string_view serviceName,
                        std::string_view domain) {
    if (!resolvedHostName.empty()) {
        return std::string(withoutTrailingDot(resolvedHostName));
    }
    if (serviceName == "localhost") {
        return std::string(serviceName);
    }
    if (serviceName.empty()) {
        return {};
    }
    // Service "box" in domain "local." gives "box.local".
    return std::string(serviceName) + "." + std::string(withoutTrailingDot(domain));
}
