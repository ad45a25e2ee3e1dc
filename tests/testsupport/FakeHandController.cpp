/*
 * Plays a mount's hand controller for tests. The constructor starts a serving thread that polls
 * the line every 20 ms, accepts TCP connections, carries out hang-up requests, sends trickled
 * bytes and reads what the mount writes. take() feeds those bytes one at a time to the framing,
 * and each whole command goes to received(). received() records the command, looks up its answer
 * (exact first, then longest prefix) and either writes the reply or ends the line. Test-thread
 * calls change the tables and wait on changed_ under mutex_, while connection_ and the trickle
 * under way are touched by the serving thread alone.
 */
#include "tests/testsupport/FakeHandController.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/testsupport/Eventually.h"

using namespace std::chrono_literals;

FakeHandController::FakeHandController(Line line, Framing framing, MountLinkKeys keys)
    : line_(line), framing_(std::move(framing)), keys_(keys) {
    if (line == Line::PseudoTerminal) {
        terminal_.emplace();
    } else {
        listener_.emplace();
    }
    // The thread starts last, once the pseudo-terminal or listener exists, because serve() uses
    // them at once.
    thread_ = TestThread([this](std::stop_token stop) { serve(std::move(stop)); });
}

FakeHandController::~FakeHandController() {
    // Stop is requested before joining, and serve() checks the token at least every 20 ms or so;
    // join fails the test with its message should the thread not end.
    thread_.requestStop();
    thread_.join("the fake hand controller did not stop");
}

void FakeHandController::configure(Settings& settings) const {
    if (line_ == Line::PseudoTerminal) {
        settings.setBool(keys_.useRemote, false);
        settings.setString(keys_.serial, terminal_->devicePath());
    } else {
        settings.setBool(keys_.useRemote, true);
        settings.setString(keys_.host, "127.0.0.1");
        settings.setInteger(keys_.port, listener_->port());
    }
}

std::string FakeHandController::devicePath() const {
    return terminal_ ? terminal_->devicePath() : std::string();
}

void FakeHandController::answer(const std::string& command, std::string reply) {
    std::lock_guard lock(mutex_);
    answers_[command] = std::move(reply);
}

void FakeHandController::answerStartingWith(const std::string& prefix, std::string reply) {
    std::lock_guard lock(mutex_);
    prefixAnswers_[prefix] = std::move(reply);
}

void FakeHandController::silence(const std::string& command) {
    std::lock_guard lock(mutex_);
    answers_.erase(command);
}

void FakeHandController::hangUpOn(const std::string& command) {
    std::lock_guard lock(mutex_);
    hangUpCommand_ = command;
}

void FakeHandController::trickleOn(const std::string& command, char byte,
                                   std::chrono::milliseconds pause) {
    std::lock_guard lock(mutex_);
    trickles_[command] = {byte, pause};
}

bool FakeHandController::waitForTrickled(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return trickled_ >= count; });
}

std::vector<FakeHandController::Command> FakeHandController::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<std::string> FakeHandController::texts() const {
    std::vector<std::string> texts;
    for (const auto& command : commands()) {
        texts.push_back(command.text);
    }
    return texts;
}

bool FakeHandController::waitForCommands(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return commands_.size() >= count; });
}

bool FakeHandController::waitForCommand(const std::string& command,
                                        std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return std::any_of(commands_.begin(), commands_.end(),
                           [&](const Command& received) { return received.text == command; });
    });
}

void FakeHandController::clear() {
    std::lock_guard lock(mutex_);
    commands_.clear();
}

int FakeHandController::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

bool FakeHandController::waitForMountToHangUp(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return !connectionOpen_; });
}

void FakeHandController::hangUp() {
    std::unique_lock lock(mutex_);
    hangUpRequested_ = true;
    // The serving thread carries the request out, since only it touches connection_; it clears the
    // flag and notifies once endLine() has run, and that is what this wait watches for.
    if (!changed_.wait_for(lock, kEventuallyLimit, [&] { return !hangUpRequested_; })) {
        ADD_FAILURE() << "the fake hand controller did not hang up its line";
    }
}

int FakeHandController::lineDescriptor() const {
    return terminal_ ? terminal_->controller() : connection_.get();
}

void FakeHandController::endLine() {
    if (terminal_) {
        terminal_->hangUp();
    } else {
        connection_.reset();
    }
}

void FakeHandController::serve(std::stop_token stop) {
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
            // A newer connection replaces the older one, which UniqueDescriptor closes; partial_
            // is cleared so bytes left from the old connection do not join the first command of
            // the new one.
            if (UniqueDescriptor accepted = listener_->accept(0ms)) {
                connection_ = std::move(accepted);
                std::lock_guard lock(mutex_);
                ++connections_;
                connectionOpen_ = true;
                partial_.clear();
            }
        }
        const int descriptor = lineDescriptor();
        // At most one byte each turn: nextTrickle_ grows by the pause from the due time, not from
        // now, so after a late turn the following turns send bytes back to back until the schedule
        // is caught up.
        if (trickling_ && descriptor >= 0 && std::chrono::steady_clock::now() >= nextTrickle_) {
            sendBytes(descriptor, std::string(1, trickling_->byte));
            nextTrickle_ += trickling_->pause;
            {
                std::lock_guard lock(mutex_);
                ++trickled_;
            }
            changed_.notify_all();
        }
        pollfd entry{descriptor, POLLIN, 0};
        // With no line yet, poll is skipped and the sleep takes the place of its 20 ms wait, so
        // the loop neither spins nor delays stop requests.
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
            {
                std::lock_guard lock(mutex_);
                connectionOpen_ = false;
            }
            changed_.notify_all();
        }
    }
}

void FakeHandController::take(const char* bytes, size_t count) {
    // The framing is asked after every byte, so one read holding two commands, or a command split
    // across reads, is cut at the right place: NexStar bytes "KXV" give "KX", then "V".
    for (size_t index = 0; index < count; ++index) {
        const char byte = bytes[index];
        std::string command;
        {
            std::lock_guard lock(mutex_);
            partial_ += byte;
            if (framing_(partial_)) {
                command = std::exchange(partial_, {});
            }
        }
        if (!command.empty()) {
            received(std::move(command));
        }
    }
}

void FakeHandController::received(std::string command) {
    std::string reply;
    bool hangUp = false;
    {
        std::lock_guard lock(mutex_);
        if (const std::string* answer = answerTo(command)) {
            reply = *answer;
        }
        hangUp = command == hangUpCommand_;
        const auto trickle = trickles_.find(command);
        // Any command ends the trickle under way; a trickled command gets no table reply, only its
        // bytes, the first of them due at once.
        trickling_.reset();
        if (trickle != trickles_.end()) {
            trickling_ = trickle->second;
            nextTrickle_ = std::chrono::steady_clock::now();
            reply.clear();
        }
        commands_.push_back({std::move(command), currentClock()->now()});
    }
    // Waiters are woken and the lock is dropped before the write or hang-up, so test calls are not
    // held up by the line.
    changed_.notify_all();
    if (hangUp) {
        endLine();
    } else if (!reply.empty()) {
        sendBytes(lineDescriptor(), reply);
    }
}

const std::string* FakeHandController::answerTo(const std::string& command) const {
    // An exact answer beats any prefix; among prefixes the longest match wins, so with "R" and
    // "RA" set, "RA12" gets the reply of "RA". An empty prefix matches every command and is still
    // picked, through the !found test.
    if (const auto exact = answers_.find(command); exact != answers_.end()) {
        return &exact->second;
    }
    const std::string* found = nullptr;
    size_t longest = 0;
    for (const auto& [prefix, reply] : prefixAnswers_) {
        if (command.starts_with(prefix) && (!found || prefix.size() > longest)) {
            found = &reply;
            longest = prefix.size();
        }
    }
    return found;
}

namespace {

constexpr char kAcknowledge = 0x06;

bool lxCommandComplete(std::string_view pending) {
    // pending is never empty here, because take() appends a byte before asking the framing.
    return (pending.size() == 1 && pending[0] == kAcknowledge) || pending.back() == '#';
}

size_t nexStarCommandLength(char first) {
    switch (first) {
        case 'K':
            return 2;
        case 'R':
        case 'S':
            return 10;
        case 0x50:  // 'P', a pass-through message
            return 8;
        default:
            return 1;
    }
}

bool nexStarCommandComplete(std::string_view pending) {
    // "S" followed by nine characters is whole at ten bytes; a letter not listed is whole at once.
    return pending.size() >= nexStarCommandLength(pending.front());
}

}  // namespace

LXFakeController::LXFakeController(Line line)
    : FakeHandController(line, lxCommandComplete, {"useRemoteLX", "lxHost", "lxPort", "lxSerial"}) {
}

NexStarFakeController::NexStarFakeController(Line line)
    : FakeHandController(line, nexStarCommandComplete,
                         {"useRemoteNexStar", "nexStarHost", "nexStarPort", "nexStarSerial"}) {}

void NexStarFakeController::answerAsAlignedCelestron() {
    answer("KX", "X#");
    answer("V", bytes({4, 11, '#'}));
    answer("m", bytes({14, '#'}));
    answer("J", bytes({1, '#'}));
    answer("E", "8000,4000#");
    // These commands carry arguments after their letter, so they are answered by prefix; "P"
    // covers every pass-through message.
    for (const char* command : {"R", "S", "M", "P"}) {
        answerStartingWith(command, "#");
    }
}

std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (const int value : values) {
        text.push_back(static_cast<char>(value));
    }
    return text;
}
