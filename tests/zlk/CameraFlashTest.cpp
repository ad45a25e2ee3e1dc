/*
 * Tests the camera's flash storage against a fake device that logs every vendor request. The areas
 * covered are hot-pixel records written in pieces and read back with retries, the camera ID page,
 * range-checked page patches, and the hot map that a failed load or save must leave as it was.
 * Each test opens a camera through the fixture and notes the current length of the request log. It
 * then runs the operation, often wrapped in advancing, and filters the log from that mark by
 * request code with since and only. Faults are queued on the fake per request code and occurrence,
 * and the fake's flash contents and violations list are checked afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "tests/testsupport/TemporaryDirectory.h"
#include "tests/zlk/DebugCapture.h"
#include "tests/zlk/ZlkCameraFixture.h"
#include "zlk/DarkBmp.h"
#include "zlk/HotPixelCodec.h"

namespace {

// Vendor request codes as they appear in FakeZlkRequest::request; the tests filter the fake's log
// by them rather than inspecting payloads.
constexpr uint8_t kSelect = 0xBE;
constexpr uint8_t kWrite = 0xC2;
constexpr uint8_t kRead = 0xC3;
constexpr uint8_t kErase = 0xC4;
// Byte addresses in the fake flash. Write requests carry the address shifted right by 8, and erase
// requests carry it shifted right by 16, so 0x40000 gives erase index 4 and 0x70000 gives the
// sector 7 named in the erase log line.
constexpr size_t kHpcAddress = 0x40000;
constexpr size_t kIdAddress = 0x70000;

// A sensor whose hot-pixel bitmap (8192 bytes, 32 blocks) holds records of
// several flash pieces.
constexpr ZlkModelInfo kLarge = zlk_test::resized(zlk_test::kTestMono, 256, 256);

// A record of exactly `length` bytes for the large sensor: 31 separators and
// (length - 70) / 2 non-zero bitmap bytes.
std::vector<uint8_t> recordOfLength(size_t length) {
    // One bitmap byte per eight pixels, so 256 * 256 / 8 = 8192 bytes, all zero except for the
    // filled prefix.
    std::vector<uint8_t> bitmap(256 * 256 / 8);
    // The arithmetic assumes an 8-byte header, 62 bytes of separators and two bytes per non-zero
    // bitmap byte. For length 2100 that gives (2100 - 70) / 2 = 1015 filled bytes, and for 70 it
    // gives an empty prefix. Only even lengths of at least 70 can match, and the EXPECT_EQ below
    // reports any that do not.
    std::fill_n(bitmap.begin(), (length - 8 - 62) / 2, uint8_t{0x11});
    std::vector<uint8_t> record = *CompressHotBitmap(bitmap, bitmap.size());
    EXPECT_EQ(record.size(), length);
    return record;
}

// Adds log-slicing helpers and a private folder for dark-frame files to the common camera fixture.
class CameraFlashTest : public ZlkCameraFixture {
  protected:
    // The requests the camera saw from the `first`-th on.
    std::vector<FakeZlkRequest> since(size_t first) const {
        // Copies the whole log and drops the entries before the mark, so first must not exceed the
        // number of requests already logged.
        std::vector<FakeZlkRequest> log = device->requests();
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(first));
        return log;
    }

    // Loads the dark frame, as a file, into the camera.
    void loadDark(Camera& cam, const std::vector<uint8_t>& dark) {
        // The frame uses the default test size, so loadDark suits cameras opened without kLarge.
        const std::string path = (darkFolder / "dark.bmp").string();
        ASSERT_TRUE(
            WriteDarkBmp(path.c_str(), dark.data(), zlk_test::kTestWidth, zlk_test::kTestHeight));
        ASSERT_EQ(cam.LoadBMPFromFile(path.c_str()), kDarkBmpLoaded);
    }

    // Keeps the original order, so index k in the result is the k-th request of that code.
    std::vector<FakeZlkRequest> only(const std::vector<FakeZlkRequest>& log, uint8_t request) {
        std::vector<FakeZlkRequest> matching;
        std::copy_if(log.begin(), log.end(), std::back_inserter(matching),
                     [&](const FakeZlkRequest& seen) { return seen.request == request; });
        return matching;
    }

    TemporaryDirectory darkFolder;
};

// Records leave in pieces of at most 2048 bytes, each rounded up to whole 256-byte pages. So 4096
// bytes make two full pieces, 2100 bytes make 2048 plus one page carrying the last 52 bytes, and
// 70 bytes make one page.
TEST_F(CameraFlashTest, RecordsGoOutInPiecesOfEightPages) {
    struct Case {
        size_t length;
        std::vector<size_t> pieces;
    };
    for (const Case& c : {Case{4096, {2048, 2048}}, Case{2100, {2048, 256}}, Case{70, {256}}}) {
        SCOPED_TRACE(c.length);
        Camera& cam = openAndInit(kLarge);
        const std::vector<uint8_t> record = recordOfLength(c.length);
        // Mark taken after openAndInit, so the requests from initialisation are not counted as
        // part of the record write.
        const size_t first = device->requests().size();
        ASSERT_TRUE(advancing([&] { return cam.WriteHPCRecord(record); }));
        const std::vector<FakeZlkRequest> writes = only(since(first), kWrite);
        ASSERT_EQ(writes.size(), c.pieces.size());
        for (size_t k = 0; k < writes.size(); ++k) {
            EXPECT_EQ(writes[k].data.size(), c.pieces[k]);
            // Each piece starts 2048 bytes after the previous one, and the write index is its page
            // number.
            EXPECT_EQ(writes[k].index, (kHpcAddress + 2048 * k) >> 8);
        }
        EXPECT_EQ(only(since(first), kErase).front().index, 4);
        // Only the record's own bytes are compared, because the page padding after it must read as
        // erased flash.
        EXPECT_EQ(device->flash(kHpcAddress, record.size()), record);
        // The rest of the last page stays erased.
        EXPECT_EQ(device->flash(kHpcAddress + record.size(), 1), std::vector<uint8_t>{0xFF});
        EXPECT_TRUE(device->violations().empty());
    }
}

// Each piece gets at most three attempts, and a mismatched read-back rewrites that piece. With two
// corrupt reads, piece 0 is written three times and piece 1 once, giving 4 writes. With three
// corrupt reads, piece 0 uses up its attempts and piece 1 is never written, giving 3 writes.
TEST_F(CameraFlashTest, ACorruptedReadBackIsWrittenAgainThreeTimesAtMost) {
    for (const auto& [corrupted, ok, writes] : {std::tuple{2, true, 4}, std::tuple{3, false, 3}}) {
        SCOPED_TRACE(corrupted);
        Camera& cam = openAndInit(kLarge);
        const size_t first = device->requests().size();
        for (int nth = 1; nth <= corrupted; ++nth) {
            // The first corrupted reads hit the verification of piece 0, because nothing else is
            // read during the write.
            device->faultRequest(kRead, FakeZlkRequestFault::corrupt(), nth);
        }
        DebugCapture log;
        EXPECT_EQ(advancing([&] { return cam.WriteHPCRecord(recordOfLength(2100)); }), ok);
        EXPECT_EQ(only(since(first), kWrite).size(), static_cast<size_t>(writes));
        const std::vector<std::string> lines = log.lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "[SaveHPCTable]: fail 0 try again :2\n"),
                  lines.end());
    }
}

// With an erase that never reports done, neither the record nor the ID reaches the write stage, so
// the log holds no write request at all.
TEST_F(CameraFlashTest, AnEraseThatNeverEndsFails) {
    Camera& cam = openAndInit(kLarge);
    device->setEraseBusyPolls(-1);
    DebugCapture log;
    EXPECT_FALSE(advancing([&] { return cam.WriteHPCRecord(recordOfLength(70)); }));
    const uint8_t id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(advancing([&] { return cam.WriteCameraID(id); }));
    EXPECT_TRUE(requests(kWrite).empty());
    const std::vector<std::string> lines = log.lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "[WriteSPI]: Erase SPI FLASH sector 7 failed :\n"),
        lines.end());
}

// The ID page holds two marker bytes followed by the eight ID bytes. Writing the ID reads the
// page, patches it and rewrites it, which is why the byte placed at offset 20 beforehand survives.
TEST_F(CameraFlashTest, TheCameraIdRoundTrips) {
    Camera& cam = openAndInit();
    uint64_t id = 0;
    EXPECT_FALSE(cam.ReadCameraID(&id));  // erased flash holds none
    const uint8_t written[8] = {'G', 'U', 'I', 'D', 'E', '0', '1', 0};
    device->setFlash(kIdAddress + 20, {0x5A});
    ASSERT_TRUE(advancing([&] { return cam.WriteCameraID(written); }));
    ASSERT_TRUE(cam.ReadCameraID(&id));
    EXPECT_EQ(std::memcmp(&id, written, 8), 0);
    EXPECT_EQ(device->flash(kIdAddress, 3), (std::vector<uint8_t>{0x49, 0x44, 'G'}));
    // The rest of the page is kept.
    EXPECT_EQ(device->flash(kIdAddress + 20, 1), std::vector<uint8_t>{0x5A});
    uint8_t part[3] = {};
    // Offset 3 is one past the ID's start at offset 2, so the three bytes are written[1..3].
    ASSERT_TRUE(cam.ReadSPI(part, 3, 3));
    EXPECT_EQ(std::memcmp(part, "UID", 3), 0);
}

// Rejected cases are 250 + 7 = 257, which runs past a 256-byte page, a negative offset, zero
// length, a length of 257, and a start of 257. None of them issues a request, while 250 + 6 = 256
// fills the page exactly and succeeds.
TEST_F(CameraFlashTest, PagePatchesCheckTheirRangeAndTheirRead) {
    Camera& cam = openAndInit();
    const uint8_t bytes[16] = {};
    const size_t first = device->requests().size();
    for (const auto& [offset, length] : {std::pair{250, 7}, std::pair{-1, 4}, std::pair{0, 0},
                                         std::pair{0, 257}, std::pair{257, 1}}) {
        EXPECT_FALSE(cam.WriteSPI(bytes, offset, length)) << offset << " " << length;
    }
    EXPECT_EQ(device->requests().size(), first);
    EXPECT_TRUE(advancing([&] { return cam.WriteSPI(bytes, 250, 6); }));
    // A page that cannot be read is not erased.
    device->faultRequest(kRead, FakeZlkRequestFault::fail(UsbStatus::stall));
    const size_t before = requests(kErase).size();
    EXPECT_FALSE(cam.WriteSPI(bytes, 0, 4));
    EXPECT_EQ(requests(kErase).size(), before);
}

// Each flash operation is bracketed by exactly two select requests: value 0 first and value 1
// last, with at least one request between them.
TEST_F(CameraFlashTest, EveryFlashOperationSelectsTheFlashAroundItself) {
    Camera& cam = openAndInit(kLarge);
    const uint8_t id[8] = {9};
    uint64_t read = 0;
    uint8_t part[4];
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"write record", [&] { cam.WriteHPCRecord(recordOfLength(2100)); }},
        {"load table", [&] { cam.LoadHPCTable(); }},
        {"write id", [&] { cam.WriteCameraID(id); }},
        {"read id", [&] { cam.ReadCameraID(&read); }},
        {"read page", [&] { cam.ReadSPI(part, 0, 4); }},
    };
    for (const auto& [name, run] : operations) {
        SCOPED_TRACE(name);
        // A named reference, so the inner lambda captures an ordinary variable rather than the
        // structured binding.
        const std::function<void()>& operation = run;
        const size_t first = device->requests().size();
        // The result of advancing is ignored, because only the request framing matters here and
        // the lambda reports success whatever the operation returned.
        advancing([&] {
            operation();
            return true;
        });
        const std::vector<FakeZlkRequest> log = since(first);
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log.front().request, kSelect);
        EXPECT_EQ(log.front().value, 0);
        EXPECT_EQ(log.back().request, kSelect);
        EXPECT_EQ(log.back().value, 1);
        EXPECT_EQ(only(log, kSelect).size(), 2u);
    }
    EXPECT_TRUE(device->violations().empty());
}

// The 4096-byte record spans two pieces. Read 1 loads piece 0, and reads 2 to 4 are the three
// attempts at piece 1. Failing all three aborts the load, and failing two lets the third succeed.
TEST_F(CameraFlashTest, AFailedPieceLeavesTheHotMapAsItWas) {
    Camera& cam = openAndInit(kLarge);
    ASSERT_TRUE(advancing([&] { return cam.WriteHPCRecord(recordOfLength(4096)); }));
    std::fill(cam.hotMapFull.begin(), cam.hotMapFull.end(), uint8_t{7});
    // The second piece fails three times.
    for (int nth = 2; nth <= 4; ++nth) {
        device->faultRequest(kRead, FakeZlkRequestFault::fail(UsbStatus::stall), nth);
    }
    EXPECT_FALSE(cam.LoadHPCTable());
    // The unchanged sevens show that a partial load never reaches hotMapFull.
    EXPECT_EQ(cam.hotMapFull, std::vector<uint8_t>(256 * 256, 7));
    // Twice is retried.
    for (int nth = 2; nth <= 3; ++nth) {
        device->faultRequest(kRead, FakeZlkRequestFault::fail(UsbStatus::stall), nth);
    }
    EXPECT_TRUE(cam.LoadHPCTable());
    // The map has one byte per pixel. Each 0x11 bitmap byte sets pixels 0 and 4 of its group of
    // eight and leaves 1 to 3 clear.
    EXPECT_EQ(cam.hotMapFull[0], 1);
    EXPECT_EQ(cam.hotMapFull[3], 0);
    EXPECT_EQ(cam.hotMapFull[4], 1);  // 0x11
}

TEST_F(CameraFlashTest, BadRecordsLeaveTheHotMapAsItWas) {
    // Header of eight bytes; byte 7 is overwritten below with the record's real length.
    std::vector<uint8_t> overflow = {0x41, 0x53, 0x49, 0x44, 0, 0, 0, 10, 0, 0};
    // Past 8192 bitmap bytes: 31 separators, then one more and a pair.
    for (int i = 0; i < 32; ++i) {
        overflow.insert(overflow.end(), {0, 0});
    }
    overflow.insert(overflow.end(), {0x10, 1});
    // 8 + 64 + 2 = 74 bytes, so the declared length matches and only the extra pair past 8192
    // bitmap bytes makes the record bad.
    overflow[7] = static_cast<uint8_t>(overflow.size());
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> records = {
        {"pairPastTheBitmap", overflow},
        {"tooLong", {0x41, 0x53, 0x49, 0x44, 0, 3, 0, 1}},
        {"noMarker", {0x41, 0x53, 0x49, 0x45, 0, 0, 0, 8}},
    };
    Camera& cam = openAndInit(kLarge);
    for (const auto& [name, record] : records) {
        SCOPED_TRACE(name);
        // The whole 64 KB area is reset to erased bytes, so one case's leftovers cannot affect the
        // next.
        device->withState([](FakeZlkState& state) {
            std::fill_n(state.flash.begin() + kHpcAddress, 0x10000, uint8_t{0xFF});
        });
        device->setFlash(kHpcAddress, record);
        std::fill(cam.hotMapFull.begin(), cam.hotMapFull.end(), uint8_t{7});
        // Enabling correction loads the flash record, and a bad record must leave correction off
        // and the map untouched.
        EXPECT_FALSE(cam.SetHPCStates(true));
        EXPECT_FALSE(cam.hpcEnabled);
        EXPECT_EQ(cam.hotMapFull, std::vector<uint8_t>(256 * 256, 7));
    }
}

TEST_F(CameraFlashTest, AHotPixelSavedIsRepairedAfterTheNextInit) {
    // Row 20, column 30 of the full frame.
    constexpr uint32_t kHot = 20 * zlk_test::kTestWidth + 30;
    {
        Camera& cam = openAndInit();
        // The session saves a table from a dark frame that is flat 5 except for one pixel at 90.
        // The camera is then closed and rebuilt, so the table can only come back from flash.
        EXPECT_FALSE(cam.hpcEnabled);  // nothing in the flash yet
        std::vector<uint8_t> dark(zlk_test::kTestWidth * zlk_test::kTestHeight, 5);
        dark[kHot] = 90;
        TemporaryDirectory folder;
        const std::string path = (folder / "dark.bmp").string();
        ASSERT_TRUE(
            WriteDarkBmp(path.c_str(), dark.data(), zlk_test::kTestWidth, zlk_test::kTestHeight));
        ASSERT_EQ(cam.LoadBMPFromFile(path.c_str()), kDarkBmpLoaded);
        ASSERT_TRUE(advancing([&] { return cam.SaveHPCTable(); }));
        cam.CloseCamera();
    }
    camera.reset();
    camera = makeCamera<Camera>();
    ASSERT_TRUE(camera->OpenCamera(1));
    ASSERT_TRUE(camera->InitCamera());
    EXPECT_TRUE(camera->hpcEnabled);
    {
        // hpcList is guarded by hpcListMutex, so it is read only while the lock is held.
        std::lock_guard lock(camera->hpcListMutex);
        EXPECT_EQ(camera->hpcList, std::vector<uint32_t>{kHot});
    }
    device->setPattern([](uint32_t, std::span<uint8_t> bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            // Every pixel reads 20 except the hot one, so a repaired pixel must come out as 20.
            bytes[i] = i == kHot ? 200 : 20;
        }
    });
    std::vector<uint8_t> image(zlk_test::kTestWidth * zlk_test::kTestHeight);
    ASSERT_TRUE(camera->StartCapture(true));
    ASSERT_TRUE(snapImage(*camera, image.data(), static_cast<int32_t>(image.size())));
    EXPECT_EQ(image[kHot], 20);
    // A region maps the table along.
    ASSERT_TRUE(camera->SetResolution(32, 24, 1, kOutput8Bit));
    std::lock_guard lock(camera->hpcListMutex);
    const int32_t row = kHot / zlk_test::kTestWidth - camera->startY;
    const int32_t column = kHot % zlk_test::kTestWidth - camera->startX;
    EXPECT_EQ(camera->hpcList, std::vector<uint32_t>{static_cast<uint32_t>(row * 32 + column)});
}

TEST_F(CameraFlashTest, SaveFailsWhenTheTableDoesNotFit) {
    // Every pixel hot: the record would be twice the bitmap.
    Camera& cam = openAndInit();
    // Every other pixel is hot, so the record would outgrow its flash area.
    std::vector<uint8_t> dark(zlk_test::kTestWidth * zlk_test::kTestHeight, 5);
    for (size_t i = 0; i < dark.size(); i += 2) {
        dark[i] = 250;
    }
    loadDark(cam, dark);
    const std::vector<uint8_t> hotMap = cam.hotMapFull;
    const size_t first = device->requests().size();
    EXPECT_FALSE(cam.SaveHPCTable());
    // The size check comes before any flash access, so not a single request is logged.
    EXPECT_EQ(device->requests().size(), first);
    EXPECT_EQ(cam.hotMapFull, hotMap);
}

TEST_F(CameraFlashTest, AFailedWriteLeavesTheHotMapAsItWas) {
    Camera& cam = openAndInit();
    std::vector<uint8_t> dark(zlk_test::kTestWidth * zlk_test::kTestHeight, 5);
    dark[100] = 90;
    loadDark(cam, dark);
    const std::vector<uint8_t> hotMap = cam.hotMapFull;
    ASSERT_EQ(hotMap.size(), dark.size());
    ASSERT_EQ(hotMap[100], 0);
    // The erase never completes, so the save fails after hotMapFull was captured, and the map must
    // come back unchanged.
    device->setEraseBusyPolls(-1);
    EXPECT_FALSE(advancing([&] { return cam.SaveHPCTable(); }));
    EXPECT_EQ(cam.hotMapFull, hotMap);
}

}  // namespace
