/*
 * Checks how the LX200 mount connects, on both the pseudo-terminal and TCP lines. From a table of
 * controller scripts, it checks the commands a connect sends up to its first poll, what the
 * connect reports and logs, the name the mount takes and whether it can guide. Further tests cover
 * a line that closes at the acknowledge, a second connect to another product and unreachable
 * settings. Others cover the count of open descriptors across reconnects, releasing a connected
 * mount, and the driver's announcement of its one mount.
 */
#include <unistd.h>

#include <cstdint>
#include <utility>

#include "drivers/mounts/LXTelescopeDriver.h"
#include "tests/drivers/mounts/LXMountFixture.h"
#include "tests/testsupport/RecordingDriverDelegate.h"

using namespace std::chrono_literals;

namespace {

class LXConnectLineTest : public LXMountLineTest {};

using Message = RecordingMountDelegate::Message;
using Answers = std::vector<std::pair<std::string, std::string>>;

// The ASCII acknowledge byte; a full connect sends it first and logs the reply as the mode.
const std::string kAcknowledge = "\x06";

// One connect scenario: `simple` and `site` set useSimpleLX and setSiteCoordinates, and the
// remaining fields hold what the connect must produce.
struct ConnectCase {
    const char* scenario;
    Answers answers;
    bool simple;
    bool site;
    // What the controller receives up to the end of the first poll.
    std::vector<std::string> commands;
    std::vector<Message> messages;
    std::string name;
    bool canGuide;
    std::vector<std::string> logged;
};

// The site commands for latitude 48.5 and longitude -71.25 as set below, both accepted.
const Answers kSiteAccepted = {{":St+48*30#", "1"}, {":Sg071*15#", "1"}};

// Takes the first list by value, so kSiteAccepted itself is never changed.
Answers with(Answers answers, const Answers& more) {
    answers.insert(answers.end(), more.begin(), more.end());
    return answers;
}

// With the site on, the site commands follow the product query. Only the Autostar then queries
// site, date, time, message, firmware and status, and only it can guide. EQMac with its first
// position at 00:00:00 +00*00'00 gets :hU# between two polls' queries. A refused latitude is
// reported, and the unanswered longitude fails too. The simple protocol sends only the poll, even
// with the site on, and keeps the name Meade LX/ETX.
std::vector<ConnectCase> connectCases() {
    return {
        {"Autostar",
         with(kSiteAccepted, {{kAcknowledge, "A"},
                              {":GVP#", "Autostar#"},
                              {":Gt#", "+48*30#"},
                              {":Gg#", "+071*15#"},
                              {":GC#", "03/14/24#"},
                              {":GL#", "21:05:00#"},
                              {":ED#", "Ready#"},
                              {":GVN#", "43Eg#"},
                              {":GW#", "AT1#"}}),
         false,
         true,
         {kAcknowledge, ":GVP#", ":St+48*30#", ":Sg071*15#", ":Gt#", ":Gg#", ":GC#", ":GL#", ":ED#",
          ":GVN#", ":GW#", ":GR#", ":GD#"},
         {},
         "Autostar",
         true,
         {"mode = A", "latitude = +48*30", "longitude = +071*15", "date = 03/14/24",
          "time = 21:05:00", "message = Ready", "firmware = 43Eg", "status = AT1"}},
        {"EQMac at the home position",
         {{kAcknowledge, "A"}, {":GVP#", "EQMac#"}, {":GR#", "00:00:00#"}, {":GD#", "+00*00'00#"}},
         false,
         false,
         {kAcknowledge, ":GVP#", ":GR#", ":GD#", ":hU#", ":GR#", ":GD#"},
         {},
         "EQMac",
         false,
         {}},
        {"EQMac elsewhere",
         {{kAcknowledge, "A"}, {":GVP#", "EQMac#"}, {":GR#", "00:00:00#"}, {":GD#", "+10*00'00#"}},
         false,
         false,
         {kAcknowledge, ":GVP#", ":GR#", ":GD#", ":GR#", ":GD#"},
         {},
         "EQMac",
         false,
         {}},
        {"another product with the site refused",
         {{kAcknowledge, "L"}, {":GVP#", "LX200 GPS#"}, {":St+48*30#", "0"}},
         false,
         true,
         {kAcknowledge, ":GVP#", ":St+48*30#", ":Sg071*15#", ":GR#", ":GD#"},
         {{true, ":St+48*30# failed"}, {true, ":Sg071*15# failed"}},
         "LX200 GPS",
         false,
         {"mode = L", "product = LX200 GPS"}},
        {"a silent controller",
         {},
         false,
         false,
         {kAcknowledge, ":GVP#", ":GR#", ":GD#"},
         {},
         "Meade LX/ETX",
         false,
         {"mode = ", "product = "}},
        {"the simple protocol",
         with(kSiteAccepted, {{kAcknowledge, "A"}, {":GVP#", "Autostar#"}}),
         true,
         true,
         {":GR#", ":GD#"},
         {},
         "Meade LX/ETX",
         false,
         {"Simple LX protocol subset used"}},
    };
}

TEST_P(LXConnectLineTest, ConnectIdentifiesTheController) {
    for (const auto& c : connectCases()) {
        SCOPED_TRACE(c.scenario);
        // Each scenario has its own controller and device. The scripted answers are set after the
        // default poll replies, which the EQMac scenarios replace.
        LXFakeController controller(GetParam());
        controller.configure(env.settings());
        controller.answer(":GR#", "12:00:00#");
        controller.answer(":GD#", "+45*00'00#");
        for (const auto& [command, reply] : c.answers) {
            controller.answer(command, reply);
        }
        env.settings().setBool("useSimpleLX", c.simple);
        env.settings().setBool("setSiteCoordinates", c.site);
        env.settings().setDouble("latitude", 48.5);
        env.settings().setDouble("longitude", -71.25);
        // Clears the log so that the logged lines are matched against this scenario's connect
        // only.
        log.clear();
        const auto device = std::make_shared<LXTelescope>();
        const auto recorder = std::make_shared<RecordingMountDelegate>();

        ASSERT_NO_FATAL_FAILURE(connect(*device, recorder));

        EXPECT_EQ(controller.texts(), c.commands);
        EXPECT_EQ(recorder->messages(), c.messages);
        // One connect report, and the one position of the first poll.
        EXPECT_EQ(recorder->connected(), std::vector<bool>{true});
        EXPECT_EQ(recorder->positions().size(), 1u);
        EXPECT_EQ(device->name(), c.name);
        EXPECT_EQ(device->canGuide(), c.canGuide);
        for (const auto& line : c.logged) {
            EXPECT_TRUE(log.contains(line)) << line;
        }
        device->disconnect();
        EXPECT_EQ(recorder->connected(), (std::vector<bool>{true, false}));
    }
}

TEST_P(LXConnectLineTest, ALineThatEndsAtTheAcknowledgeStillConnects) {
    fake.hangUpOn("\x06");
    connect();
    // A missing mode reply is logged as nil, and the default name and the lack of guiding remain.
    EXPECT_TRUE(log.contains("mode = nil"));
    EXPECT_EQ(delegate->connected(), std::vector<bool>{true});
    EXPECT_EQ(mount->name(), "Meade LX/ETX");
    EXPECT_FALSE(mount->canGuide());
}

TEST_F(LXMountTest, AnotherControllerAfterAnAutostarCannotGuide) {
    answerAsAutostar();
    connect();
    EXPECT_TRUE(mount->canGuide());

    fake.answer(":GVP#", "LX200 Classic#");
    // The second connect, with no disconnect between, identifies the controller again and drops
    // the ability to guide.
    connect();
    EXPECT_FALSE(mount->canGuide());
    EXPECT_EQ(mount->name(), "LX200 Classic");
    EXPECT_TRUE(log.contains("product = LX200 Classic"));
    EXPECT_EQ(delegate->connected(), (std::vector<bool>{true, true}));
}

TEST_F(LXMountTest, ConnectionFailures) {
    expectUnreachableSettingsToFail(
        [](const LXTelescope& device) { EXPECT_EQ(device.name(), "Meade LX/ETX"); });
}

// Counted rather than inferred from a busy port: exclusive mode does not stop
// the superuser from opening the device again.
TEST_P(LXConnectLineTest, ReconnectKeepsOneDescriptorOpen) {
    if (GetParam() == LXFakeController::Line::PseudoTerminal && ::geteuid() != 0) {
        GTEST_SKIP() << "a pseudo-terminal stays exclusive after its close for other users";
    }
    expectReconnectsToKeepOneConnectionOpen();
    // Three connects give three connections; the count is checked on TCP only.
    if (GetParam() == LXFakeController::Line::Loopback) {
        EXPECT_EQ(fake.connections(), 3);
    }
}

INSTANTIATE_ON_BOTH_LINES(LXConnectLineTest);

TEST_F(LXMountTest, ReleasingAConnectedMountStopsItsPoll) {
    connect();
    // Dropping the last reference ends the poll thread, which logs "finished" and leaves no
    // sleeper.
    mount.reset();
    EXPECT_TRUE(log.contains("finished"));
    EXPECT_EQ(env.clock().sleeperCount(), 0);
    // A new mount, so that the fixture's teardown still has one to disconnect.
    mount = std::make_shared<LXTelescope>();
}

TEST(LXTelescopeDriver, AnnouncesItsOneMount) {
    const auto delegate = std::make_shared<RecordingDriverDelegate>();
    const auto driver = createLXTelescopeDriver(delegate);
    EXPECT_EQ(driver->name(), "LX200 Telescope Driver");
    ASSERT_EQ(delegate->added.size(), 1u);
    EXPECT_EQ(delegate->added.front(), driver->telescope());
    EXPECT_EQ(delegate->added.front()->name(), "Meade LX/ETX");
    // Before any connect the mount cannot guide and points at RA 0, Dec 90.
    EXPECT_FALSE(driver->telescope()->canGuide());
    EXPECT_EQ(driver->telescope()->ra(), 0);
    EXPECT_EQ(driver->telescope()->dec(), 90);
}

}  // namespace
