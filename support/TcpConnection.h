#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "support/UniqueDescriptor.h"

// TCP keep-alive as every connection made or accepted for a network peer uses
// it: after keepAliveIdle without traffic the system probes the peer every
// keepAliveInterval, and once keepAliveProbes probes went unanswered it ends
// the connection; the same bound holds for data the peer never acknowledges.
// A peer that lost power or its network is so noticed within about half a
// minute: blocked reads and writes on the socket then fail (ETIMEDOUT).
inline constexpr std::chrono::seconds keepAliveIdle{10};
inline constexpr std::chrono::seconds keepAliveInterval{5};
inline constexpr int keepAliveProbes = 3;

// Turns keep-alive on for a connected or accepted TCP socket. False when the
// descriptor refuses an option (it is no TCP socket); nothing is logged.
bool enableKeepAlive(int socket);

// Connects an IPv4 stream socket to the first IPv4 address of the host at the
// port. The connect blocks until it succeeds or the system gives up. No
// descriptor when the host cannot be resolved, the port is outside 0..65535,
// or the socket cannot be created or connected. Nothing is logged. The
// connection has keep-alive on (enableKeepAlive).
UniqueDescriptor connectToHost(const std::string& host, int port);

// As above, but the connect gives up once the timeout has passed, or as soon as
// a stop is requested. The name lookup before it is not bounded: a numeric
// address or "localhost" resolves at once, other names take what the resolver
// takes. The descriptor returned is blocking, like the one above.
UniqueDescriptor connectToHost(const std::string& host, int port, std::chrono::milliseconds timeout,
                               std::stop_token stop = {});
