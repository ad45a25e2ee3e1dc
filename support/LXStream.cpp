#include "support/LXStream.h"

#include <chrono>

#include "support/TerminatedReply.h"

std::unique_ptr<LXStream> LXStream::initWithHandle(int handle) {
    return adopt<LXStream>(handle);
}

std::unique_ptr<LXStream> LXStream::initWithHost(const std::string& host, int port) {
    return connect<LXStream>(host, port);
}

std::unique_ptr<LXStream> LXStream::initWithTTY(const std::string& path) {
    return openTTY<LXStream>(path);
}

std::string LXStream::command(std::string_view command) {
    write(command);
    return collectTerminatedReply(handle(), std::chrono::seconds(serialTimeout()), ReplyBytes::Text)
        .value_or(std::string());
}

std::optional<std::string> LXStream::command1(std::string_view command) {
    write(command);
    return PXStream::read(1, serialTimeout());
}

std::string LXStream::flush(int microseconds) {
    return collectTerminatedReply(handle(), std::chrono::microseconds(microseconds),
                                  ReplyBytes::Text)
        .value_or(std::string());
}

std::optional<std::string> LXStream::read(int count) {
    return PXStream::read(count, serialTimeout());
}
