/*
 * Runs a Work function in a forked child and exchanges length-prefixed messages with it over a
 * Unix socket pair, so a crash, hang or processor loop in the work comes back to the caller as a
 * fault string instead of ending the fuzzer. ask starts a child when none runs, replaces it after
 * kRequestsPerChild requests, sends the request and waits up to kAnswerWait for the answer. stop
 * closes the socket, kills and reaps the child, and describes any signal other than its own
 * SIGKILL. child_ of -1 means no child, and start sets child_, socket_ and served_ together.
 */
#include "tests/fuzz/support/ServingChild.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "support/DescriptorIO.h"

namespace fuzz {

namespace {

// Messages go as their length (8 bytes, host order) followed by their bytes.
bool sendMessage(int socket, const std::string& text) {
    // For "abc" this sends the 8 bytes of the count 3, then "abc"; host order suffices because
    // both ends run on the same machine.
    const uint64_t size = text.size();
    const std::string_view length(reinterpret_cast<const char*>(&size), sizeof size);
    return writeAll(socket, length) == 0 && writeAll(socket, text) == 0;
}

// Reads exactly `size` bytes; false at the end of the stream, on an error, or
// when nothing comes before the deadline.
bool receiveAll(int socket, char* out, size_t size,
                std::chrono::steady_clock::time_point deadline) {
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The deadline is checked before every poll, so interruptions and partial reads cannot
        // stretch the wait beyond it.
        if (left.count() <= 0) {
            return false;
        }
        pollfd wait{socket, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        // A poll time-out or EINTR loops back to the deadline check.
        if (ready <= 0) {
            continue;
        }
        // recv may return fewer bytes than asked; 0 means the peer closed its end.
        const ssize_t count = ::recv(socket, out, size, 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        out += count;
        size -= static_cast<size_t>(count);
    }
    return true;
}

bool receiveMessage(int socket, std::string& text, std::chrono::steady_clock::time_point deadline) {
    uint64_t size = 0;
    if (!receiveAll(socket, reinterpret_cast<char*>(&size), sizeof size, deadline)) {
        return false;
    }
    // A zero length yields an empty message, for which receiveAll returns true at once.
    text.resize(size);
    return receiveAll(socket, text.data(), text.size(), deadline);
}

[[noreturn]] void serve(int socket, const ServingChild::Work& work) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The soft limit raises SIGXCPU after kProcessorSeconds of processor time and the hard limit
    // kills a second later; stop reports SIGXCPU as a likely loop.
    const rlimit processor{ServingChild::kProcessorSeconds, ServingChild::kProcessorSeconds + 1};
    ::setrlimit(RLIMIT_CPU, &processor);
    // The child waits with no deadline; the parent's deadline governs each exchange.
    const auto never = std::chrono::steady_clock::time_point::max();
    std::string request;
    // The loop ends when the parent closes its end or an answer cannot be sent.
    while (receiveMessage(socket, request, never)) {
        if (!sendMessage(socket, work(request))) {
            break;
        }
    }
    // No exit handlers: they belong to the parent.
    ::_exit(0);
}

}  // namespace

ServingChild::ServingChild(Work work) : work_(std::move(work)) {}

ServingChild::~ServingChild() {
    stop();
}

bool ServingChild::start(std::string& fault) {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        fault = std::string("no socket pair: ") + std::strerror(errno);
        return false;
    }
    UniqueDescriptor parentEnd(ends[0]);
    UniqueDescriptor childEnd(ends[1]);
    const pid_t child = ::fork();
    if (child < 0) {
        fault = std::string("no child: ") + std::strerror(errno);
        return false;
    }
    if (child == 0) {
        // The child drops the parent's end so that closing socket_ in the parent reaches it as end
        // of stream.
        parentEnd.reset();
        serve(childEnd.get(), work_);
    }
    // childEnd closes on return, leaving the child as the only holder of that end, so its death
    // reads as end of stream in ask.
    child_ = child;
    socket_ = std::move(parentEnd);
    served_ = 0;
    return true;
}

std::string ServingChild::stop() {
    if (child_ < 0) {
        return {};
    }
    socket_.reset();
    ::kill(child_, SIGKILL);
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
    // A normal exit, or the SIGKILL sent above, yields an empty string; only other signals are
    // described.
    if (!WIFSIGNALED(status) || WTERMSIG(status) == SIGKILL) {
        return {};
    }
    const int signal = WTERMSIG(status);
    return signal == SIGXCPU ? "the child used more than " + std::to_string(kProcessorSeconds) +
                                   " s of processor time (a loop?)"
                             : "the child crashed with signal " + std::to_string(signal) + " (" +
                                   strsignal(signal) + ")";
}

ServingChild::Answer ServingChild::ask(const std::string& request) {
    Answer answer;
    // Replacing the child every kRequestsPerChild requests bounds what one process can accumulate.
    if (child_ >= 0 && served_ >= kRequestsPerChild) {
        stop();
    }
    if (child_ < 0 && !start(answer.fault)) {
        return answer;
    }
    ++served_;
    // The deadline is taken before the send but bounds only the wait for the answer.
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    if (sendMessage(socket_.get(), request) &&
        receiveMessage(socket_.get(), answer.text, deadline)) {
        return answer;
    }
    // On a time-out stop kills the child; if the child had already died of another signal, that
    // description is used instead.
    if (std::chrono::steady_clock::now() >= deadline) {
        const std::string how = stop();
        answer.fault = how.empty()
                           ? "the child did not answer within " +
                                 std::to_string(std::chrono::seconds(kAnswerWait).count()) + " s"
                           : how;
        return answer;
    }
    // The child closed its end: it died.
    int status = 0;
    // Before the deadline, a failed exchange means the child closed its end, so it is reaped
    // without a kill.
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
    socket_.reset();
    // A non-signal ending reports the exit status.
    answer.fault = WIFSIGNALED(status)
                       ? "the child crashed with signal " + std::to_string(WTERMSIG(status)) +
                             " (" + strsignal(WTERMSIG(status)) + ")"
                       : "the child ended with exit status " + std::to_string(WEXITSTATUS(status)) +
                             " (a sanitizer's report is above)";
    return answer;
}

}  // namespace fuzz
