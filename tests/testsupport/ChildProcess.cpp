/*
 * Starts a program as a child in a process group of its own, with its environment, standard
 * streams and working directory set, and stops it together with that whole group. runProgram
 * builds on this to run a program and collect its standard output within a time limit. Exit checks
 * use waitid with WNOWAIT, so the leader stays unreaped until stop, which keeps its id, and so the
 * group id, from being reused while signals still go to the group. This process makes itself a
 * child subreaper, so descendants the program leaves behind are reaped here as well.
 */
#include "tests/testsupport/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <sstream>
#include <thread>

#include "support/UniqueDescriptor.h"

extern char** environ;

using namespace std::chrono_literals;

namespace {

// Copies the current environment without any variable named in changes, then appends the changes.
// For example, PATH={/x} in changes with PATH=/usr/bin in environ gives one PATH=/x at the end. An
// entry with no '=' is compared by its whole text.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view variable(*entry);
        if (!changes.contains(std::string(variable.substr(0, variable.find('='))))) {
            variables.emplace_back(variable);
        }
    }
    for (const auto& [name, value] : changes) {
        variables.push_back(name + "=" + value);
    }
    return variables;
}

// The pointers point into the strings' buffers, so the strings must outlive them and stay
// unchanged. The final nullptr ends the array as execve expects.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// True once the process has exited (it is left unreaped).
bool hasExited(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves the status for the waitpid in stop. si_pid is compared because WNOHANG
    // returns 0 with an untouched, zeroed si_pid while the process is still running.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Waits for the process to exit without reaping it.
bool awaitExit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Through the system call: Debian 12's <sys/pidfd.h> declares pidfd_open
    // without C linkage, so a C++ program cannot link the library function.
    const UniqueDescriptor exitNotice(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    while (!hasExited(pid)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) {
            return false;
        }
        // The pidfd becomes readable when the process exits. Without one, the loop checks again at
        // most every 10 ms.
        if (exitNotice) {
            pollfd entry{exitNotice.get(), POLLIN, 0};
            ::poll(&entry, 1, static_cast<int>(left.count()));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
    return true;
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void becomeProgram(pid_t parent, const char* path, char* const* arguments,
                                char* const* environment, const char* outputPath,
                                int outputDescriptor, int errorDescriptor,
                                const char* workingDirectory) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal only covers a parent that dies after the prctl. If the parent died earlier,
    // the child has already been reparented and getppid differs, so it exits instead of running on
    // orphaned.
    if (::getppid() != parent) {
        ::_exit(127);
    }
    // Both fork and execve keep the signal mask, and execve keeps an ignored SIGPIPE. Clearing the
    // mask and restoring SIGPIPE's default gives the program ordinary signal handling.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &byDefault, nullptr);

    // Standard input reads /dev/null. Output and error each go to their given descriptor when one
    // is set, or else append to outputPath. Exit code 127 marks a failure to set the child up.
    const int input = ::open("/dev/null", O_RDONLY);
    const int output = ::open(outputPath, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (input < 0 || output < 0 || ::dup2(input, 0) < 0 ||
        ::dup2(errorDescriptor >= 0 ? errorDescriptor : output, 2) < 0 ||
        ::dup2(outputDescriptor >= 0 ? outputDescriptor : output, 1) < 0) {
        ::_exit(127);
    }
    // The directory changes after the opens, so a relative outputPath is resolved from the
    // parent's working directory.
    if (workingDirectory && ::chdir(workingDirectory) != 0) {
        ::_exit(127);
    }
    ::close_range(3, UINT_MAX, 0);
    ::execve(path, arguments, environment);
    ::_exit(127);
}

}  // namespace

// Searches PATH's folders in order, or /usr/bin and /bin when PATH is unset, and returns the first
// executable match. An empty folder means the current directory, and an empty result means nothing
// was found.
std::filesystem::path findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::filesystem::path candidate =
            std::filesystem::path(folder.empty() ? "." : folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// A name containing '/' is used as a path without searching. On empty arguments or an unfound
// program, the object is left without a process.
ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const Options& options) {
    if (arguments.empty()) {
        return;
    }
    const std::filesystem::path program = arguments.front().find('/') == std::string::npos
                                              ? findProgram(arguments.front())
                                              : std::filesystem::path(arguments.front());
    if (program.empty()) {
        return;
    }
    // Everything the child needs is prepared before fork().
    std::vector<std::string> argumentCopy = arguments;
    std::vector<std::string> environment = environmentWith(options.environment);
    const std::vector<char*> argumentPointers = pointersTo(argumentCopy);
    const std::vector<char*> environmentPointers = pointersTo(environment);
    const std::string outputPath = options.output.empty() ? "/dev/null" : options.output.string();
    const std::string workingDirectory = options.workingDirectory.string();
    // Taken before fork so that the child can tell whether it has been reparented.
    const pid_t parent = ::getpid();
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    // A failed fork returns a negative pid, which leaves the object without a process.
    const pid_t pid = ::fork();
    if (pid == 0) {
        becomeProgram(parent, program.c_str(), argumentPointers.data(), environmentPointers.data(),
                      outputPath.c_str(), options.outputDescriptor, options.errorDescriptor,
                      workingDirectory.empty() ? nullptr : workingDirectory.c_str());
    }
    if (pid > 0) {
        // Also from this side, so the group exists before any signal is sent to it.
        ::setpgid(pid, pid);
        pid_ = pid;
    }
}

// The moved-from object is left with -1, so stop on it does nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(other.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // A process this object still owns is stopped first, so it is not left running with no
        // owner.
        stop();
        pid_ = std::exchange(other.pid_, -1);
        status_ = other.status_;
    }
    return *this;
}

bool ChildProcess::running() {
    return pid_ > 0 && !hasExited(pid_);
}

bool ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    return pid_ > 0 && awaitExit(pid_, timeout);
}

// SIGTERM goes to the whole group first. After the grace period, or sooner if the leader exits,
// SIGKILL ends whatever remains, and the leader is then reaped.
void ChildProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) {
        return;
    }
    ::kill(-pid_, SIGTERM);
    awaitExit(pid_, grace);
    // The leader is not reaped yet, so its group id still names only this
    // group: whatever of it is left is killed, the leader included.
    ::kill(-pid_, SIGKILL);
    int status = 0;
    // Retries a wait that a signal interrupted. The leader's status is kept in status_.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
    // By now every child the program left has become ours.
    int ignored = 0;
    // Reaps the group's remaining members, retrying after interruptions, until waitpid finds none
    // left.
    while (::waitpid(-pid_, &ignored, 0) > 0 || errno == EINTR) {
    }
    pid_ = -1;
}

// Splits the output at newlines and drops empty lines. For example, "a\n\nb\n" gives {"a", "b"}.
std::vector<std::string> ProgramRun::lines() const {
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::optional<ProgramRun> runProgram(const std::vector<std::string>& arguments,
                                     std::chrono::milliseconds timeout,
                                     const std::filesystem::path& workingDirectory) {
    // O_CLOEXEC keeps the pipe out of other programs. The child gets the write end through dup2
    // onto its standard output, and dup2 clears that flag on the copy.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const UniqueDescriptor readEnd(ends[0]);
    UniqueDescriptor writeEnd(ends[1]);
    ChildProcess::Options options;
    options.outputDescriptor = writeEnd.get();
    options.workingDirectory = workingDirectory;
    ChildProcess child(arguments, options);
    // Closing this side's write end lets the read end reach end of file once the child and its
    // descendants have closed theirs.
    writeEnd.reset();
    if (!child.started()) {
        return std::nullopt;
    }

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    ProgramRun run;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{readEnd.get(), POLLIN, 0};
        if (left <= 0ms || ::poll(&entry, 1, static_cast<int>(left.count())) == 0) {
            return std::nullopt;  // child stops as it goes
        }
        char buffer[4096];
        const ssize_t count = ::read(readEnd.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // End of file, or a read error other than EINTR, ends the collection.
        if (count <= 0) {
            break;
        }
        run.output.append(buffer, static_cast<size_t>(count));
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Waits for the leader within what remains of the limit. With nothing left, the exit is still
    // checked once.
    if (!child.waitForExit(std::max(left, 0ms))) {
        return std::nullopt;
    }
    // stop ends anything left in the group and reaps the leader, which fills exitStatus. A program
    // ended by a signal gets exit code -1.
    child.stop();
    const int status = child.exitStatus().value_or(0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
