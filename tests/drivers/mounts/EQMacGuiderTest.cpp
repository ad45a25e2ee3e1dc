/*
 * Tests the EQMac guide port by installing a scripted messenger through setEQMacMessenger, so that
 * connect, the connection check and guide pulses talk to FakeEQMacMessenger. The fixture installs
 * the fake when it is built and puts the previous messenger back in its destructor, after
 * disconnecting and draining the background queue. Each pulse is checked against the test
 * environment's clock: the guider sends one message, sleeps on the clock, and reports guiding true
 * and then false to the delegate.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "drivers/mounts/EQMacGuiderDriver.h"
#include "drivers/mounts/EQMacLink.h"
#include "drivers/mounts/GuidePulseLength.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "tests/testsupport/RecordingDriverDelegate.h"
#include "tests/testsupport/RecordingMountDelegate.h"
#include "tests/testsupport/TestEnvironment.h"

using namespace std::chrono_literals;

namespace {

// EQMac as a script of answers: each message takes the next scripted reply, or
// the standing one when the script is used up. Every message is recorded.
class FakeEQMacMessenger : public EQMacMessenger {
  public:
    // Records the message before replying, so a check that fails still shows in sent(). Scripted
    // replies are taken first in, first out; only once they run out does the standing reply answer
    // every further message.
    EQMacReply send(const EQMacGuideMessage& message) override {
        std::lock_guard lock(mutex_);
        sent_.push_back(message);
        if (script_.empty()) {
            return standing_;
        }
        const EQMacReply reply = script_.front();
        script_.pop_front();
        return reply;
    }

    // Sets the reply used once the script is empty; a script still pending is left as it is and is
    // answered first.
    void answer(EQMacReply reply) {
        std::lock_guard lock(mutex_);
        standing_ = reply;
    }
    // Replaces whatever is left of any earlier script; the replies are used in the given order,
    // one per send.
    void script(std::vector<EQMacReply> replies) {
        std::lock_guard lock(mutex_);
        script_.assign(replies.begin(), replies.end());
    }
    std::vector<EQMacGuideMessage> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // Forgets only the recorded messages and keeps the script and the standing reply, so connect's
    // check message can be dropped before a pulse is counted.
    void clear() {
        std::lock_guard lock(mutex_);
        sent_.clear();
    }

  private:
    // Mutable so that the const sent() can lock it; pulses send from the background queue while
    // the test thread reads the record.
    mutable std::mutex mutex_;
    // Default reply: sent, with a result code of 0, which connect accepts as a mount answering.
    EQMacReply standing_{kEQMacSent, 0};
    std::deque<EQMacReply> script_;
    std::vector<EQMacGuideMessage> sent_;
};

class EQMacGuiderTest : public testing::Test {
  protected:
    using Message = RecordingMountDelegate::Message;

    // The order matters: disconnect ends the wait of any pulse under way, the drain lets
    // background work finish while the fake is still installed, and only then is the previous
    // messenger restored.
    ~EQMacGuiderTest() override {
        guider->disconnect();
        env.drainBackground();
        setEQMacMessenger(std::move(previous));
    }

    void connect() {
        ASSERT_TRUE(guider->connect(delegate));
        eqmac->clear();
    }

    TestEnvironment env;
    LogCapture log;
    std::shared_ptr<FakeEQMacMessenger> eqmac = std::make_shared<FakeEQMacMessenger>();
    // Initialized after eqmac because members initialize in declaration order; keeps the messenger
    // that setEQMacMessenger replaced, for the destructor to restore.
    std::shared_ptr<EQMacMessenger> previous = setEQMacMessenger(eqmac);
    std::shared_ptr<RecordingMountDelegate> delegate = std::make_shared<RecordingMountDelegate>();
    std::shared_ptr<EQMacGuider> guider = std::make_shared<EQMacGuider>();
};

TEST_F(EQMacGuiderTest, ConnectChecksWithAnEmptyPulse) {
    env.settings().setString(kEQMacTargetKey, "org.example.mount");
    EXPECT_TRUE(guider->connect(delegate));
    EXPECT_EQ(delegate->connected(), std::vector<bool>{true});
    EXPECT_TRUE(delegate->messages().empty());
    const auto sent = eqmac->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "org.example.mount");
    EXPECT_EQ(sent[0].eventClass, 0x70686447u);  // 'phdG'
    EXPECT_EQ(sent[0].eventID, 0x65764744u);     // 'evGD'
    EXPECT_EQ(sent[0].ra, 0);
    EXPECT_EQ(sent[0].dec, 0);

    guider->disconnect();
    EXPECT_EQ(delegate->connected(), (std::vector<bool>{true, false}));
}

TEST_F(EQMacGuiderTest, ConnectFailsUnlessEQMacAnswersWithAMount) {
    struct Case {
        const char* scenario;
        EQMacReply reply;
        const char* logged;
    };
    const Case cases[] = {
        {"not running", {kEQMacNotRunning, {}}, "EQMac is not running"},
        {"running without a mount", {kEQMacSent, kEQMacNoMount}, "Not connected to a mount"},
        {"a time-out", {-1712, {}}, "EQMac did not answer (error -1712)"},
        // A code of -1 in the answer to a failed send is not EQMac's.
        {"a time-out with a stray code", {-1712, kEQMacNoMount}, "(error -1712)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        // Cleared for each case, so that text logged by an earlier case cannot satisfy this case's
        // contains check.
        log.clear();
        eqmac->answer(c.reply);
        const auto recorder = std::make_shared<RecordingMountDelegate>();
        EXPECT_FALSE(guider->connect(recorder));
        EXPECT_TRUE(log.contains(c.logged));
        EXPECT_EQ(recorder->messages(), (std::vector<Message>{{true, "Can't connect to EQMac"}}));
        EXPECT_TRUE(recorder->connected().empty());
        EXPECT_EQ(guider->delegate(), recorder);  // kept, so disconnect reports
    }
}

TEST_F(EQMacGuiderTest, EachCheckReadsOnlyItsOwnAnswer) {
    // A -1 from one exchange neither fails a later check nor explains it.
    eqmac->script({{kEQMacSent, kEQMacNoMount}, {kEQMacNotRunning, {}}, {kEQMacSent, {}}});
    // The script answers three checks in turn: sent with no mount fails and leaves kEQMacNoMount
    // as the last code; not running fails and the code reads 0, not the earlier one; sent with an
    // empty code passes.
    EXPECT_FALSE(eqmacCheckConnection());
    EXPECT_EQ(eqmacLastResultCode(), kEQMacNoMount);
    log.clear();
    EXPECT_FALSE(eqmacCheckConnection());
    EXPECT_EQ(eqmacLastResultCode(), 0);
    EXPECT_TRUE(log.contains("EQMac is not running"));
    EXPECT_FALSE(log.contains("Not connected to a mount"));
    EXPECT_TRUE(eqmacCheckConnection());
}

TEST_F(EQMacGuiderTest, APulseIsOneMessageAndWaitsTheLongerAxis) {
    connect();
    const auto start = env.clock().now();
    guider->guide(0.5, -1.2);
    ASSERT_TRUE(env.clock().waitForSleepers(1));
    const auto sent = eqmac->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ra, 0.5);
    EXPECT_EQ(sent[0].dec, -1.2);
    EXPECT_EQ(delegate->guiding(), std::vector<bool>{true});
    // One microsecond short of 1200 ms, the longer of the axes' 0.5 s and 1.2 s, the pulse must
    // still be asleep; the last microsecond wakes it.
    env.clock().advance(1200ms - 1us);
    EXPECT_EQ(env.clock().sleeperCount(), 1);
    env.clock().advance(1us);
    ASSERT_TRUE(delegate->waitForGuiding(2));
    EXPECT_EQ(delegate->guiding(), (std::vector<bool>{true, false}));
    EXPECT_EQ(env.clock().now() - start, 1200ms);
}

TEST_F(EQMacGuiderTest, DisconnectCutsThePulsesWaitShort) {
    connect();
    const auto start = env.clock().now();
    guider->guide(100, 0);
    ASSERT_TRUE(env.clock().waitForSleepers(1));
    // Disconnect while the pulse sleeps; the clock never advances, yet guiding ends, so the wait
    // was cut rather than run out.
    guider->disconnect();
    ASSERT_TRUE(delegate->waitForGuiding(2));
    EXPECT_EQ(delegate->guiding(), (std::vector<bool>{true, false}));
    EXPECT_EQ(env.clock().now(), start);
}

TEST_F(EQMacGuiderTest, LengthsOutOfRangeAreHeldAndOnesNotFiniteAreNotSent) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* scenario;
        double ra, dec;
        std::optional<std::pair<double, double>> sent;
        std::chrono::microseconds wait;
    };
    const Case cases[] = {
        {"RA not a number", nan, 0.5, {{0, 0.5}}, 500ms},
        {"Dec infinite", 0.25, -inf, {{0.25, 0}}, 250ms},
        {"neither finite", inf, nan, std::nullopt, 0us},
        {"beyond the 32-bit range",
         -1e7,
         2,
         {{-kLongestGuidePulseSeconds, 2}},
         std::chrono::microseconds(kLongestGuidePulseMicroseconds)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        // A fresh delegate for each case, so waitForGuiding(2) counts only this case's true and
        // false; connect then clears the check message from the fake's record.
        delegate = std::make_shared<RecordingMountDelegate>();
        connect();
        guider->guide(c.ra, c.dec);
        // When neither axis is finite nothing is sent and there is no wait, so the clock is left
        // alone; otherwise the wait follows the longer finite axis, for example 500 ms from Dec
        // 0.5 with RA sent as 0.
        if (c.wait > 0us) {
            ASSERT_TRUE(env.clock().waitForSleepers(1));
            env.clock().advance(c.wait - 1us);
            EXPECT_EQ(env.clock().sleeperCount(), 1);
            env.clock().advance(1us);
        }
        ASSERT_TRUE(delegate->waitForGuiding(2));
        const auto sent = eqmac->sent();
        if (c.sent) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].ra, c.sent->first);
            EXPECT_EQ(sent[0].dec, c.sent->second);
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }
}

TEST_F(EQMacGuiderTest, AnUnsentPulseIsLoggedAndStillWaited) {
    connect();
    eqmac->answer({-1712, {}});
    guider->guide(0.5, 0);
    ASSERT_TRUE(env.clock().waitForSleepers(1));
    EXPECT_TRUE(log.contains("EQMac guide pulse not sent (error -1712)"));
    // Even though the send failed, the pulse's 500 ms wait still runs before guiding is reported
    // as over.
    env.clock().advance(500ms);
    ASSERT_TRUE(delegate->waitForGuiding(2));
}

TEST_F(EQMacGuiderTest, NoPulsesBeforeConnectOrAfterDisconnect) {
    guider->guide(0.5, 0.5);
    env.drainBackground();
    connect();
    guider->disconnect();
    // Called straight after disconnect, guidePulse must neither send a message nor report guiding.
    guider->guidePulse(0.5, 0.5);
    EXPECT_TRUE(eqmac->sent().empty());
    EXPECT_TRUE(delegate->guiding().empty());
}

// No messenger is installed here, so the one in place by default decides, and connect must fail
// with EQMac not running.
TEST(EQMacOnThisPlatform, NeverConnects) {
    TestEnvironment env;
    LogCapture log;
    const auto delegate = std::make_shared<RecordingMountDelegate>();
    const auto guider = std::make_shared<EQMacGuider>();
    EXPECT_FALSE(guider->connect(delegate));
    EXPECT_TRUE(log.contains("EQMac is not running"));
    EXPECT_EQ(delegate->messages(),
              (std::vector<RecordingMountDelegate::Message>{{true, "Can't connect to EQMac"}}));
}

TEST(EQMacGuiderDriver, AnnouncesItsOneGuidePort) {
    const auto delegate = std::make_shared<RecordingDriverDelegate>();
    const auto driver = createEQMacGuiderDriver(delegate);
    EXPECT_EQ(driver->name(), "EQMac Guider Driver");
    ASSERT_EQ(delegate->added.size(), 1u);
    EXPECT_EQ(delegate->added.front(), driver->telescope());
    EXPECT_EQ(driver->telescope()->name(), "EQMac");
    EXPECT_TRUE(driver->telescope()->canGuide());
}

}  // namespace
