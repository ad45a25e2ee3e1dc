#pragma once

#include <functional>
#include <string_view>

#include "support/Log.h"

// Where the application's INDI server writes the lines that its clients cause
// (one dropped or refused, a read or a write that failed), from any thread: one
// function for all of them, so that their owner can hold them to one budget
// however many clients come and go. The default writes them to the log as
// they are.
using INDIClientLog = std::function<void(std::string_view line)>;
