#pragma once

// Loads of hostile files in a child process. A fault that the checks let
// through reaches CFITSIO, which may then crash, abort, loop for ever or read
// outside its buffers: in a child, that fails the case with a message instead
// of ending or stalling the whole test program. The child's processor time is
// bounded for each load (a loop inside the library ends with SIGXCPU, however
// busy the machine is), and the wait for each load has a generous bound of its
// own. A fork of a sanitized test program costs tens of milliseconds (its page
// tables are copied, and each page either side writes first is copied again),
// so several loads share one child until one of them fails.
// The child also reports how far each load raised its peak resident memory: a
// child starts with a peak of what it holds at the fork, so the growth of its
// first load is that load's own, whatever the test program used before.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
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

namespace childload {

// Writes all of the text to the descriptor, as far as it can.
inline void writeAll(int descriptor, const std::string& text) {
    for (size_t written = 0; written < text.size();) {
        const ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
        if (count <= 0) {
            return;
        }
        written += static_cast<size_t>(count);
    }
}

// In the child: runs the loads in turn, each reported as soon as it ends, as
//   start
//   loaded opened growth lines
//   <lines of its log>
// and "end" after the last.
[[noreturn]] inline void runLoads(const std::function<bool()>* loads, size_t count, int channel) {
    for (size_t index = 0; index < count; ++index) {
        // Each load may use kChildProcessorSeconds of its own.
        rusage used{};
        ::getrusage(RUSAGE_SELF, &used);
        const rlim_t seconds = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                               1 + kChildProcessorSeconds;
        const rlimit processor{seconds, seconds + 1};
        ::setrlimit(RLIMIT_CPU, &processor);
        writeAll(channel, "start\n");
        std::string report;
        {
            LogCapture capture;
            const uint64_t before = fits::libraryOpens();
            rusage memoryBefore{};
            ::getrusage(RUSAGE_SELF, &memoryBefore);
            const bool loaded = loads[index]();
            rusage memoryAfter{};
            ::getrusage(RUSAGE_SELF, &memoryAfter);
            const std::vector<std::string> lines = capture.lines();
            report = std::string(loaded ? "1 " : "0 ") +
                     std::to_string(fits::libraryOpens() - before) + " " +
                     std::to_string(memoryAfter.ru_maxrss - memoryBefore.ru_maxrss) + " " +
                     std::to_string(lines.size()) + "\n";
            for (std::string line : lines) {
                std::replace(line.begin(), line.end(), '\n', ' ');
                report += line + "\n";
            }
        }
        writeAll(channel, report);
    }
    writeAll(channel, "end\n");
    ::_exit(0);
}

// Parses what a child reported of its loads into `results` from `first` on;
// returns how many it reported in full and whether it reported its end.
inline std::pair<size_t, bool> parseReport(const std::string& received,
                                           std::vector<ChildLoad>& results, size_t first) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < received.size();) {
        const size_t end = received.find('\n', start);
        if (end == std::string::npos) {
            break;  // a line cut short: the child ended within it
        }
        lines.push_back(received.substr(start, end - start));
        start = end + 1;
    }
    size_t done = 0;
    size_t at = 0;
    while (at < lines.size() && lines[at] == "start" && first + done < results.size()) {
        if (at + 1 >= lines.size()) {
            break;
        }
        ChildLoad& result = results[first + done];
        int loaded = 0;
        unsigned long long opened = 0;
        long growth = 0;
        size_t count = 0;
        if (std::sscanf(lines[at + 1].c_str(), "%d %llu %ld %zu", &loaded, &opened, &growth,
                        &count) != 4 ||
            at + 2 + count > lines.size()) {
            break;
        }
        result.loaded = loaded == 1;
        result.opened = opened;
        result.peakGrowthKilobytes = growth;
        result.log.assign(lines.begin() + static_cast<std::ptrdiff_t>(at + 2),
                          lines.begin() + static_cast<std::ptrdiff_t>(at + 2 + count));
        at += 2 + count;
        ++done;
    }
    return {done, at < lines.size() && lines[at] == "end"};
}

}  // namespace childload

// Runs the loads in turn in forked children with the log captured for each, and
// reports what each did: one child for all of them, so that several loads cost
// one fork, as long as none of them fails. A load that crashes, aborts, loops or
// does not end ends its child and is reported with its fault; the loads after it
// run in a new child. A load's peak growth is how far it raised its child's peak
// beyond what the loads before it in that child had raised it to.
inline std::vector<ChildLoad> loadEachInChild(const std::vector<std::function<bool()>>& loads) {
    std::vector<ChildLoad> results(loads.size());
    size_t next = 0;
    while (next < loads.size()) {
        const size_t count = loads.size() - next;
        int channel[2] = {-1, -1};
        if (::pipe(channel) != 0) {
            results[next].fault = std::string("no pipe: ") + std::strerror(errno);
            ++next;
            continue;
        }
        const pid_t child = ::fork();
        if (child < 0) {
            results[next].fault = std::string("no child: ") + std::strerror(errno);
            ::close(channel[0]);
            ::close(channel[1]);
            ++next;
            continue;
        }
        if (child == 0) {
            ::close(channel[0]);
            childload::runLoads(loads.data() + next, count, channel[1]);
        }
        ::close(channel[1]);
        // Each load may take kChildWait: the bound starts again with each report.
        auto deadline = std::chrono::steady_clock::now() + kChildWait;
        std::string received;
        bool late = false;
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                late = true;
                break;
            }
            pollfd ready{channel[0], POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::read(channel[0], buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            received.append(buffer, static_cast<size_t>(got));
            deadline = std::chrono::steady_clock::now() + kChildWait;
        }
        ::close(channel[0]);
        int status = 0;
        if (late) {
            ::kill(child, SIGKILL);
        }
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        const auto [done, ended] = childload::parseReport(received, results, next);
        next += done;
        if (ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            continue;
        }
        if (next >= loads.size()) {
            break;  // every load reported; the child failed after them
        }
        // The load in progress when the child stopped.
        ChildLoad& failed = results[next];
        if (late) {
            failed.fault = "the load did not end within " +
                           std::to_string(std::chrono::seconds(kChildWait).count()) + " s";
        } else if (WIFSIGNALED(status)) {
            const int signal = WTERMSIG(status);
            failed.fault = signal == SIGXCPU
                               ? "the load used more than " +
                                     std::to_string(kChildProcessorSeconds) +
                                     " s of processor time (a loop inside the library?)"
                               : "the load crashed with signal " + std::to_string(signal) + " (" +
                                     strsignal(signal) + ")";
        } else {
            failed.fault = "the load ended with exit status " +
                           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                           " before it reported (a sanitizer's report is above)";
        }
        ++next;
    }
    return results;
}

// Runs `load` in a forked child with the log captured, and reports what it did.
inline ChildLoad loadInChild(const std::function<bool()>& load) {
    return loadEachInChild({load}).front();
}

}  // namespace fitstest
