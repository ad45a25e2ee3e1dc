/*
 * Tests how the test camera model handles dark frames: loading and saving 8-bit BMP darks,
 * averaging armed dark captures, subtracting the dark, listing dead pixels, and mapping hot pixels
 * and darks to the current region and binning. Most tests load a dark through withDark. They then
 * change the region fields and call AdjustDarkBuff or AdjustHPCTable to rebuild the region maps
 * that SubtractDark and FixDeadPixels use. The shared buffers and lists are read under the
 * camera's own mutexes, and the last test runs the frame calls on a second thread while the region
 * changes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/testsupport/TemporaryDirectory.h"
#include "tests/testsupport/TestThread.h"
#include "tests/zlk/ZlkCameraFixture.h"
#include "zlk/DarkBmp.h"

namespace {

using zlk_test::kTestHeight;
using zlk_test::kTestWidth;
using Camera = zlk_test::TestModelCamera;

// Pixel count of a full sensor frame at one byte per pixel; the region and binning tests use
// halves of it.
constexpr size_t kPixels = size_t{kTestWidth} * kTestHeight;

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The values repeat base to base + 6, so a pixel copied from the wrong place shows up, while no
// pixel stands far enough above the mean to be listed as dead.
std::vector<uint8_t> gradient(uint8_t base) {
    std::vector<uint8_t> pixels(kPixels);
    for (size_t i = 0; i < kPixels; ++i) {
        pixels[i] = static_cast<uint8_t>(base + i % 7);
    }
    return pixels;
}

// Returns empty when no full dark is held; otherwise copies it under its mutex.
std::vector<uint8_t> darkFullOf(Camera& camera) {
    std::lock_guard lock(camera.darkFullMutex);
    if (!camera.darkFull) {
        return {};
    }
    return {camera.darkFull.get(), camera.darkFull.get() + kPixels};
}

class DarkFrameTest : public ZlkCameraFixture {
  protected:
    std::string path(const char* name) const { return (folder / name).string(); }

    // A camera with the dark frame `pixels` loaded.
    Camera& withDark(const std::vector<uint8_t>& pixels) {
        // Each call makes a new camera, so a loop case never sees the state the previous case
        // left.
        camera = makeCamera<Camera>();
        EXPECT_TRUE(WriteDarkBmp(path("dark.bmp").c_str(), pixels.data(), kTestWidth, kTestHeight));
        EXPECT_EQ(camera->LoadBMPFromFile(path("dark.bmp").c_str()), kDarkBmpLoaded);
        return *camera;
    }

    TemporaryDirectory folder;
};

// 1078 is the 14-byte file header plus the 40-byte info header plus a 256-entry, 4-byte palette
// (14 + 40 + 1024). Palette entry 200 is the grey 0xC8 in each of blue, green and red. Saving also
// points bmpPath at the saved file.
TEST_F(DarkFrameTest, BmpFilesRoundTrip) {
    const std::vector<uint8_t> pixels = gradient(10);
    Camera& cam = withDark(pixels);
    EXPECT_TRUE(cam.cutDark);
    EXPECT_EQ(darkFullOf(cam), pixels);
    EXPECT_STREQ(cam.bmpPath.data(), path("dark.bmp").c_str());

    ASSERT_TRUE(cam.SaveBMPToFile(path("saved.bmp").c_str()));
    EXPECT_STREQ(cam.bmpPath.data(), path("saved.bmp").c_str());
    const std::vector<uint8_t> file = readFile(folder / "saved.bmp");
    EXPECT_EQ(file, readFile(folder / "dark.bmp"));
    ASSERT_EQ(file.size(), 1078 + kPixels);
    // File size, data offset, width, height, bits per pixel, colours used.
    auto u32 = [&](size_t at) {
        uint32_t value;
        std::memcpy(&value, &file[at], 4);
        return value;
    };
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(u32(2), 1078 + kPixels);
    EXPECT_EQ(u32(10), 1078u);
    EXPECT_EQ(u32(18), static_cast<uint32_t>(kTestWidth));
    EXPECT_EQ(u32(22), static_cast<uint32_t>(kTestHeight));
    EXPECT_EQ(file[28], 8);
    EXPECT_EQ(u32(46), 256u);
    EXPECT_EQ(u32(54 + 4 * 200), 0x00C8C8C8u);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), file.begin() + 1078));
}

// A correctly built BMP with a width 4 wider is reported as the wrong size. The other damaged
// files are reported as unusable. In every case the loaded dark, cutDark and bmpPath stay as they
// were.
TEST_F(DarkFrameTest, UnusableFilesLeaveTheDarksAsTheyWere) {
    const std::vector<uint8_t> pixels = gradient(10);
    ASSERT_TRUE(WriteDarkBmp(path("good.bmp").c_str(), pixels.data(), kTestWidth, kTestHeight));
    const std::vector<uint8_t> good = readFile(folder / "good.bmp");
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        int32_t expected;
    };
    std::vector<uint8_t> otherWidth(1078 + (kTestWidth + 4) * kTestHeight);
    ASSERT_TRUE(
        WriteDarkBmp(path("wide.bmp").c_str(), otherWidth.data(), kTestWidth + 4, kTestHeight));
    std::vector<uint8_t> deep = good;
    deep[28] = 24;
    std::vector<uint8_t> notBmp = good;
    notBmp[0] = 'X';
    const std::vector<Case> cases = {
        {"otherWidth", readFile(folder / "wide.bmp"), kDarkBmpWrongSize},
        {"24bit", deep, kDarkBmpUnusable},
        {"truncatedPixels", std::vector<uint8_t>(good.begin(), good.end() - 1), kDarkBmpUnusable},
        {"truncatedHeader", std::vector<uint8_t>(good.begin(), good.begin() + 30),
         kDarkBmpUnusable},
        {"notBmp", notBmp, kDarkBmpUnusable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera& cam = withDark(gradient(20));
        writeFile(folder / "bad.bmp", c.file);
        EXPECT_EQ(cam.LoadBMPFromFile(path("bad.bmp").c_str()), c.expected);
        EXPECT_EQ(darkFullOf(cam), gradient(20));
        EXPECT_TRUE(cam.cutDark);
        EXPECT_STREQ(cam.bmpPath.data(), path("dark.bmp").c_str());
    }
}

// A missing file both frees the full and region darks and turns subtraction off, so saving then
// has nothing to write.
TEST_F(DarkFrameTest, AMissingFileSwitchesTheDarkOff) {
    Camera& cam = withDark(gradient(10));
    EXPECT_EQ(cam.LoadBMPFromFile(path("missing.bmp").c_str()), kDarkBmpCannotOpen);
    EXPECT_FALSE(cam.cutDark);
    EXPECT_FALSE(cam.darkFull);
    EXPECT_FALSE(cam.darkRoi);
    EXPECT_FALSE(cam.SaveBMPToFile(path("nothing.bmp").c_str()));
}

// The frame count falls by one at 101000 us and then at every further 225000 us (326000, 551000,
// 776000), never below 1.
TEST_F(DarkFrameTest, LongerExposuresAverageFewerFrames) {
    camera = makeCamera<Camera>();
    const std::vector<std::pair<uint64_t, int32_t>> cases = {
        {32, 5},     {100999, 5}, {101000, 4}, {325999, 4}, {326000, 3},
        {550999, 3}, {551000, 2}, {775999, 2}, {776000, 1}, {60000000, 1}};
    for (const auto& [us, frames] : cases) {
        camera->exposureUs = us;
        EXPECT_EQ(camera->ArmDarkCapture(true), frames) << us << " us";
        EXPECT_TRUE(camera->darkCaptureArmed);
    }
    camera->ArmDarkCapture(false);
    EXPECT_FALSE(camera->darkCaptureArmed);
}

// Pixel 100 is 31 above the mean and listed, pixel 200 is exactly 30 above and not listed, and
// pixel 300 is listed. The three raised values add too little to lift the integer mean above 10.
TEST_F(DarkFrameTest, DeadPixelsLieMoreThanThirtyAboveTheMean) {
    std::vector<uint8_t> pixels(kPixels, 10);
    pixels[100] = 41;
    pixels[200] = 40;
    pixels[300] = 255;
    Camera& cam = withDark(pixels);
    EXPECT_EQ(cam.darkMean, 10u);
    std::lock_guard lock(cam.deadListMutex);
    EXPECT_EQ(cam.deadList, (std::vector<uint32_t>{100, 300}));
}

// The region dark is the full dark cropped at (startX, startY) to width by height, row by row.
TEST_F(DarkFrameTest, TheDarkFollowsTheRegion) {
    Camera& cam = withDark(gradient(10));
    cam.width = 16;
    cam.height = 8;
    cam.startX = 6;
    cam.startY = 4;
    cam.AdjustDarkBuff();
    std::lock_guard lock(cam.darkRoiMutex);
    ASSERT_EQ(cam.darkRoiWidth, 16);
    ASSERT_EQ(cam.darkRoiHeight, 8);
    const std::vector<uint8_t> full = gradient(10);
    for (int32_t row = 0; row < 8; ++row) {
        for (int32_t column = 0; column < 16; ++column) {
            ASSERT_EQ(cam.darkRoi[row * 16 + column], full[(row + 4) * kTestWidth + column + 6]);
        }
    }
}

// With hardware binning at 2, pixel (column 5, row 6) has column phase 1 and row phase 0 and falls
// in block (1, 1). It therefore lands at binned (1 x 2 + 1, 1 x 2 + 0) = (3, 2). Its neighbour at
// column 2 has the other phase and keeps 40.
TEST_F(DarkFrameTest, HardwareBinningAddsEachColourOfItsBlock) {
    std::vector<uint8_t> pixels(kPixels, 40);
    pixels[6 * kTestWidth + 5] = 240;
    Camera& cam = withDark(pixels);
    cam.hardwareBin = true;
    cam.bin = 2;
    cam.width = 32;
    cam.height = 24;
    cam.AdjustDarkBuff();
    std::lock_guard lock(cam.darkRoiMutex);
    ASSERT_EQ(cam.darkRoiWidth, 32);
    // Four samples of one colour, each divided by 4: (3 x 40 + 240) / 4.
    EXPECT_EQ(cam.darkRoi[2 * 32 + 3], 90);
    EXPECT_EQ(cam.darkRoi[2 * 32 + 2], 40);
    EXPECT_EQ(cam.darkRoi[0], 40);
}

// Only auto exposure under 500000 us skips the subtraction; manual exposure subtracts even at 1000
// us. Pixel 6 has a dark of 10, equal to the mean, so it stays at 100.
TEST_F(DarkFrameTest, AutoExposureBelowHalfASecondSkipsTheSubtraction) {
    std::vector<uint8_t> pixels(kPixels, 10);
    pixels[5] = 30;
    Camera& cam = withDark(pixels);
    for (const auto& [isAuto, us, subtracted] :
         {std::tuple{true, 499999, false}, std::tuple{true, 500000, true},
          std::tuple{false, 1000, true}}) {
        cam.autoExposure = isAuto;
        cam.exposureUs = static_cast<uint64_t>(us);
        std::vector<uint8_t> frame(kPixels, 100);
        cam.SubtractDark(frame.data(), kTestWidth, kTestHeight);
        // The mean stays in the frame: 10 + (100 - 30).
        EXPECT_EQ(frame[5], subtracted ? 80 : 100) << isAuto << " " << us;
        EXPECT_EQ(frame[6], 100);
    }
    // A frame of another size than the mapped dark is left alone.
    std::vector<uint8_t> small(kPixels / 4, 100);
    cam.SubtractDark(small.data(), kTestWidth / 2, kTestHeight / 2);
    EXPECT_EQ(small[5], 100);
}

// The dark pixel of 200 is listed as dead, and in the full frame it is rewritten to its
// neighbours' 50.
TEST_F(DarkFrameTest, RepairsUseOnlyListsMadeForTheFrameSize) {
    std::vector<uint8_t> pixels(kPixels, 10);
    const uint32_t dead = 10 * kTestWidth + 10;
    pixels[dead] = 200;
    Camera& cam = withDark(pixels);
    std::vector<uint8_t> frame(kPixels, 50);
    frame[dead] = 250;
    cam.FixDeadPixels(frame.data(), kTestWidth, kTestHeight, false);
    EXPECT_EQ(frame[dead], 50);
    // The list was made for 64 x 48; a 32 x 24 frame does not use it.
    std::vector<uint8_t> small(kPixels / 4, 50);
    small[dead % (kPixels / 4)] = 250;
    cam.FixDeadPixels(small.data(), kTestWidth / 2, kTestHeight / 2, false);
    EXPECT_EQ(small[dead % (kPixels / 4)], 250);
}

// 200000 us arms 4 frames. Each frame adds 41 / 4 = 10 per pixel in integers, and the fourth frame
// ends the capture and builds the dark and its mean. It also rebuilds the region dark at full
// width.
TEST_F(DarkFrameTest, AccumulationTakesOnlyFullSensorFrames) {
    camera = makeCamera<Camera>();
    Camera& cam = *camera;
    cam.exposureUs = 200000;
    ASSERT_EQ(cam.ArmDarkCapture(true), 4);
    const std::vector<uint8_t> frame(kPixels, 41);
    // A region and a binned frame of the sensor's size are skipped.
    cam.AccumulateDark(frame.data(), kTestWidth / 2, kTestHeight / 2);
    cam.bin = 2;
    cam.AccumulateDark(frame.data(), kTestWidth, kTestHeight);
    cam.bin = 1;
    EXPECT_EQ(cam.darkFramesTaken, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(cam.darkCaptureArmed);
        cam.AccumulateDark(frame.data(), kTestWidth, kTestHeight);
    }
    EXPECT_FALSE(cam.darkCaptureArmed);
    EXPECT_EQ(darkFullOf(cam), std::vector<uint8_t>(kPixels, 40));  // 4 x (41 / 4)
    EXPECT_EQ(cam.darkMean, 40u);
    EXPECT_EQ(cam.darkRoiWidth, kTestWidth);
}

TEST_F(DarkFrameTest, SwitchingTheDarkOffFreesIt) {
    Camera& cam = withDark(gradient(10));
    cam.SetDarkSubtraction(false);
    EXPECT_FALSE(cam.cutDark);
    EXPECT_FALSE(cam.darkFull);
    EXPECT_FALSE(cam.darkRoi);
    std::vector<uint8_t> frame(kPixels, 100);
    cam.SubtractDark(frame.data(), kTestWidth, kTestHeight);
    EXPECT_EQ(frame, std::vector<uint8_t>(kPixels, 100));
}

// 2000000 us arms a single frame, so the first 8-bit snap both builds the dark and disarms the
// capture. That snap is not yet subtracted, which is why pixel 1000 still reads 200.
TEST_F(DarkFrameTest, SnapsBuildADarkThatLaterSnapsSubtract) {
    Camera& cam = openAndInit();
    ASSERT_TRUE(cam.SetResolution(kTestWidth, kTestHeight, 1, kOutput8Bit));
    device->setPattern([](uint32_t, std::span<uint8_t> bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = i == 1000 ? 200 : 20;
        }
    });
    cam.exposureUs = 2000000;
    ASSERT_EQ(cam.ArmDarkCapture(true), 1);
    std::vector<uint8_t> image(kPixels);
    auto snapInto = [&](std::vector<uint8_t>& into) {
        EXPECT_TRUE(cam.StartCapture(true));
        return snapImage(cam, into.data(), static_cast<int32_t>(into.size()));
    };
    auto snap = [&] { return snapInto(image); };
    // A 16-bit frame is not accumulated: the capture stays armed.
    ASSERT_TRUE(cam.SetResolution(kTestWidth, kTestHeight, 1, kOutputRaw16));
    std::vector<uint8_t> wide(2 * kPixels);
    ASSERT_TRUE(snapInto(wide));
    EXPECT_TRUE(cam.darkCaptureArmed);
    EXPECT_EQ(cam.darkFramesTaken, 0);
    EXPECT_TRUE(darkFullOf(cam).empty());
    ASSERT_TRUE(cam.SetResolution(kTestWidth, kTestHeight, 1, kOutput8Bit));
    ASSERT_TRUE(snap());
    EXPECT_FALSE(cam.darkCaptureArmed);
    EXPECT_EQ(image[1000], 200);
    cam.SetDarkSubtraction(true);
    ASSERT_TRUE(snap());
    // The hot pixel is taken out by the subtraction and repaired as a dead pixel.
    EXPECT_EQ(image[1000], 20);
    EXPECT_EQ(image[2000], 20);
}

// The hot-pixel list is built from hotMapFull under the same phase-keeping block mapping as the
// binned dark. binPhaseTable is indexed first by bin factor.
TEST_F(DarkFrameTest, HardwareBinningMapsHotPixelsByTheirPhase) {
    camera = makeCamera<Camera>();
    Camera& cam = *camera;
    cam.hotMapFull.assign(kPixels, 0);
    cam.hotMapFull[6 * kTestWidth + 5] = 1;  // column phase 1, row phase 0
    cam.hardwareBin = true;
    cam.bin = 2;
    cam.width = 32;
    cam.height = 24;
    auto listed = [&] {
        cam.AdjustHPCTable();
        std::lock_guard lock(cam.hpcListMutex);
        EXPECT_EQ(cam.hotMapRoiWidth, 32);
        return cam.hpcList;
    };
    // Block (5 / 4, 6 / 4), keeping the phase: column 1 + 2, row 0 + 2.
    EXPECT_EQ(listed(), std::vector<uint32_t>{2 * 32 + 3});
    // A second offset for column phase 1 marks the pixel in a second block too;
    // an empty entry ends the offsets of a phase.
    cam.binPhaseTable[2][3] = {4, Camera::kNoPhaseOffset};
    cam.binPhaseTable[2][7] = {8, Camera::kNoPhaseOffset};
    EXPECT_EQ(listed(), (std::vector<uint32_t>{2 * 32 + 3, 2 * 32 + 5}));
    // Bin factors past the table use no offsets.
    cam.bin = 5;
    cam.width = 12;
    cam.height = 9;
    cam.AdjustHPCTable();
    std::lock_guard lock(cam.hpcListMutex);
    // With bin 5, beyond the table, only the base position is listed.
    EXPECT_EQ(cam.hpcList.size(), 1u);
}

// The worker alternates full and quarter frames, while the main thread changes the region each
// round and re-arms a dark capture every 50 rounds. The maps and lists must stay consistent
// throughout. The last round (199) sets the whole sensor, so both maps must end at full size.
TEST_F(DarkFrameTest, RegionChangesWhileFramesAreRepaired) {
    std::vector<uint8_t> pixels(kPixels, 10);
    for (size_t i = 0; i < kPixels; i += 37) {
        pixels[i] = 200;
    }
    Camera& cam = withDark(pixels);
    cam.hotMapFull.assign(kPixels, 0);
    for (size_t i = 5; i < kPixels; i += 41) {
        cam.hotMapFull[i] = 1;
    }
    cam.hpcEnabled = true;
    cam.AdjustHPCTable();
    constexpr int kRounds = 200;
    // Frames of the whole sensor and of a quarter of it, as the region changes
    // on the caller's side; now and then a dark is built from them.
    TestThread frames([&] {
        std::vector<uint8_t> frame(kPixels);
        for (int round = 0; round < kRounds; ++round) {
            const bool whole = round % 2 == 0;
            const int32_t w = whole ? kTestWidth : kTestWidth / 2;
            const int32_t h = whole ? kTestHeight : kTestHeight / 2;
            std::fill(frame.begin(), frame.end(), uint8_t{100});
            cam.AccumulateDark(frame.data(), w, h);
            cam.SubtractDark(frame.data(), w, h);
            cam.FixDeadPixels(frame.data(), w, h, false);
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        const bool whole = round % 3 != 0;
        cam.width = whole ? kTestWidth : kTestWidth / 2;
        cam.height = whole ? kTestHeight : kTestHeight / 2;
        cam.startX = whole ? 0 : 8;
        cam.startY = whole ? 0 : 6;
        cam.AdjustDarkBuff();
        cam.AdjustHPCTable();
        if (round % 50 == 0) {
            cam.ArmDarkCapture(true);
        }
    }
    // Waits for the worker and fails with the given message if it does not finish.
    frames.join("the frames' repairs did not end");
    // Both maps fit the last region.
    {
        std::lock_guard lock(cam.darkRoiMutex);
        EXPECT_EQ(cam.darkRoiWidth, cam.width);
        EXPECT_EQ(cam.darkRoiHeight, cam.height);
    }
    std::lock_guard lock(cam.hpcListMutex);
    EXPECT_EQ(cam.hotMapRoiWidth, cam.width);
    EXPECT_EQ(cam.hotMapRoiHeight, cam.height);
}

}  // namespace
