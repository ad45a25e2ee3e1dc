/*
 * Checks how a NexStar connect reads the controller's firmware and model, and that failed
 * connects, reconnects and disconnects leave nothing behind. The firmware table runs each version
 * through a fresh fake controller and device on both lines, checking the handshake commands, the
 * name, guiding and sync support. Failure cases compare open descriptors and clock sleepers before
 * and after, and the driver test checks the one telescope it announces.
 */
#include <cstdint>

#include "drivers/mounts/NexStarTelescopeDriver.h"
#include "support/Dispatch.h"
#include "tests/drivers/mounts/NexStarMountFixture.h"
#include "tests/testsupport/OpenDescriptors.h"
#include "tests/testsupport/RecordingDriverDelegate.h"

namespace {

class NexStarConnectLineTest : public NexStarMountLineTest {};

using Message = RecordingMountDelegate::Message;

// One row per version reply: the expected handshake, the name, whether the mount guides and syncs,
// and a fragment the log must hold.
struct FirmwareCase {
    const char* scenario;
    std::string version;  // the reply to "V", with its "#"
    std::string model;    // the reply to "m"
    // What the controller receives up to the end of the first poll.
    std::vector<std::string> commands;
    std::string name;
    bool canGuide;
    bool syncs;
    const char* logged;
};

// The handshake is echo, version, then the model query only for firmware that asks for it, then
// alignment and the first poll.
const std::vector<std::string> kWithoutModel = {"KX", "V", "J", "E"};
const std::vector<std::string> kWithModel = {"KX", "V", "m", "J", "E"};

std::vector<FirmwareCase> firmwareCases() {
    // Product 14 is named "CGEM DX" only from Celestron 4.10 on; earlier rows keep the vendor
    // name.
    const std::string cgem = bytes({14, '#'});
    // Celestron guides from 1.7, asks the model from 2.3 and syncs from 4.11. SynScan replies are
    // three hexadecimal pairs, so "032600" reads 3.38; rows show guiding on 3.4 through 4.x except
    // 4.1, syncing only on 3.38 and 4.38 here, and neither on 5.x. A reply of any other shape
    // leaves the vendor unknown.
    return {
        {"Celestron 1.6", bytes({1, 6, '#'}), cgem, kWithoutModel, "Celestron", false, false,
         "Celestron version = 1.6"},
        {"Celestron 1.7", bytes({1, 7, '#'}), cgem, kWithoutModel, "Celestron", true, false, ""},
        {"Celestron 2.0", bytes({2, 0, '#'}), cgem, kWithoutModel, "Celestron", true, false, ""},
        {"Celestron 2.2", bytes({2, 2, '#'}), cgem, kWithoutModel, "Celestron", true, false, ""},
        {"Celestron 2.3", bytes({2, 3, '#'}), bytes({8, '#'}), kWithModel, "Celestron", true, false,
         "product = 8 Celestron "},
        {"Celestron 4.10", bytes({4, 10, '#'}), cgem, kWithModel, "CGEM DX", true, false,
         "product = 14 CGEM DX "},
        {"Celestron 4.11", bytes({4, 11, '#'}), cgem, kWithModel, "CGEM DX", true, true, ""},
        {"SynScan 3.3", "030300#", bytes({6, '#'}), kWithModel, "AZ-EQ5", false, false,
         "SynScan version = 3.3.0"},
        {"SynScan 3.4", "030400#", bytes({6, '#'}), kWithModel, "AZ-EQ5", true, false, ""},
        {"SynScan 4.1", "040100#", bytes({0, '#'}), kWithModel, "EQ6 GOTO", false, false, ""},
        {"SynScan 4.2", "040200#", bytes({7, '#'}), kWithModel, "SkyWatcher", true, false, ""},
        {"SynScan 5.0", "050000#", bytes({6, '#'}), kWithModel, "AZ-EQ5", false, false, ""},
        {"SynScan 3.37", "032500#", bytes({6, '#'}), kWithModel, "AZ-EQ5", true, false, ""},
        {"SynScan 3.38", "032600#", bytes({6, '#'}), kWithModel, "AZ-EQ5", true, true,
         "SynScan version = 3.38.0"},
        {"SynScan 4.37", "042500#", bytes({6, '#'}), kWithModel, "AZ-EQ5", true, false, ""},
        {"SynScan 4.38", "042600#", bytes({6, '#'}), kWithModel, "AZ-EQ5", true, true,
         "SynScan version = 4.38.0"},
        {"SynScan 5.38", "052600#", bytes({6, '#'}), kWithModel, "AZ-EQ5", false, false, ""},
        {"SynScan with letter digits", "0A0F1B#", bytes({6, '#'}), kWithModel, "AZ-EQ5", false,
         false, "SynScan version = 10.15.27"},
        {"SynScan without a model reply", "040200#", "#", kWithModel, "SkyWatcher", true, false,
         "product = none"},
        {"a three-byte version", bytes({4, 11, 0, '#'}), cgem, kWithoutModel, "NexStar", false,
         false, ""},
        {"an empty version", "#", cgem, kWithoutModel, "NexStar", false, false, ""},
    };
}

TEST_P(NexStarConnectLineTest, TheFirmwareDecidesWhatTheMountTakes) {
    for (const auto& c : firmwareCases()) {
        SCOPED_TRACE(c.scenario);
        // A fresh controller, device and recorder per row, so no version leaks into the next.
        NexStarFakeController controller(GetParam());
        controller.configure(env.settings());
        controller.answerAsAlignedCelestron();
        controller.answer("V", c.version);
        controller.answer("m", c.model);
        log.clear();
        const auto device = std::make_shared<NexStarTelescope>();
        const auto recorder = std::make_shared<RecordingMountDelegate>();

        ASSERT_NO_FATAL_FAILURE(connect(*device, recorder));
        EXPECT_EQ(controller.texts(), c.commands);
        EXPECT_EQ(recorder->connected(), std::vector<bool>{true});
        EXPECT_EQ(device->name(), c.name);
        EXPECT_EQ(device->canGuide(), c.canGuide);
        EXPECT_TRUE(log.contains(c.logged)) << c.logged;

        controller.clear();
        // These are the same coordinates the goto test sends, so a sync is the goto command with
        // "S" in front.
        device->syncTo(5.5, -12.25);
        if (c.syncs) {
            EXPECT_EQ(controller.texts(), std::vector<std::string>{"S3AAA,F749"});
            EXPECT_EQ(recorder->messages(),
                      (std::vector<Message>{{false, "sync to 5:30:00.00 -12:15:00.00"}}));
        } else {
            EXPECT_TRUE(controller.texts().empty());
            EXPECT_EQ(recorder->messages(),
                      (std::vector<Message>{
                          {true, "SYNC is not supported by this version of firmware!"}}));
        }
        // Each row's device is disconnected, which the recorder sees as a false after the true.
        device->disconnect();
        EXPECT_EQ(recorder->connected(), (std::vector<bool>{true, false}));
    }
}

// What a connect that fails opened is closed again, and no poll starts.
TEST_P(NexStarConnectLineTest, FailedConnectsLeaveNothingOpen) {
    struct Case {
        const char* scenario;
        const char* command;
        std::string reply;
        const char* message;
    };
    const Case cases[] = {
        {"a wrong echo", "KX", "x#", "Invalid echo response!"},
        {"an empty echo", "KX", "#", "Invalid echo response!"},
        {"a mount that is not aligned", "J", bytes({0, '#'}), "Mount is not aligned!"},
        {"an empty alignment reply", "J", "#", "Mount is not aligned!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        NexStarFakeController controller(GetParam());
        controller.configure(env.settings());
        controller.answerAsAlignedCelestron();
        controller.answer(c.command, c.reply);
        const auto recorder = std::make_shared<RecordingMountDelegate>();
        // Counted before the connect so the test can show that every descriptor the failed attempt
        // opened is closed again.
        const size_t before = openDescriptors();

        EXPECT_FALSE(mount->connect(recorder));
        EXPECT_EQ(recorder->messages(), (std::vector<Message>{{true, c.message}}));
        EXPECT_TRUE(recorder->connected().empty());
        // The fake controller must see the mount hang up before the descriptor count is compared.
        ASSERT_TRUE(controller.waitForMountToHangUp());
        EXPECT_EQ(openDescriptors(), before);
        // No sleeper on the test clock means no poll was started.
        EXPECT_EQ(env.clock().sleeperCount(), 0);
    }
}

INSTANTIATE_ON_BOTH_LINES(NexStarConnectLineTest);

TEST_F(NexStarMountTest, ConnectionFailuresTryNothing) {
    // Each unreachable setting fails without changing the default name "NexStar".
    expectUnreachableSettingsToFail(
        [](const NexStarTelescope& device) { EXPECT_EQ(device.name(), "NexStar"); });
    EXPECT_TRUE(log.contains("nexStarPort")) << "the port out of range is logged";
}

TEST_F(NexStarMountTest, ReconnectingForgetsWhatTheLastControllerSaid) {
    connect();
    EXPECT_TRUE(mount->canGuide());
    EXPECT_EQ(mount->name(), "CGEM DX");

    // A 1.6 answer on the second connect must replace the 4.11 state: no guiding and the bare
    // vendor name.
    fake.answer("V", bytes({1, 6, '#'}));
    connect();
    EXPECT_FALSE(mount->canGuide());
    EXPECT_EQ(mount->name(), "Celestron");
    // With firmware 1.6 the check is true for 1.5 and false for 1.6 itself.
    EXPECT_TRUE(mount->checkCelestronVersionMajor(1, 5));
    EXPECT_FALSE(mount->checkCelestronVersionMajor(1, 6));

    fake.answer("V", "#");
    connect();
    EXPECT_EQ(mount->name(), "NexStar");
    // After an empty version reply no Celestron version is known, so even 0.0 fails the check.
    EXPECT_FALSE(mount->checkCelestronVersionMajor(0, 0));
    // Three connects report three trues with no false between, and the fake counts three
    // connections.
    EXPECT_EQ(delegate->connected(), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(fake.connections(), 3);
}

TEST_F(NexStarMountTest, ReconnectKeepsOneDescriptorOpen) {
    expectReconnectsToKeepOneConnectionOpen();
}

TEST_F(NexStarMountTest, DisconnectStopsThePollAndSendsNothing) {
    connect();
    fake.clear();
    mount->disconnect();
    EXPECT_EQ(delegate->connected(), (std::vector<bool>{true, false}));
    // The poll's timer is gone: no sleeper remains on the test clock.
    EXPECT_EQ(env.clock().sleeperCount(), 0);
    EXPECT_TRUE(log.contains("finished"));

    // Everything that talks to the mount needs the connection.
    commandEveryMotion();
    mount->guide(0.5, 0.5);
    // Background work is drained so that any command queued by the calls above would have reached
    // the fake before it is checked.
    env.drainBackground();
    EXPECT_TRUE(fake.texts().empty());
    EXPECT_TRUE(delegate->guiding().empty());
    // Only the refusal to park, which needs no connection.
    EXPECT_EQ(delegate->messages(),
              (std::vector<Message>{{true, "PARK is not supported by NexStar protocol!"}}));
}

TEST(NexStarTelescopeDriver, AnnouncesItsOneMount) {
    const auto delegate = std::make_shared<RecordingDriverDelegate>();
    const auto driver = createNexStarTelescopeDriver(delegate);
    EXPECT_EQ(driver->name(), "Celestron NexStar Telescope Driver");
    ASSERT_EQ(delegate->added.size(), 1u);
    // The telescope handed to the driver delegate is the same object the driver exposes.
    EXPECT_EQ(delegate->added.front(), driver->telescope());
    EXPECT_EQ(driver->telescope()->name(), "NexStar");
    EXPECT_FALSE(driver->telescope()->canGuide());
    // A fresh telescope starts at 0 h and +90 degrees.
    EXPECT_EQ(driver->telescope()->ra(), 0);
    EXPECT_EQ(driver->telescope()->dec(), 90);
}

}  // namespace
