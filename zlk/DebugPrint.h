#pragma once

#include <functional>
#include <string_view>

// The camera library's log. A line reads "[tag]: message" and is at most 255
// bytes long (a longer message is cut to fit). Lines go to standard output, one
// write each, while the process-wide debug flag is on; while it is off nothing is
// formatted. Tags name the class or operation; messages end in a newline. Any
// thread.
void DebugPrintf(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The process-wide debug flag, off at start. Any thread.
bool DebugEnabled();
void SetDebugEnabled(bool enabled);

// Where the lines go instead of standard output (for tests); an empty sink
// restores standard output. Returns the previous sink. The sink is called under a
// lock, one line at a time.
using DebugSink = std::function<void(std::string_view line)>;
DebugSink SetDebugSink(DebugSink sink);
