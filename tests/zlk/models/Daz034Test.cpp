#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tests/testsupport/TestEnvironment.h"
#include "tests/usbfake/FakeUsbEnvironment.h"
#include "tests/zlk/DebugCapture.h"
#include "tests/zlk/TestControllerImages.h"
#include "tests/zlk/WatchedCapture.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
#include "zlk/models/Camera034.h"

namespace {

using namespace std::chrono_literals;

constexpr size_t kDazFrame = size_t{728} * 512;

// DAZ034AZ cameras on fake USB 2 cameras whose sensor answers its commands, their
// threads watched on the manual clock.
class Daz034Test : public testing::Test {
  protected:
    // A sensor write: 'W' 16-bit (0xA6), 'B' 8-bit (0xB6).
    struct Write {
        char kind;
        uint16_t reg;
        uint16_t value;
        bool operator==(const Write&) const = default;
        friend void PrintTo(const Write& w, std::ostream* out) {
            *out << w.kind << std::hex << " 0x" << w.reg << "=0x" << w.value;
        }
    };
    using Camera = std::unique_ptr<CCamera034C, CameraDeleter>;

    Daz034Test() { setCurrentClock(capture.clock()); }
    ~Daz034Test() override {
        for (Camera& camera : cameras) {
            capture.advancing([&] { return camera->StopCapture(); });
        }
        cameras.clear();
    }

    FakeZlkCamera& plugIn(uint16_t packetBytes = 512) {
        FakeZlkCamera& device = *devices.emplace_back(std::make_unique<FakeZlkCamera>(
            usb, daz034::kProduct, FakeZlkFrameFormat::usb2Head, nullptr, packetBytes));
        device.setFrameBytes(kDazFrame);
        device.setSensorCommands({.on = true, .busyReads = 2});
        auto made = MakeCamera<CCamera034C>();
        made->SetThreadLauncher(capture.launcher());
        cameras.emplace_back(made.release());
        return device;
    }
    // The index-th camera opened and initialised, at a known exposure and
    // bandwidth (an earlier test may have saved others).
    CCamera034C& openAndInit(size_t index = 0) {
        plugIn();
        CCamera034C& camera = *cameras.at(index);
        const auto instance = static_cast<int32_t>(index + 1);
        EXPECT_TRUE(capture.advancing([&] { return camera.OpenCamera(instance); }));
        EXPECT_TRUE(capture.advancing([&] { return camera.InitCamera(); }));
        EXPECT_TRUE(camera.SetExp(33000, false));
        EXPECT_TRUE(camera.SetFPSPerc(100, false));
        EXPECT_TRUE(camera.SetGain(50, false));
        return camera;
    }
    FakeZlkCamera& device(size_t index = 0) { return *devices.at(index); }
    CCamera034C& camera(size_t index = 0) { return *cameras.at(index); }

    std::vector<Write> writesFrom(size_t from, size_t index = 0) {
        std::vector<Write> found;
        const std::vector<FakeZlkRequest> log = device(index).requests();
        for (size_t i = from; i < log.size(); ++i) {
            if (log[i].request == 0xA6 || log[i].request == 0xB6) {
                found.push_back({log[i].request == 0xA6 ? 'W' : 'B', log[i].value, log[i].index});
            }
        }
        return found;
    }
    // Writes of one register, in order.
    std::vector<uint16_t> valuesOf(uint16_t reg, size_t from, size_t index = 0) {
        std::vector<uint16_t> values;
        for (const Write& w : writesFrom(from, index)) {
            if (w.kind == 'W' && w.reg == reg) {
                values.push_back(w.value);
            }
        }
        return values;
    }
    size_t mark(size_t index = 0) { return device(index).requests().size(); }
    bool logged(const std::string& text) const {
        const std::vector<std::string> lines = log->lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    TestEnvironment environment;
    WatchedCapture capture{environment.clock()};
    FakeUsbEnvironment usb;
    std::vector<std::unique_ptr<FakeZlkCamera>> devices;
    // Destroyed before the fake cameras.
    std::vector<Camera> cameras;
    std::optional<DebugCapture> log;
};

TEST(Daz034Rows, SetUpKindsByIndex) {
    using daz034::SetUpKind;
    for (size_t i = 0; i < daz034::kSetUp.size(); ++i) {
        SCOPED_TRACE(i);
        const SetUpKind kind = daz034::setUpKind(i);
        if (i == 1) {
            EXPECT_EQ(kind, SetUpKind::wait);
        } else if (i == 2 || i == 26) {
            EXPECT_EQ(kind, SetUpKind::command);
            EXPECT_EQ(daz034::kSetUp[i].reg, daz034::kCommandRegister);
        } else if (i == 15 || i == 23 || i == 27 || i == 32 || (i >= 34 && i <= 38)) {
            EXPECT_EQ(kind, SetUpKind::byte);
            EXPECT_LE(daz034::kSetUp[i].value, 0xFF);
        } else {
            EXPECT_EQ(kind, SetUpKind::word);
        }
    }
}

// The gain factor by range and its register code, the range bits or'ed with the
// truncated steps; factors outside 1..128 are clamped.
TEST(Daz034Rows, GainFactorAndCode) {
    struct Case {
        int32_t gain;
        float factor;
        uint16_t code;
    };
    const Case cases[] = {
        {0, 1.0f, 0x101F},   {8, 1.5f, 0x102F},   {16, 2.0f, 0x103F},   {17, 2.125f, 0x2021},
        {32, 4.0f, 0x203F},  {40, 6.0f, 0x206F},  {48, 8.0f, 0x207F},   {64, 16.0f, 0x20BF},
        {80, 32.0f, 0x20FF}, {90, 48.0f, 0x40EF}, {100, 64.0f, 0x40FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gain);
        EXPECT_FLOAT_EQ(daz034::gainFactor(c.gain), c.factor);
        EXPECT_EQ(daz034::encodeGain(daz034::gainFactor(c.gain)), c.code);
    }
    EXPECT_EQ(daz034::encodeGain(0.25f), 0x101F);
    EXPECT_EQ(daz034::encodeGain(100.0f), 0x80C0 | 49);
    EXPECT_EQ(daz034::encodeGain(500.0f), 0x80C0 | 63);
}

// InitCamera sends the set-up table entry by entry in its kinds: the pause, the
// commands read back until the sensor is no longer busy, 8-bit and 16-bit writes.
TEST_F(Daz034Test, InitSendsTheSetUpTableByKind) {
    plugIn();
    ASSERT_TRUE(capture.advancing([&] { return camera().OpenCamera(1); }));
    const size_t from = mark();
    ASSERT_TRUE(capture.advancing([&] { return camera().InitCamera(); }));
    const std::vector<FakeZlkRequest> log = device().requests();
    std::vector<FakeZlkRequest> table;
    for (size_t i = from; i < log.size(); ++i) {
        if (log[i].request == 0xA6 || log[i].request == 0xB6 || log[i].request == 0xA7) {
            table.push_back(log[i]);
        }
    }
    size_t at = 0;
    Clock::TimePoint before{};
    for (size_t i = 0; i < daz034::kSetUp.size(); ++i) {
        SCOPED_TRACE(i);
        const daz034::SetUpEntry& entry = daz034::kSetUp[i];
        const daz034::SetUpKind kind = daz034::setUpKind(i);
        if (kind == daz034::SetUpKind::wait) {
            ASSERT_LT(at, table.size());
            EXPECT_GE(table[at].time - before, 100ms);
            continue;
        }
        ASSERT_LT(at, table.size());
        EXPECT_EQ(table[at].request, kind == daz034::SetUpKind::byte ? 0xB6 : 0xA6);
        EXPECT_EQ(table[at].value, entry.reg);
        EXPECT_EQ(table[at].index,
                  kind == daz034::SetUpKind::byte ? entry.value & 0xFF : entry.value);
        before = table[at].time;
        ++at;
        if (kind == daz034::SetUpKind::command) {
            // Busy twice, then the result.
            for (int read = 0; read < 3; ++read, ++at) {
                ASSERT_LT(at, table.size());
                EXPECT_EQ(table[at].request, 0xA7);
                EXPECT_EQ(table[at].value, daz034::kCommandRegister);
            }
        }
    }
    // Then the state change: its parameter, then the set-state command.
    ASSERT_LT(at + 1, table.size());
    EXPECT_EQ(table[at].value, daz034::kCommandParameter);
    EXPECT_EQ(table[at].index, 0x2800);
    EXPECT_EQ(table[at + 1].index, daz034::kSetState);
    EXPECT_EQ(device().sensorRegister16(daz034::kReadout), 0x41);
    EXPECT_EQ(device().clockMHz(), 48);
    EXPECT_EQ(device().bitsPerPixel(), 8);
}

// The state change by what the sensor answers.
TEST_F(Daz034Test, ChangeConfigStateByAnswer) {
    openAndInit();
    struct Case {
        const char* what;
        FakeZlkSensorCommands sensor;
        int32_t result;
    };
    const Case cases[] = {
        {"running", {.on = true, .busyReads = 1}, 0},
        {"another state", {.on = true, .state = 0x20}, 12},
        {"asks again for ever", {.on = true, .stateResult = 9}, 6},
        {"the state fails", {.on = true, .stateResult = 4}, 4},
        {"stays busy", {.on = true, .busyReads = -1}, 6},
        {"an error", {.on = true, .result = 3}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device().setSensorCommands(c.sensor);
        EXPECT_EQ(camera().ChangeConfigState(), c.result);
    }
    // Asked again a hundred times, each read back until not busy.
    device().setSensorCommands({.on = true, .stateResult = 9});
    const size_t from = mark();
    ASSERT_EQ(camera().ChangeConfigState(), 6);
    EXPECT_EQ(valuesOf(daz034::kCommandRegister, from), [] {
        std::vector<uint16_t> v{daz034::kSetState};
        v.insert(v.end(), 100, daz034::kGetState);
        return v;
    }()) << "the set command fails with 9 too: it returns at once";
}

// Gain codes on the green, red and blue registers; white balance 50 gives a
// colour the green gain.
TEST_F(Daz034Test, GainAndWhiteBalanceRegisters) {
    openAndInit();
    ASSERT_TRUE(camera().SetGain(16, false));
    EXPECT_EQ(device().sensorRegister16(0x3056), 0x103F);
    EXPECT_EQ(device().sensorRegister16(0x305C), 0x103F);
    ASSERT_TRUE(camera().SetGain(100, false));
    EXPECT_EQ(device().sensorRegister16(0x3056), 0x40FF);
    EXPECT_EQ(device().sensorRegister16(0x305C), 0x40FF);

    ASSERT_TRUE(camera().SetGain(0, false));
    size_t from = mark();
    camera().SetWB(50, 50, false);
    EXPECT_EQ(writesFrom(from), (std::vector<Write>{{'W', 0x305A, 0x101F}, {'W', 0x3058, 0x101F}}));
    // Out of range: clamped to 1..100 (100 at gain 0: twice green).
    from = mark();
    camera().SetWB(0, 150, false);
    EXPECT_EQ(camera().wbRed, 1);
    EXPECT_EQ(camera().wbBlue, 100);
    EXPECT_EQ(writesFrom(from), (std::vector<Write>{{'W', 0x305A, daz034::encodeGain(0.02f)},
                                                    {'W', 0x3058, 0x103F}}));
}

// 600 ms and more: 24 MHz with the longest line, the line before it saved; below
// it the saved line comes back at 48 MHz.
TEST_F(Daz034Test, SlowClockAndTheSavedLine) {
    openAndInit();
    const uint16_t line = camera().lineLength;
    ASSERT_EQ(line, 938);
    log.emplace();
    size_t from = mark();
    ASSERT_TRUE(camera().SetExp(700000, false));
    EXPECT_TRUE(logged("exp > 600ms Set slowest speed"));
    EXPECT_EQ(device().clockMHz(), 24);
    EXPECT_EQ(camera().cmosClock, 24);
    EXPECT_EQ(camera().lineLength, 0xFFF);
    EXPECT_EQ(valuesOf(0x300C, from), std::vector<uint16_t>{0xFFF});
    EXPECT_EQ(valuesOf(0x3012, from), std::vector<uint16_t>{(24 * 700000 - 29) / 0xFFF});

    // The bandwidth cannot change now.
    from = mark();
    EXPECT_FALSE(camera().SetFPSPerc(60, false));
    EXPECT_EQ(camera().bandwidthPercent, 100);
    EXPECT_EQ(mark(), from);

    from = mark();
    ASSERT_TRUE(camera().SetExp(100000, false));
    EXPECT_TRUE(logged("exp < 500ms recover speed"));
    EXPECT_EQ(device().clockMHz(), 48);
    EXPECT_EQ(camera().lineLength, line);
    EXPECT_EQ(valuesOf(0x300C, from).back(), line);
    EXPECT_EQ(valuesOf(0x3012, from).back(), (48 * 100000 - 29) / line);
}

// At exactly 600 ms the slow clock is on, so the bandwidth stays put as above
// it: a line worked out for 24 MHz would leave the camera on the slow clock
// when the exposure drops again.
TEST_F(Daz034Test, SlowClockFromSixHundredMsKeepsTheSavedLine) {
    openAndInit();
    const uint16_t line = camera().lineLength;
    ASSERT_TRUE(camera().SetExp(600000, false));
    ASSERT_EQ(camera().cmosClock, 24);
    EXPECT_FALSE(camera().SetFPSPerc(80, false));
    EXPECT_EQ(camera().lineLength, 0xFFF);
    ASSERT_TRUE(camera().SetExp(100000, false));
    EXPECT_EQ(camera().cmosClock, 48);
    EXPECT_EQ(camera().lineLength, line);
}

// The percentage is kept within 50..100 and sets the line length; the fastest
// line is the window width plus 210.
TEST_F(Daz034Test, BandwidthSetsTheLineLength) {
    openAndInit();
    struct Case {
        int32_t percent;
        int32_t stored;
        uint16_t line;
    };
    // (728 x 512 x 48 x 100 / 35.5 / p + 210) / 541, at least 938.
    const Case cases[] = {{30, 50, 1863}, {80, 80, 1164}, {100, 100, 938}, {120, 100, 938}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        const size_t from = mark();
        ASSERT_TRUE(camera().SetFPSPerc(c.percent, false));
        EXPECT_EQ(camera().bandwidthPercent, c.stored);
        EXPECT_EQ(camera().lineLength, c.line);
        EXPECT_EQ(valuesOf(0x300C, from), std::vector<uint16_t>{static_cast<uint16_t>(c.line / 2)});
    }
    // Asked for automatic: 80 %, and the model stays manual.
    ASSERT_TRUE(camera().SetFPSPerc(100, true));
    EXPECT_EQ(camera().bandwidthPercent, 80);
    EXPECT_FALSE(camera().autoBandwidth);
}

// While a snap runs, gain and exposure are only stored: nothing is written.
TEST_F(Daz034Test, SnapStoresGainAndExposureOnly) {
    openAndInit();
    ASSERT_TRUE(camera().SetExp(300000, false));
    device().setFrameInterval(300ms);
    ASSERT_TRUE(camera().StartCapture(true));
    const size_t from = mark();
    EXPECT_TRUE(camera().SetGain(70, false));
    EXPECT_TRUE(camera().SetExp(200000, false));
    EXPECT_EQ(camera().gain, 70);
    EXPECT_EQ(camera().exposureUs, 200000u);
    EXPECT_TRUE(writesFrom(from).empty());
    capture.advanceUntil([&] { return camera().ExposureStatus() != kExpWorking; }, 10ms);
    EXPECT_EQ(camera().ExposureStatus(), kExpSuccess);
    EXPECT_EQ(device().sensorRegister16(0x3056), daz034::encodeGain(daz034::gainFactor(50)));
}

// In video the automatic thread applies what was stored, within a pass of
// 200 ms; the capture's stop joins it.
TEST_F(Daz034Test, VideoAppliesStoredValuesOnItsThread) {
    openAndInit();
    device().setFrameInterval(40ms);
    ASSERT_TRUE(camera().StartCapture(false));
    std::vector<uint8_t> image(kDazFrame);
    ASSERT_TRUE(capture.advancing(
        [&] { return camera().GetImage(image.data(), static_cast<int32_t>(image.size()), -1); }));
    ASSERT_TRUE(camera().SetGain(64, false));
    ASSERT_TRUE(camera().SetExp(20000, false));
    const auto deadline = environment.clock().now() + 2s;
    capture.advanceUntil(
        [&] {
            return device().sensorRegister16(0x3056) == 0x20BF ||
                   environment.clock().now() >= deadline;
        },
        10ms);
    EXPECT_EQ(device().sensorRegister16(0x3056), 0x20BF);
    EXPECT_LE(environment.clock().now(), deadline - 1600ms) << "applied within a pass";
    capture.advanceUntil(
        [&] {
            return device().sensorRegister16(0x3012) == (48 * 20000 - 29) / 938 ||
                   environment.clock().now() >= deadline;
        },
        10ms);
    EXPECT_EQ(device().sensorRegister16(0x3012), (48 * 20000 - 29) / 938);
    EXPECT_TRUE(camera().autoThreadRunning);
    ASSERT_TRUE(capture.advancing([&] { return camera().StopCapture(); }));
    EXPECT_FALSE(camera().autoThreadRunning);
}

// The line length is raised by 30 at the third failed read in a row, not before.
TEST_F(Daz034Test, LineLengthRaisedAtTheThirdFailedRead) {
    openAndInit();
    device().setFrameInterval(40ms);
    const uint16_t line = static_cast<uint16_t>(camera().lineLength);
    std::vector<uint8_t> image(kDazFrame);
    for (const size_t failed : {size_t{2}, size_t{3}}) {
        SCOPED_TRACE(failed);
        const size_t from = mark();
        device().queueFrames(
            std::vector<FakeZlkFrameScript>(failed, FakeZlkFrameScript::sized(100)));
        ASSERT_TRUE(camera().StartCapture(false));
        ASSERT_TRUE(capture.advancing([&] {
            return camera().GetImage(image.data(), static_cast<int32_t>(image.size()), -1);
        }));
        ASSERT_TRUE(capture.advancing([&] { return camera().StopCapture(); }));
        EXPECT_EQ(valuesOf(0x300C, from),
                  failed == 3 ? std::vector<uint16_t>{static_cast<uint16_t>(line + 30)}
                              : std::vector<uint16_t>{});
    }
}

// In video the automatic thread steps the white balance on every pass that had a
// frame, as it steps exposure and gain (logged "Dest:"), not on every fourth.
TEST_F(Daz034Test, VideoWhiteBalanceStepsEveryPass) {
    openAndInit();
    // Four different values in each 2 x 2 cell: the colours never balance.
    device().setPattern([](uint32_t, std::span<uint8_t> bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            const size_t row = i / 728;
            bytes[i] = static_cast<uint8_t>(10 + 60 * ((row % 2) * 2 + i % 2));
        }
    });
    camera().SetWB(50, 50, true);
    ASSERT_TRUE(camera().SetGain(50, true));
    device().setFrameInterval(40ms);
    log.emplace();
    const auto count = [&](const char* text) {
        const std::vector<std::string> lines = log->lines();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        });
    };
    ASSERT_TRUE(camera().StartCapture(false));
    capture.advanceUntil([&] { return count("Dest:") >= 4; }, 10ms);
    ASSERT_TRUE(capture.advancing([&] { return camera().StopCapture(); }));
    EXPECT_EQ(count("IR:"), count("Dest:"));
}

// Exposures from 100 ms to 600 ms step exposure and gain twice: in the capture
// thread on every frame (a slow frame) and on the automatic thread's pass after
// it, which keeps its own limit of 600 ms (not the common 100 ms). At 700 ms
// only the capture thread steps. Frames a second apart: one pass sees each.
TEST_F(Daz034Test, AutomaticThreadStepsBelowSixHundredMs) {
    const uint64_t exposures[] = {300000, 700000};
    for (size_t index = 0; index < std::size(exposures); ++index) {
        const uint64_t exposure = exposures[index];
        SCOPED_TRACE(exposure);
        CCamera034C& cam = openAndInit(index);
        ASSERT_TRUE(capture.advancing([&] { return cam.SetExp(exposure, false); }));
        ASSERT_TRUE(cam.SetGain(50, true));
        device(index).setFrameInterval(1000ms);
        log.emplace();
        const auto count = [&](const char* text) {
            const std::vector<std::string> lines = log->lines();
            return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.find(text) != std::string::npos;
            });
        };
        ASSERT_TRUE(cam.StartCapture(false));
        capture.advanceUntil([&] { return device(index).framesMade() >= 6; }, 10ms);
        ASSERT_TRUE(capture.advancing([&] { return cam.StopCapture(); }));
        const auto frames = static_cast<long>(device(index).framesMade());
        const long steps = count("Dest:");
        if (exposure < 600000) {
            EXPECT_GE(steps, 2 * (frames - 2)) << frames << " frames";
        } else {
            EXPECT_LE(steps, frames) << frames << " frames";
        }
    }
}

// Each camera remembers its own last gain and saved line length: one camera's
// values never skip the other's writes or come back on the other.
TEST_F(Daz034Test, TwoCamerasKeepTheirOwnGainAndLine) {
    CCamera034C& first = openAndInit(0);
    CCamera034C& second = openAndInit(1);
    ASSERT_TRUE(second.SetFPSPerc(80, false));
    const uint16_t firstLine = first.lineLength;
    const uint16_t secondLine = second.lineLength;
    ASSERT_NE(firstLine, secondLine);
    ASSERT_TRUE(first.SetExp(700000, false));
    ASSERT_TRUE(second.SetExp(700000, false));
    const size_t from = mark(0);
    ASSERT_TRUE(first.SetExp(100000, false));
    EXPECT_EQ(first.lineLength, firstLine);
    EXPECT_EQ(valuesOf(0x300C, from, 0).back(), firstLine);
    ASSERT_TRUE(second.SetExp(100000, false));
    EXPECT_EQ(second.lineLength, secondLine);

    // The first camera applied gain 30; the second, capturing, still applies its 30.
    ASSERT_TRUE(first.SetGain(30, false));
    device(1).setFrameInterval(40ms);
    ASSERT_TRUE(second.StartCapture(false));
    ASSERT_TRUE(second.SetGain(30, false));
    const uint16_t code = daz034::encodeGain(daz034::gainFactor(30));
    const auto deadline = environment.clock().now() + 2s;
    capture.advanceUntil(
        [&] {
            return device(1).sensorRegister16(0x3056) == code ||
                   environment.clock().now() >= deadline;
        },
        10ms);
    EXPECT_EQ(device(1).sensorRegister16(0x3056), code);
}

// A format change during a snap restarts it as a snap: it ends by itself with its
// frame, in the new format.
TEST_F(Daz034Test, FormatChangeDuringSnapKeepsTheSnap) {
    openAndInit();
    ASSERT_TRUE(camera().SetExp(80000, false));
    device().setFrameInterval(80ms);
    ASSERT_TRUE(camera().StartCapture(true));
    device().setFrameBytes(kDazFrame / 4);
    ASSERT_TRUE(capture.advancing([&] { return camera().SetResolution(364, 256, 1, 0); }));
    capture.advanceUntil([&] { return camera().ExposureStatus() != kExpWorking; }, 10ms);
    EXPECT_EQ(camera().ExposureStatus(), kExpSuccess);
    EXPECT_TRUE(camera().snapMode);
    EXPECT_FALSE(camera().captureRunning);
    EXPECT_EQ(device().sensorRegister16(0x3008), 182 + 364 - 1);
    EXPECT_EQ(device().sensorRegister16(0x300A), 256 + 29);
}

// The controller image goes down only on 1024-byte packets.
TEST_F(Daz034Test, ControllerImageOnThousandBytePackets) {
    plugIn(1024);
    ASSERT_TRUE(capture.advancing([&] { return camera().OpenCamera(1); }));
    EXPECT_TRUE(camera().fx3.connected);
    EXPECT_EQ(device().programBoots(), 1);
    const std::vector<uint8_t> image = testControllerImage(daz034::kFirmware);
    EXPECT_EQ(device().ram(0, 8), std::vector<uint8_t>(image.begin() + 12, image.begin() + 20));
}

}  // namespace

namespace {

// Too many lines for the register: the long mode, which the sensor counts in
// 0x2FFF lines. A snap whose new exposure fits again leaves it, and the next
// exposure set outside the capture brings the fast clock back.
TEST_F(Daz034Test, LongExposureSnapLeavesTheMode) {
    openAndInit();
    log.emplace();
    ASSERT_TRUE(capture.advancing([&] { return camera().SetExp(12000000, false); }));
    ASSERT_TRUE(camera().longExpMode);
    EXPECT_TRUE(logged("-----Enter long exp mode"));
    EXPECT_EQ(device().sensorRegister16(0x3012), 0x2FFF);
    ASSERT_TRUE(camera().SetExp(50000, false));
    ASSERT_TRUE(camera().longExpMode) << "stored only";
    ASSERT_TRUE(camera().StartCapture(true));
    capture.advanceUntil([&] { return camera().ExposureStatus() != kExpWorking; }, 10ms);
    EXPECT_EQ(camera().ExposureStatus(), kExpSuccess);
    EXPECT_TRUE(logged("-----Exit long exp mode"));
    EXPECT_FALSE(camera().longExpMode);
    EXPECT_EQ(device().sensorRegister16(0x3012), (24 * 50000 - 29) / 0xFFF);
    ASSERT_TRUE(camera().SetExp(50000, false));
    EXPECT_EQ(device().clockMHz(), 48);
    EXPECT_EQ(camera().lineLength, 938);
}

}  // namespace
