#pragma once

// A load of a hostile file in a child process of its own. A fault that the
// checks let through reaches CFITSIO, which may then crash, abort, loop for
// ever or read outside its buffers: in a child, that fails the case with a
// message instead of ending or stalling the whole test program. The child's
// processor time is bounded (a loop inside the library ends with SIGXCPU, however
// busy the machine is), and the wait for it has a generous bound of its own.
// The child also reports how far the load raised its peak resident memory: a
// child starts with a peak of what it holds at the fork, so the growth is the
// load's own, whatever the test program used before.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "image/FITSFile.h"
#include "support/Log.h"

namespace fitstest {

struct ChildLoad {
    std::string fault;             // how the child failed to report; empty when it did
    bool loaded = false;           // what the load returned
    uint64_t opened = 0;           // the files it handed to CFITSIO
    std::vector<std::string> log;  // the lines it logged
    long peakGrowthKilobytes = 0;  // how far the load raised the peak resident memory

    std::string firstLine() const { return log.empty() ? std::string() : log.front(); }
};

inline constexpr int kChildProcessorSeconds = 10;
inline constexpr auto kChildWait = std::chrono::seconds(120);

// Runs `load` in a forked child with the log captured, and reports what it did.
inline ChildLoad loadInChild(const std::function<bool()>& load) {
    ChildLoad result;
    int channel[2] = {-1, -1};
    if (::pipe(channel) != 0) {
        result.fault = std::string("no pipe: ") + std::strerror(errno);
        return result;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        result.fault = std::string("no child: ") + std::strerror(errno);
        ::close(channel[0]);
        ::close(channel[1]);
        return result;
    }
    if (child == 0) {
        ::close(channel[0]);
        const rlimit processor{kChildProcessorSeconds, kChildProcessorSeconds + 1};
        ::setrlimit(RLIMIT_CPU, &processor);
        std::string report;
        {
            LogCapture capture;
            const uint64_t before = fits::libraryOpens();
            rusage memoryBefore{};
            ::getrusage(RUSAGE_SELF, &memoryBefore);
            const bool loaded = load();
            rusage memoryAfter{};
            ::getrusage(RUSAGE_SELF, &memoryAfter);
            report = std::string(loaded ? "1" : "0") + "\n" +
                     std::to_string(fits::libraryOpens() - before) + "\n" +
                     std::to_string(memoryAfter.ru_maxrss - memoryBefore.ru_maxrss) + "\n";
            for (std::string line : capture.lines()) {
                std::replace(line.begin(), line.end(), '\n', ' ');
                report += line + "\n";
            }
        }
        report += "end\n";
        for (size_t written = 0; written < report.size();) {
            const ssize_t count =
                ::write(channel[1], report.data() + written, report.size() - written);
            if (count <= 0) {
                break;
            }
            written += static_cast<size_t>(count);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    const auto deadline = std::chrono::steady_clock::now() + kChildWait;
    std::string received;
    bool late = false;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        pollfd wait{channel[0], POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t count = ::read(channel[0], buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        received.append(buffer, static_cast<size_t>(count));
    }
    ::close(channel[0]);
    int status = 0;
    if (late) {
        ::kill(child, SIGKILL);
    }
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (late) {
        result.fault = "the load did not end within " +
                       std::to_string(std::chrono::seconds(kChildWait).count()) + " s";
        return result;
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        result.fault = signal == SIGXCPU
                           ? "the load used more than " + std::to_string(kChildProcessorSeconds) +
                                 " s of processor time (a loop inside the library?)"
                           : "the load crashed with signal " + std::to_string(signal) + " (" +
                                 strsignal(signal) + ")";
        return result;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !received.ends_with("end\n")) {
        result.fault = "the load ended with exit status " + std::to_string(WEXITSTATUS(status)) +
                       " before it reported (a sanitizer's report is above)";
        return result;
    }
    std::vector<std::string> lines;
    for (size_t start = 0; start < received.size();) {
        const size_t end = received.find('\n', start);
        lines.push_back(received.substr(start, end - start));
        start = end + 1;
    }
    result.loaded = lines[0] == "1";
    result.opened = std::stoull(lines[1]);
    result.peakGrowthKilobytes = std::stol(lines[2]);
    result.log.assign(lines.begin() + 3, lines.end() - 1);
    return result;
}

}  // namespace fitstest
