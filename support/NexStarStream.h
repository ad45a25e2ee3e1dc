#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "support/PXStream.h"
#include "support/TerminatedReply.h"

// A stream speaking the NexStar / SynScan hand-controller framing: a command
// goes out and its reply comes back ending in "#" (see TerminatedReply.h); the
// whole reply must arrive within serialTimeout() seconds. Every exchange holds
// the stream's lock from the write until the reply is complete, so the mount's
// polling thread and other callers never interleave. It is interruptible: after
// interrupt() the exchange under way and every later one fail at once, as after
// a time-out.
class NexStarStream : public PXStream {
  public:
    explicit NexStarStream(UniqueDescriptor descriptor)
        : PXStream(std::move(descriptor), Interruptible::yes) {}

    static std::unique_ptr<NexStarStream> initWithHandle(int handle);
    static std::unique_ptr<NexStarStream> initWithHost(const std::string& host, int port);
    // The same, giving up after the timeout or at a stop request (see connectToHost).
    static std::unique_ptr<NexStarStream> initWithHost(const std::string& host, int port,
                                                       std::chrono::milliseconds timeout,
                                                       std::stop_token stop);
    static std::unique_ptr<NexStarStream> initWithTTY(const std::string& path);

    // The reply text before "#" (logged), or the empty text on a timeout, a
    // failed read or 1024 bytes without "#".
    std::string command(std::string_view command);
    // The raw reply bytes before "#" (logged), or an empty list on a timeout, a
    // failed read or 1024 bytes without "#".
    std::vector<uint8_t> commandASCII(std::string_view command);
    // Writes the low byte of each value in order, then returns the reply as
    // command() does (logged when complete).
    std::string commandBytes(const std::vector<int>& bytes);
    // Writes nothing and drains input up to "#" (logged), else the empty text.
    std::string flush();

    // Closes the descriptor once the exchange under way, if any, is complete, so
    // that no exchange waits on a descriptor closed (or already reused) under it;
    // interrupt() first to have that exchange end at once. Later exchanges fail
    // at once.
    void close();

    using PXStream::read;
    // read(count, serialTimeout()), logged; takes no lock.
    std::optional<std::string> read(int count) override;

  private:
    std::optional<std::string> collectReply(ReplyBytes kind);

    std::mutex exchange_;
};
