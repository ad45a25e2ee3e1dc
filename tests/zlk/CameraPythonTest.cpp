/*
 * Tests the register sequences of CCameraPython on a fake camera that logs vendor requests. 0xA6
 * requests are whole-register writes, with the register in value and the data in index, and 0xA7
 * requests are counted as reads. The fixture opens the camera and clears the log, so each test
 * sees only its own traffic. The field helper extracts bit ranges from the fake's 16-bit sensor
 * registers, and the tests use it to check the power-up and power-down order, tolerance of a
 * failed transfer, the two readout programs and switching between them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/testsupport/TestEnvironment.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
#include "tests/zlk/model/TestFamily.h"
#include "tests/zlk/model/TestModelCamera.h"
#include "zlk/CameraPython.h"

// The VUV031 sequences on the fake camera's sensor registers: the power order and
// the two readout programs.

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using Python = zlk_test::TestFamily<CCameraPython>;

class CameraPythonTest : public testing::Test {
  protected:
    // The log is cleared after OpenCamera, so the requests made while opening never show up in
    // writes() or reads().
    CameraPythonTest()
        : device(usb, zlk_test::kTestProduct, FakeZlkFrameFormat::usb3Counter),
          camera(MakeCamera<Python>(zlk_test::kTestMono)) {
        EXPECT_TRUE(camera->OpenCamera(1));
        device.device().clearEvents();
    }

    // The whole-register writes (0xA6) since the last clear, as (register, value).
    std::vector<std::pair<uint16_t, uint16_t>> writes() const {
        std::vector<std::pair<uint16_t, uint16_t>> seen;
        for (const FakeZlkRequest& request : device.requests()) {
            // Only whole-register writes are collected; bit-field updates are seen through the
            // reads they make.
            if (request.request == 0xA6) {
                seen.emplace_back(request.value, request.index);
            }
        }
        return seen;
    }
    size_t reads() const {
        size_t count = 0;
        for (const FakeZlkRequest& request : device.requests()) {
            count += request.request == 0xA7 ? 1 : 0;
        }
        return count;
    }
    // The program words written, from register 384 on.
    std::vector<std::pair<uint16_t, uint16_t>> programWrites() const {
        std::vector<std::pair<uint16_t, uint16_t>> program;
        for (const auto& write : writes()) {
            // Program words are writes at or above kProgramRegister, which is 384 according to
            // ReadoutPrograms.
            if (write.first >= CCameraPython::kProgramRegister) {
                program.push_back(write);
            }
        }
        return program;
    }
    // Inclusive bit range. For lo 8 and hi 14, the register is shifted right 8 and masked with (1
    // << 7) - 1 = 0x7F.
    uint16_t field(uint16_t reg, int lo, int hi) const {
        return static_cast<uint16_t>((device.sensorRegister16(reg) >> lo) &
                                     ((1u << (hi - lo + 1)) - 1));
    }
    std::vector<uint16_t> indices() const {
        // Six 7-bit fields over registers 216 to 222; register 220 holds two of them.
        return {field(216, 0, 6),  field(219, 0, 6), field(220, 0, 6),
                field(220, 8, 14), field(221, 0, 6), field(222, 0, 6)};
    }
    // The range is inclusive at both ends, so 424 to 474 yields 51 values.
    std::vector<uint16_t> registers(uint16_t first, uint16_t last) const {
        std::vector<uint16_t> values;
        for (uint16_t reg = first; reg <= last; ++reg) {
            values.push_back(device.sensorRegister16(reg));
        }
        return values;
    }

    TestEnvironment environment;
    FakeUsbEnvironment usb;
    FakeZlkCamera device;
    std::unique_ptr<Python, CameraDeleter> camera;
};

TEST_F(CameraPythonTest, PowerUpAndDown) {
    // InitRegs1 sets three whole registers in order and reads nothing.
    camera->InitRegs1();
    EXPECT_THAT(writes(), ElementsAre(std::pair<uint16_t, uint16_t>{8, 0x0099},
                                      std::pair<uint16_t, uint16_t>{9, 0x0009},
                                      std::pair<uint16_t, uint16_t>{10, 0x0999}));
    EXPECT_EQ(reads(), 0u);
    camera->InitRegs2();
    camera->InitRegs3();
    camera->InitRegs4();
    EXPECT_EQ(field(17, 0, 7), 19);
    EXPECT_EQ(device.sensorRegister16(197), 1);
    EXPECT_EQ(field(192, 11, 13), 1);

    camera->SensorPowerUp();
    // Power-up clears the low 12 bits of register 10, and power-down restores the 0x999 that
    // InitRegs1 left there.
    EXPECT_EQ(device.sensorRegister16(10) & 0xFFF, 0);
    EXPECT_EQ(field(112, 0, 2), 7);
    camera->SensorStart();
    EXPECT_EQ(field(192, 0, 0), 1);
    camera->SensorPowerDown();
    EXPECT_EQ(device.sensorRegister16(10) & 0xFFF, 0x999);
    EXPECT_EQ(field(112, 0, 2), 0);
    EXPECT_EQ(field(192, 0, 0), 0);
    EXPECT_EQ(field(32, 0, 0), 0);
}

// A read that fails inside power-down skips only its own step. Bit 0 of 192 stays set, yet the
// later steps on 32 and 112 still apply.
TEST_F(CameraPythonTest, ASequenceRunsToItsEndPastAFailedTransfer) {
    camera->SensorPowerUp();
    camera->SensorStart();
    device.faultRequest(0xA7, FakeZlkRequestFault::fail(UsbStatus::stall));
    camera->SensorPowerDown();
    EXPECT_EQ(field(192, 0, 0), 1);  // the step whose read failed
    EXPECT_EQ(field(32, 0, 0), 0);
    EXPECT_EQ(field(112, 0, 2), 0);
}

// The high-speed program is 95 words against 91, and both run contiguously from 384. Their first
// six words, last three words and first 40 words match, while the index fields, the mode bits of
// 192 and fields 204 and 65 differ.
TEST_F(CameraPythonTest, ReadoutPrograms) {
    struct Case {
        bool highSpeed;
        size_t words;
        std::vector<uint16_t> indices;
        uint16_t modeBits;
    };
    const Case cases[] = {
        {false, 91, {0, 32, 40, 57, 74, 74}, 0},
        {true, 95, {0, 32, 40, 58, 77, 77}, 3},
    };
    std::vector<uint16_t> firstBlocks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.highSpeed);
        device.device().clearEvents();
        c.highSpeed ? camera->LoadReadoutRegsHighSpeed() : camera->LoadReadoutRegs();
        const auto program = programWrites();
        ASSERT_EQ(program.size(), c.words);
        for (size_t i = 0; i < program.size(); ++i) {
            // No gaps: word i goes to register 384 + i.
            ASSERT_EQ(program[i].first, 384 + i);
        }
        EXPECT_EQ(reads(), 25u);  // the bit fields, each read before it is written
        EXPECT_THAT(registers(384, 389),
                    ElementsAre(0xC800, 0xFB1F, 0xFB1F, 0xFB12, 0xF903, 0xF802));
        const auto last = static_cast<uint16_t>(384 + c.words - 1);
        EXPECT_THAT(registers(last - 2, last), ElementsAre(0x10B4, 0x00B1, 0x0030));
        EXPECT_THAT(indices(), ElementsAreArray(c.indices));
        EXPECT_EQ(field(192, 2, 3), c.modeBits);
        EXPECT_EQ(field(204, 0, 4), c.highSpeed ? 1 : 3);
        EXPECT_EQ(field(65, 4, 7), c.highSpeed ? 2 : 8);
        EXPECT_EQ(field(192, 0, 1), 0);  // readout stopped for the upload
        const auto blocks = registers(384, 423);
        if (firstBlocks.empty()) {
            firstBlocks = blocks;
        } else {
            EXPECT_EQ(blocks, firstBlocks);
        }
    }
}

// The normal program ends at 474 and the high-speed program at 478. Switching back rewrites 424 to
// 474 but leaves 475 to 478 holding the high-speed words.
TEST_F(CameraPythonTest, HighSpeedOnAndOffRestoresTheNormalProgram) {
    camera->LoadReadoutRegs();
    const auto normal = registers(424, 474);
    camera->SensorStop();
    camera->LoadReadoutRegsHighSpeed();
    const auto highSpeedTail = registers(475, 478);
    EXPECT_NE(registers(424, 474), normal);
    camera->SensorStop();
    camera->LoadReadoutRegs();
    camera->SensorStart();
    EXPECT_EQ(registers(424, 474), normal);
    EXPECT_EQ(registers(475, 478), highSpeedTail);
    EXPECT_THAT(indices(), ElementsAre(0, 32, 40, 57, 74, 74));
    EXPECT_EQ(field(192, 0, 0), 1);
}

}  // namespace
