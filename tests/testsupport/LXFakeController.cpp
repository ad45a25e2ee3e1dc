/*
 * Runs a scripted LX200 controller on one background thread. The thread polls the line (the
 * pseudo-terminal, or the newest accepted TCP connection), splits the bytes into commands, records
 * them and writes back the scripted replies. Test-thread calls and the serving thread share the
 * answer table, the commands, the partial command, the connection count and the hang-up flags
 * under one mutex. The condition variable wakes waiters whenever a command arrives or a requested
 * hang-up has been carried out.
 */
#include "tests/testsupport/LXFakeController.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

constexpr char kAcknowledge = 0x06;

}  // namespace

LXFakeController::LXFakeController(Line line) : line_(line) {
    if (line == Line::PseudoTerminal) {
        terminal_.emplace();
    } else {
        listener_.emplace();
    }
    thread_ = std::jthread([this](std::stop_token stop) { serve(std::move(stop)); });
}

LXFakeController::~LXFakeController() {
    thread_.request_stop();
    thread_.join();
}

void LXFakeController::configure(Settings& settings) const {
    if (line_ == Line::PseudoTerminal) {
        settings.setBool("useRemoteLX", false);
        settings.setString("lxSerial", terminal_->devicePath());
    } else {
        settings.setBool("useRemoteLX", true);
        settings.setString("lxHost", "127.0.0.1");
        settings.setInteger("lxPort", listener_->port());
    }
}

void LXFakeController::answer(const std::string& command, std::string reply) {
    std::lock_guard lock(mutex_);
    answers_[command] = std::move(reply);
}

void LXFakeController::silence(const std::string& command) {
    std::lock_guard lock(mutex_);
    answers_.erase(command);
}

void LXFakeController::hangUpOn(const std::string& command) {
    std::lock_guard lock(mutex_);
    hangUpCommand_ = command;
}

std::vector<LXFakeController::Command> LXFakeController::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<std::string> LXFakeController::texts() const {
    std::vector<std::string> texts;
    for (const auto& command : commands()) {
        texts.push_back(command.text);
    }
    return texts;
}

bool LXFakeController::waitForCommands(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return commands_.size() >= count; });
}

bool LXFakeController::waitForCommand(const std::string& command,
                                      std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return std::any_of(commands_.begin(), commands_.end(),
                           [&](const Command& received) { return received.text == command; });
    });
}

void LXFakeController::clear() {
    std::lock_guard lock(mutex_);
    commands_.clear();
}

int LXFakeController::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

// Blocks until the serving thread has ended the line and cleared the flag. Only that thread
// touches connection_, and the line is down by the time this returns.
void LXFakeController::hangUp() {
    std::unique_lock lock(mutex_);
    hangUpRequested_ = true;
    changed_.wait(lock, [&] { return !hangUpRequested_; });
}

// On TCP this can be negative before the first connection is accepted or after it closes; serve
// then sleeps instead of polling.
int LXFakeController::lineDescriptor() const {
    return terminal_ ? terminal_->controller() : connection_.get();
}

void LXFakeController::endLine() {
    if (terminal_) {
        terminal_->hangUp();
    } else {
        connection_.reset();
    }
}

void LXFakeController::serve(std::stop_token stop) {
    char buffer[256];
    while (!stop.stop_requested()) {
        {
            std::lock_guard lock(mutex_);
            if (hangUpRequested_) {
                endLine();
                hangUpRequested_ = false;
                changed_.notify_all();
            }
        }
        if (listener_) {
            // A zero wait never blocks. A new connection replaces the one being served, and the
            // partial command is dropped so that its bytes cannot join the new connection's
            // command.
            if (UniqueDescriptor accepted = listener_->accept(0ms)) {
                connection_ = std::move(accepted);
                std::lock_guard lock(mutex_);
                ++connections_;
                partial_.clear();
            }
        }
        const int descriptor = lineDescriptor();
        pollfd entry{descriptor, POLLIN, 0};
        // The 20 ms poll bound makes the loop recheck stop requests, hang-up requests and new
        // connections at least that often.
        if (descriptor < 0 || ::poll(&entry, 1, 20) <= 0) {
            if (descriptor < 0) {
                std::this_thread::sleep_for(20ms);
            }
            continue;
        }
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count > 0) {
            take(buffer, static_cast<size_t>(count));
        } else if (!terminal_) {
            connection_.reset();  // the mount closed its end
        }
    }
}

void LXFakeController::take(const char* bytes, size_t count) {
    for (size_t index = 0; index < count; ++index) {
        const char byte = bytes[index];
        std::string command;
        {
            std::lock_guard lock(mutex_);
            partial_ += byte;
            // 0x06 ends a command only as its first byte; elsewhere it stays inside the command.
            // For example, ":GR#\x06" yields ":GR#" and then "\x06".
            if ((byte == kAcknowledge && partial_.size() == 1) || byte == '#') {
                command = std::exchange(partial_, {});
            }
        }
        // The mutex is released before this call because received locks it again, and std::mutex
        // is not recursive.
        if (!command.empty()) {
            received(std::move(command));
        }
    }
}

void LXFakeController::received(std::string command) {
    std::string reply;
    bool hangUp = false;
    {
        std::lock_guard lock(mutex_);
        const auto answer = answers_.find(command);
        if (answer != answers_.end()) {
            reply = answer->second;
        }
        // An unset hangUpCommand_ never compares equal. The matching command is still recorded,
        // but it ends the line instead of getting its reply.
        hangUp = command == hangUpCommand_;
        commands_.push_back({std::move(command), currentClock()->now()});
    }
    // Waiters are woken after the unlock; the reply is written outside the lock so that test calls
    // are not held up by the write.
    changed_.notify_all();
    if (hangUp) {
        endLine();
    } else if (!reply.empty()) {
        sendBytes(lineDescriptor(), reply);
    }
}
