/*
 * Drives a connected LX200 mount over the loopback line against the scripted controller and checks
 * the command texts it writes. It covers the position poll, gotos and syncs, manual slews with
 * their rate commands and pauses, stop, park and tracking. Most tests connect with the simple
 * protocol, which keeps the identification exchange out of the recorded traffic. They end their
 * writes with writtenUpToMarker, which appends a stop. Progress and failures reach the recording
 * delegate as messages.
 */
#include <thread>

#include "tests/drivers/mounts/LXMountFixture.h"
#include "tests/testsupport/TestThread.h"

using namespace std::chrono_literals;

namespace {

using Message = RecordingMountDelegate::Message;

TEST_F(LXMountTest, EachPollFlushesAndReadsThePosition) {
    connectSimple();
    struct Case {
        const char* ra;
        const char* dec;
        double hours;
        double degrees;
    };
    // Hours, minutes and seconds sum as 12 + 34/60 + 56/3600 = 12.582222, and a minutes-only reply
    // reads 34.5 as minutes. The sign holds at zero degrees (-00*30 gives -0.5), and an empty
    // reply gives 0.
    const Case cases[] = {
        {"12:34:56#", "+45*30'15#", 12.582222, 45.504167},
        {"12:34.5#", "-00*30#", 12.575, -0.5},
        {"00:00:00#",
         "+89\xDF"
         "59#",
         0, 89.983333},  // a degree sign separates too
        {"#", "#", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ra + std::string(" ") + c.dec);
        fake.clear();
        fake.answer(":GR#", c.ra);
        fake.answer(":GD#", c.dec);
        // Discards the positions of earlier polls so that only this poll's position is counted.
        delegate->takePositions();
        poll();
        EXPECT_EQ(fake.texts(), (std::vector<std::string>{":GR#", ":GD#"}));
        const auto positions = delegate->takePositions();
        ASSERT_EQ(positions.size(), 1u);
        EXPECT_NEAR(positions[0].ra, c.hours, 1e-6);
        EXPECT_NEAR(positions[0].dec, c.degrees, 1e-6);
        EXPECT_EQ(mount->ra(), positions[0].ra);
        EXPECT_EQ(mount->dec(), positions[0].dec);
    }

    // Whatever the controller still had to say is drained before the next queries.
    fake.answer(":GD#", "+45*00'00#late#");
    // This poll leaves the reply's second part unread on the line. The next poll's flush reads and
    // logs it before querying, and the declination still reads 45.
    poll();
    EXPECT_FALSE(log.contains("flush -> late"));
    poll();
    EXPECT_TRUE(log.contains("flush -> late"));
    EXPECT_NEAR(delegate->takePositions().back().dec, 45, 1e-9);
}

TEST_F(LXMountTest, GotoAndSync) {
    connectSimple();
    fake.answer(":Sr05:30:00#", "1");
    fake.answer(":Sd-12*15:00#", "1");
    // A goto reply of "0" counts as accepted. One that starts with "1" is reported as an error
    // together with its text, as the later refusal shows.
    fake.answer(":MS#", "0");
    fake.answer(":CM#", "M31 EX GAL MAG 3.5 SZ178.0'#");
    fake.answer(":Sr00:00:00#", "0");

    mount->slewTo(5.5, -12.25);
    EXPECT_EQ(fake.texts(), (std::vector<std::string>{":Sr05:30:00#", ":Sd-12*15:00#", ":MS#"}));

    mount->syncTo(5.5, -12.25);
    EXPECT_TRUE(log.contains(":CM# response = M31 EX GAL MAG 3.5 SZ178.0'"));

    fake.answer(":MS#", "1Object Below Horizon#");
    mount->slewTo(5.5, -12.25);

    fake.clear();
    mount->slewTo(23.99999, 10);  // the time rounds up to the next day; refused
    // Only the refused right ascension is written; the declination and the goto are never sent.
    EXPECT_EQ(fake.texts(), std::vector<std::string>{":Sr00:00:00#"});

    EXPECT_EQ(delegate->messages(), (std::vector<Message>{
                                        {false, "slew to 05:30:00 -12*15:00"},
                                        {false, "sync to 05:30:00 -12*15:00"},
                                        {false, "slew to 05:30:00 -12*15:00"},
                                        {true, ":MS# failed 1 Object Below Horizon"},
                                        {true, ":Sr00:00:00# failed 0"},
                                    }));
}

TEST_F(LXMountTest, GotoStopsAtTheFirstRefusal) {
    connectSimple();
    fake.answer(":Sr05:30:00#", "1");  // the declination gets no answer
    mount->slewTo(5.5, 80);
    // An unanswered declination counts as a refusal with an empty reply, so :MS# is never sent.
    EXPECT_EQ(fake.texts(), (std::vector<std::string>{":Sr05:30:00#", ":Sd+80*00:00#"}));
    EXPECT_EQ(delegate->messages(), (std::vector<Message>{{true, ":Sd+80*00:00# failed "}}));
}

TEST_F(LXMountTest, ManualSlewsChooseRatesAndStopTheRunningDirection) {
    struct Step {
        bool ra;
        double speed;
    };
    struct Case {
        const char* scenario;
        std::vector<Step> steps;
        std::vector<std::string> written;
    };
    // Whole-number speeds choose the rate: 1 gives :RG#, 2 :RC#, 3 :RM# and 7 :RS#. Fractions
    // drop, so 2.7 gives :RC# and 1.5 gives :RG#, and 0.5 is held to :RG#. Positive RA moves east
    // and positive Dec north. A rate already set is not sent again, even for the other axis, and
    // reversing an axis writes only the new direction. Speed 0 stops the running direction and
    // writes nothing on a resting axis.
    const Case cases[] = {
        {"RA 2.7", {{true, 2.7}}, {":RC#", ":Me#"}},
        {"Dec 2 then -2", {{false, 2}, {false, -2}}, {":RC#", ":Mn#", ":Ms#"}},
        {"RA -3 then 0", {{true, -3}, {true, 0}}, {":RM#", ":Mw#", ":Qw#"}},
        {"Dec 1 then 0", {{false, 1}, {false, 0}}, {":RG#", ":Mn#", ":Qn#"}},
        {"RA 7 (held to the fastest rate)", {{true, 7}}, {":RS#", ":Me#"}},
        {"Dec -0.5 (held to the slowest rate)", {{false, -0.5}}, {":RG#", ":Ms#"}},
        {"the rate is shared",
         {{true, 1.5}, {false, -1}, {true, 0}},
         {":RG#", ":Me#", ":Ms#", ":Qe#"}},
        {"stopping a resting axis", {{false, 0}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        // A fresh mount for each case, so no rate or running direction carries over.
        mount = std::make_shared<LXTelescope>();
        connectSimple();
        for (const auto& step : c.steps) {
            step.ra ? mount->slewRA(step.speed) : mount->slewDec(step.speed);
        }
        EXPECT_EQ(writtenUpToMarker(), c.written);
    }
    EXPECT_TRUE(log.contains("slewRA(dir: West, speed: 3)"));
    EXPECT_TRUE(log.contains("slewDec(dir: North, speed: 2)"));
    EXPECT_TRUE(log.contains("slewDec(dir: South, speed: 0)"));
}

TEST_F(LXMountTest, RateCommandsAreFollowedByThePause) {
    // The pause set here ends only once 100 ms pass on the clock.
    env.settings().setInteger("lxDelay", 100000);
    connectSimple();
    const auto start = env.clock().now();
    TestThread slewing([this] { mount->slewDec(3); });
    // Two sleepers: the poll, and the slew in its pause after :RM#.
    ASSERT_TRUE(env.clock().waitForSleepers(2));
    ASSERT_TRUE(fake.waitForCommands(1));
    env.clock().advance(100ms);
    // If the slew does not end, the clock jumps an hour so that the join still returns.
    slewing.join("the pause went on past its 100 ms", [this] { env.clock().advance(1h); });
    ASSERT_TRUE(fake.waitForCommands(2));
    const auto commands = fake.commands();
    EXPECT_EQ(commands[0].text, ":RM#");
    EXPECT_EQ(commands[0].time, start);
    EXPECT_EQ(commands[1].text, ":Mn#");
    EXPECT_EQ(commands[1].time, start + 100ms);
}

TEST_F(LXMountTest, SimpleProtocolHoldsThePositionQueriesDuringManualSlews) {
    connectSimple();
    mount->slewRA(2);
    ASSERT_EQ(writtenUpToMarker(), (std::vector<std::string>{":RC#", ":Me#"}));
    fake.clear();
    poll();
    // While a manual slew runs, the simple protocol writes no queries, yet the poll still reports
    // a position.
    EXPECT_TRUE(fake.texts().empty());
    EXPECT_EQ(delegate->takePositions().size(), 2u);  // the first poll and this one

    mount->slewDec(0);  // either axis ends the pause, though RA still moves
    ASSERT_EQ(writtenUpToMarker(), std::vector<std::string>{});
    fake.clear();
    poll();
    EXPECT_EQ(fake.texts(), (std::vector<std::string>{":GR#", ":GD#"}));
}

TEST_F(LXMountTest, StopParkAndTrackingRates) {
    connectSimple();
    mount->park();
    // Only "solar" and "lunar" pick their own rates. "Solar" with a capital, "sidereal" and a
    // missing key all give :TQ#.
    const std::pair<const char*, const char*> rates[] = {
        {"solar", ":TS#"}, {"lunar", ":TL#"}, {"Solar", ":TQ#"}, {"sidereal", ":TQ#"}};
    std::vector<std::string> expected{":hP#"};
    for (const auto& [mode, command] : rates) {
        env.settings().setString("trackingMode", mode);
        mount->track();
        expected.push_back(command);
    }
    env.settings().removeObjectForKey("trackingMode");
    mount->track();
    expected.push_back(":TQ#");
    EXPECT_EQ(writtenUpToMarker(), expected);
}

TEST_F(LXMountTest, NothingIsSentWithoutAConnection) {
    commandEveryMotion();
    env.settings().setBool("useSimpleLX", true);
    connect();
    mount->disconnect();
    commandEveryMotion();
    // Only the first poll's queries are written; every motion before the connect and after the
    // disconnect is dropped.
    EXPECT_EQ(fake.texts(), (std::vector<std::string>{":GR#", ":GD#"}));
}

}  // namespace
