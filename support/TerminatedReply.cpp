#include "support/TerminatedReply.h"

#include <algorithm>
#include <climits>

#include "support/Clock.h"
#include "support/DescriptorIO.h"
#include "support/PXStream.h"

namespace {

// How long a wait on the descriptor lasts at least while the reply's own time
// is not up: the reply's deadline is kept to within this.
constexpr std::chrono::milliseconds kShortestWait{10};

// Waits until a byte can be read: false when the byte's time (real time) or the
// whole reply's (on the clock) runs out first, or the stream is interrupted. A
// byte already waiting when its own time is up is still taken: however late this
// thread got to look, the controller was not.
bool awaitByte(const PXStream& stream, Clock& clock, Clock::TimePoint deadline,
               std::chrono::microseconds perByte) {
    using namespace std::chrono;
    const auto byteDeadline = steady_clock::now() + perByte;
    for (;;) {
        const auto left = duration_cast<microseconds>(deadline - clock.now());
        const auto byteLeft = duration_cast<microseconds>(byteDeadline - steady_clock::now());
        if (left <= microseconds::zero() || stream.interrupted()) {
            return false;
        }
        if (byteLeft <= microseconds::zero()) {
            return stream.waitu(0);
        }
        const microseconds wait = std::min(
            {byteLeft, std::max<microseconds>(left, kShortestWait), microseconds(INT_MAX)});
        const auto began = steady_clock::now();
        if (stream.waitu(static_cast<int>(wait.count()))) {
            return true;
        }
        // A wait that ends early without a byte met a descriptor that is no more.
        if (steady_clock::now() - began < wait) {
            return false;
        }
    }
}

}  // namespace

std::optional<std::string> collectTerminatedReply(const PXStream& stream, ReplyTimeouts timeouts,
                                                  ReplyBytes kind) {
    const auto clock = currentClock();
    const Clock::TimePoint deadline = dueTime(clock->now(), timeouts.whole);
    std::string reply;
    reply.reserve(terminatedReplyCapacity);
    for (;;) {
        if (!awaitByte(stream, *clock, deadline, timeouts.perByte)) {
            return std::nullopt;
        }
        unsigned char byte = 0;
        if (readSome(stream.handle(), &byte, 1) != 1) {
            return std::nullopt;
        }
        if (kind == ReplyBytes::Text && byte >= 0x80) {
            byte = ':';
        } else if (byte == '#') {
            break;
        }
        reply.push_back(static_cast<char>(byte));
        if (reply.size() == terminatedReplyCapacity) {
            return std::nullopt;
        }
    }
    if (kind == ReplyBytes::Text) {
        return textBeforeNul(std::move(reply));
    }
    return reply;
}
