/*
 * Turns a child's output into lines as it arrives through a pipe. readMore is the only reader: it
 * polls the read end until the deadline, appends what it reads to the partial line, and moves each
 * newline-ended piece into lines_. At the end of the output it also keeps any unterminated
 * remainder as a line. waitFor scans only lines no earlier call has searched, so repeated calls
 * find successive matches. readToEnd calls readMore until it returns false.
 */
#include "tests/testsupport/OutputLines.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

OutputLines::OutputLines() {
    int ends[2] = {-1, -1};
    // If pipe2 fails, both ends stay empty and readMore returns false at once.
    if (::pipe2(ends, O_CLOEXEC) == 0) {
        readEnd_.reset(ends[0]);
        writeEnd_.reset(ends[1]);
    }
}

bool OutputLines::readMore(std::chrono::steady_clock::time_point deadline) {
    if (!readEnd_ || ended_) {
        return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        return false;
    }
    pollfd entry{readEnd_.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    // An interrupted poll returns true, so the caller loops and works out the time left again.
    if (ready < 0 && errno == EINTR) {
        return true;
    }
    if (ready <= 0) {
        return false;
    }
    char buffer[4096];
    const ssize_t count = ::read(readEnd_.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) {
        return true;
    }
    // A read of 0 comes only once every write end is closed, which is why closeWriteEnd matters;
    // any other error is treated as the end too.
    if (count <= 0) {
        ended_ = true;
        if (!partial_.empty()) {
            lines_.push_back(std::exchange(partial_, {}));
        }
        return false;
    }
    partial_.append(buffer, static_cast<std::size_t>(count));
    for (auto end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
        lines_.push_back(partial_.substr(0, end));
        partial_.erase(0, end + 1);
    }
    return true;
}

std::optional<std::string> OutputLines::waitFor(std::string_view fragment,
                                                std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (; searched_ < lines_.size(); ++searched_) {
            if (lines_[searched_].find(fragment) != std::string::npos) {
                return lines_[searched_++];
            }
        }
        if (!readMore(deadline)) {
            return std::nullopt;
        }
    }
}

bool OutputLines::readToEnd(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (readMore(deadline)) {
    }
    return ended_;
}
