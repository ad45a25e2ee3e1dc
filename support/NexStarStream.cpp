/*
 * Implements the hand-controller exchanges on top of PXStream. Each command method takes the
 * exchange_ lock, writes its bytes, collects the reply through collectTerminatedReply within the
 * serialTimeout() limit, and logs only a reply that arrived complete. The factories go through
 * PXStream's templates, so the host and serial ones give nullptr when nothing could be opened.
 * close() takes the same lock and so waits for the exchange under way, while read() takes none.
 */
#include "support/NexStarStream.h"

#include <chrono>

#include "support/Log.h"

namespace {

// "(80, 4, 16)"
template <class Number>
std::string listText(const std::vector<Number>& values) {
    std::string text = "(";
    for (size_t index = 0; index < values.size(); ++index) {
        if (index > 0) {
            text += ", ";
        }
        // The cast makes a uint8_t print as a number rather than as a character, so the bytes {80,
        // 4} give "(80, 4)".
        text += std::to_string(static_cast<int>(values[index]));
    }
    return text + ")";
}

}  // namespace

std::unique_ptr<NexStarStream> NexStarStream::initWithHandle(int handle) {
    return adopt<NexStarStream>(handle);
}

std::unique_ptr<NexStarStream> NexStarStream::initWithHost(const std::string& host, int port) {
    return connect<NexStarStream>(host, port);
}

std::unique_ptr<NexStarStream> NexStarStream::initWithHost(const std::string& host, int port,
                                                           std::chrono::milliseconds timeout,
                                                           std::stop_token stop) {
    return connect<NexStarStream>(host, port, timeout, std::move(stop));
}

std::unique_ptr<NexStarStream> NexStarStream::initWithTTY(const std::string& path) {
    return openTTY<NexStarStream>(path);
}

std::optional<std::string> NexStarStream::collectReply(ReplyBytes kind) {
    // The setting counts seconds, and the same microsecond limit is passed for both values
    // collectTerminatedReply takes.
    const std::chrono::microseconds timeout = std::chrono::seconds(serialTimeout());
    return collectTerminatedReply(*this, {timeout, timeout}, kind);
}

std::string NexStarStream::command(std::string_view command) {
    const std::lock_guard lock(exchange_);
    write(command);
    const std::optional<std::string> reply = collectReply(ReplyBytes::Text);
    // A failed or incomplete reply is not logged, so the log shows only exchanges that completed.
    if (!reply) {
        return {};
    }
    const std::string commandText(command);
    logFormat("NX:command('%s')->'%s'", commandText.c_str(), reply->c_str());
    return *reply;
}

std::vector<uint8_t> NexStarStream::commandASCII(std::string_view command) {
    const std::lock_guard lock(exchange_);
    write(command);
    const std::optional<std::string> reply = collectReply(ReplyBytes::Raw);
    if (!reply) {
        return {};
    }
    const std::vector<uint8_t> bytes(reply->begin(), reply->end());
    const std::string commandText(command);
    logFormat("NX:commandASCII('%s')->%s", commandText.c_str(), listText(bytes).c_str());
    return bytes;
}

std::string NexStarStream::commandBytes(const std::vector<int>& bytes) {
    const std::lock_guard lock(exchange_);
    // Each value goes out as its low byte. PXStream logs a failed write, and the reply is still
    // awaited after it.
    for (const int value : bytes) {
        writeByte(value);
    }
    const std::optional<std::string> reply = collectReply(ReplyBytes::Text);
    if (!reply) {
        return {};
    }
    logFormat("commandBytes('%s')->'%s'", listText(bytes).c_str(), reply->c_str());
    return *reply;
}

std::string NexStarStream::flush() {
    const std::lock_guard lock(exchange_);
    const std::optional<std::string> reply = collectReply(ReplyBytes::Text);
    if (!reply) {
        return {};
    }
    logFormat("flush()->'%s'", reply->c_str());
    return *reply;
}

void NexStarStream::close() {
    // Holding the exchange lock makes close wait until a command, commandBytes or flush under way
    // has its reply.
    const std::lock_guard lock(exchange_);
    PXStream::close();
}

std::optional<std::string> NexStarStream::read(int count) {
    std::optional<std::string> result = PXStream::read(count, serialTimeout());
    logFormat("NX:read(%d)->%s", count, result ? result->c_str() : "(null)");
    return result;
}
