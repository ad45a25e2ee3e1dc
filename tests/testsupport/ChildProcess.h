#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A program the tests start and must end: it runs in a process group of its
// own and receives SIGTERM should the thread that started it end first (so a
// crashed test leaves nothing behind). Its standard input is /dev/null, its
// output goes to a file or to /dev/null, and it inherits no descriptor beyond
// those. Destruction stops it.
//
// Starting one makes the test process a child subreaper: processes that the
// program started and left behind become children of the test, and stop()
// reaps those of the program's process group too.
class ChildProcess {
  public:
    struct Options {
        // Variables set or replaced in the child's copy of the environment.
        std::map<std::string, std::string> environment;
        // Standard output and standard error; /dev/null when empty.
        std::filesystem::path output;
        // The child's working folder; the parent's when empty.
        std::filesystem::path workingDirectory;
        // Standard output only goes to this descriptor when it is not -1.
        int outputDescriptor = -1;
        // Standard error only goes to this descriptor when it is not -1.
        int errorDescriptor = -1;
    };

    ChildProcess() = default;
    // Starts the program (looked up in PATH when the name has no slash). On
    // failure the object holds no process and started() is false.
    ChildProcess(const std::vector<std::string>& arguments, const Options& options);
    ~ChildProcess() { stop(); }
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // True while the process has not exited. An exited process stays
    // unreaped until stop(), so its group can still be signalled safely.
    bool running();
    // Waits up to the timeout for the process to exit; false when it still
    // runs (or never started).
    bool waitForExit(std::chrono::milliseconds timeout);
    // The wait status once stop() has reaped the process.
    std::optional<int> exitStatus() const { return status_; }

    // Sends SIGTERM to the process group, then SIGKILL when the process has
    // not exited within the grace period, and reaps it; the group is killed
    // at the end and reaped, so no child of the program outlives it.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The outcome of a program run to completion.
struct ProgramRun {
    int exitCode = -1;   // -1 when it did not exit normally
    std::string output;  // its standard output

    // The output's lines that are not empty, in order.
    std::vector<std::string> lines() const;
};

// Runs a program with its standard output captured (standard error discarded).
// nullopt when it cannot start or is still running at the timeout (it is then
// killed).
std::optional<ProgramRun> runProgram(const std::vector<std::string>& arguments,
                                     std::chrono::milliseconds timeout,
                                     const std::filesystem::path& workingDirectory = {});

// The full path of a program found in PATH; empty when there is none.
std::filesystem::path findProgram(const std::string& name);
