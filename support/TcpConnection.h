#pragma once

#include <string>

#include "support/UniqueDescriptor.h"

// Connects an IPv4 stream socket to the first IPv4 address of the host at the
// port. The connect blocks until it succeeds or the system gives up. No
// descriptor when the host cannot be resolved, the port is outside 0..65535,
// or the socket cannot be created or connected. Nothing is logged.
UniqueDescriptor connectToHost(const std::string& host, int port);
