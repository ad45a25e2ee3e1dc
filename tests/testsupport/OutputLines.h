#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/UniqueDescriptor.h"

// What a child program writes, read line by line from a pipe as it comes. Give
// writeEnd() to the child (ChildProcess::Options::outputDescriptor and
// errorDescriptor), then closeWriteEnd() once it has started, so that the end of
// its output shows when it exits.
class OutputLines {
  public:
    OutputLines();

    int writeEnd() const { return writeEnd_.get(); }
    void closeWriteEnd() { writeEnd_.reset(); }

    // Reads until a line that contains the fragment arrives and returns it; nothing
    // at the timeout or at the end of the output.
    std::optional<std::string> waitFor(std::string_view fragment,
                                       std::chrono::milliseconds timeout);
    // Reads until the end of the output; false at the timeout.
    bool readToEnd(std::chrono::milliseconds timeout);

    // Every complete line read so far, in order.
    const std::vector<std::string>& lines() const { return lines_; }

  private:
    // Reads what arrives before the deadline into lines; false at the end of the
    // output or at the deadline.
    bool readMore(std::chrono::steady_clock::time_point deadline);

    UniqueDescriptor readEnd_;
    UniqueDescriptor writeEnd_;
    std::string partial_;
    std::vector<std::string> lines_;
    std::size_t searched_ = 0;
    bool ended_ = false;
};
