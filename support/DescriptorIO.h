#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string_view>

// Blocking descriptor primitives shared by the byte streams. Each retries when a
// signal interrupts it, and none is limited in the descriptor numbers it takes.

// Waits until a read on the descriptor would not block (data, end of stream or
// an error to report) or the timeout passes. False on timeout, on an invalid
// descriptor and on a negative timeout, and at once when `wake` (a descriptor
// that becomes readable to end the waits on it, -1 for none) is readable.
bool waitReadable(int descriptor, std::chrono::microseconds timeout, int wake = -1);

// Writes every byte, continuing after short writes. Sockets are written with
// MSG_NOSIGNAL and other descriptors with SIGPIPE held back in the calling
// thread, so a vanished peer gives EPIPE rather than ending the process.
// Returns 0, or the error number of the failed write (the rest is dropped).
int writeAll(int descriptor, std::string_view bytes);

// One read(2) of up to size bytes: the count, 0 at end of stream, -1 on error.
ssize_t readSome(int descriptor, void* buffer, size_t size);
