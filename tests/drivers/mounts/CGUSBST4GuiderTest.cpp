#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivers/mounts/CGUSBST4GuiderDriver.h"
#include "drivers/mounts/GuidePulseLength.h"
#include "drivers/mounts/ST4AdapterPort.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "tests/testsupport/FakeHandController.h"
#include "tests/testsupport/OpenDescriptors.h"
#include "tests/testsupport/RecordingDriverDelegate.h"
#include "tests/testsupport/RecordingMountDelegate.h"
#include "tests/testsupport/TemporaryDirectory.h"
#include "tests/testsupport/TestEnvironment.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

TEST(ST4AdapterPort, TheLowestNumberedModemOfTheFolderItself) {
    struct Case {
        const char* scenario;
        std::vector<std::string> entries;
        std::optional<std::string> port;
    };
    const Case cases[] = {
        {"an empty folder", {}, std::nullopt},
        {"other devices, and a modem in a subfolder",
         {"ttyUSB0", "cu.usbmodem1", "ttyS0", "serial/ttyACM0"},
         std::nullopt},
        {"numeric order", {"ttyACM10", "ttyACM2", "ttyUSB0"}, "ttyACM2"},
        {"unnumbered names after numbered ones", {"ttyACMx", "ttyACM7"}, "ttyACM7"},
        {"unnumbered names alone", {"ttyACMb", "ttyACMa"}, "ttyACMa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        TemporaryDirectory folder;
        for (const auto& entry : c.entries) {
            fs::create_directories((folder / entry).parent_path());
            std::ofstream(folder / entry).put('x');
        }
        const auto port = findST4AdapterPort(folder.path());
        if (c.port) {
            EXPECT_EQ(port, folder / *c.port);
        } else {
            EXPECT_EQ(port, std::nullopt);
        }
    }
    EXPECT_EQ(findST4AdapterPort("/velmopilot-no-such-folder"), std::nullopt);
}

// The guide port against a scripted adapter on a pseudo-terminal, which the
// temporary device folder links as "ttyACM0". The adapter answers 0x06 with "A".
class CGUSBST4GuiderTest : public testing::Test {
  protected:
    using Message = RecordingMountDelegate::Message;
    struct Step {
        std::string command;
        std::chrono::microseconds wait;
    };

    CGUSBST4GuiderTest() {
        fake.answer("\x06", "A");
        fs::create_symlink(fake.devicePath(), devices / "ttyACM0");
    }
    ~CGUSBST4GuiderTest() override {
        guider->disconnect();
        drainBackgroundQueue();
    }

    void connect() {
        ASSERT_TRUE(guider->connect(delegate));
        ASSERT_TRUE(fake.waitForCommands(1));
        fake.clear();
    }

    // Sends one pulse and checks that the adapter receives the steps' commands one
    // by one, each followed by its wait on the clock (not a microsecond shorter),
    // and that guiding is reported around them.
    void expectPulse(double ra, double dec, const std::vector<Step>& steps) {
        fake.clear();
        const size_t reported = delegate->guiding().size();
        auto time = env.clock().now();
        guider->guide(ra, dec);
        for (size_t i = 0; i < steps.size(); ++i) {
            ASSERT_TRUE(fake.waitForCommands(i + 1));
            ASSERT_TRUE(env.clock().waitForSleepers(1));
            const auto commands = fake.commands();
            ASSERT_EQ(commands.size(), i + 1);
            EXPECT_EQ(commands[i].text, steps[i].command);
            EXPECT_EQ(commands[i].time, time);
            EXPECT_EQ(delegate->guiding().size(), reported + 1);
            env.clock().advance(steps[i].wait - 1us);
            EXPECT_EQ(env.clock().sleeperCount(), 1);
            env.clock().advance(1us);
            time += steps[i].wait;
        }
        ASSERT_TRUE(delegate->waitForGuiding(reported + 2));
        EXPECT_EQ(delegate->guiding().back(), false);
        EXPECT_EQ(fake.commands().size(), steps.size());
        drainBackgroundQueue();
    }

    TestEnvironment env;
    LogCapture log;
    LXFakeController fake{FakeHandController::Line::PseudoTerminal};
    TemporaryDirectory devices;
    std::shared_ptr<RecordingMountDelegate> delegate = std::make_shared<RecordingMountDelegate>();
    std::shared_ptr<CGUSBST4Guider> guider = std::make_shared<CGUSBST4Guider>(devices.path());
};

TEST_F(CGUSBST4GuiderTest, ConnectsWhenTheAdapterAnswersTheHandshake) {
    const size_t before = openDescriptors();
    EXPECT_TRUE(guider->connect(delegate));
    EXPECT_EQ(fake.texts(), std::vector<std::string>{"\x06"});
    EXPECT_EQ(guider->portName(), (devices / "ttyACM0").string());
    EXPECT_EQ(delegate->connected(), std::vector<bool>{true});
    EXPECT_TRUE(delegate->messages().empty());

    guider->disconnect();
    EXPECT_EQ(delegate->connected(), (std::vector<bool>{true, false}));
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(CGUSBST4GuiderTest, ThreeWrongAnswersFailAndCloseThePort) {
    const size_t before = openDescriptors();
    connect();
    fake.answer("\x06", "B");
    EXPECT_FALSE(guider->connect(delegate));
    EXPECT_EQ(fake.texts(), (std::vector<std::string>(3, "\x06")));
    EXPECT_EQ(delegate->messages(), (std::vector<Message>{{true, "Can't connect to CGUSBST4"}}));
    // Neither the earlier connection nor the failed one stays open.
    EXPECT_EQ(openDescriptors(), before);
    guider->guide(0.5, 0.5);
    drainBackgroundQueue();
    EXPECT_TRUE(delegate->guiding().empty());
}

TEST_F(CGUSBST4GuiderTest, ReconnectingKeepsOnePortOpen) {
    connect();
    const size_t connected = openDescriptors();
    connect();
    connect();
    EXPECT_EQ(openDescriptors(), connected);
}

TEST_F(CGUSBST4GuiderTest, NoModemInTheFolderFailsAtOnce) {
    fs::remove(devices / "ttyACM0");
    fs::create_symlink(fake.devicePath(), devices / "ttyUSB0");
    fs::create_directory(devices / "serial");
    fs::create_symlink(fake.devicePath(), devices / "serial" / "ttyACM0");
    EXPECT_FALSE(guider->connect(delegate));
    EXPECT_EQ(delegate->messages(), (std::vector<Message>{{true, "Can't connect to CGUSBST4"}}));
    EXPECT_EQ(guider->portName(), std::nullopt);
    EXPECT_TRUE(fake.texts().empty());
}

TEST_F(CGUSBST4GuiderTest, TheLowestNumberedModemIsUsed) {
    fs::rename(devices / "ttyACM0", devices / "ttyACM2");
    fs::create_symlink(devices / "missing", devices / "ttyACM10");
    EXPECT_TRUE(guider->connect(delegate));
    EXPECT_EQ(guider->portName(), (devices / "ttyACM2").string());
}

TEST_F(CGUSBST4GuiderTest, PulsesDecThenRAEachWithItsWait) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* scenario;
        double ra, dec;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"south and west", 0.25, -0.1, {{":Mg1 100#", 100ms}, {":Mg2 250#", 250ms}}},
        {"north and east", -12, 0.5, {{":Mg0 500#", 500ms}, {":Mg312000#", 12s}}},
        {"under a microsecond on RA", 0.0000009, 0.25, {{":Mg0 250#", 250ms}}},
        {"under a millisecond", 0.0005, 0, {{":Mg2   0#", 500us}}},
        {"nothing", 0, 0, {}},
        {"not finite", nan, -inf, {}},
        {"beyond 32 bits of microseconds",
         1e7,
         0,
         {{":Mg24294967#", std::chrono::microseconds(kLongestGuidePulseMicroseconds)}}},
    };
    connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        expectPulse(c.ra, c.dec, c.steps);
    }
}

TEST_F(CGUSBST4GuiderTest, AFailedWriteIsLogged) {
    connect();
    fake.hangUp();
    guider->guide(0.25, 0);
    ASSERT_TRUE(env.clock().waitForSleepers(1));
    EXPECT_TRUE(log.contains("Guide pulse :Mg2 250# was not sent"));
    env.clock().advance(250ms);
    ASSERT_TRUE(delegate->waitForGuiding(2));
}

TEST_F(CGUSBST4GuiderTest, NoPulsesBeforeConnectOrAfterDisconnect) {
    guider->guide(0.5, 0.5);
    drainBackgroundQueue();
    connect();
    guider->disconnect();
    guider->guidePulse(0.5, 0.5);
    EXPECT_TRUE(delegate->guiding().empty());
    EXPECT_TRUE(fake.texts().empty());
}

TEST(CGUSBST4GuiderDriver, AnnouncesItsOneGuidePort) {
    TemporaryDirectory devices;
    const auto delegate = std::make_shared<RecordingDriverDelegate>();
    const auto driver = createCGUSBST4GuiderDriver(delegate, devices.path());
    EXPECT_EQ(driver->name(), "CGUSB ST4 Guider Driver");
    ASSERT_EQ(delegate->added.size(), 1u);
    EXPECT_EQ(delegate->added.front(), driver->telescope());
    EXPECT_EQ(driver->telescope()->name(), "CGUSB ST4");
    EXPECT_TRUE(driver->telescope()->canGuide());
    // The port is looked for in the driver's folder.
    fs::create_symlink(devices / "missing", devices / "ttyACM0");
    LogCapture log;
    EXPECT_FALSE(driver->telescope()->connect(std::make_shared<RecordingMountDelegate>()));
    EXPECT_EQ(driver->telescope()->portName(), (devices / "ttyACM0").string());
}

}  // namespace
