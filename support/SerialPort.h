#pragma once

#include <string>

#include "support/UniqueDescriptor.h"

// Opens a serial device (/dev/ttyUSB0, /dev/ttyACM0, /dev/ttyS0,
// /dev/serial/by-id/...) for a mount or guide-port adapter: exclusive use, blocking reads, raw
// 8-bit data at 9600 baud, DTR pulsed, then DTR, RTS, CTS and DSR asserted. Only a failed open
// gives no descriptor; each later step that fails is logged and the set-up goes on, since many
// adapters refuse some of the line requests.
UniqueDescriptor openSerialPort(const std::string& path);
