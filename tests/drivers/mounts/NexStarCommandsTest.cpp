/*
 * Drives a connected NexStar mount through polls, gotos, manual slews, stop, park and guiding, and
 * checks both the text the scripted controller receives and what the recording delegate is told.
 * Each test first connects and clears the handshake, so the expectations cover only the commands
 * sent by the call under test. The last test answers the version query with firmware 1.5 to show
 * which motor commands are then refused.
 */
#include <cmath>

#include "tests/drivers/mounts/NexStarMountFixture.h"
#include "tests/testsupport/ScopedLocale.h"

namespace {

using Message = RecordingMountDelegate::Message;

TEST_F(NexStarMountTest, EachPollReadsThePosition) {
    connectAndClear();
    ASSERT_EQ(delegate->takePositions().size(), 1u);
    struct Case {
        const char* reply;
        bool reported;
        double hours;
        double degrees;
    };
    // Replies are two 16-bit hex fractions of a turn: 0x3AAA is 15018, and 15018/65536*24 gives
    // 5.4998 h; 0xF749 is 63305, or 347.745 degrees, reported as -12.255 because declinations past
    // 180 wrap below zero. Anything but exactly two four-digit fields is ignored.
    const Case cases[] = {
        {"8000,4000#", true, 12, 90},
        {"0000,C000#", true, 0, -90},
        {"3AAA,F749#", true, 5.499756, -12.255249},
        {"FFFF,8001#", true, 23.999634, -179.994507},
        {"3AAA#", false, 0, 0},
        {"3AAA,F749,0000#", false, 0, 0},
        {"0000,80000000#", false, 0, 0},
        {"-1,0#", false, 0, 0},
        {"#", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // Remembered so that a rejected reply can be shown to leave the last position in place.
        const double ra = mount->ra();
        fake.clear();
        fake.answer("E", c.reply);
        poll();
        EXPECT_EQ(fake.texts(), std::vector<std::string>{"E"});
        const auto positions = delegate->takePositions();
        if (!c.reported) {
            EXPECT_TRUE(positions.empty());
            EXPECT_EQ(mount->ra(), ra);
            continue;
        }
        // The log is never cleared in this loop, so this check counts on no earlier case having
        // logged "refused".
        EXPECT_FALSE(log.contains("refused"));
        ASSERT_EQ(positions.size(), 1u);
        EXPECT_NEAR(positions[0].ra, c.hours, 1e-6);
        EXPECT_NEAR(positions[0].dec, c.degrees, 1e-6);
        EXPECT_EQ(mount->ra(), positions[0].ra);
        EXPECT_EQ(mount->dec(), positions[0].dec);
    }
}

// In the user's locale too: a decimal comma never reaches the announcement.
TEST_F(NexStarMountTest, GotoAnnouncesAndSendsThePosition) {
    connectAndClear();
    const ScopedLocale german(decimalCommaLocale);
    // 5.5 h and -12.25 degrees are truncated to the same 3AAA,F749 that the poll test reads back
    // as 5.4998 h.
    mount->slewTo(5.5, -12.25);
    mount->slewTo(0, 90);
    EXPECT_EQ(fake.texts(), (std::vector<std::string>{"R3AAA,F749", "R0000,4000"}));
    EXPECT_EQ(delegate->messages(), (std::vector<Message>{
                                        {false, "slew to 5:30:00.00 -12:15:00.00"},
                                        {false, "slew to 0:00:00.00 90:00:00.00"},
                                    }));
}

TEST_F(NexStarMountTest, ManualSlewsPassThroughToTheMotors) {
    connectAndClear();
    struct Case {
        bool ra;
        double speed;
        std::string message;
    };
    // Every call sends exactly one message, in call order, and none produces a delegate message.
    const Case cases[] = {
        {false, 2, bytes({0x50, 2, 17, 36, 3, 0, 0, 0})},
        {true, -4, bytes({0x50, 2, 16, 37, 9, 0, 0, 0})},
        {true, 0, bytes({0x50, 2, 16, 36, 0, 0, 0, 0})},
        {false, 1.9, bytes({0x50, 2, 17, 36, 1, 0, 0, 0})},
        {false, -0.5, bytes({0x50, 2, 17, 37, 0, 0, 0, 0})},
        // Beyond the rates: the fastest one.
        {true, 5, bytes({0x50, 2, 16, 36, 9, 0, 0, 0})},
        {false, -1e9, bytes({0x50, 2, 17, 37, 9, 0, 0, 0})},
        {true, INFINITY, bytes({0x50, 2, 16, 36, 9, 0, 0, 0})},
        // Not a number: the motor stops.
        {true, NAN, bytes({0x50, 2, 16, 36, 0, 0, 0, 0})},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        c.ra ? mount->slewRA(c.speed) : mount->slewDec(c.speed);
        expected.push_back(c.message);
    }
    EXPECT_EQ(fake.texts(), expected);
    EXPECT_TRUE(delegate->messages().empty());
}

TEST_F(NexStarMountTest, StopCancelsTheGotoAndStopsBothMotors) {
    connectAndClear();
    // Stop sends "M" twice before the two motor stops; the old-firmware test shows the "M"s still
    // go out when pass-through is refused.
    mount->stop();
    EXPECT_EQ(fake.texts(),
              (std::vector<std::string>{"M", "M", bytes({0x50, 2, 16, 36, 0, 0, 0, 0}),
                                        bytes({0x50, 2, 17, 36, 0, 0, 0, 0})}));
}

TEST_F(NexStarMountTest, ParkAndTrackSendNothing) {
    connectAndClear();
    // Park is refused through the delegate, while track sends nothing and says nothing.
    mount->park();
    mount->track();
    EXPECT_TRUE(fake.texts().empty());
    EXPECT_EQ(delegate->messages(),
              (std::vector<Message>{{true, "PARK is not supported by NexStar protocol!"}}));
}

// Firmware that takes no pass-through messages.
TEST_F(NexStarMountTest, OldFirmwareRefusesMotorCommands) {
    // With version 1.5 the mount refuses every pass-through message.
    fake.answer("V", bytes({1, 5, '#'}));
    connectAndClear();
    mount->stop();
    mount->slewRA(2);
    mount->slewDec(-1);
    mount->guide(0.5, 0.5);
    EXPECT_EQ(fake.texts(), (std::vector<std::string>{"M", "M"}));
    const Message slewRefused{true, "SLEW is not supported by this version of firmware!"};
    EXPECT_EQ(delegate->messages(),
              (std::vector<Message>{
                  slewRefused,
                  slewRefused,
                  {true, "PULSE GUIDE is not supported by this version of firmware!"}}));
    // A refused pulse still ends, so that the guiding loop goes on.
    EXPECT_EQ(delegate->guiding(), std::vector<bool>{false});
}

}  // namespace
