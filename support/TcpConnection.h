#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "support/UniqueDescriptor.h"

// Connects an IPv4 stream socket to the first IPv4 address of the host at the
// port. The connect blocks until it succeeds or the system gives up. No
// descriptor when the host cannot be resolved, the port is outside 0..65535,
// or the socket cannot be created or connected. Nothing is logged.
UniqueDescriptor connectToHost(const std::string& host, int port);

// As above, but the connect gives up once the timeout has passed, or as soon as
// a stop is requested. The name lookup before it is not bounded: a numeric
// address or "localhost" resolves at once, other names take what the resolver
// takes. The descriptor returned is blocking, like the one above.
UniqueDescriptor connectToHost(const std::string& host, int port, std::chrono::milliseconds timeout,
                               std::stop_token stop = {});
