#include "indi/client/INDISendQueue.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include "support/DescriptorIO.h"
#include "support/Log.h"
#include "support/SystemError.h"

INDISendQueue::INDISendQueue(int descriptor, std::string where, Limits limits)
    : descriptor_(descriptor), where_(std::move(where)), limits_(limits) {
    // A write that moves no byte for this long returns EAGAIN; a descriptor
    // that is no socket refuses the option, which only loses the time-out.
    const timeval stall{static_cast<time_t>(limits_.stallTimeout.count()), 0};
    ::setsockopt(descriptor_, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
    thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

INDISendQueue::~INDISendQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // A write blocked on a server that does not read ends here.
        if (writing_) {
            ::shutdown(descriptor_, SHUT_RDWR);
        }
    }
    thread_.request_stop();
    wake_.notify_all();
}

bool INDISendQueue::push(std::string_view text) {
    if (text.empty()) {
        return !failed();
    }
    {
        std::lock_guard lock(mutex_);
        if (failed_ || stopping_) {
            return false;
        }
        if (queued_ + text.size() > limits_.queuedBytes) {
            giveUp("does not read what is sent to it");
            return false;
        }
        texts_.emplace_back(text);
        queued_ += text.size();
    }
    wake_.notify_one();
    return true;
}

bool INDISendQueue::failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

void INDISendQueue::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, stop, [&] { return !texts_.empty() || stopping_; });
        if (stop.stop_requested() || stopping_ || failed_) {
            return;
        }
        const std::string text = std::move(texts_.front());
        texts_.pop_front();
        writing_ = true;
        lock.unlock();
        const int error = writeAll(descriptor_, text);
        lock.lock();
        writing_ = false;
        queued_ -= text.size();
        if (error == EPIPE && !stopping_) {
            // The connection was closed, by the server or by this side: no
            // error, and the parse reports the end.
            stopSending();
        } else if (error != 0 && !stopping_) {
            giveUp(error == EAGAIN || error == EWOULDBLOCK
                       ? std::string("stopped reading what is sent to it")
                       : "cannot be written to - " + systemErrorText(error));
        }
        if (failed_) {
            texts_.clear();
            queued_ = 0;
        }
    }
}

void INDISendQueue::giveUp(const std::string& reason) {
    if (failed_) {
        return;
    }
    logMessage("INDI server " + where_ + " " + reason + ": connection dropped");
    stopSending();
}

void INDISendQueue::stopSending() {
    failed_ = true;
    ::shutdown(descriptor_, SHUT_RDWR);
}
