#include "support/ServiceHost.h"

namespace {

std::string_view withoutLastCharacter(std::string_view text) {
    return text.empty() ? text : text.substr(0, text.size() - 1);
}

}  // namespace

std::string serviceHost(std::string_view resolvedHostName, std::string_view serviceName,
                        std::string_view domain) {
    if (!resolvedHostName.empty()) {
        return std::string(withoutLastCharacter(resolvedHostName));
    }
    if (serviceName == "localhost") {
        return std::string(serviceName);
    }
    if (serviceName.empty()) {
        return {};
    }
    return std::string(serviceName) + "." + std::string(withoutLastCharacter(domain));
}
