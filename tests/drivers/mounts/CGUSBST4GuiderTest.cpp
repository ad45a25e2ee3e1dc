#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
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
#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/FakeHandController.h"
#include "tests/testsupport/FakeSysfs.h"
#include "tests/testsupport/OpenDescriptors.h"
#include "tests/testsupport/RecordingDriverDelegate.h"
#include "tests/testsupport/RecordingMountDelegate.h"
#include "tests/testsupport/TemporaryDirectory.h"
#include "tests/testsupport/TestEnvironment.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Made-up ids: those of the adapter, and of another USB modem.
constexpr USBIds kAdapter{0xfff0, 0x0001};
constexpr USBIds kOtherModem{0xfff1, 0x0002};

TEST(ST4AdapterPort, ModemsOfTheFolderItselfLowestNumberFirst) {
    struct Case {
        const char* scenario;
        std::vector<std::string> entries;
        std::vector<std::string> ports;
    };
    const Case cases[] = {
        {"an empty folder", {}, {}},
        {"other devices, and a modem in a subfolder",
         {"ttyUSB0", "cu.usbmodem1", "ttyS0", "serial/ttyACM0"},
         {}},
        {"numeric order", {"ttyACM10", "ttyACM2", "ttyUSB0"}, {"ttyACM2", "ttyACM10"}},
        {"unnumbered names after numbered ones, in name order",
         {"ttyACMx", "ttyACM7", "ttyACMb"},
         {"ttyACM7", "ttyACMb", "ttyACMx"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        TemporaryDirectory folder;
        for (const auto& entry : c.entries) {
            fs::create_directories((folder / entry).parent_path());
            std::ofstream(folder / entry).put('x');
        }
        std::vector<fs::path> expected;
        for (const auto& port : c.ports) {
            expected.push_back(folder / port);
        }
        EXPECT_EQ(usbModemPorts(folder.path()), expected);
    }
    EXPECT_TRUE(usbModemPorts("/velmopilot-no-such-folder").empty());
}

// The modems to try: those with accepted ids, or all of them when none are
// accepted; never a mount's serial port, however it is named.
TEST(ST4AdapterPort, TheModemsToTryAndWhyThereAreNone) {
    struct Modem {
        std::string name;
        std::optional<USBIds> ids;  // none: not on USB
        bool inSysfs = true;
    };
    struct Case {
        const char* scenario;
        std::vector<Modem> modems;
        std::vector<USBIds> accepted;
        std::vector<std::string>
            mountPorts;  // names in the folder, or "link": a link to the first modem
        std::vector<std::string> ports;
        std::string reason;  // "" when there are ports
    };
    const Case cases[] = {
        {"the adapter alone", {{"ttyACM0", kAdapter}}, {kAdapter}, {}, {"ttyACM0"}, ""},
        {"another modem before it",
         {{"ttyACM0", kOtherModem}, {"ttyACM1", kAdapter}},
         {kAdapter},
         {},
         {"ttyACM1"},
         ""},
        {"the vendor alone is not enough",
         {{"ttyACM0", USBIds{kAdapter.vendor, 0x0002}}},
         {kAdapter},
         {},
         {},
         "no USB modem with the USB ids fff0:0001"},
        {"two adapters, lowest number first",
         {{"ttyACM3", kAdapter}, {"ttyACM2", kAdapter}},
         {kAdapter},
         {},
         {"ttyACM2", "ttyACM3"},
         ""},
        {"any of the ids accepted",
         {{"ttyACM0", kOtherModem}},
         {kAdapter, kOtherModem},
         {},
         {"ttyACM0"},
         ""},
        {"no ids accepted: every modem, whatever it is",
         {{"ttyACM0", kOtherModem}, {"ttyACM1", std::nullopt}, {"ttyACM2", kAdapter, false}},
         {},
         {},
         {"ttyACM0", "ttyACM1", "ttyACM2"},
         ""},
        {"a modem that is not on USB has no ids",
         {{"ttyACM0", std::nullopt}},
         {kAdapter},
         {},
         {},
         "no USB modem with the USB ids fff0:0001"},
        {"a mount's port is left out",
         {{"ttyACM0", kAdapter}, {"ttyACM1", kOtherModem}},
         {},
         {"ttyACM0"},
         {"ttyACM1"},
         ""},
        {"a mount's port named by a link to it",
         {{"ttyACM0", kAdapter}, {"ttyACM1", kOtherModem}},
         {},
         {"link"},
         {"ttyACM1"},
         ""},
        {"a mount's port is left out even with the adapter's ids",
         {{"ttyACM0", kAdapter}},
         {kAdapter},
         {"ttyACM0"},
         {},
         "the only USB modems with the USB ids fff0:0001 are serial ports of mounts"},
        {"every modem is a mount's port",
         {{"ttyACM0", kAdapter}},
         {},
         {"ttyACM0"},
         {},
         "the only USB modems are serial ports of mounts"},
        {"no modem at all", {}, {}, {}, {}, "no USB modem (DEVICES/ttyACM*) found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        TemporaryDirectory devices;
        FakeSysfs sysfs;
        for (const auto& modem : c.modems) {
            std::ofstream(devices / modem.name).put('x');
            if (!modem.inSysfs) {
                continue;
            }
            if (modem.ids) {
                sysfs.addUSBTTY(modem.name, modem.ids->vendor, modem.ids->product);
            } else {
                sysfs.addOtherTTY(modem.name);
            }
        }
        std::vector<fs::path> mountPorts;
        for (const auto& name : c.mountPorts) {
            if (name == "link") {
                fs::create_directories(devices / "serial" / "by-id");
                fs::create_symlink(devices / c.modems.front().name,
                                   devices / "serial" / "by-id" / "usb-Maker_Mount-if00");
                mountPorts.push_back(devices / "serial" / "by-id" / "usb-Maker_Mount-if00");
            } else {
                mountPorts.push_back(devices / name);
            }
        }
        LogCapture log;
        const auto found =
            findST4AdapterCandidates({devices.path(), sysfs.root()}, c.accepted, mountPorts);
        std::vector<fs::path> expected;
        for (const auto& port : c.ports) {
            expected.push_back(devices / port);
        }
        EXPECT_EQ(found.ports, expected);
        std::string reason = c.reason;
        if (const size_t at = reason.find("DEVICES"); at != std::string::npos) {
            reason.replace(at, 7, devices.path().string());
        }
        EXPECT_EQ(found.reason, reason);
    }
}

// A setting is read whole: one piece that is not "vvvv:pppp" refuses it all.
TEST(ST4AdapterPort, AcceptedIdsAreHexadecimalPairsAndOneBadPieceRefusesThemAll) {
    struct Case {
        const char* text;
        std::vector<USBIds> ids;
        const char* malformed;
    };
    const Case cases[] = {
        {"fff0:0001, FFF1:2\tab:cd", {{0xfff0, 0x0001}, {0xfff1, 0x0002}, {0xab, 0xcd}}, ""},
        {"", {}, ""},
        {" ,, ", {}, ""},
        {"1a86-7523", {}, "1a86-7523"},
        {"1a86:7523x", {}, "1a86:7523x"},
        {"1a86:0075a", {}, "1a86:0075a"},  // five digits, though their value fits
        {"1a86:75g3", {}, "1a86:75g3"},
        {"fff0:0001 1a86-7523", {}, "1a86-7523"},
        {"fff0:0001: 12345:1", {}, "fff0:0001:"},
        {"12345:1", {}, "12345:1"},
        {"1:12345", {}, "1:12345"},
        {"-1:2", {}, "-1:2"},
        {"g:1", {}, "g:1"},
        {":", {}, ":"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        const USBIdsSetting parsed = parseUSBIds(c.text);
        EXPECT_EQ(parsed.ids, c.ids);
        EXPECT_EQ(parsed.malformed, c.malformed);
        EXPECT_EQ(parsed.refused(), *c.malformed != '\0');
        if (parsed.refused()) {
            EXPECT_TRUE(log.contains("USB ids '" + parsed.malformed +
                                     "' are not vvvv:pppp in hexadecimal"));
        }
    }
}

// The guide port against a scripted adapter on a pseudo-terminal, which the
// temporary device folder links as "ttyACM0", with the adapter's ids in the
// device tree and in the setting. The adapter answers 0x06 with "A".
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
        sysfs.addUSBTTY("ttyACM0", kAdapter.vendor, kAdapter.product);
        env.settings().setString(kST4AdapterIdsKey, "fff0:0001");
    }
    // Ends promptly whatever a failed check left behind: the disconnect ends the
    // wait of a pulse under way, and what still waits on the clock is released
    // by the environment's drain (see settle).
    ~CGUSBST4GuiderTest() override {
        guider->disconnect();
        settle();
    }

    // Waits for the pulses on the background queue to end. After a failed check a
    // pulse may still wait on the clock: the clock then moves on, so that the test
    // fails instead of hanging.
    void settle() { env.drainBackground(); }

    void connect() {
        ASSERT_TRUE(guider->connect(delegate));
        ASSERT_TRUE(fake.waitForCommands(1));
        fake.clear();
    }

    // Sends one pulse and checks that the adapter receives the steps' commands one
    // by one, each followed by its wait on the clock (not a microsecond shorter),
    // and that guiding is reported around them. Returns at the first step that
    // fails, leaving the pulse to the teardown.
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
            if (HasFailure()) {
                return;
            }
            env.clock().advance(steps[i].wait - 1us);
            ASSERT_EQ(env.clock().sleeperCount(), 1) << "the wait ends too early";
            env.clock().advance(1us);
            time += steps[i].wait;
        }
        ASSERT_TRUE(delegate->waitForGuiding(reported + 2));
        EXPECT_EQ(delegate->guiding().back(), false);
        EXPECT_EQ(fake.commands().size(), steps.size());
        settle();
    }

    TestEnvironment env;
    LogCapture log;
    LXFakeController fake{FakeHandController::Line::PseudoTerminal};
    TemporaryDirectory devices;
    FakeSysfs sysfs;
    std::shared_ptr<RecordingMountDelegate> delegate = std::make_shared<RecordingMountDelegate>();
    std::shared_ptr<CGUSBST4Guider> guider =
        std::make_shared<CGUSBST4Guider>(ST4AdapterSearch{devices.path(), sysfs.root()});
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
    EXPECT_EQ(
        delegate->messages(),
        (std::vector<Message>{{true, "Can't connect to CGUSB ST4: " +
                                         (devices / "ttyACM0").string() + " did not answer"}}));
    // Neither the earlier connection nor the failed one stays open.
    EXPECT_EQ(openDescriptors(), before);
    guider->guide(0.5, 0.5);
    settle();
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
    EXPECT_EQ(delegate->messages(),
              (std::vector<Message>{{true, "Can't connect to CGUSB ST4: no USB modem (" +
                                               (devices / "ttyACM*").string() + ") found"}}));
    EXPECT_EQ(guider->portName(), std::nullopt);
    EXPECT_TRUE(fake.texts().empty());
}

// A pin typed wrong keeps every modem closed, the adapter's too, and says why;
// it never counts as no pin.
TEST_F(CGUSBST4GuiderTest, IdsThatDoNotReadAsIdsTryNoModem) {
    for (const char* ids : {"1a86-7523", "1a86:7523x", "1a86:75g3", "fff0:0001 1a86-7523"}) {
        SCOPED_TRACE(ids);
        env.settings().setString(kST4AdapterIdsKey, ids);
        const auto told = std::make_shared<RecordingMountDelegate>();
        const std::string malformed = parseUSBIds(ids).malformed;
        EXPECT_FALSE(guider->connect(told));
        EXPECT_EQ(told->messages(),
                  (std::vector<Message>{
                      {true, "Can't connect to CGUSB ST4: the USB ids \"" + malformed +
                                 "\" set for the adapter are not vvvv:pppp in hexadecimal, "
                                 "so no USB modem was tried"}}));
        EXPECT_TRUE(told->connected().empty());
        EXPECT_EQ(guider->portName(), std::nullopt);
        EXPECT_TRUE(fake.texts().empty());
    }
    // Set right, the same adapter answers.
    env.settings().setString(kST4AdapterIdsKey, "fff0:0001");
    EXPECT_TRUE(guider->connect(delegate));
}

TEST_F(CGUSBST4GuiderTest, AnotherModemIsNeitherOpenedNorWrittenTo) {
    LXFakeController other(FakeHandController::Line::PseudoTerminal);
    other.answer("\x06", "A");
    fs::rename(devices / "ttyACM0", devices / "ttyACM2");
    fs::create_symlink(other.devicePath(), devices / "ttyACM1");
    FakeSysfs tree;
    tree.addUSBTTY("ttyACM1", kOtherModem.vendor, kOtherModem.product);
    tree.addUSBTTY("ttyACM2", kAdapter.vendor, kAdapter.product);
    guider = std::make_shared<CGUSBST4Guider>(ST4AdapterSearch{devices.path(), tree.root()});

    EXPECT_TRUE(guider->connect(delegate));
    EXPECT_EQ(guider->portName(), (devices / "ttyACM2").string());
    EXPECT_TRUE(other.texts().empty());
    EXPECT_TRUE(log.contains((devices / "ttyACM1").string() +
                             " is not a USB ST4 adapter (USB ids fff1:0002)"));
}

// Without ids the adapter is the first modem that answers; the serial ports set
// for the mounts (used or not) are never opened, even when one would answer.
TEST_F(CGUSBST4GuiderTest, WithoutIdsTheFirstModemThatAnswersButNeverAMountsPort) {
    LXFakeController lx(FakeHandController::Line::PseudoTerminal);
    lx.answer("\x06", "A");
    LXFakeController nexStar(FakeHandController::Line::PseudoTerminal);
    nexStar.answer("\x06", "A");
    fs::rename(devices / "ttyACM0", devices / "ttyACM2");
    fs::create_symlink(lx.devicePath(), devices / "ttyACM0");
    fs::create_symlink(nexStar.devicePath(), devices / "ttyACM1");
    FakeSysfs tree;
    tree.addUSBTTY("ttyACM0", kOtherModem.vendor, kOtherModem.product);
    tree.addUSBTTY("ttyACM1", kOtherModem.vendor, kOtherModem.product);
    tree.addUSBTTY("ttyACM2", kAdapter.vendor, kAdapter.product);
    guider = std::make_shared<CGUSBST4Guider>(ST4AdapterSearch{devices.path(), tree.root()});
    env.settings().removeObjectForKey(kST4AdapterIdsKey);
    // The LX200 mount's port by the name the device folder gives it, the NexStar's
    // by the device itself; neither mount is in use.
    env.settings().setString("lxSerial", (devices / "ttyACM0").string());
    env.settings().setString("nexStarSerial", nexStar.devicePath());
    env.settings().setBool("useLX", false);

    EXPECT_TRUE(guider->connect(delegate));
    EXPECT_EQ(guider->portName(), (devices / "ttyACM2").string());
    EXPECT_EQ(fake.texts(), std::vector<std::string>{"\x06"});
    EXPECT_TRUE(lx.texts().empty());
    EXPECT_TRUE(nexStar.texts().empty());
    EXPECT_TRUE(log.contains((devices / "ttyACM0").string() + " is the serial port of a mount"));

    // With the mounts' ports set elsewhere, the first modem answers.
    env.settings().removeObjectForKey("lxSerial");
    env.settings().removeObjectForKey("nexStarSerial");
    EXPECT_TRUE(guider->connect(delegate));
    EXPECT_EQ(guider->portName(), (devices / "ttyACM0").string());
    EXPECT_EQ(lx.texts(), std::vector<std::string>{"\x06"});
}

// The INDI mount's device port is a mount's serial port too when the INDI server
// runs on this computer: an LX200-speaking mount there answers the handshake.
TEST_F(CGUSBST4GuiderTest, TheINDIMountsDevicePortIsNeverTried) {
    LXFakeController mount(FakeHandController::Line::PseudoTerminal);
    mount.answer("\x06", "A");
    fs::rename(devices / "ttyACM0", devices / "ttyACM1");
    fs::create_symlink(mount.devicePath(), devices / "ttyACM0");
    env.settings().removeObjectForKey(kST4AdapterIdsKey);
    env.settings().setString("devicePort", (devices / "ttyACM0").string());

    EXPECT_TRUE(guider->connect(delegate));
    EXPECT_EQ(guider->portName(), (devices / "ttyACM1").string());
    EXPECT_TRUE(mount.texts().empty());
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
        if (HasFailure()) {
            break;
        }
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

// Neither a silent adapter nor a long pulse holds up the end of the connection.
TEST_F(CGUSBST4GuiderTest, AnInterruptEndsTheHandshakeAndADisconnectThePulse) {
    fake.silence("\x06");
    auto connecting = std::async(std::launch::async, [this] { return guider->connect(delegate); });
    EXPECT_TRUE(fake.waitForCommands(1));
    guider->interrupt();
    EXPECT_FALSE(valueOf(
        connecting, [this] { fake.hangUp(); }, "the interrupt did not end the handshake"));
    // No further try, and no error for a connect that was called off.
    EXPECT_EQ(fake.texts(), std::vector<std::string>{"\x06"});
    EXPECT_TRUE(delegate->messages().empty());
    guider->disconnect();

    fake.answer("\x06", "A");
    connect();
    const auto start = env.clock().now();
    guider->guide(0, 100);
    ASSERT_TRUE(fake.waitForCommand(":Mg0100000#"));
    ASSERT_TRUE(env.clock().waitForSleepers(1));
    guider->disconnect();
    ASSERT_TRUE(delegate->waitForGuiding(2));
    EXPECT_EQ(delegate->guiding(), (std::vector<bool>{true, false}));
    EXPECT_EQ(env.clock().now(), start);
}

TEST_F(CGUSBST4GuiderTest, NoPulsesBeforeConnectOrAfterDisconnect) {
    guider->guide(0.5, 0.5);
    settle();
    connect();
    guider->disconnect();
    guider->guidePulse(0.5, 0.5);
    EXPECT_TRUE(delegate->guiding().empty());
    EXPECT_TRUE(fake.texts().empty());
}

TEST(CGUSBST4GuiderDriver, AnnouncesItsOneGuidePort) {
    TestEnvironment env;
    env.settings().setString(kST4AdapterIdsKey, "fff0:0001");
    TemporaryDirectory devices;
    FakeSysfs sysfs;
    sysfs.addUSBTTY("ttyACM0", kAdapter.vendor, kAdapter.product);
    const auto delegate = std::make_shared<RecordingDriverDelegate>();
    const auto driver = createCGUSBST4GuiderDriver(delegate, {devices.path(), sysfs.root()});
    EXPECT_EQ(driver->name(), "CGUSB ST4 Guider Driver");
    ASSERT_EQ(delegate->added.size(), 1u);
    EXPECT_EQ(delegate->added.front(), driver->telescope());
    EXPECT_EQ(driver->telescope()->name(), "CGUSB ST4");
    EXPECT_TRUE(driver->telescope()->canGuide());
    // The port is looked for in the driver's folders.
    fs::create_symlink(devices / "missing", devices / "ttyACM0");
    LogCapture log;
    EXPECT_FALSE(driver->telescope()->connect(std::make_shared<RecordingMountDelegate>()));
    EXPECT_EQ(driver->telescope()->portName(), (devices / "ttyACM0").string());
}

}  // namespace
