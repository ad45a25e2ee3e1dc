#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "support/PXStream.h"

// A stream speaking the LX200 hand-controller framing: a command goes out and
// its reply comes back ending in "#" (see TerminatedReply.h). It takes no lock;
// the mount serialises each command and reply. It is interruptible: after
// interrupt() every exchange fails at once, as after a time-out.
class LXStream : public PXStream {
  public:
    explicit LXStream(UniqueDescriptor descriptor)
        : PXStream(std::move(descriptor), Interruptible::yes) {}

    static std::unique_ptr<LXStream> initWithHandle(int handle);
    static std::unique_ptr<LXStream> initWithHost(const std::string& host, int port);
    // The same, giving up after the timeout or at a stop request (see connectToHost).
    static std::unique_ptr<LXStream> initWithHost(const std::string& host, int port,
                                                  std::chrono::milliseconds timeout,
                                                  std::stop_token stop);
    static std::unique_ptr<LXStream> initWithTTY(const std::string& path);

    // The constant text "lock"; kept for the mount's use, nothing reads it.
    const std::string& lock() const { return lock_; }

    // Writes the command and returns the reply before "#"; the whole reply must
    // arrive within serialTimeout() seconds. The empty text on a timeout, a
    // failed read, or 1024 bytes without "#". A failed write is logged.
    std::string command(std::string_view command);
    // Writes the command and reads its one-byte answer (replies without "#"):
    // the empty text on timeout, nullopt when the read fails.
    std::optional<std::string> command1(std::string_view command);
    // Writes nothing and drains pending input up to "#", waiting only the given
    // microseconds for each byte and serialTimeout() seconds in all: the text
    // before "#", else the empty text.
    std::string flush(int microseconds);

    using PXStream::read;
    // read(count, serialTimeout()).
    std::optional<std::string> read(int count) override;

  private:
    const std::string lock_ = "lock";
};
