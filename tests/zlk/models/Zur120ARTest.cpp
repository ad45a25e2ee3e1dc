/*
 * Tests the ZUR120AR family, the mono CCamera120M and the colour CCamera120C, against
 * Zur120Fixture's fake controller. The first tests pin the sensor init table and the firmware
 * download. The image is parsed into address/data records, and opening a camera must write each
 * record to controller RAM between holding and releasing the CPU, then reset and reopen the
 * device. Later tests cover resolution windowing, clock choice, line length, exposure, gain,
 * brightness and temperature, checking both the stored fields and the register values the fake
 * holds. A probing clock checks that pauses during clock changes are taken without the control
 * lock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/testsupport/TestThread.h"
#include "tests/zlk/ConfigFolder.h"
#include "tests/zlk/DebugCapture.h"
#include "tests/zlk/TestControllerImages.h"
#include "tests/zlk/models/Zur120Fixture.h"
#include "zlk/models/Zur120Firmware.h"
#include "zlk/models/Zur120InitTable.h"

namespace {

using namespace std::chrono_literals;
using Reg = Zur120Fixture::Write;
using UsbEvent = FakeUsbEvent::Kind;

class Zur120ARTest : public Zur120Fixture {
  protected:
    CCamera120M& mono() { return ready<CCamera120M>(zur120::kProductMono); }
};

// Counts the captured lines that contain text anywhere, so repeats of a message are counted rather
// than just its presence; callers include the trailing newline.
size_t countLines(const DebugCapture& log, const std::string& text) {
    const std::vector<std::string> lines = log.lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(text) != std::string::npos;
    }));
}

TEST(Zur120InitTable, HasTheSensorsLayout) {
    // There are 118 entries. Those with register 0xFFFF carry a pause in milliseconds instead of a
    // write (100 and 250 here), as InitCameraSendsTheTableWithItsPauses checks.
    ASSERT_EQ(kZur120InitTable.size(), 118u);
    struct Given {
        size_t entry;
        uint16_t reg;
        uint16_t value;
    };
    const std::vector<Given> given{
        {0, 0x301A, 0x0001},   {1, 0xFFFF, 100},      {2, 0x3088, 0x8000},   {82, 0x309E, 0},
        {83, 0x301A, 0x10D8},  {84, 0x3082, 0x0029},  {85, 0x301E, 0},       {102, 0x30B0, 0x5300},
        {103, 0x30D4, 0xE007}, {104, 0x30BA, 0x0008}, {105, 0x301A, 0x10DC}, {106, 0xFFFF, 250},
        {107, 0x301A, 0x10D8}, {108, 0x3012, 0x000A}, {109, 0x302C, 1},      {110, 0x302A, 8},
        {111, 0x302E, 3},      {112, 0x3030, 25},     {113, 0x30B0, 0x1300}, {114, 0x3064, 0x1802},
        {115, 0x31E0, 0x0003}, {116, 0x30B4, 0x0011}, {117, 0x3100, 0}};
    for (const Given& g : given) {
        EXPECT_EQ(kZur120InitTable[g.entry].reg, g.reg) << "entry " << g.entry;
        EXPECT_EQ(kZur120InitTable[g.entry].value, g.value) << "entry " << g.entry;
    }
    // Entries 3 to 81 all go to 0x3086, and their values are not pinned here.
    for (size_t i = 3; i <= 81; ++i) {
        EXPECT_EQ(kZur120InitTable[i].reg, 0x3086) << "entry " << i;
    }
    const std::vector<uint16_t> setUp{0x3EDA, 0x3EDE, 0x3ED8, 0x3EE2, 0x3EE0, 0x3EDC,
                                      0x3044, 0x3EE6, 0x3EE4, 0x3ED6, 0x3EE6, 0x30E4,
                                      0x30E2, 0x30E0, 0x30E6, 0x30E8};
    // Entries 86 to 101 follow this register order, in which 0x3EE6 appears twice.
    for (size_t i = 0; i < setUp.size(); ++i) {
        EXPECT_EQ(kZur120InitTable[86 + i].reg, setUp[i]) << "entry " << 86 + i;
    }
}

// The image's records as the controller's RAM should end up holding them.
struct Record {
    uint16_t address;
    std::vector<uint8_t> data;
};

// Skips the header, then reads records up to the end record. Each record has a big-endian length
// in bytes 0-1 and a big-endian address in bytes 2-3, followed by that many data bytes. For
// example, 00 02 12 34 AA BB is two bytes for address 0x1234, and the walk then moves on 6 bytes.
std::vector<Record> walkImage(std::span<const uint8_t> image) {
    std::vector<Record> records;
    size_t at = kZur120HeaderBytes;
    // The at + 4 bound stops the walk at a truncated tail; otherwise the walk ends at the first
    // position where the image matches kZur120EndRecord.
    while (at + 4 <= image.size() && !std::equal(kZur120EndRecord.begin(), kZur120EndRecord.end(),
                                                 image.begin() + static_cast<ptrdiff_t>(at))) {
        const size_t length = static_cast<size_t>(image[at] << 8 | image[at + 1]);
        const auto address = static_cast<uint16_t>(image[at + 2] << 8 | image[at + 3]);
        const auto first = image.begin() + static_cast<ptrdiff_t>(at + 4);
        records.push_back({address, {first, first + static_cast<ptrdiff_t>(length)}});
        at += 4 + length;
    }
    // After the last record exactly the end record and one more byte must remain, so a stray byte
    // or a missing end record fails here.
    EXPECT_EQ(at + kZur120EndRecord.size() + 1, image.size()) << "the end record closes the image";
    return records;
}

template <class Model>
void expectFirmwareWalk(FakeZlkCamera& fake, const Zur120Row& row) {
    // The version the controller reports does not matter: the image goes down.
    fake.setReply(0xAD, {'V', 0x99});
    // Events from earlier opens are cleared so that the walk starts at this camera's open.
    fake.device().clearEvents();
    auto camera = MakeCamera<Model>();
    ASSERT_TRUE(camera->OpenCamera(1));
    EXPECT_TRUE(camera->fx3.connected);

    std::vector<FakeUsbEvent> walk;
    for (const FakeUsbEvent& e : fake.device().events()) {
        // Only RAM writes (control request 0xA0) and the device's lifecycle events are kept; all
        // other control traffic is left out of the walk.
        const bool ramWrite = e.kind == UsbEvent::controlWrite && e.setup.request == 0xA0;
        if (ramWrite || e.kind == UsbEvent::reset || e.kind == UsbEvent::close ||
            e.kind == UsbEvent::open || e.kind == UsbEvent::setConfiguration ||
            e.kind == UsbEvent::claimInterface) {
            walk.push_back(e);
        }
    }
    const std::vector<Record> records = walkImage(testControllerImage(row.firmware));
    // open, configure, claim; hold; five records; release; reset; close; open,
    // configure, claim.
    ASSERT_EQ(walk.size(), 3 + 1 + records.size() + 1 + 2 + 3);
    EXPECT_EQ(walk[0].kind, UsbEvent::open);
    EXPECT_EQ(walk[1].kind, UsbEvent::setConfiguration);
    EXPECT_EQ(walk[2].kind, UsbEvent::claimInterface);
    // The write of 1 to 0xE600 comes before any record, and the write of 0 after the last one is
    // the release the fake's cpuHeld reflects.
    EXPECT_EQ(walk[3].setup.value, 0xE600);
    EXPECT_EQ(walk[3].data, std::vector<uint8_t>{1});
    for (size_t i = 0; i < records.size(); ++i) {
        // Each record is one write whose setup value is the record's address, and afterwards the
        // fake's RAM must hold the record's data there.
        EXPECT_EQ(walk[4 + i].setup.value, records[i].address) << "record " << i;
        EXPECT_EQ(walk[4 + i].data, records[i].data) << "record " << i;
        EXPECT_EQ(fake.ram(records[i].address, records[i].data.size()), records[i].data);
    }
    size_t at = 4 + records.size();
    EXPECT_EQ(walk[at].setup.value, 0xE600);
    EXPECT_EQ(walk[at].data, std::vector<uint8_t>{0});
    EXPECT_EQ(walk[++at].kind, UsbEvent::reset);
    EXPECT_EQ(walk[++at].kind, UsbEvent::close);
    EXPECT_EQ(walk[++at].kind, UsbEvent::open);
    EXPECT_EQ(walk[at].time - walk[at - 1].time, 1s) << "a second for the new device";
    EXPECT_EQ(walk[++at].kind, UsbEvent::setConfiguration);
    EXPECT_EQ(walk[++at].kind, UsbEvent::claimInterface);
    // The walk ends with the CPU released and the downloaded program booted exactly once.
    EXPECT_FALSE(fake.cpuHeld());
    EXPECT_EQ(fake.programBoots(), 1);
}

TEST_F(Zur120ARTest, OpenDownloadsTheImageResetsAndOpensAgain) {
    make<CCamera120M>(zur120::kProductMono, false);
    make<CCamera120C>(zur120::kProductColour, false);
    {
        SCOPED_TRACE("ZUR120AR");
        expectFirmwareWalk<CCamera120M>(fake(0), kZur120AR);
    }
    {
        SCOPED_TRACE("VIR120ID");
        expectFirmwareWalk<CCamera120C>(fake(1), kVir120ID);
    }
}

TEST_F(Zur120ARTest, OpenFailsWhenTheImageOrTheNewDeviceDoesNot) {
    auto& camera = make<CCamera120M>(zur120::kProductMono, false);
    const DebugCapture log;
    // The camera does not come back after the reset.
    fake().device().setResetHook(
        [&] { fake().device().failNext(FakeUsbStep::open, UsbStatus::gone); });
    EXPECT_FALSE(camera.OpenCamera(1));
    EXPECT_FALSE(camera.fx3.connected);
    // The failed open must not leave a handle behind.
    EXPECT_EQ(fake().device().openHandles(), 0);
    // A record the controller refuses: no reset, and no camera without its image.
    fake().device().setResetHook([] {});
    fake().device().clearEvents();
    // The fault is placed on 0xA0, the request that carries the records, so the download itself
    // fails.
    fake().faultRequest(0xA0, FakeZlkRequestFault::fail(UsbStatus::stall), 3);
    EXPECT_FALSE(camera.OpenCamera(1));
    EXPECT_FALSE(camera.fx3.connected);
    EXPECT_TRUE(fake().device().events(UsbEvent::reset).empty());
    EXPECT_EQ(fake().device().openHandles(), 0);
    // Each failed open logs the same line once, two lines in all.
    EXPECT_EQ(countLines(log, "[OpenCamera]: open camera fail\n"), 2u);
}

TEST_F(Zur120ARTest, InitCameraSendsTheTableWithItsPauses) {
    auto& camera = make<CCamera120M>(zur120::kProductMono);
    const size_t before = requestCount();
    ASSERT_TRUE(camera.InitCamera());
    const std::vector<FakeZlkRequest> log = fake().requests();
    // 0xA4, 0xAB, 0xAA, then the table.
    std::vector<FakeZlkRequest> sent(log.begin() + static_cast<ptrdiff_t>(before), log.end());
    // 116 table writes are expected: the 118 entries less the two 0xFFFF pauses at entries 1 and
    // 106.
    ASSERT_GE(sent.size(), 3 + 116u);
    EXPECT_EQ(sent[0].request, 0xA4);
    EXPECT_EQ(sent[1].request, 0xAB);
    EXPECT_EQ(sent[2].request, 0xAA);
    size_t at = 3;
    for (size_t i = 0; i < kZur120InitTable.size(); ++i) {
        if (i == 1 || i == 106) {
            continue;
        }
        const FakeZlkRequest& r = sent[at];
        // Each table write is request 0xA6, with the register in value and the data in index.
        EXPECT_EQ((Reg{r.value, r.index}),
                  (Reg{kZur120InitTable[i].reg, kZur120InitTable[i].value}))
            << "entry " << i;
        EXPECT_EQ(r.request, 0xA6);
        // Entries 2 and 107 come right after the pauses, so the time since the previous request
        // shows the 100 ms and 250 ms waits.
        if (i == 2 || i == 107) {
            EXPECT_EQ(r.time - sent[at - 1].time, i == 2 ? 100ms : 250ms) << "pause before " << i;
        }
        ++at;
    }
    // Then the controls: the temperature read, black level, clock for the full
    // frame, line length, gain and exposure.
    EXPECT_EQ(sent[at].request, 0xA7);
    EXPECT_EQ(sent[at].value, 0x30B2);
    EXPECT_EQ(camera.cmosClock, 50);
    EXPECT_EQ(camera.bandwidthPercent, 80);
    EXPECT_EQ(camera.lineLength, 1854);
    EXPECT_EQ(fake().sensorRegister16(0x300C), 1854);
    EXPECT_EQ(fake().sensorRegister16(0x305E), 2 * 50 - 64);
    // At 50 MHz with an 1854 line, the 33000 us exposure gives (1650000 - 26) / 1854 = 889 lines;
    // 0x305E holds 2 * 50 - 64 = 36.
    EXPECT_EQ(fake().sensorRegister16(0x3012), (50u * 33000 - 26) / 1854);
}

TEST_F(Zur120ARTest, SetResolutionChecksTheFormatAndCentresTheWindow) {
    auto& camera = mono();
    struct Case {
        int32_t w, h, bin, type;
        bool accepted;
    };
    const std::vector<Case> cases{
        {640, 480, 2, 0, true},      // the whole sensor, binned
        {100, 100, 1, 0, false},     // 10000 pixels: not a multiple of 1024
        {1280, 960, 2, 0, false},    // wider than the sensor
        {640, 480, 1, 5, false},     // no such type
        {640, 480, 1, -1, false},    // no such type
        {640, 0, 1, 0, false},       // no rows
        {-640, -480, -1, 0, false},  // a negative bin
        {320, 240, 1, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.w << "x" << c.h << " bin " << c.bin << " type " << c.type);
        const int32_t wasWidth = camera.width;
        const size_t before = requestCount();
        EXPECT_EQ(camera.SetResolution(c.w, c.h, c.bin, c.type), c.accepted);
        // A refused format changes neither the width nor any register.
        if (!c.accepted) {
            EXPECT_EQ(camera.width, wasWidth);
            EXPECT_TRUE(writes(before).empty());
            continue;
        }
        // The window is centred on the 1280x960 sensor in unbinned pixels. For 320x240 at bin 1, x
        // = 480 and y = 360, so 0x3002 to 0x3008 get 362, 480, 601 and 799, and 0x300A gets 240 +
        // 26 = 266.
        const int32_t x = (1280 - c.bin * c.w) / 2;
        const int32_t y = (960 - c.bin * c.h) / 2;
        EXPECT_EQ(camera.startX, x);
        EXPECT_EQ(camera.startY, y);
        EXPECT_EQ(fake().sensorRegister16(0x3002), y + 2);
        EXPECT_EQ(fake().sensorRegister16(0x3004), x);
        EXPECT_EQ(fake().sensorRegister16(0x3006), y + c.bin * c.h + 1);
        EXPECT_EQ(fake().sensorRegister16(0x3008), x + c.bin * c.w - 1);
        // writesTo lists every value written to the register since before, so exactly one
        // frame-length write is required.
        EXPECT_EQ(writesTo(0x300A, before),
                  std::vector<uint16_t>{static_cast<uint16_t>(c.bin * c.h + 26)});
        // Of the accepted types here, type 4 gives 16 bits per pixel and type 0 gives 8.
        EXPECT_EQ(fake().bitsPerPixel(), c.type == 4 ? 16 : 8);
    }
}

TEST_F(Zur120ARTest, SetExpSwitchesToTheSlowestClockAndBack) {
    auto& camera = mono();
    const DebugCapture log;
    ASSERT_TRUE(camera.SetExp(10, false));
    // A 10 us request is raised to the 64 us floor.
    EXPECT_EQ(camera.exposureUs, 64u);

    const uint16_t line = camera.lineLength;
    size_t before = requestCount();
    ASSERT_TRUE(camera.SetExp(150000, false));
    EXPECT_EQ(countLines(log, "[SetExp]: exp > 100ms Set slowest speed\n"), 1u);
    EXPECT_EQ(camera.cmosClock, 24);
    EXPECT_EQ(fake().clockMHz(), 24);
    // The clock changes first; the exposure is counted in its lines.
    EXPECT_TRUE(containsInOrder(
        fake().requests(), {{0xA7, 0x30B0},
                            {0xA6, 0x301A, 0x10D8},
                            {0xA6, 0x30B0, 0x5330},
                            {0xA6, 0x301A, 0x10DC},
                            {0xA3},
                            {0xA6, 0x3012, static_cast<uint16_t>((24u * 150000 - 26) / line)}}));
    EXPECT_TRUE(writesTo(0x302C, before).empty()) << "the slowest clock has no clock registers";
    EXPECT_FALSE(camera.SetFPSPerc(80, false)) << "no line length above 100 ms";
    EXPECT_EQ(camera.lineLength, line);

    before = requestCount();
    // Below 100 ms the normal clock returns. It is stored as 50 while the controller runs at 48,
    // 0x302C is written as 1, and the top nibble of 0x30B0 goes back to 0x1 from the slow 0x5.
    ASSERT_TRUE(camera.SetExp(50000, false));
    EXPECT_EQ(countLines(log, "[SetExp]: exp < 100ms recover speed\n"), 1u);
    EXPECT_EQ(camera.cmosClock, 50);
    EXPECT_EQ(fake().clockMHz(), 48) << "the controller's normal clock";
    EXPECT_EQ(writesTo(0x302C, before), std::vector<uint16_t>{1});
    EXPECT_EQ(fake().sensorRegister16(0x30B0) & 0xF000, 0x1000);
    // The exposure is recounted in lines of the restored clock: (50 * 50000 - 26) / lineLength.
    EXPECT_EQ(fake().sensorRegister16(0x3012), (50u * 50000 - 26) / camera.lineLength);

    // Past 16 bits of lines, or past 4 s: the long-exposure mode.
    ASSERT_TRUE(camera.SetExp(3000000000ull, false));
    // 3e9 us is held at 2e9 us, and once long-exposure mode is on the exposure register sits at
    // 0x2FFF.
    EXPECT_EQ(camera.exposureUs, 2000000000u);
    EXPECT_TRUE(camera.longExpMode);
    EXPECT_EQ(fake().sensorRegister16(0x3012), 0x2FFF);
    EXPECT_EQ(countLines(log, "[SetExp]: -----Enter long exp mode\n"), 1u);
    before = requestCount();
    ASSERT_TRUE(camera.SetExp(50000, false));
    EXPECT_EQ(camera.exposureUs, 50000u);
    EXPECT_TRUE(writes(before).empty()) << "in long-exposure mode only the values change";
}

// The gain range shares its register with other bits: one that cannot be read
// is not written, and the clock change says it failed.
TEST_F(Zur120ARTest, ClockChangesLeaveAnUnreadableGainRangeUnwritten) {
    auto& camera = mono();
    const int32_t normal = camera.cmosClock;
    size_t before = requestCount();
    // With the 0xA7 read failing, the gain range in 0x30B0 cannot be read, so the change sends
    // nothing and keeps the old clock.
    fake().faultRequest(0xA7, FakeZlkRequestFault::fail(UsbStatus::stall));
    EXPECT_FALSE(camera.SetCMOSClk(zur120::kSlowClock));
    EXPECT_TRUE(writes(before).empty());
    EXPECT_EQ(camera.cmosClock, normal);

    ASSERT_TRUE(camera.SetCMOSClk(zur120::kSlowClock));
    const uint16_t slowRange = fake().sensorRegister16(0x30B0);
    before = requestCount();
    fake().faultRequest(0xA7, FakeZlkRequestFault::fail(UsbStatus::stall));
    // On the way back only the 0x30B0 write is skipped: its slow value stays and the call returns
    // false.
    EXPECT_FALSE(camera.SetCMOSClk(48));
    EXPECT_TRUE(writesTo(0x30B0, before).empty());
    EXPECT_EQ(fake().sensorRegister16(0x30B0), slowRange);
    EXPECT_EQ(fake().clockMHz(), 48) << "the rest of the change is made";
}

// Passes every pause at once, but first asks another thread to take the camera's
// control lock, without waiting for it, and counts the pauses during which it
// could not. The camera's other threads read the time while it moves.
class LockProbeClock final : public Clock {
  public:
    explicit LockProbeClock(CCameraBase& camera) : camera_(camera) {}
    TimePoint now() const override { return now_.load(); }
    // The probe runs on its own thread and is joined before time moves, so each pause is judged
    // while the caller is still inside it. The stop token is ignored, and every sleep reports that
    // it ran to the end.
    bool sleepFor(Duration duration, std::stop_token /*stop*/) override {
        bool taken = false;
        TestThread probe([&] { taken = camera_.TryLockControls().owns_lock(); });
        probe.join("the probe of the control lock did not end");
        (taken ? free : held) += 1;
        now_.store(now_.load() + duration);
        return true;
    }

    // The counts of pauses in which the probe got the lock and in which it did not, read by the
    // test after the calls.
    std::atomic<int> free = 0;
    std::atomic<int> held = 0;

  private:
    CCameraBase& camera_;
    std::atomic<TimePoint> now_{TimePoint{}};
};

TEST_F(Zur120ARTest, ClockChangePausesDoNotHoldTheControlLock) {
    auto& camera = mono();
    const auto probe = std::make_shared<LockProbeClock>(camera);
    // From here the probe serves every pause the camera takes.
    setCurrentClock(probe);
    ASSERT_TRUE(camera.SetExp(150000, false));  // to the slowest clock: 200 ms
    ASSERT_TRUE(camera.SetExp(50000, false));   // back: exposure / 500 ms, then 10 ms
    ASSERT_TRUE(camera.SetResolution(640, 480, 1, 0));
    ASSERT_TRUE(camera.SetHighSpeedMode(false));
    // At least seven pauses must have run over these calls, each with the control lock free.
    EXPECT_GE(probe->free.load(), 7);
    EXPECT_EQ(probe->held.load(), 0) << "pauses under the control lock";
}

TEST_F(Zur120ARTest, SetFPSPercSetsTheLineLengthInSixtyFourBits) {
    auto& camera = mono();
    // Full frame, 8-bit, 50 MHz: the product 6.1e9 does not fit 32 bits.
    ASSERT_EQ(camera.cmosClock, 50);
    struct Case {
        int32_t percent;
        bool autoFps;
        bool autoBefore;
        int32_t bandwidth;
        uint16_t line;
    };
    // For the first case, 6144000000 / 42 = 146285714, / 80 = 1828571, + 358 = 1828929, / 986 =
    // 1854 in integer steps. autoBefore sets the automatic flag before each call, which decides
    // between the 80 % start and the asked value.
    const std::vector<Case> cases{
        {80, false, false, 80, 1854},  // (6144000000 / 42 / 80 + 358) / 986
        {30, false, false, 40, 3709},  // below the range: 40 %
        {70, true, false, 80, 1854},   // switching automatic on starts at 80 %
        {70, true, true, 70, 2119},    // already automatic: as asked
        {100, false, true, 100, 1483},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.percent << "% auto " << c.autoFps);
        camera.autoBandwidth = c.autoBefore;
        ASSERT_TRUE(camera.SetFPSPerc(c.percent, c.autoFps));
        EXPECT_EQ(camera.bandwidthPercent, c.bandwidth);
        EXPECT_EQ(camera.autoBandwidth, c.autoFps);
        EXPECT_EQ(camera.lineLength, c.line);
        EXPECT_EQ(fake().sensorRegister16(0x300C), c.line);
        // The exposure stays at 33000 us, so its line count is recomputed from each new line
        // length.
        EXPECT_EQ(fake().sensorRegister16(0x3012), (50u * 33000 - 26) / c.line);
    }
    // A short line is held at the shortest the sensor takes.
    ASSERT_TRUE(camera.SetResolution(320, 240, 1, 0));
    EXPECT_EQ(camera.lineLength, 1390);
}

TEST_F(Zur120ARTest, ClockChoiceFollowsTheReadoutWidthAndSampleSize) {
    auto& camera = mono();
    struct Case {
        int32_t w, h, bin;
        int32_t clock8, clock16;
    };
    // clock8 is the expected clock for type 0 and clock16 for type 4. The full 1280 width runs at
    // 50 and 25. 320x240 at bin 2 reads 640 columns and matches 640x480's 16-bit clock of 40.
    const std::vector<Case> cases{
        {320, 240, 1, 80, 80},  {480, 480, 1, 80, 50}, {640, 480, 1, 80, 40},
        {320, 240, 2, 80, 40},  {960, 960, 1, 66, 33}, {1024, 960, 1, 62, 31},
        {1280, 960, 1, 50, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " bin " << c.bin);
        ASSERT_TRUE(camera.SetResolution(c.w, c.h, c.bin, 0));
        EXPECT_EQ(camera.cmosClock, c.clock8);
        ASSERT_TRUE(camera.SetResolution(c.w, c.h, c.bin, 4));
        EXPECT_EQ(camera.cmosClock, c.clock16);
    }
    // Without high-speed mode the divider doubles and the clock halves.
    ASSERT_TRUE(camera.SetResolution(640, 480, 1, 0));
    const size_t before = requestCount();
    // At 640x480 the clock drops from 80 to 40, with exactly one write each: 12 to 0x302E and 80
    // to 0x3030.
    ASSERT_TRUE(camera.SetHighSpeedMode(false));
    EXPECT_EQ(camera.cmosClock, 40);
    EXPECT_EQ(writesTo(0x302E, before), std::vector<uint16_t>{12});
    EXPECT_EQ(writesTo(0x3030, before), std::vector<uint16_t>{80});
    // Not above 99999 us.
    ASSERT_TRUE(camera.SetExp(100000, false));
    // A 100000 us exposure is over the limit, so turning HighSpeed back on fails and the flag
    // stays off.
    EXPECT_FALSE(camera.SetHighSpeedMode(true));
    EXPECT_FALSE(camera.highSpeed);
}

TEST_F(Zur120ARTest, SetCMOSClkOutsideTheTableLogsAndStoresTheClock) {
    auto& camera = mono();
    const DebugCapture log;
    // A clock missing from the table is stored as given with HighSpeed on, and halved (45 to 22)
    // with it off. No clock register is written in either case.
    for (const auto& [highSpeed, stored] :
         std::vector<std::pair<bool, int32_t>>{{true, 45}, {false, 22}}) {
        SCOPED_TRACE(highSpeed);
        camera.highSpeed = highSpeed;
        const size_t before = requestCount();
        EXPECT_TRUE(camera.SetCMOSClk(45));
        EXPECT_EQ(camera.cmosClock, stored);
        for (const uint16_t reg : {0x302C, 0x302A, 0x302E, 0x3030}) {
            EXPECT_TRUE(writesTo(reg, before).empty()) << std::hex << reg;
        }
        // The stream still pauses and resumes around the change.
        EXPECT_EQ(writesTo(0x301A, before), (std::vector<uint16_t>{0x10DA, 0x10DC}));
    }
    // One error line per attempt, two in all.
    EXPECT_EQ(countLines(log, "[SetCMOSClk]: set clk 45 error!\n"), 2u);
    // With the camera marked disconnected, the change is refused.
    camera.fx3.connected = false;
    EXPECT_FALSE(camera.SetCMOSClk(50));
}

TEST_F(Zur120ARTest, SetGainMapsOntoColumnBitsAndGlobalGain) {
    auto& camera = mono();
    struct Case {
        int32_t gain;
        int32_t stored;
        uint16_t range;
        uint16_t global;
    };
    // The range bits of 0x30B0 are 0x1300 at 15, 0x1310 at 16, 0x1320 by 47 and 0x1330 from 48.
    // The global gain is 32 at gains 16 and 48 and 62 at 15 and 47, then 64 at 64, 124 at 79, 128
    // at 80 and 248 at the clamped 100. Gains below 0 clamp to 0.
    const std::vector<Case> cases{
        {-5, 0, 0x1300, 32},   {15, 15, 0x1300, 62},  {16, 16, 0x1310, 32},
        {47, 47, 0x1320, 62},  {48, 48, 0x1330, 32},  {64, 64, 0x1330, 64},
        {79, 79, 0x1330, 124}, {80, 80, 0x1330, 128}, {120, 100, 0x1330, 248},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gain);
        const size_t before = requestCount();
        EXPECT_TRUE(camera.SetGain(c.gain, false));
        EXPECT_EQ(camera.gain, c.stored);
        // Each call writes the range and then the global gain, and nothing else.
        EXPECT_EQ(writes(before), (std::vector<Reg>{{0x30B0, c.range}, {0x305E, c.global}}));
    }
    // On the slowest clock the gain range keeps its slow bits.
    ASSERT_TRUE(camera.SetExp(150000, false));
    ASSERT_TRUE(camera.SetGain(20, false));
    // 0x5310 is the slow clock's 0x5 top nibble combined with gain 20's range bits.
    EXPECT_EQ(fake().sensorRegister16(0x30B0), 0x5310);
}

TEST_F(Zur120ARTest, BrightnessAndTemperature) {
    auto& camera = mono();
    ASSERT_TRUE(camera.SetBrightness(5));
    // Brightness 5 is written to 0x301E as 80.
    EXPECT_EQ(fake().sensorRegister16(0x301E), 80);

    auto& other = make<CCamera120M>(zur120::kProductMono);
    // The temperature is read from sensor register 0x30B2 of fake(0); a value of 400 reads back as
    // 20.0.
    fake(0).setSensorRegister16(0x30B2, 400);
    EXPECT_FLOAT_EQ(camera.GetTemperature(), 20.0f);
    fake(0).setSensorRegister16(0x30B2, 0);
    EXPECT_FLOAT_EQ(camera.GetTemperature(), 20.0f) << "a reading of 0 keeps the last";
    EXPECT_FLOAT_EQ(camera.sensorTemp, 20.0f);
    // Each camera keeps its own last reading.
    EXPECT_FLOAT_EQ(other.GetTemperature(), 0.0f);
}

TEST_F(Zur120ARTest, StoredHardwareBinningIsOffOnASensorWithout) {
    const ConfigFolder folder;
    // The stored file asks for HardwareBin on. This sensor has no hardware binning, so the camera
    // comes up with it off and refuses to turn it on.
    std::ofstream(folder.file())
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<software><ZUR120AR>"
           "<HardwareBin type=\"3\">01</HardwareBin></ZUR120AR></software>\n";
    auto& camera = mono();
    EXPECT_FALSE(camera.hardwareBin);
    EXPECT_FALSE(camera.IsHardwareBin());
    EXPECT_FALSE(camera.SetHardwareBin(true));
}

}  // namespace
