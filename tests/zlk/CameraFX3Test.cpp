/*
 * Tests CCameraFX3 against the fake camera: the vendor request each call sends and its time-out,
 * the byte order of register reads, how the firmware version is parsed, how short replies and a
 * disconnected transport are handled, bit merging and the locking in read-modify-writes, erase
 * status polling with its deadline, and boot image download. Calls that sleep on the manual clock
 * go through the fixture's advancing() so the clock moves on while they wait. The other calls run
 * directly on the test thread.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "tests/testsupport/Eventually.h"
#include "tests/zlk/CameraFX3Fixture.h"
#include "tests/zlk/DebugCapture.h"

namespace {

using namespace std::chrono_literals;
using Fault = FakeZlkRequestFault;

// Adds nothing to the fixture, so each test gets a fresh fake camera with fx3 already connected on
// configuration 1, interface 0.
class CameraFX3Test : public CameraFX3Fixture {};

// Each operation sends its request with the values, direction and time-out of the
// protocol.
TEST_F(CameraFX3Test, OperationsSendTheirRequests) {
    uint8_t byte = 0;
    uint16_t word = 0;
    // page is the 16-byte buffer that FlashWrite and FlashRead move.
    uint8_t page[16] = {};
    const struct {
        const char* name;
        std::function<bool()> call;
        // A timeout of 0 here, as in the cases that leave it out, stands for the 500 ms default
        // (see the check below). FlashWrite at 0x40100 expects value 0 and index 0x401, the
        // address shifted right by 8.
        FakeZlkRequest expected;
    } cases[] = {
        {"SendCMD", [&] { return fx3.SendCMD(0xA9); }, {{}, 0xA9, false, 0, 0, {}, {}, 200}},
        {"WriteCameraRegister",
         [&] { return fx3.WriteCameraRegister(0x3012, 0x1234); },
         {{}, 0xA6, false, 0x3012, 0x1234, {}, {}, 500}},
        {"ReadCameraRegister",
         [&] { return fx3.ReadCameraRegister(0x3012, &word); },
         {{}, 0xA7, true, 0x3012, 0, {}, {}, 500}},
        {"WriteSensorReg",
         [&] { return fx3.WriteSensorReg(0x0301, 0x7F); },
         {{}, 0xB6, false, 0x0301, 0x7F, {}, {}, 500}},
        {"WriteCameraRegisterByte",
         [&] { return fx3.WriteCameraRegisterByte(0x0302, 0x01); },
         {{}, 0xB6, false, 0x0302, 0x01, {}, {}, 500}},
        {"ReadSensorReg",
         [&] { return fx3.ReadSensorReg(0x0301, &byte); },
         {{}, 0xB7, true, 0x0301, 0, {}, {}, 500}},
        {"WriteFPGAReg",
         [&] { return fx3.WriteFPGAReg(16, 0xAB); },
         {{}, 0xBD, false, 16, 0xAB, {}, {}, 500}},
        {"ReadFPGAReg", [&] { return fx3.ReadFPGAReg(29, &byte); }, {{}, 0xBC, true, 29, 0, {}}},
        {"SelectSPIFlash", [&] { return fx3.SelectSPIFlash(0); }, {{}, 0xBE, false, 0, 0, {}}},
        {"FlashWrite",
         [&] { return fx3.FlashWrite(page, sizeof page, 0x40100, 0xC2); },
         {{}, 0xC2, false, 0, 0x401, {}, {}, 500}},
        {"FlashRead",
         [&] { return fx3.FlashRead(page, sizeof page, 0x40100, 0xC3); },
         {{}, 0xC3, true, 0, 0x401, {}, {}, 500}},
        {"VendorRequest",
         [&] { return fx3.VendorRequest(0xB0, 2, 0, false, nullptr, 0); },
         {{}, 0xB0, false, 2, 0, {}, {}, 500}},
        {"IsUSB3Host", [&] { return fx3.IsUSB3Host(); }, {{}, 0xB4, true, 0, 0, {}, {}, 500}},
    };
    for (const auto& c : cases) {
        // Cleared so that requests() holds only this case's traffic. Only its last request is
        // compared, so any requests sent before it are allowed.
        camera.device().clearEvents();
        EXPECT_TRUE(c.call()) << c.name;
        const std::vector<FakeZlkRequest> seen = camera.requests();
        ASSERT_FALSE(seen.empty()) << c.name;
        const FakeZlkRequest& last = seen.back();
        EXPECT_EQ(last.request, c.expected.request) << c.name;
        EXPECT_EQ(last.in, c.expected.in) << c.name;
        EXPECT_EQ(last.value, c.expected.value) << c.name;
        EXPECT_EQ(last.index, c.expected.index) << c.name;
        // Most requests expect 500 ms; SendCMD alone expects 200.
        EXPECT_EQ(last.timeoutMs, c.expected.timeoutMs == 0 ? 500u : c.expected.timeoutMs)
            << c.name;
    }
    // The fake records protocol violations across all the cases; none may appear.
    EXPECT_TRUE(camera.violations().empty());
}

TEST_F(CameraFX3Test, RegistersReadBackInHostOrder) {
    // 0xA1B2 must come back as 0xA1B2, whatever order the bytes take on the wire.
    camera.setSensorRegister16(0x3012, 0xA1B2);
    uint16_t word = 0;
    EXPECT_TRUE(fx3.ReadCameraRegister(0x3012, &word));
    EXPECT_EQ(word, 0xA1B2);

    uint8_t version = 0;
    uint8_t sub[4] = {};
    EXPECT_TRUE(fx3.GetFPGAVer(&version, sub));
    EXPECT_EQ(version, camera.fpgaRegister(29));
    // The sub-versions are the nibbles of FPGA registers 30 and 31, high nibble first: register 30
    // at 0x3A gives 3 then 10.
    EXPECT_THAT(sub,
                testing::ElementsAre(camera.fpgaRegister(30) >> 4, camera.fpgaRegister(30) & 15,
                                     camera.fpgaRegister(31) >> 4, camera.fpgaRegister(31) & 15));
}

// 'V' and a version byte; versions below 16 move up a nibble; a short reply fails.
TEST_F(CameraFX3Test, FirmwareVersionFromTheReply) {
    // 'V',0x05 gives 0x50 because 5 is below 16. A first byte other than 'V' still succeeds but
    // gives 0x10. A short reply fails and leaves 0x10 too.
    const struct {
        std::vector<uint8_t> reply;
        bool shortReply;
        bool ok;
        uint8_t version;
    } cases[] = {
        {{'V', 0x05}, false, true, 0x50},
        {{'V', 0x12}, false, true, 0x12},
        {{'X', 0x12}, false, true, 0x10},
        {{'V', 0x30}, true, false, 0x10},
    };
    DebugCapture log;
    for (const auto& c : cases) {
        camera.queueReply(0xAD, c.reply);
        if (c.shortReply) {
            camera.faultRequest(0xAD, Fault::shortReply(1));
        }
        // Starting at 0xEE shows that every case writes the version, even the one that fails.
        uint8_t version = 0xEE;
        EXPECT_EQ(fx3.GetFirmwareVer(&version), c.ok) << int(c.reply[1]);
        EXPECT_EQ(version, c.version) << int(c.reply[1]);
    }
    // The log line carries the return value, 1 or 0, and the version handed back.
    EXPECT_THAT(log.lines(), testing::Contains("[GetFirmwareVer]: Ver return 1: 0x50\n"));
    EXPECT_THAT(log.lines(), testing::Contains("[GetFirmwareVer]: Ver return 0: 0x10\n"));
}

// A reply that brings fewer bytes than asked for is a failure and reads 0.
TEST_F(CameraFX3Test, ShortRepliesFailAndReadZero) {
    camera.setSensorRegister16(0x3012, 0xA1B2);
    camera.setFpgaRegister(40, 0x77);
    camera.setReply(0xB4, {1});
    uint8_t byte = 0xEE;
    uint16_t word = 0xEEEE;
    // The registers hold nonzero values and the buffers start at 0xEE, so reading 0 afterwards
    // proves that the failed call cleared them.
    uint8_t data[2] = {0xEE, 0xEE};
    const struct {
        uint8_t request;
        size_t moved;
        std::function<bool()> call;
        std::function<bool()> zeroed;
    } cases[] = {
        {0xA7, 1, [&] { return fx3.ReadCameraRegister(0x3012, &word); }, [&] { return word == 0; }},
        {0xBC, 0, [&] { return fx3.ReadFPGAReg(40, &byte); }, [&] { return byte == 0; }},
        {0xB4, 0, [&] { return fx3.IsUSB3Host(); }, [] { return true; }},
        {0xB3, 1, [&] { return fx3.VendorRequest(0xB3, 0, 0, true, data, 2); },
         [&] { return data[0] == 0 && data[1] == 0; }},
    };
    for (const auto& c : cases) {
        // moved is how many bytes the reply delivers: ReadCameraRegister gets 1 of its 2 bytes,
        // and ReadFPGAReg gets none.
        camera.faultRequest(c.request, Fault::shortReply(c.moved));
        EXPECT_FALSE(c.call()) << std::hex << int(c.request);
        EXPECT_TRUE(c.zeroed()) << std::hex << int(c.request);
    }
}

TEST_F(CameraFX3Test, NothingIsSentWhileNotConnected) {
    // Only the flag is cleared while the handle stays open, so the empty request list at the end
    // shows that the flag alone stops sending.
    fx3.connected = false;
    uint8_t version = 0;
    uint16_t word = 0xEEEE;
    uint8_t byte = 0xEE;
    EXPECT_FALSE(fx3.GetFirmwareVer(&version));
    // A disconnected GetFirmwareVer still writes the default 0x10.
    EXPECT_EQ(version, 0x10);
    EXPECT_FALSE(fx3.ReadCameraRegister(1, &word));
    EXPECT_EQ(word, 0);
    EXPECT_FALSE(fx3.ReadSensorReg(1, &byte));
    EXPECT_EQ(byte, 0);
    EXPECT_FALSE(fx3.SendCMD(0xA9));
    EXPECT_FALSE(fx3.SetCameraRegisterBits(1, 0, 3, 5));
    EXPECT_FALSE(fx3.ClearHalt(0x81));
    EXPECT_FALSE(fx3.ResetDevice());
    // EraseSector reports failure as 1, not as false.
    EXPECT_EQ(fx3.EraseSector(0, 0xC4), 1);
    std::vector<uint8_t> buffer(100);
    EXPECT_FALSE(fx3.initAsyncXfer(100, 1, 100, 0x81, buffer.data()));
    EXPECT_TRUE(camera.requests().empty());
}

// Bits lo..hi take the value; lo > hi writes the register back as it was; a
// failed read writes nothing.
TEST_F(CameraFX3Test, SetCameraRegisterBitsMergesIntoWhatItRead) {
    // For {4,6,5}, 5 shifted into bits 4..6 is 0x50 under the mask 0x70, and (0xFFFF & ~0x70) |
    // 0x50 gives 0xFFDF. With lo above hi, 0xFFFF is written back unchanged.
    const struct {
        uint8_t lo;
        uint8_t hi;
        uint16_t value;
        bool readFails;
        bool ok;
        std::optional<uint16_t> written;
    } cases[] = {
        {4, 6, 5, false, true, 0xFFDF},
        {6, 4, 0, false, true, 0xFFFF},
        {0, 15, 0x1234, false, true, 0x1234},
        {4, 6, 5, true, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case starts from 0xFFFF with the events cleared, so requests(0xA6) sees only this
        // case's write.
        camera.setSensorRegister16(0x3012, 0xFFFF);
        camera.device().clearEvents();
        if (c.readFails) {
            camera.faultRequest(0xA7, Fault::fail(UsbStatus::timeout));
        }
        EXPECT_EQ(fx3.SetCameraRegisterBits(0x3012, c.lo, c.hi, c.value), c.ok) << int(c.lo);
        const auto writes = requests(0xA6);
        if (c.written) {
            ASSERT_EQ(writes.size(), 1u) << int(c.lo);
            EXPECT_EQ(writes[0].index, *c.written) << int(c.lo);
        } else {
            EXPECT_TRUE(writes.empty()) << int(c.lo);
            EXPECT_EQ(camera.sensorRegister16(0x3012), 0xFFFF);
        }
    }
}

// A second read-modify-write of the same camera waits until the first has
// written, so neither field is lost; this holds for the FPGA's bit registers too.
TEST_F(CameraFX3Test, ReadModifyWritesDoNotInterleave) {
    // The same race is run once on camera register 0x3012 and once on FPGA register 25.
    for (const bool fpga : {false, true}) {
        camera.device().clearEvents();
        const uint8_t readRequest = fpga ? 0xBC : 0xA7;
        // The slow read makes the first caller sleep on the manual clock for 100 ms in the middle
        // of its read-modify-write.
        camera.faultRequest(readRequest, Fault::slow(100ms));
        const auto update = [&](int field) {
            return fpga ? fx3.UpdateFPGARegBits(25, field == 0 ? 0x80 : 0x40,
                                                field == 0 ? 0x80 : 0x40)
                        : fx3.SetCameraRegisterBits(0x3012, field * 8, field * 8 + 7, 0x5A);
        };
        // The sleeper count is taken first, so waitForSleepers returns only once the first caller
        // is asleep in its read.
        const int others = clock().sleeperCount();
        auto first = std::async(std::launch::async, update, 0);
        EXPECT_TRUE(clock().waitForSleepers(others + 1));
        auto second = std::async(std::launch::async, update, 1);
        // Without the lock the second would read and write now, while the first sleeps.
        second.wait_for(100ms);
        // Moving the clock on ends the first caller's slow read, and with it the wait of the
        // second.
        clock().advance(100ms);
        EXPECT_TRUE(valueOf(first, [&] { clock().advance(1h); }));
        EXPECT_TRUE(valueOf(second, [&] { clock().advance(1h); }));
        std::vector<bool> kinds;
        for (const FakeZlkRequest& seen : camera.requests()) {
            kinds.push_back(seen.in);
        }
        // Read, write, read, write: if the calls had interleaved, two reads would come first.
        EXPECT_THAT(kinds, testing::ElementsAre(true, false, true, false)) << fpga;
        if (fpga) {
            EXPECT_EQ(camera.fpgaRegister(25) & 0xC0, 0xC0);
        } else {
            // Field 0 puts 0x5A in bits 0..7 and field 1 puts it in bits 8..15, so 0x5A5A means
            // neither write lost the other's field. The FPGA check needs both 0x80 and 0x40.
            EXPECT_EQ(camera.sensorRegister16(0x3012), 0x5A5A);
        }
    }
}

// The erase is done only once the flash says so; a flash that stays busy is given
// up on at the deadline; a failed transfer ends it at once.
TEST_F(CameraFX3Test, EraseSectorWaitsForTheStatus) {
    // busyPolls is how many status reads report busy, and polls is how many IN 0xC4 requests are
    // expected. Three busy reads plus the one that reports done make 4. A stall on the first 0xC4,
    // the erase itself, leaves no polls. A time-out on the third, the second poll, leaves 2, since
    // the failed poll is counted.
    const struct {
        int busyPolls;
        std::optional<FakeZlkRequestFault> fault;
        int nth;
        int32_t result;
        size_t polls;
    } cases[] = {
        {0, std::nullopt, 1, 0, 1},
        {3, std::nullopt, 1, 0, 4},
        {2, Fault::fail(UsbStatus::stall), 1, 1, 0},
        {2, Fault::fail(UsbStatus::timeout), 3, 1, 2},
    };
    fx3.SelectSPIFlash(0);
    for (const auto& c : cases) {
        camera.device().clearEvents();
        camera.setEraseBusyPolls(c.busyPolls);
        if (c.fault) {
            camera.faultRequest(0xC4, *c.fault, c.nth);
        }
        // EraseSector sleeps on the manual clock between polls, so it has to run under
        // advancing().
        EXPECT_EQ(advancing([&] { return fx3.EraseSector(4, 0xC4); }), c.result) << c.busyPolls;
        EXPECT_EQ(requests(0xC4, true).size(), c.polls) << c.busyPolls;
        for (const FakeZlkRequest& seen : requests(0xC4)) {
            EXPECT_EQ(seen.index, 4);
            // The erase command goes out with value 1, each status poll comes in with value 0, and
            // both carry sector 4 as the index.
            EXPECT_EQ(seen.value, seen.in ? 0 : 1);
        }
    }

    // The flash now never reports done, so only the deadline ends the erase.
    camera.setEraseBusyPolls(-1);
    const Clock::TimePoint start = clock().now();
    EXPECT_EQ(advancing([&] { return fx3.EraseSector(1, 0xC4); }), 1);
    const auto waited = clock().now() - start;
    EXPECT_GE(waited, 5000ms);
    // The give-up comes at 5000 ms of manual time, at most two poll intervals late.
    EXPECT_LE(waited, 5000ms + 2 * std::chrono::milliseconds(CCameraFX3::kErasePollMs));
}

// An image with a 8-byte header, records and the end record.
std::vector<uint8_t> bootImage(
    const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& records, bool endRecord = true) {
    // After the header, each record is a big-endian length, a big-endian address and the data. The
    // end record's address half is 0xE600.
    std::vector<uint8_t> image(8, 0xC0);
    for (const auto& [address, data] : records) {
        const auto length = static_cast<uint16_t>(data.size());
        image.insert(image.end(),
                     {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF),
                      static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address & 0xFF)});
        image.insert(image.end(), data.begin(), data.end());
    }
    if (endRecord) {
        image.insert(image.end(), {0x80, 0x01, 0xE6, 0x00});
    }
    return image;
}

TEST_F(CameraFX3Test, DownloadFirmwareLoadsRecordsWithTheCpuHeld) {
    const std::vector<uint8_t> image = bootImage({{0x0100, {1, 2, 3}}, {0x0200, {9, 8}}});
    EXPECT_TRUE(fx3.DownloadFirmware(image));
    // Byte 1 written to 0xE600 holds the CPU before the records go in, and byte 0 written there
    // afterwards lets it run again.
    EXPECT_TRUE(containsInOrder(camera.requests(),
                                {{0xA0, 0xE600}, {0xA0, 0x0100}, {0xA0, 0x0200}, {0xA0, 0xE600}}));
    EXPECT_EQ(requests(0xA0).size(), 4u);
    EXPECT_EQ(requests(0xA0).front().data, std::vector<uint8_t>{1});
    EXPECT_EQ(requests(0xA0).back().data, std::vector<uint8_t>{0});
    EXPECT_EQ(camera.ram(0x0100, 3), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(camera.ram(0x0200, 2), (std::vector<uint8_t>{9, 8}));
    EXPECT_FALSE(camera.cpuHeld());
}

// A failed record, an image without its end record and a record longer than the
// image all fail, and the CPU stays held; nothing past the image is read (the
// images are exactly their size, for the address sanitizer).
TEST_F(CameraFX3Test, DownloadFirmwareFailsOnBadImagesAndFailedRecords) {
    const struct {
        const char* name;
        std::vector<uint8_t> image;
        bool failSecondRecord;
    } cases[] = {
        {"failed record", bootImage({{0x0100, {1, 2, 3}}, {0x0200, {9, 8}}}), true},
        {"no end record", bootImage({{0x0100, {1, 2, 3}}}, false), false},
        {"record past the end",
         [] {
             std::vector<uint8_t> image = bootImage({{0x0100, {1, 2, 3}}}, false);
             // Byte 9 is the low byte of the first record's length, so the record now claims 40
             // bytes where only 3 follow.
             image[9] = 40;
             return image;
         }(),
         false},
        {"header only", std::vector<uint8_t>(6, 0), false},
    };
    for (const auto& c : cases) {
        if (c.failSecondRecord) {
            // The third 0xA0 request is the second record, after the hold write and the first
            // record.
            camera.faultRequest(0xA0, Fault::fail(UsbStatus::stall), 3);
        }
        EXPECT_FALSE(fx3.DownloadFirmware(c.image)) << c.name;
        EXPECT_TRUE(camera.cpuHeld()) << c.name;
    }
}

}  // namespace
