/*
 * Tests the DOZ1600 camera models against fake cameras through Doz1600Fixture. Each test opens
 * cameras with colour(), mono() or ready<>(), drives them through calls such as SetResolution,
 * SetExp and SetGain (wrapped in advancing() where the call waits on the fake), and then checks
 * the camera's fields and the sensor and FPGA writes read back from the fake's request log. The
 * register table kDoz1600Table is checked for its layout directly, and its power-up set and
 * readout sub-tables then serve as the expected write sequences. Tests that open several cameras
 * use devices.size() - 1 as the newest camera's fake index.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <vector>

#include "tests/zlk/DebugCapture.h"
#include "tests/zlk/models/Doz1600Fixture.h"
#include "zlk/models/Doz1600Sensor.h"
#include "zlk/models/Doz1600Table.h"

namespace doz1600_test {

using W = ZlkModelFixture::Write;
using zlk_model_test::F;
using zlk_model_test::S;

// A readout case: the settings, and the readout, output mode and shortest
// line they lead to.
struct ReadoutCase {
    // The settings a case applies: the bin and output type go to SetResolution, and hardwareBin
    // and highSpeed are set before it.
    int32_t bin;
    bool hardwareBin;
    int32_t type;
    bool highSpeed;
    // What the settings must lead to: Readout(), the last value written to FPGA register 10, and
    // MinLineLength().
    Doz1600Readout readout;
    uint16_t outputMode;
    int32_t minLine;
};
// Short names keep each readout case on one line in the tables below.
constexpr auto bin2 = Doz1600Readout::sensorBin2;
constexpr auto bin3 = Doz1600Readout::sensorBin3;
constexpr auto full12 = Doz1600Readout::full12Bit;
constexpr auto full10 = Doz1600Readout::full10Bit;

class Doz1600Test : public Doz1600Fixture {
  protected:
    // Each case on a camera of its own.
    void expectReadouts(const std::vector<ReadoutCase>& cases);
    // The sensor writes of a fake from the `from`-th request on.
    std::vector<W> sensorWrites(size_t index = 0, size_t from = 0) {
        // erase_if keeps the remaining writes in request order, so the results can be matched
        // position by position with at().
        std::vector<W> found = sensorAndFpga(index, from);
        std::erase_if(found, [](const W& w) { return w.kind != W::sensor; });
        return found;
    }
    template <class Steps>
    static std::vector<W> asWrites(const Steps& steps) {
        std::vector<W> found;
        for (const auto& step : steps) {
            // Entries on kDoz1600WaitRegister are pauses, not writes: set-up sends the power-up
            // set without its pause entry, so the expected sequences leave such entries out.
            if (step.reg != kDoz1600WaitRegister) {
                found.push_back(S(step.reg, step.value));
            }
        }
        return found;
    }
    // Whether `part` appears in `all` from `position` on.
    static bool at(const std::vector<W>& all, size_t position, const std::vector<W>& part) {
        // The size test comes first, so the iterator arithmetic never passes end(). For example,
        // with 10 writes, position 8 and a part of 3, 8 + 3 > 10 gives false.
        return position + part.size() <= all.size() &&
               std::equal(part.begin(), part.end(),
                          all.begin() + static_cast<std::ptrdiff_t>(position));
    }
};

// The tests run as several suites, each a test process of its own, so that
// the large sensor's many set-ups spread over the cores.
class Doz1600ReadoutTest : public Doz1600Test {};
// Suites are split only by name; all of them share Doz1600Test's helpers.
class Doz1600BinnedReadoutTest : public Doz1600Test {};
class Doz1600WindowTest : public Doz1600Test {};
class Doz1600ExposureTest : public Doz1600Test {};

// One byte per pixel at kOutput8Bit, so each frame is 640 x 480 = 307200 bytes.
TEST_F(Doz1600WindowTest, EachCameraStreamsAWindow) {
    CCameraBase* cameras[] = {&colour(), &mono(),
                              &ready<CCamera1600C_Cool>(doz1600::kProductColourCool),
                              &ready<CCamera1600M_Cool>(doz1600::kProductMonoCool)};
    for (CCameraBase* camera : cameras) {
        SCOPED_TRACE(camera->shortName);
        // ASSERT stops the whole test at the first camera that rejects the window, so the
        // remaining cameras are not tried.
        ASSERT_TRUE(advancing([&] { return camera->SetResolution(640, 480, 1, kOutput8Bit); }));
        EXPECT_TRUE(videoFrame(*camera, size_t{640} * 480));
    }
}

// Layout: power-up set at 0-477 (478 entries), zero separators at 478, 479, 555, 631, 707 and 783,
// and four 75-entry readout sub-tables starting at 480, 556, 632 and 708.
TEST_F(Doz1600Test, TableLayout) {
    const auto& table = kDoz1600Table;
    ASSERT_EQ(table.size(), 784u);
    for (const size_t separator : {478u, 479u, 555u, 631u, 707u, 783u}) {
        EXPECT_EQ(table[separator].reg, 0) << separator;
        EXPECT_EQ(table[separator].value, 0) << separator;
    }
    const auto powerUp = doz1600PowerUpSet();
    // The power-up set is a view starting at the table's first entry, not a copy.
    EXPECT_EQ(powerUp.data(), table.data());
    EXPECT_EQ(asWrites(powerUp.first(5)),
              (std::vector<W>{S(10, 1), S(1, 0x2C), S(2, 3), S(3, 0x7E9), S(0, 3)}));
    // Entries 475 and 477 match the closing pair of each readout sub-table checked below, with the
    // single pause entry between them.
    EXPECT_EQ(powerUp[475].reg, 255);
    EXPECT_EQ(powerUp[475].value, 0);
    EXPECT_EQ(powerUp[476].reg, kDoz1600WaitRegister);
    EXPECT_EQ(powerUp[476].value, 10);
    EXPECT_EQ(powerUp[477].reg, 0);
    EXPECT_EQ(powerUp[477].value, 0x173);
    // Exactly one pause entry, so asWrites of the 478-entry set yields the 477 writes that the
    // set-up test expects.
    EXPECT_EQ(std::count_if(powerUp.begin(), powerUp.end(),
                            [](const auto& e) { return e.reg == kDoz1600WaitRegister; }),
              1);

    struct Case {
        Doz1600Readout mode;
        size_t first;
        // Values of registers 485 to 488, indexed by reg - 485.
        std::array<uint16_t, 4> binning;  // registers 485-488
        uint16_t register498;
    };
    const Case cases[] = {{Doz1600Readout::sensorBin2, 480, {1, 3, 1, 3}, 0x200},
                          {Doz1600Readout::sensorBin3, 556, {3, 3, 3, 3}, 0x200},
                          {Doz1600Readout::full12Bit, 632, {1, 1, 1, 1}, 0},
                          {Doz1600Readout::full10Bit, 708, {1, 1, 1, 1}, 0}};
    // Collects only register numbers: every sub-table must write the same registers in the same
    // order, differing only in values.
    const auto order = [](auto sub) {
        std::vector<uint16_t> regs;
        for (const auto& e : sub) {
            regs.push_back(e.reg);
        }
        return regs;
    };
    const std::vector<uint16_t> firstOrder = order(doz1600Readout(Doz1600Readout::sensorBin2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        const auto sub = doz1600Readout(c.mode);
        // Each sub-table is a view at its offset in the same table, so the readout list and the
        // layout cannot drift apart.
        EXPECT_EQ(sub.data(), table.data() + c.first);
        EXPECT_EQ(order(sub), firstOrder);
        EXPECT_EQ(asWrites(sub.first(1)), (std::vector<W>{S(0, 0x73)}));
        EXPECT_EQ(asWrites(sub.last(2)), (std::vector<W>{S(255, 0), S(0, 0x173)}));
        for (const auto& e : sub) {
            EXPECT_NE(e.reg, kDoz1600WaitRegister);
            if (e.reg >= 485 && e.reg <= 488) {
                EXPECT_EQ(e.value, c.binning[e.reg - 485u]) << e.reg;
            }
            if (e.reg == 498) {
                EXPECT_EQ(e.value, c.register498);
            }
        }
        // The counts ensure each sub-table really has the four binning registers and one 498;
        // otherwise the value checks above could pass vacuously.
        EXPECT_EQ(std::count_if(sub.begin(), sub.end(),
                                [](const auto& e) { return e.reg >= 485 && e.reg <= 488; }),
                  4);
        EXPECT_EQ(std::count_if(sub.begin(), sub.end(), [](const auto& e) { return e.reg == 498; }),
                  1);
    }
}

// InitCamera sends the power-up set (without its pause entry), the offset, the
// 12-bit readout, gain and shutter start, and leaves the sensor asleep; a window
// change powers the sensor up first and puts it back to sleep last.
TEST_F(Doz1600WindowTest, SetUpAndWindowChangesLeaveTheSensorAsleep) {
    // open() without InitCamera, unlike colour(), so that every set-up request after `before` can
    // be counted.
    auto& camera = open<CCamera1600C>(doz1600::kProductColour);
    const size_t before = requestCount();
    ASSERT_TRUE(advancing([&] { return camera.InitCamera(); }));
    const std::vector<W> init = sensorWrites(0, before);
    // The FPGA: reset pulse, stream register to 0 and then 0x30, 12-bit mode,
    // then the white balance (52 and 95 of 100) inside a hold.
    std::vector<W> fpga = sensorAndFpga(0, before);
    std::erase_if(fpga, [](const W& w) { return w.kind != W::fpga; });
    // Only the start of the FPGA writes is pinned; later FPGA writes are not checked.
    EXPECT_TRUE(at(fpga, 0,
                   {F(11, 0x80), F(11, 0), F(0, 0), F(0, 0x30), F(10, 1), F(1, 1), F(13, 133),
                    F(14, 243), F(1, 0)}));
    const std::vector<W> powerUp = asWrites(doz1600PowerUpSet());
    ASSERT_EQ(powerUp.size(), 477u);
    EXPECT_TRUE(at(init, 0, powerUp));
    // Write indices: 0-476 power-up, 477 register 460, 478-552 the 75 writes of the 12-bit
    // readout, 553-554 gain, 555 register 87, then the sleep sequence.
    EXPECT_EQ(init.at(477), S(460, 10));
    EXPECT_TRUE(at(init, 478, asWrites(doz1600Readout(Doz1600Readout::full12Bit))));
    // 256 in both gain registers is what GainSplitsAcrossTwoRegisters shows for gain 0.
    EXPECT_TRUE(at(init, 553, {S(82, 256), S(84, 256)}));
    // Only the register is pinned here; its value depends on the exposure (see
    // ExposureSetsFrameLengthAndShutterStart).
    EXPECT_EQ(init.at(555).reg, 87);
    EXPECT_TRUE(at(init, 556, asWrites(kDoz1600Sleep)));
    // Nothing follows the sleep sequence, so the sensor is asleep once set-up ends.
    EXPECT_EQ(init.size(), 556 + kDoz1600Sleep.size());

    const size_t window = requestCount();
    ASSERT_TRUE(advancing([&] { return camera.SetResolution(1024, 768, 1, kOutput8Bit); }));
    const std::vector<W> change = sensorWrites(0, window);
    EXPECT_TRUE(at(change, 0, asWrites(kDoz1600PowerUp)));
    // Only the first and last writes are pinned; whatever the window change writes in between is
    // not checked.
    EXPECT_TRUE(at(change, change.size() - kDoz1600Sleep.size(), asWrites(kDoz1600Sleep)));
}

// The readout chosen for each bin, hardware bin, depth and HighSpeed, with the
// FPGA's output mode and the shortest line that go with it.
void Doz1600Test::expectReadouts(const std::vector<ReadoutCase>& cases) {
    // Each case gets a new camera, so no earlier case's HighSpeed, hardware bin or readout carries
    // over.
    for (const ReadoutCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "bin " << c.bin << " hw " << c.hardwareBin << " type "
                                        << c.type << " hs " << c.highSpeed);
        auto& camera = colour();
        const size_t index = devices.size() - 1;
        ASSERT_TRUE(advancing([&] { return camera.SetHighSpeedMode(c.highSpeed); }));
        // Set without advancing(), as at bin 1 it only stores the flag and sends nothing.
        ASSERT_TRUE(camera.SetHardwareBin(c.hardwareBin));  // bin 1: only stored
        ASSERT_TRUE(advancing([&] { return camera.SetResolution(640, 480, c.bin, c.type); }));
        EXPECT_EQ(camera.Readout(), c.readout);
        EXPECT_EQ(lastWrite(W::fpga, 10, index), c.outputMode);
        EXPECT_EQ(camera.MinLineLength(), c.minLine);
        // The sub-table went to the sensor: its binning registers are the mode's.
        const auto sub = doz1600Readout(c.readout);
        // Register 485 is present in every sub-table (TableLayout counts it), so e485 is never
        // end().
        const auto e485 = std::find_if(sub.begin(), sub.end(), [](auto e) { return e.reg == 485; });
        EXPECT_EQ(lastWrite(W::sensor, 485, index), e485->value);
    }
}

TEST_F(Doz1600ReadoutTest, ReadoutForEachUnbinnedMode) {
    expectReadouts({
        {1, false, kOutput8Bit, true, full10, 0x00, 435},
        {1, false, kOutput8Bit, false, full12, 0x01, 680},
        {1, false, kOutputRaw16, true, full12, 0x11, 680},
        {1, true, kOutput8Bit, true, full10, 0x00, 435},
    });
}

TEST_F(Doz1600BinnedReadoutTest, ReadoutForEachBinnedMode) {
    expectReadouts({
        {2, false, kOutput8Bit, true, full10, 0x00, 435},
        {2, false, kOutputRaw16, false, full12, 0x11, 680},
        {2, true, kOutput8Bit, true, bin2, 0x00, 397},
        {2, true, kOutputRaw16, false, bin2, 0x10, 397},
        {3, true, kOutput8Bit, false, bin3, 0x00, 397},
        {4, true, kOutput8Bit, true, bin2, 0x00, 397},
    });
}

// A change of depth alone reloads the readout: 8 bits with HighSpeed at the
// 10-bit readout, then RAW16 at the 12-bit one, and back.
TEST_F(Doz1600ReadoutTest, DepthChangeReloadsTheReadout) {
    auto& camera = colour();
    // HighSpeed is set once; only the output type changes between steps, at the same window and
    // bin.
    ASSERT_TRUE(advancing([&] { return camera.SetHighSpeedMode(true); }));
    struct Step {
        int32_t type;
        Doz1600Readout readout;
        uint16_t outputMode;
        int32_t minLine;
    };
    for (const Step& s : {Step{kOutput8Bit, Doz1600Readout::full10Bit, 0x00, 435},
                          Step{kOutputRaw16, Doz1600Readout::full12Bit, 0x11, 680},
                          Step{kOutput8Bit, Doz1600Readout::full10Bit, 0x00, 435}}) {
        SCOPED_TRACE(s.type);
        ASSERT_TRUE(advancing([&] { return camera.SetResolution(640, 480, 1, s.type); }));
        EXPECT_EQ(camera.Readout(), s.readout);
        EXPECT_EQ(lastWrite(W::fpga, 10), s.outputMode);
        EXPECT_EQ(camera.MinLineLength(), s.minLine);
    }
}

// Hardware bin 4 has the sensor bin by 2 and a software 2 x 2 bin halve again, so the FPGA is
// given twice the window: 2 x 1160 = 2320 wide and 2 x 880 = 1760 high.
TEST_F(Doz1600BinnedReadoutTest, HardwareBin4IsTheSensorsBin2AndASoftware2x2) {
    auto& camera = colour();
    ASSERT_TRUE(camera.SetHardwareBin(true));
    ASSERT_TRUE(advancing([&] { return camera.SetResolution(1160, 880, 4, kOutput8Bit); }));
    EXPECT_EQ(camera.Readout(), Doz1600Readout::sensorBin2);
    // << binds tighter than |, so this is reg4 | (reg5 << 8): a 16-bit value split low byte then
    // high byte.
    EXPECT_EQ(fake().fpgaRegister(4) | fake().fpgaRegister(5) << 8, 2320);
    EXPECT_EQ(fake().fpgaRegister(8) | fake().fpgaRegister(9) << 8, 1760);
    // The row timing follows bin x height.
    EXPECT_EQ(lastWrite(W::sensor, 280), 4 * 880 + 47);
    EXPECT_EQ(lastWrite(W::sensor, 286), 4 * 880 + 47);
    EXPECT_EQ(lastWrite(W::sensor, 284), 4 * 880 + 48);
    EXPECT_EQ(lastWrite(W::sensor, 265), 4 * 880 + 199);
    // The leftover software factor is 2, and the frame still arrives at the requested 1160 x 880
    // bytes.
    EXPECT_EQ(camera.outputTraits.softBinFactor(4, true, camera.IsHardwareBin()), 2);
    EXPECT_TRUE(videoFrame(camera, size_t{1160} * 880));
}

// SetStartPos rounds (x to 6 at bin 3, else 4; y to 2), pulls the window back
// onto the sensor, and writes the first column (in delivered columns, plus 60)
// and the first and last sensor rows.
TEST_F(Doz1600WindowTest, WindowStart) {
    // x and y are asked for, startX and startY are expected back, and column is the expected first
    // column in delivered columns.
    struct Case {
        int32_t bin;
        bool hardwareBin;
        int32_t x, y;
        int32_t startX, startY;
        int32_t column;
    };
    // Cases: 5,3 rounds down to 4,2; bin 3 in software rounds 13 to 12. Negatives clamp to 0, and
    // an overhang pulls back to 4656 - 640 = 4016 and 3520 - 480 = 3040 (bin 2 in software covers
    // 1280 x 960). With hardware bin, the column divides by the sensor's bin: 100 / 2 = 50, 12 / 3
    // = 4, and at bin 4, 400 / 2 = 200.
    const Case cases[] = {
        {1, false, 5, 3, 4, 2, 4},
        {3, false, 13, 3, 12, 2, 12},
        {1, false, -7, -1, 0, 0, 0},
        {1, false, 4600, 3500, 4656 - 640, 3520 - 480, 4016},
        {2, false, 4000, 3000, 4656 - 1280, 3520 - 960, 3376},
        {2, true, 100, 10, 100, 10, 50},
        {3, true, 13, 3, 12, 2, 4},
        {4, true, 400, 8, 400, 8, 200},
    };
    auto& camera = colour();
    const size_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bin " << c.bin << " at " << c.x << ", " << c.y);
        // Resetting to bin 1 first means SetHardwareBin only stores its flag, and the next
        // SetResolution applies it with the case's bin.
        ASSERT_TRUE(advancing([&] { return camera.SetResolution(640, 480, 1, kOutput8Bit); }));
        ASSERT_TRUE(camera.SetHardwareBin(c.hardwareBin));  // bin 1: only stored
        ASSERT_TRUE(advancing([&] { return camera.SetResolution(640, 480, c.bin, kOutput8Bit); }));
        ASSERT_TRUE(camera.SetStartPos(c.x, c.y));
        EXPECT_EQ(camera.startX, c.startX);
        EXPECT_EQ(camera.startY, c.startY);
        // For the overhang case, 4016 + 60 = 4076 gives 236 (0xEC) in register 2 and 15 in
        // register 3.
        const int32_t lead = c.column + 60;
        EXPECT_EQ(fake(index).fpgaRegister(2), lead & 0xFF);
        EXPECT_EQ(fake(index).fpgaRegister(3), lead >> 8);
        // Sensor rows for startY 2 at bin 1 are 2 + 32 = 34 and 2 + 480 + 36 = 518.
        EXPECT_EQ(lastWrite(W::sensor, 476, index), c.startY + 32);
        EXPECT_EQ(lastWrite(W::sensor, 477, index), c.startY + c.bin * 480 + 36);
    }
}

TEST_F(Doz1600WindowTest, UnchangedWindowRunsNoRemap) {
    auto& camera = colour();
    ASSERT_TRUE(advancing([&] { return camera.SetResolution(640, 480, 1, kOutput8Bit); }));
    // A zeroed full-sensor map (4656 x 3520) with hpcEnabled makes SetStartPos rebuild the
    // window's part of the map, which sets hotMapRoiWidth.
    camera.hotMapFull.assign(size_t{4656} * 3520, 0);
    camera.hpcEnabled = true;
    ASSERT_TRUE(camera.SetStartPos(100, 100));
    EXPECT_EQ(camera.hotMapRoiWidth, 640);
    // -1 marks the width as untouched, so a skipped remap is visible.
    camera.hotMapRoiWidth = -1;
    ASSERT_TRUE(camera.SetStartPos(101, 101));  // the same start once rounded
    EXPECT_EQ(camera.hotMapRoiWidth, -1);
    ASSERT_TRUE(camera.SetStartPos(200, 100));
    EXPECT_EQ(camera.hotMapRoiWidth, 640);
}

TEST_F(Doz1600ReadoutTest, HighSpeedUnderHardwareBinOrSixteenBitsOnlyStores) {
    // Two cameras: hardware bin 2 at 8 bits, and bin 1 at RAW16. In both, HighSpeed may only be
    // stored.
    for (const bool sixteen : {false, true}) {
        auto& camera = colour();
        const size_t index = devices.size() - 1;
        ASSERT_TRUE(camera.SetHardwareBin(!sixteen));
        ASSERT_TRUE(advancing([&] {
            return camera.SetResolution(640, 480, sixteen ? 1 : 2,
                                        sixteen ? kOutputRaw16 : kOutput8Bit);
        }));
        const Doz1600Readout readout = camera.Readout();
        const size_t before = requestCount(index);
        // Called without advancing(): no request is sent, so nothing waits on the fake.
        EXPECT_TRUE(camera.SetHighSpeedMode(true));
        EXPECT_TRUE(camera.highSpeed);
        EXPECT_EQ(requestCount(index), before);
        EXPECT_EQ(camera.Readout(), readout);
    }
}

// Long-exposure mode from 1 s on a USB 3 host and from 5 s on a USB 2 host;
// below 32 us the exposure is 32 us.
TEST_F(Doz1600ExposureTest, LongExposureThresholds) {
    struct Case {
        bool usb3Host;
        uint64_t us;
        bool longMode;
        uint64_t stored;
    };
    // Each threshold is tried one microsecond below and exactly on it. 10 us is raised to 32 us,
    // and 3000 s is capped at 2000 s, still in long mode.
    const Case cases[] = {{true, 999999, false, 999999},
                          {true, 1000000, true, 1000000},
                          {false, 4999999, false, 4999999},
                          {false, 5000000, true, 5000000},
                          {true, 10, false, 32},
                          {true, 3000000000, true, 2000000000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.us << (c.usb3Host ? " usb3" : " usb2"));
        // A new camera per case, on the case's host kind.
        auto& camera = colour(c.usb3Host);
        const size_t index = devices.size() - 1;
        const size_t before = requestCount(index);
        EXPECT_TRUE(camera.SetExp(c.us, false));
        EXPECT_EQ(camera.longExpMode, c.longMode);
        EXPECT_EQ(camera.exposureUs, c.stored);
        // Entering long mode writes FPGA register 0 exactly once (0xA1); a short exposure writes
        // it not at all.
        EXPECT_EQ(writesTo(W::fpga, 0, index, before),
                  c.longMode ? std::vector<uint16_t>{0xA1} : std::vector<uint16_t>{});
    }
}

TEST_F(Doz1600ExposureTest, LeavingLongModeRestoresTheRunValue) {
    auto& camera = colour();
    ASSERT_TRUE(camera.SetHardwareBin(true));
    ASSERT_TRUE(advancing([&] { return camera.SetResolution(640, 480, 2, kOutput8Bit); }));
    size_t before = requestCount();
    ASSERT_TRUE(camera.SetExp(2000000, false));
    // Compared with the unbinned 0xA1, hardware bin 2 adds 0x02. Leaving long mode (0x23) clears
    // bit 7 (0x80) while keeping the rest.
    EXPECT_EQ(writesTo(W::fpga, 0, 0, before), (std::vector<uint16_t>{0xA3}));
    // Under hardware bin 2 FPGA register 6 follows the frame length: 8 while it
    // is shorter than 2 x height + 48 lines, else 7.
    EXPECT_EQ(fake().fpgaRegister(6), 7);
    before = requestCount();
    ASSERT_TRUE(camera.SetExp(1000, false));
    EXPECT_FALSE(camera.longExpMode);
    EXPECT_EQ(writesTo(W::fpga, 0, 0, before), (std::vector<uint16_t>{0x23}));
    EXPECT_EQ(fake().fpgaRegister(6), 8);
}

// A 640 x 480 window at the 12-bit readout's shortest line (680 at 37125 kHz,
// 18.3165 us a line): the frame is 679 lines, 12436 us. An exposure up to that
// starts later in a frame of 680 lines (SSH1); a longer one stretches the frame
// (VMAX), up to 0xFFFFFF lines.
TEST_F(Doz1600ExposureTest, ExposureSetsFrameLengthAndShutterStart) {
    // The first four cases follow SSH1 = 680 - floor(us / 18.3165): 10000 us gives 545 lines and
    // SSH1 135. In all cases exposureReg = VMAX - SSH1 - 2, so 32 us gives 680 - 679 - 2 = -1.
    struct Case {
        uint64_t us;
        uint32_t vmax;
        uint16_t ssh1;
        int32_t exposureLines;
    };
    const Case cases[] = {{32, 680, 679, -1},      {10000, 680, 135, 543},
                          {12436, 680, 2, 676},    {12437, 680, 1, 677},
                          {100000, 5460, 1, 5457}, {2000000000, 0xFFFFFF, 1, 0xFFFFFF - 3}};
    auto& camera = colour();
    ASSERT_TRUE(advancing([&] { return camera.SetResolution(640, 480, 1, kOutput8Bit); }));
    ASSERT_EQ(camera.lineLength, 680);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.us);
        ASSERT_TRUE(camera.SetExp(c.us, false));
        // The frame time comes from the window and line length, so it stays 12436 us while the
        // exposure stretches VMAX.
        EXPECT_EQ(camera.frameTimeUs, 12436);
        // VMAX spans three FPGA bytes, low to high, in registers 16 to 18.
        const uint32_t vmax =
            fake().fpgaRegister(16) | fake().fpgaRegister(17) << 8 | fake().fpgaRegister(18) << 16;
        EXPECT_EQ(vmax, c.vmax);
        EXPECT_EQ(lastWrite(W::sensor, 87), c.ssh1);
        EXPECT_EQ(camera.exposureReg, c.exposureLines);
    }
}

TEST_F(Doz1600Test, GainSplitsAcrossTwoRegisters) {
    struct Case {
        int32_t gain;
        int32_t stored;
        uint16_t r82, r84;
    };
    // Gain is clamped to 0-600. Its first 300 steps raise register 82 from 256 to 576 with 84 at
    // 256; steps above 300 go to 84 while 82 stays at 576.
    const Case cases[] = {{-5, 0, 256, 256},    {0, 0, 256, 256},     {150, 150, 416, 256},
                          {300, 300, 576, 256}, {301, 301, 576, 257}, {600, 600, 576, 575},
                          {700, 600, 576, 575}};
    auto& camera = colour();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gain);
        const size_t before = requestCount();
        EXPECT_TRUE(camera.SetGain(c.gain, false));
        EXPECT_EQ(camera.gain, c.stored);
        // Every SetGain writes both registers, 82 then 84, even when only one changes.
        EXPECT_EQ(sensorWrites(0, before), (std::vector<W>{S(82, c.r82), S(84, c.r84)}));
    }
}

TEST_F(Doz1600Test, BandwidthAndLineLength) {
    auto& camera = colour();
    ASSERT_TRUE(advancing([&] { return camera.SetResolution(4656, 3520, 1, kOutput8Bit); }));
    // At the full 4656 x 3520 window, the requested percent decides the line length.
    ASSERT_TRUE(camera.SetFPSPerc(40, false));
    const uint16_t at40 = camera.lineLength;
    EXPECT_GT(at40, 680);
    // A percent below 40 leaves both the stored 40 and the line as they were, although the call
    // returns true.
    ASSERT_TRUE(camera.SetFPSPerc(30, false));
    EXPECT_EQ(camera.bandwidthPercent, 40);
    EXPECT_EQ(camera.lineLength, at40);
    // 100 % asks for a shorter line than the 12-bit readout allows.
    ASSERT_TRUE(camera.SetFPSPerc(100, false));
    EXPECT_EQ(camera.lineLength, 680);
    // The line length also goes to the FPGA as a low/high byte pair in registers 19 and 20.
    EXPECT_EQ(fake().fpgaRegister(19) | fake().fpgaRegister(20) << 8, 680);
    // Automatic bandwidth switched on takes 100 % on a USB 3 host.
    ASSERT_TRUE(camera.SetFPSPerc(50, true));
    EXPECT_EQ(camera.bandwidthPercent, 100);
}

// The line that the link's rate asks for: 390906 (USB 3 host) or 43272 (USB 2
// host) x percent x 10 bytes a second, halved at 16 bits.
TEST_F(Doz1600Test, LineLengthFollowsTheLinkRate) {
    auto& fast = colour(true);
    ASSERT_TRUE(advancing([&] { return fast.SetResolution(4656, 3520, 1, kOutput8Bit); }));
    ASSERT_TRUE(fast.SetFPSPerc(40, false));
    EXPECT_EQ(fast.lineLength, 1046);
    // A second colour camera, on a USB 2 host, whose fake is index 1.
    auto& slow = colour(false);
    ASSERT_TRUE(advancing([&] { return slow.SetResolution(640, 480, 1, kOutputRaw16); }));
    ASSERT_TRUE(slow.SetFPSPerc(40, false));
    EXPECT_EQ(slow.lineLength, 1937);
    EXPECT_EQ(fake(1).fpgaRegister(19) | fake(1).fpgaRegister(20) << 8, 1937);
}

TEST_F(Doz1600ExposureTest, Temperature) {
    struct Case {
        std::vector<uint8_t> reply;
        float celsius;
    };
    // Cases run in order on one camera: the raw-0 case expects -1.0 only because the case before
    // left that reading.
    const Case cases[] = {{{0x00, 0x19}, 25.0f},  // raw 0x190
                          {{0x00, 0xFF}, -1.0f},  // raw 0xFF0
                          {{0x0F, 0x00}, -1.0f},  // raw 0: kept
                          {{0x80, 0x80}, -127.5f}};
    auto& camera = colour();
    for (const Case& c : cases) {
        // Each GetTemperature reads the reply to request 0xB3 set just before it.
        fake().setReply(0xB3, c.reply);
        EXPECT_FLOAT_EQ(camera.GetTemperature(), c.celsius);
    }
}

TEST_F(Doz1600Test, ColourBalanceAndMonoPattern) {
    auto& colourCamera = colour();
    size_t before = requestCount(0);
    colourCamera.SetWB(50, 120, false);
    // Each balance write goes once to FPGA 13 and once to 14.
    EXPECT_EQ(writesTo(W::fpga, 13, 0, before), (std::vector<uint16_t>{128}));
    EXPECT_EQ(writesTo(W::fpga, 14, 0, before), (std::vector<uint16_t>{253}));

    struct Case {
        int32_t value;
        int32_t stored;
    };
    auto& monoCamera = mono();
    before = requestCount(1);
    monoCamera.SetWB(50, 50, false);
    // On the mono camera SetWB sends no request at all.
    EXPECT_EQ(requestCount(1), before);
    // PatternAdjust clamps into the range the cases show (-1 becomes 0, 9 becomes 4) and writes
    // stored + 128 to both registers 13 and 14.
    for (const Case c : {Case{-1, 0}, Case{2, 2}, Case{9, 4}}) {
        before = requestCount(1);
        monoCamera.PatternAdjust(c.value);
        EXPECT_EQ(monoCamera.pattern, c.stored);
        EXPECT_EQ(writesTo(W::fpga, 13, 1, before),
                  (std::vector<uint16_t>{uint16_t(c.stored + 128)}));
        EXPECT_EQ(writesTo(W::fpga, 14, 1, before),
                  (std::vector<uint16_t>{uint16_t(c.stored + 128)}));
    }
}

// Two cameras of one model keep their own host flags and readout: one camera's
// set-up or readout never changes the other's thresholds or line lengths.
TEST_F(Doz1600Test, HostFlagsAndShortestLineArePerCamera) {
    auto& fast = colour(true);
    // The second colour() bumps the instance count for the colour product, so both cameras
    // coexist.
    auto& slow = colour(false);
    ASSERT_TRUE(advancing([&] { return fast.SetResolution(640, 480, 1, kOutput8Bit); }));
    ASSERT_TRUE(advancing([&] { return slow.SetResolution(640, 480, 1, kOutputRaw16); }));
    ASSERT_TRUE(advancing([&] { return fast.SetHighSpeedMode(true); }));
    EXPECT_TRUE(fast.Usb3HostFlag());
    EXPECT_FALSE(slow.Usb3HostFlag());
    EXPECT_FALSE(fast.OnUsb2Host());
    EXPECT_TRUE(slow.OnUsb2Host());
    EXPECT_EQ(fast.MinLineLength(), 435);
    EXPECT_EQ(slow.MinLineLength(), 680);
    // 2 s is past the USB 3 host's 1 s threshold but short of the USB 2 host's 5 s, so only fast
    // enters long mode.
    ASSERT_TRUE(fast.SetExp(2000000, false));
    ASSERT_TRUE(slow.SetExp(2000000, false));
    EXPECT_TRUE(fast.longExpMode);
    EXPECT_FALSE(slow.longExpMode);
}

TEST_F(Doz1600BinnedReadoutTest, HardwareBinChangeRestartsARunningCapture) {
    auto& camera = colour();
    ASSERT_TRUE(advancing([&] { return camera.SetResolution(640, 480, 2, kOutput8Bit); }));
    // Bin 2 without hardware bin reads the full sensor at 12 bits.
    EXPECT_EQ(camera.Readout(), Doz1600Readout::full12Bit);
    ASSERT_TRUE(camera.StartCapture(false));
    // Switched mid-capture: the capture keeps running on the new sensor bin 2 readout, and a frame
    // still arrives.
    EXPECT_TRUE(advancing([&] { return camera.SetHardwareBin(true); }));
    EXPECT_TRUE(camera.captureRunning);
    EXPECT_EQ(camera.Readout(), Doz1600Readout::sensorBin2);
    std::vector<uint8_t> image(size_t{640} * 480);
    EXPECT_TRUE(advancing(
        [&] { return camera.GetImage(image.data(), static_cast<int32_t>(image.size()), 5000); }));
    advancing([&] { return camera.StopCapture(); });
    // A window the sensor's binning cannot take leaves the flag as it was.
    ASSERT_TRUE(advancing([&] { return camera.SetHardwareBin(false); }));
    // A 644-wide window at bin 2, where turning hardware bin on fails.
    ASSERT_TRUE(advancing([&] { return camera.SetResolution(644, 480, 2, kOutput8Bit); }));
    EXPECT_FALSE(advancing([&] { return camera.SetHardwareBin(true); }));
    EXPECT_FALSE(camera.hardwareBin);
    EXPECT_EQ(camera.Readout(), Doz1600Readout::full12Bit);
}

TEST_F(Doz1600ExposureTest, CooledStartsOffAtTheClampedTargetAndStopsItsCoolerOnClose) {
    struct Case {
        uint16_t productId;
        const char* key;
    };
    for (const Case c : {Case{doz1600::kProductColourCool, "VIZ1600ER-C"},
                         Case{doz1600::kProductMonoCool, "ZIV1600EZ-C"}}) {
        SCOPED_TRACE(c.key);
        // -60 C and 50 % in the settings.
        const ConfigFolder folder;
        // The settings file is written before ready(), so the camera's set-up finds it. Each pass
        // has its own folder, removed at the end of the pass.
        std::ofstream(folder.file())
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<software><" << c.key
            << "><TargetTemp type=\"4\">c4ffffff</TargetTemp><CoolPowerPctg "
               "type=\"4\">32000000</CoolPowerPctg></"
            << c.key << "></software>\n";
        CCameraCool* camera = nullptr;
        if (c.productId == doz1600::kProductColourCool) {
            camera = &ready<CCamera1600C_Cool>(c.productId);
        } else {
            camera = &ready<CCamera1600M_Cool>(c.productId);
        }
        EXPECT_FALSE(camera->coolerOn);
        EXPECT_EQ(camera->coolPowerPercent, 0.0f);
        // The target from the settings comes back as -40, and the cooler stays off at 0 % despite
        // the stored power.
        EXPECT_EQ(camera->targetTemp, -40);
        EXPECT_TRUE(camera->TemperatureThreadRunning());
        EXPECT_FALSE(camera->capabilities.antiDewHeater);
        camera->CloseCamera();
        EXPECT_FALSE(camera->TemperatureThreadRunning());
        EXPECT_FALSE(camera->fx3.connected);
        // Clearing the cameras at the end of each pass means the next model starts with none open.
        cameras.clear();
    }
}

TEST_F(Doz1600Test, LogTexts) {
    // Capture starts before the camera exists, so the constructor's line is caught;
    // cameras.clear() below destroys the camera for the destructor's line.
    const DebugCapture log;
    auto& camera = colour();
    ASSERT_TRUE(advancing([&] { return camera.SetResolution(640, 480, 1, kOutput8Bit); }));
    ASSERT_TRUE(camera.SetExp(1000000, false));
    ASSERT_TRUE(camera.SetExp(10000, false));
    ASSERT_TRUE(advancing([&] { return camera.SetHighSpeedMode(true); }));
    ASSERT_TRUE(advancing([&] { return camera.SetHardwareBin(true); }));
    ASSERT_TRUE(advancing([&] { return camera.SetResolution(640, 480, 2, kOutput8Bit); }));
    ASSERT_TRUE(advancing([&] { return camera.SetResolution(640, 480, 3, kOutput8Bit); }));
    cameras.clear();
    // The start 2008, 1520 centres the window: (4656 - 640) / 2 and (3520 - 480) / 2. VMAX 0x2a8
    // is 680 and SSH1 0X87 is 135, as in the 10000 us exposure case.
    for (const char* line : {
             "[CCamera1600C]: CCAMERA::CCAMERA()\n",
             "[~CCamera1600C]: CCAMERA::~CCAMERA()\n",
             "[InitSensorBinning]: -----Binning 1 12bit-------\n",
             "[InitSensorBinning]: -----Binning 1 10bit-------\n",
             "[InitSensorBinning]: -----Binning 2-------\n",
             "[InitSensorBinning]: -----Binning 3-------\n",
             "[Cam_SetResolution]: SetResolution! start pos x:2008 y:1520 iHeight:480 iWidth:640 "
             "\n",
             "[SetStartPos]: startPos: (2008, 1520)\n",
             "[SetFPSPerc]: clk:37125 fps:1272.48  value:100 pkg:680 \n",
             "[SetExp]: VMAX:0x2a8 SSH1:0X87 18.32us 1f:12436 mode:0 timeus:10000\n",
             "[CalcMaxFPS]: calc fps: clk:37125 data:24.7 fps:80.4 framelen:12ms  pkg:680 \n",
             "[SetExp]: -----Enter long exp mode\n",
             "[SetExp]: -----Exit long exp mode\n",
         }) {
        // Only presence is checked; the order of the lines is not.
        const std::vector<std::string> lines = log.lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
}

TEST_F(Doz1600WindowTest, RowsAndBinPhases) {
    auto& camera = mono();
    EXPECT_TRUE(camera.binSums);
    EXPECT_TRUE(camera.capabilities.patternAdjust);
    EXPECT_FALSE(camera.capabilities.wbRed);
    EXPECT_EQ(camera.lineLength, 680);
    EXPECT_EQ(camera.binPhaseTable[2][0], (std::array<int8_t, 2>{0, -2}));
    EXPECT_EQ(camera.binPhaseTable[2][1], (std::array<int8_t, 2>{0, -2}));
    EXPECT_EQ(camera.binPhaseTable[3][0], (std::array<int8_t, 2>{0, -4}));
    EXPECT_EQ(camera.binPhaseTable[3][1], (std::array<int8_t, 2>{-2, -6}));
    EXPECT_EQ(camera.binPhaseTable[4][0], (std::array<int8_t, 2>{0, 2}));
    EXPECT_EQ(camera.binPhaseTable[4][2], (std::array<int8_t, 2>{127, 127}));
    EXPECT_EQ(std::string(kZiv1600EZCool.info.shortName), "ZIV1600EZ-C");
    EXPECT_FALSE(kZiv1600EZCool.traits.capture.autoWhiteBalance);
    EXPECT_TRUE(kViz1600ERCool.traits.capture.autoWhiteBalance);
    EXPECT_EQ(kViz1600ERCool.traits.capture.pieceBytes, 2 * 1024 * 1024);
}

}  // namespace doz1600_test
