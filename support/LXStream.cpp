/*
 * The factories forward to PXStream's creation templates. The exchanges either read a fixed count
 * with PXStream::read or collect a "#"-ended reply through collectTerminatedReply, turning a
 * failed collection into the empty text.
 */
#include "support/LXStream.h"

#include <chrono>

#include "support/TerminatedReply.h"

std::unique_ptr<LXStream> LXStream::initWithHandle(int handle) {
    return adopt<LXStream>(handle);
}

std::unique_ptr<LXStream> LXStream::initWithHost(const std::string& host, int port) {
    return connect<LXStream>(host, port);
}

std::unique_ptr<LXStream> LXStream::initWithHost(const std::string& host, int port,
                                                 std::chrono::milliseconds timeout,
                                                 std::stop_token stop) {
    return connect<LXStream>(host, port, timeout, std::move(stop));
}

std::unique_ptr<LXStream> LXStream::initWithTTY(const std::string& path) {
    return openTTY<LXStream>(path);
}

namespace {

// Turns serialTimeout's whole seconds into the microseconds that the reply limits take.
std::chrono::microseconds seconds(int count) {
    return std::chrono::seconds(count);
}

}  // namespace

std::string LXStream::command(std::string_view command) {
    write(command);
    const auto timeout = seconds(serialTimeout());
    // The same limit is used for each byte and for the whole reply, so a slow reply fails even
    // when its bytes keep arriving.
    return collectTerminatedReply(*this, {timeout, timeout}, ReplyBytes::Text)
        .value_or(std::string());
}

std::optional<std::string> LXStream::command1(std::string_view command) {
    write(command);
    return PXStream::read(1, serialTimeout());
}

std::string LXStream::flush(int microseconds) {
    // Only the wait for each byte is shortened, to the given microseconds; the whole drain is
    // still capped at serialTimeout() seconds.
    return collectTerminatedReply(
               *this, {std::chrono::microseconds(microseconds), seconds(serialTimeout())},
               ReplyBytes::Text)
        .value_or(std::string());
}

std::optional<std::string> LXStream::read(int count) {
    return PXStream::read(count, serialTimeout());
}
