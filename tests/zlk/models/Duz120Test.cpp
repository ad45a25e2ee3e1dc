#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <vector>

#include "tests/zlk/models/ModelFixture.h"
#include "zlk/Usb2Capture.h"
#include "zlk/models/Camera120U3.h"

// The DUZ120 cameras on the USB 3 controller (RAR120UR-I colour, ZIZ120ID-O
// mono) on fake cameras that send 32-bit-marked full frames.

namespace {

using namespace std::chrono_literals;
using zlk_model_test::logged;

class Duz120Test : public ZlkModelFixture {
  protected:
    static constexpr FakeZlkModelRow kPairRow{.format = FakeZlkFrameFormat::usb3Pair};

    // A camera of the model on a new fake, opened and set up.
    template <class Model>
    Model& ready(uint16_t productId, bool usb3Host = true) {
        const int instance = ++instances_[productId];
        auto& device = devices.emplace_back(std::make_unique<FakeZlkCamera>(
            usb, productId, FakeZlkFrameFormat::usb3Pair, fakeZlkRowPersonality(kPairRow)));
        device->setReply(0xB4, {static_cast<uint8_t>(usb3Host ? 1 : 0)});
        device->setFrameBytes(size_t{1280} * 960);
        auto made = MakeCamera<Model>();
        made->SetThreadLauncher(capture.launcher());
        EXPECT_TRUE(made->OpenCamera(instance));
        Model& camera = *made;
        cameras.emplace_back(made.release());
        EXPECT_TRUE(advancing([&] { return camera.InitCamera(); }));
        return camera;
    }
    CCamera120C_U3& colour(bool usb3Host = true) {
        return ready<CCamera120C_U3>(duz120::kProductColour, usb3Host);
    }
    CCamera120M_U3& mono(bool usb3Host = true) {
        return ready<CCamera120M_U3>(duz120::kProductMono, usb3Host);
    }

    // The 16-bit sensor writes (0xA6) of a fake from the `from`-th request on.
    std::vector<Write> sensorWrites(size_t index = 0, size_t from = 0) {
        std::vector<Write> found;
        const std::vector<FakeZlkRequest> log = fake(index).requests();
        for (size_t i = from; i < log.size(); ++i) {
            if (log[i].request == 0xA6) {
                found.push_back({Write::sensor, log[i].value, log[i].index});
            }
        }
        return found;
    }
    // Cameras plugged in so far, by product id.
    std::map<uint16_t, int> instances_;

    std::vector<uint16_t> writesTo(uint16_t reg, size_t from = 0) {
        std::vector<uint16_t> values;
        for (const Write& w : sensorWrites(0, from)) {
            if (w.reg == reg) {
                values.push_back(w.value);
            }
        }
        return values;
    }
};

TEST(Duz120Table, SharesTheUsb2TableAndAddsItsOwnTail) {
    static_assert(duz120::kInitTable.size() == 115);
    for (size_t i = 0; i < duz120::kSharedEntries; ++i) {
        EXPECT_EQ(duz120::kInitTable[i].reg, kZur120InitTable[i].reg) << i;
        EXPECT_EQ(duz120::kInitTable[i].value, kZur120InitTable[i].value) << i;
    }
    EXPECT_EQ(duz120::kInitTable[108].reg, 0x3012);
    EXPECT_EQ(duz120::kInitTable[109].reg, 0x30B0);
    EXPECT_EQ(duz120::kInitTable[109].value, 0x5300);
    EXPECT_EQ(duz120::kInitTable[110].reg, kZur120WaitRegister);
    EXPECT_EQ(duz120::kInitTable[110].value, 100);
    EXPECT_EQ(duz120::kInitTable[114].reg, 0x3100);
}

// Set-up sends the table in order, its pauses (any 0xFFFF entry) as pauses.
TEST_F(Duz120Test, InitSendsTheTableWithoutItsPauses) {
    colour();
    std::vector<Write> expected;
    for (const Zur120RegisterEntry& e : duz120::kInitTable) {
        if (e.reg != kZur120WaitRegister) {
            expected.push_back(zlk_model_test::S(e.reg, e.value));
        }
    }
    const std::vector<Write> sent = sensorWrites();
    ASSERT_GE(sent.size(), expected.size());
    EXPECT_EQ(std::vector<Write>(sent.begin(), sent.begin() + expected.size()), expected);
}

// A new format sends the transfer width command, announces the frame in 48 KiB
// blocks and sets the frame length; a format it refuses sends nothing.
TEST_F(Duz120Test, ResolutionAnnouncesTheFrameAndItsLines) {
    auto& cam = mono();
    struct Case {
        int32_t width, height, bin, type;
        uint8_t command;
        size_t frameBytes;
    };
    for (const Case c : {Case{640, 480, 2, kOutputRaw16, 0xAC, size_t{1280} * 960 * 2},
                         Case{320, 200, 1, kOutput8Bit, 0xAB, size_t{320} * 200}}) {
        SCOPED_TRACE(c.type);
        const size_t from = requestCount();
        ASSERT_TRUE(advancing([&] { return cam.SetResolution(c.width, c.height, c.bin, c.type); }));
        std::vector<uint8_t> commands;
        for (size_t i = from; i < fake().requests().size(); ++i) {
            const uint8_t r = fake().requests()[i].request;
            if (r == 0xAB || r == 0xAC || r == 0xB5) {
                commands.push_back(r);
            }
        }
        EXPECT_EQ(commands, (std::vector<uint8_t>{c.command, 0xB5}));
        EXPECT_EQ(usb3FrameBytes(cam), c.frameBytes);
        EXPECT_EQ(fake().frameBlocks(), (c.frameBytes + 49151) / 49152);
        EXPECT_EQ(writesTo(0x300A, from),
                  (std::vector<uint16_t>{static_cast<uint16_t>(c.bin * c.height + 26)}));
    }
    for (const Case c : {Case{1280, 960, 2, kOutput8Bit, 0, 0}, Case{640, 480, 1, 5, 0, 0}}) {
        const size_t from = requestCount();
        EXPECT_FALSE(cam.SetResolution(c.width, c.height, c.bin, c.type));
        EXPECT_EQ(requestCount(), from);
        EXPECT_EQ(cam.width, 320);
    }
}

TEST_F(Duz120Test, OverClockRaisesTheBaseClockUpToThirtyPercent) {
    struct Case {
        bool highSpeed;
        int32_t percent;
        int32_t clock;
        int32_t stored;
    };
    for (const Case c : {Case{true, 30, 107, 30}, Case{false, 30, 53, 30}, Case{true, 50, 107, 30},
                         Case{true, -5, 83, 0}, Case{false, 0, 41, 0}}) {
        SCOPED_TRACE(c.percent);
        auto& cam = colour();
        cam.highSpeed = c.highSpeed;
        EXPECT_TRUE(advancing([&] { return cam.SetOverClock(c.percent); }));
        EXPECT_EQ(cam.cmosClock, c.clock);
        EXPECT_EQ(cam.overClockPercent, c.stored);
    }
    // From 100 ms exposure nothing changes.
    auto& cam = colour();
    ASSERT_TRUE(advancing([&] { return cam.SetExp(100000, false); }));
    const int32_t clock = cam.cmosClock;
    EXPECT_FALSE(advancing([&] { return cam.SetOverClock(30); }));
    EXPECT_EQ(cam.cmosClock, clock);
    EXPECT_EQ(cam.overClockPercent, 0);
}

// Full frame, 8-bit, 83 MHz. The product of the line length's formula is past
// 32 bits here: 1417 and 3542 hold only when it is taken in 64.
TEST_F(Duz120Test, BandwidthGivesTheLineLengthFromTheDataRateLimit) {
    auto& cam = colour();
    ASSERT_EQ(cam.cmosClock, 83);
    cam.CalcMaxFPS();
    EXPECT_EQ(cam.MaxFps(), 60);
    EXPECT_EQ(cam.DataRateLimit(), 73);
    struct Case {
        int32_t percent;
        uint16_t line;
    };
    for (const Case c : {Case{100, 1417}, Case{40, 3542}, Case{20, 3542}}) {
        SCOPED_TRACE(c.percent);
        ASSERT_TRUE(cam.SetFPSPerc(c.percent, false));
        EXPECT_EQ(cam.lineLength, c.line);
        EXPECT_EQ(writesTo(0x300C).back(), c.line);
    }

    auto& usb2 = colour(false);
    ASSERT_TRUE(usb2.SetFPSPerc(86, false));
    EXPECT_EQ(usb2.DataRateLimit(), 43);
    EXPECT_EQ(usb2.lineLength, 2797);

    // Automatic bandwidth switched on takes the host's value, not the one asked.
    for (auto* c : {&cam, &usb2}) {
        ASSERT_TRUE(c->SetFPSPerc(70, false));
        ASSERT_TRUE(c->SetFPSPerc(70, true));
        EXPECT_EQ(c->bandwidthPercent, c->usb3Host ? 100 : 86);
    }
    // The limit is the camera's own: the USB 3 camera kept its 73.
    EXPECT_EQ(cam.DataRateLimit(), 73);
}

TEST_F(Duz120Test, LongExposuresSwitchToTheSlowClockAndBack) {
    DebugCapture log;
    auto& cam = colour();
    ASSERT_TRUE(advancing([&] { return cam.SetExp(150000, false); }));
    EXPECT_EQ(cam.cmosClock, 24);
    EXPECT_TRUE(logged(log, "exp > 100ms Set slowest speed"));
    // The bandwidth stays, the line length is left as it was.
    EXPECT_FALSE(cam.SetFPSPerc(50, false));
    EXPECT_EQ(cam.bandwidthPercent, 50);
    EXPECT_FALSE(advancing([&] { return cam.SetHighSpeedMode(false); }));
    EXPECT_TRUE(cam.highSpeed);

    ASSERT_TRUE(advancing([&] { return cam.SetExp(50000, false); }));
    EXPECT_EQ(cam.cmosClock, 83);
    EXPECT_TRUE(logged(log, "exp < 100ms recover speed"));
    EXPECT_FALSE(cam.longExpMode);

    const size_t from = requestCount();
    ASSERT_TRUE(advancing([&] { return cam.SetExp(5000000, false); }));
    EXPECT_TRUE(cam.longExpMode);
    EXPECT_EQ(writesTo(0x3012, from).back(), 0x1FFF);
    // While the mode is on, only the exposure is stored.
    const size_t stored = requestCount();
    ASSERT_TRUE(cam.SetExp(3000000, false));
    EXPECT_EQ(cam.exposureUs, 3000000u);
    EXPECT_EQ(requestCount(), stored);
}

// The gain range shares its register with other bits: one that cannot be read
// is not written, and the clock change says it failed.
TEST_F(Duz120Test, ClockChangesLeaveAnUnreadableGainRangeUnwritten) {
    auto& cam = colour();
    const int32_t normal = cam.cmosClock;
    size_t before = requestCount();
    fake().faultRequest(0xA7, FakeZlkRequestFault::fail(UsbStatus::stall));
    EXPECT_FALSE(advancing([&] { return cam.SetCMOSClk(zur120::kSlowClock); }));
    EXPECT_TRUE(sensorWrites(0, before).empty());
    EXPECT_EQ(cam.cmosClock, normal);

    ASSERT_TRUE(advancing([&] { return cam.SetCMOSClk(zur120::kSlowClock); }));
    const uint16_t slowRange = fake().sensorRegister16(0x30B0);
    before = requestCount();
    fake().faultRequest(0xA7, FakeZlkRequestFault::fail(UsbStatus::stall));
    EXPECT_FALSE(advancing([&] { return cam.SetCMOSClk(normal); }));
    EXPECT_TRUE(writesTo(0x30B0, before).empty());
    EXPECT_EQ(fake().sensorRegister16(0x30B0), slowRange);
    EXPECT_EQ(cam.cmosClock, normal) << "the rest of the change is made";
}

// 5 s at line length 1650 and 24 MHz: the sensor's part is 563 ms, the host
// waits 4237 ms of it in 8 steps of 500 ms and 37 ms.
TEST_F(Duz120Test, LongExposureWaitsTheSharedHostSteps) {
    const Usb2LongWait wait = usb2LongWait(5000000, 563 + 200);
    EXPECT_EQ(wait.steps, 8);
    EXPECT_EQ(wait.restMs, 37);

    DebugCapture log;
    auto& cam = mono();
    ASSERT_TRUE(advancing([&] { return cam.SetExp(5000000, false); }));
    ASSERT_EQ(cam.cmosClock, 24);
    cam.lineLength = 1650;
    ASSERT_TRUE(cam.StartCapture(true));
    EXPECT_EQ(snapOutcome(cam), kExpSuccess);
    EXPECT_TRUE(logged(log, "wait:763"));
    EXPECT_TRUE(logged(log, "Long exp:Get one Frame 5000"));
    // Above 4 s the mode stays on.
    EXPECT_TRUE(cam.longExpMode);
}

// An exposure set short during the long-exposure mode ends it after the frame:
// the fast clock comes back, and the exposure's lines at 24 MHz are written last.
TEST_F(Duz120Test, LongExposureModeEndsThroughTheFastClock) {
    DebugCapture log;
    auto& cam = colour();
    ASSERT_TRUE(advancing([&] { return cam.SetExp(5000000, false); }));
    ASSERT_TRUE(cam.longExpMode);
    ASSERT_TRUE(cam.SetExp(50000, false));
    const uint32_t line = cam.lineLength;
    const size_t from = requestCount();
    ASSERT_TRUE(cam.StartCapture(true));
    EXPECT_EQ(snapOutcome(cam), kExpSuccess);
    EXPECT_TRUE(logged(log, "-----Exit long exp mode"));
    EXPECT_TRUE(logged(log, "exp < 100ms recover speed"));
    EXPECT_FALSE(cam.longExpMode);
    EXPECT_EQ(cam.cmosClock, 83);
    EXPECT_EQ(writesTo(0x3012, from).back(), (50000u * 24 - 26) / line);
}

TEST_F(Duz120Test, GoodHeadWithBadTailIsDroppedWithBothWords) {
    DebugCapture log;
    auto& cam = colour();
    fake().queueFrames({FakeZlkFrameScript::marked(false, true, false)});
    fake().setFrameInterval(20ms);
    std::vector<uint8_t> image(size_t{1280} * 960);
    ASSERT_TRUE(cam.StartCapture(false));
    EXPECT_TRUE(advancing(
        [&] { return cam.GetImage(image.data(), static_cast<int32_t>(image.size()), 60000); }));
    EXPECT_TRUE(logged(log, "head:0xbb00aa11 tail:0xee55ff44 DropCount:0"));
    // A good video frame reports success as it is queued.
    EXPECT_EQ(cam.expStatus, kExpSuccess);
    EXPECT_TRUE(advancing([&] { return cam.StopCapture(); }));
    EXPECT_EQ(cam.expStatus, kExpSuccess);
}

TEST_F(Duz120Test, WhiteBalanceOnlyOnTheColourCamera) {
    auto& m = mono();
    const size_t before = requestCount(0);
    m.SetWB(10, 90, true);
    EXPECT_EQ(m.wbRed, 52);
    EXPECT_EQ(m.wbBlue, 95);
    EXPECT_FALSE(m.autoWhiteBalance);
    EXPECT_EQ(requestCount(0), before);

    auto& c = colour();
    ASSERT_TRUE(c.SetGain(20, false));  // d = 40
    const size_t from = requestCount(1);
    c.SetWB(0, 200, false);
    EXPECT_EQ(c.wbRed, 1);
    EXPECT_EQ(c.wbBlue, 100);
    EXPECT_EQ(sensorWrites(1, from),
              (std::vector<Write>{zlk_model_test::S(0x305A, 0), zlk_model_test::S(0x3058, 72)}));
}

// A zero reading keeps this camera's last temperature, not another camera's.
TEST_F(Duz120Test, LastTemperatureIsPerCamera) {
    auto& first = colour();
    auto& second = colour();
    fake(0).setSensorRegister16(0x30B2, 400);
    EXPECT_FLOAT_EQ(first.GetTemperature(), 20.0f);
    fake(1).setSensorRegister16(0x30B2, 0);
    EXPECT_FLOAT_EQ(second.GetTemperature(), 0.0f);
    fake(0).setSensorRegister16(0x30B2, 0);
    EXPECT_FLOAT_EQ(first.GetTemperature(), 20.0f);
}

}  // namespace
