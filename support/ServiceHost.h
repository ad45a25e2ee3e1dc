#pragma once

#include <string>
#include <string_view>

// The host to connect to for a network service found by browsing. A resolved
// host name loses its trailing dot, if it has one ("box.local." and
// "box.local" give "box.local"); an unresolved service named "localhost" gives
// "localhost"; any other unresolved service gives its name, a dot and its
// domain without the trailing dot.
std::string serviceHost(std::string_view resolvedHostName, std::string_view serviceName,
                        std::string_view domain);
