#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

// Which service a record stands for: two records of the same name, type and
// domain are the same service, whatever their port or host. A server added by
// hand also counts its port, so that two servers on one host are two entries.
struct ServiceKey {
    std::string name;
    std::string type;
    std::string domain;
    int64_t manualPort = 0;

    auto operator<=>(const ServiceKey&) const = default;
};

// A network service: one found by browsing, one this application publishes, or
// an INDI server the user typed in.
//
// The domain always ends with "." ("local."), however the network layer spells
// it. The port is signed: a negative port marks a server added by hand, whose
// TCP port is its absolute value; a browsed service carries the port its
// resolution gave (0 before that).
struct ServiceRecord {
    std::string name;
    std::string type;
    std::string domain;
    int64_t port = 0;
    // Filled by resolution: the host's name ("box.local"), its IPv4 address
    // ("192.168.1.5"), and whether the service runs on this computer.
    std::string hostName;
    std::string address;
    bool local = false;

    ServiceKey key() const;
    bool isManual() const { return port < 0; }
    // The TCP port: the absolute value of port.
    int64_t tcpPort() const { return port < 0 ? -port : port; }
    // The host shown to the user and named in log lines: the resolved host
    // name without a trailing dot; else "localhost" for a service named so;
    // else the name, a dot and the domain without its trailing dot.
    std::string host() const;
    // Where to connect: the resolved address when there is one (a ".local"
    // host name needs multicast DNS, which the system resolver may lack), else
    // host().
    std::string connectHost() const;
};

// The domain with a trailing "."; the empty domain stays empty.
std::string normalizedDomain(std::string_view domain);
