#include "support/DescriptorIO.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Holds SIGPIPE back in the calling thread for its lifetime. A SIGPIPE that a
// failed write raises meanwhile is taken off the pending set before the old
// mask returns, so it is never delivered.
class SigpipeHold {
  public:
    SigpipeHold() {
        sigemptyset(&pipeSignal_);
        sigaddset(&pipeSignal_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeSignal_, &previousMask_);
    }
    ~SigpipeHold() { pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr); }
    SigpipeHold(const SigpipeHold&) = delete;
    SigpipeHold& operator=(const SigpipeHold&) = delete;

    // Called after a write failed with EPIPE.
    void discardRaisedSignal() {
        if (alreadyPending_) {
            return;  // not ours to take
        }
        const int savedErrno = errno;
        const timespec noWait{};
        while (sigtimedwait(&pipeSignal_, nullptr, &noWait) < 0 && errno == EINTR) {
        }
        errno = savedErrno;
    }

  private:
    sigset_t pipeSignal_;
    sigset_t previousMask_;
    bool alreadyPending_ = false;
};

ssize_t writeOnce(int descriptor, const char* data, size_t size) {
    const ssize_t sent = ::send(descriptor, data, size, MSG_NOSIGNAL);
    if (sent >= 0 || errno != ENOTSOCK) {
        return sent;
    }
    SigpipeHold hold;
    const ssize_t written = ::write(descriptor, data, size);
    if (written < 0 && errno == EPIPE) {
        hold.discardRaisedSignal();
    }
    return written;
}

}  // namespace

bool waitReadable(int descriptor, std::chrono::microseconds timeout, int wake) {
    using namespace std::chrono;
    // poll(2) would skip a negative descriptor and sleep out the whole timeout.
    if (descriptor < 0 || timeout < microseconds::zero()) {
        return false;
    }
    const auto deadline = steady_clock::now() + timeout;
    // poll(2) skips an entry with a negative descriptor: no wake descriptor.
    pollfd entries[2] = {{descriptor, POLLIN, 0}, {wake, POLLIN, 0}};
    microseconds remaining = timeout;
    for (;;) {
        const auto wholeSeconds = duration_cast<seconds>(remaining);
        const timespec wait{static_cast<time_t>(wholeSeconds.count()),
                            static_cast<long>((remaining - wholeSeconds).count() * 1000)};
        const int ready = ::ppoll(entries, 2, &wait, nullptr);
        if (ready > 0) {
            if (entries[1].revents != 0) {
                return false;
            }
            return (entries[0].revents & POLLNVAL) == 0;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
        remaining = duration_cast<microseconds>(deadline - steady_clock::now());
        if (remaining < microseconds::zero()) {
            remaining = microseconds::zero();
        }
    }
}

int writeAll(int descriptor, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = writeOnce(descriptor, bytes.data() + done, bytes.size() - done);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        done += static_cast<size_t>(count);
    }
    return 0;
}

ssize_t readSome(int descriptor, void* buffer, size_t size) {
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, size);
        if (count >= 0 || errno != EINTR) {
            return count;
        }
    }
}
