/*
 * Tests the USB 3 frame output by putting frames straight into the camera's queue with InsertBuff
 * and reading them back with GetImage. The tests cover the traits' transfer factor and software
 * bin, gamma and the 16-bit step, marker pixels, wide words, binning, time stamps and concurrent
 * readers. Frames come from ramp and zeroMarkers, which shape bytes as the capture thread would
 * leave them. The expected image is built by applying by hand the change each feature makes. Each
 * case opens a camera through openWith with its own traits before setting the resolution and
 * queuing a frame.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "tests/testsupport/Eventually.h"
#include "tests/zlk/ZlkCameraFixture.h"
#include "zlk/Usb3OutputTraits.h"

// The USB 3 frame output on the test model: frames put into the camera's queue
// as the capture thread leaves them (marker words zeroed), read with GetImage.

namespace {

using namespace std::chrono_literals;
using zlk_test::kTestColour;
using zlk_test::kTestHeight;
using zlk_test::kTestMono;
using zlk_test::kTestWidth;
using SoftBinRule = Usb3OutputTraits::SoftBinRule;
// In the traits tables, a kTheBin entry makes that bin's transfer factor equal the bin itself. In
// sensorBinsTwoOfFour, hardware bin 3 hits the kTheBin entry and transfers at factor 3, while bin
// 4 hits the entry 2.
constexpr uint8_t kTheBin = Usb3OutputTraits::kTheBin;

// Frame bytes that differ from sample to sample and row to row.
std::vector<uint8_t> ramp(size_t bytes) {
    std::vector<uint8_t> frame(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        // The i / 64 term shifts each 64-byte stretch by 3 more, so equal offsets in different
        // stretches differ. For example, i = 0 gives 1, i = 1 gives 6, and i = 64 gives 324, which
        // wraps to 68.
        frame[i] = static_cast<uint8_t>(i * 5 + i / 64 * 3 + 1);
    }
    return frame;
}

// As the capture thread queues it: the two marker words at each end zeroed.
std::vector<uint8_t> zeroMarkers(std::vector<uint8_t> frame) {
    // This needs a frame of at least 4 bytes; every frame here is at least two rows.
    std::memset(frame.data(), 0, 4);
    std::memset(frame.data() + frame.size() - 4, 0, 4);
    return frame;
}

std::vector<uint16_t> samples16(const std::vector<uint8_t>& bytes) {
    std::vector<uint16_t> samples(bytes.size() / 2);
    // Samples are read in host byte order, and an odd trailing byte is dropped.
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

class FrameOutputTest : public ZlkCameraFixture {
  protected:
    Camera& openWith(const ZlkModelInfo& model, const Usb3OutputTraits& traits) {
        open(model, true, &traits);
        // EXPECT rather than ASSERT, so the caller still gets the camera to report on.
        EXPECT_TRUE(camera->InitCamera());
        return *camera;
    }

    // Queues `frame` and returns the image GetImage makes of it.
    std::vector<uint8_t> output(const std::vector<uint8_t>& frame, size_t imageBytes) {
        // 0xEE marks bytes GetImage never wrote.
        std::vector<uint8_t> image(imageBytes, 0xEE);
        EXPECT_TRUE(
            camera->frameQueue->InsertBuff(frame.data(), static_cast<int32_t>(frame.size())));
        // The frame is already inserted, so the wait without limit (-1) ends once the queue's
        // thread has taken it in.
        EXPECT_TRUE(camera->GetImage(image.data(), static_cast<int32_t>(image.size()), -1));
        return image;
    }
};

// The transfer factor and the software bin of every rule, as the model rows
// use them.
TEST(Usb3OutputTraitsTest, TransferFactorAndSoftwareBin) {
    constexpr Usb3OutputTraits sensorBinsTwoOfFour{.hardwareBinFactor = {1, 1, 1, kTheBin, 2}};
    constexpr Usb3OutputTraits sensorBinsUpToThree{.hardwareBinFactor = {1, 1, 1, 1, 2}};
    constexpr Usb3OutputTraits hardwareBinThree{.hardwareBinFactor = {1, 1, kTheBin, 1, kTheBin},
                                                .softBin = SoftBinRule::unlessHardwareBin};
    constexpr Usb3OutputTraits everyBin{.softBin = SoftBinRule::everyBin};
    // factor and softBin are the expected results of transferFactor and softBinFactor.
    // isHardwareBin is the third argument softBinFactor takes.
    struct Case {
        const char* name;
        Usb3OutputTraits traits;
        int32_t bin;
        bool hardwareBin;
        bool isHardwareBin;
        int32_t factor;
        int32_t softBin;
    };
    const Case cases[] = {
        {"standard bin 2", kUsb3ColourOutput, 2, false, false, 2, 2},
        {"standard hardware bin 2", kUsb3ColourOutput, 2, true, true, 1, 1},
        {"standard hardware bin 4", kUsb3MonoOutput, 4, true, true, 1, 1},
        {"standard bin 1", kUsb3MonoOutput, 1, false, false, 1, 1},
        {"two of four: hardware bin 2", sensorBinsTwoOfFour, 2, true, true, 1, 1},
        {"two of four: hardware bin 4", sensorBinsTwoOfFour, 4, true, true, 2, 2},
        {"two of four: hardware bin 3", sensorBinsTwoOfFour, 3, true, true, 3, 3},
        {"two of four: bin 4", sensorBinsTwoOfFour, 4, false, false, 4, 4},
        {"up to three: hardware bin 3", sensorBinsUpToThree, 3, true, true, 1, 1},
        {"up to three: hardware bin 2", sensorBinsUpToThree, 2, true, true, 1, 1},
        {"up to three: hardware bin 4", sensorBinsUpToThree, 4, true, true, 2, 2},
        {"bin three: hardware bin 3", hardwareBinThree, 3, true, true, 1, 1},
        {"bin three: hardware bin 2", hardwareBinThree, 2, true, false, 2, 2},
        {"bin three: bin 3", hardwareBinThree, 3, false, false, 3, 3},
        {"every bin: hardware bin 2", everyBin, 2, true, true, 1, 2},
        {"every bin: bin 1", everyBin, 1, false, false, 1, 1},
        {"hardware bin 8: factor 1", sensorBinsTwoOfFour, 8, true, true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bin 8 case lies past the end of the five-entry table and still expects factor 1.
        EXPECT_EQ(c.traits.transferFactor(c.bin, c.hardwareBin), c.factor);
        // Under everyBin, hardware bin 2 still bins 2 in software even though nothing is
        // transferred larger.
        EXPECT_EQ(c.traits.softBinFactor(c.bin, c.hardwareBin, c.isHardwareBin), c.softBin);
    }
}

TEST_F(FrameOutputTest, GammaAndTheSixteenBitStep) {
    constexpr Usb3OutputTraits twelveBits{.sixteenBit =
                                              Usb3OutputTraits::SixteenBitStep::reorderTwelveBits};
    struct Case {
        const char* name;
        Usb3OutputTraits traits;
        int32_t type;
        int32_t gamma;
    };
    const Case cases[] = {
        {"8-bit gamma 50", kUsb3MonoOutput, kOutput8Bit, 50},
        {"8-bit gamma 70", kUsb3MonoOutput, kOutput8Bit, 70},
        {"16-bit gamma 50", kUsb3MonoOutput, kOutputRaw16, 50},
        {"16-bit gamma 30", kUsb3MonoOutput, kOutputRaw16, 30},
        {"12-bit samples, gamma 70", twelveBits, kOutputRaw16, 70},
        {"12-bit samples in 8 bits take the table", twelveBits, kOutput8Bit, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera& cam = openWith(kTestMono, c.traits);
        ASSERT_TRUE(cam.SetResolution(kTestWidth, kTestHeight, 1, c.type));
        ASSERT_EQ(cam.SetControlValue(kCtrlGamma, c.gamma, false), 0);
        // Only RAW16 is 16-bit in this table, so the 8-bit path covers every other type.
        const bool is16 = c.type == kOutputRaw16;
        const size_t bytes = static_cast<size_t>(kTestWidth * kTestHeight) * (is16 ? 2 : 1);
        std::vector<uint8_t> sent = ramp(bytes);
        const std::vector<uint8_t> image = output(zeroMarkers(sent), bytes);
        // The marker words come back from the next row.
        const size_t row = static_cast<size_t>(kTestWidth) * (is16 ? 2 : 1);
        // The expectation is built from the sent ramp before the gamma step, because the output
        // replaces the markers before applying gamma. Mono rows take the markers from one row on.
        std::memcpy(sent.data(), sent.data() + row, 4);
        std::memcpy(sent.data() + bytes - 4, sent.data() + bytes - 4 - row, 4);
        if (!is16) {
            for (uint8_t& v : sent) {
                // Gamma 50 leaves 8-bit samples as sent; any other gamma maps each sample through
                // the camera's lut8.
                v = c.gamma == 50 ? v : cam.lut8[v];
            }
            EXPECT_EQ(image, sent);
            continue;
        }
        std::vector<uint16_t> expected = samples16(sent);
        for (uint16_t& v : expected) {
            if (c.traits.sixteenBit == Usb3OutputTraits::SixteenBitStep::reorderTwelveBits) {
                // With twelve-bit reordering, the low byte moves to the top and the low nibble of
                // the high byte lands in bits 4 to 7. This applies whatever the gamma is: 0x0ABC
                // becomes 0xBCA0.
                v = static_cast<uint16_t>((v & 0xFF) << 8 | (v >> 8 & 0x0F) << 4);
            } else if (c.gamma != 50) {
                // 16-bit samples go through lut16 unless the gamma is 50.
                v = cam.lut16[v];
            }
        }
        EXPECT_EQ(samples16(image), expected);
    }
}

// Raw frames: the marker words (and with copyFirstRow the whole first row) come
// from two rows on in colour frames, from the next row in mono ones, and only
// from rows inside the frame.
TEST_F(FrameOutputTest, MarkerPixelsComeFromRowsInsideTheFrame) {
    struct Case {
        const char* name;
        Usb3OutputTraits traits;
        int32_t height;
        int32_t type;
        // This is the row the markers are copied from, counted from the row being filled.
        int32_t sourceRow;  // -1: the markers stay zero
    };
    constexpr Usb3OutputTraits colourFirstRow{.colour = true, .copyFirstRow = true};
    constexpr Usb3OutputTraits monoFirstRow{.colour = false, .copyFirstRow = true};
    const Case cases[] = {
        {"colour 8-bit", kUsb3ColourOutput, kTestHeight, kOutput8Bit, 2},
        {"colour 16-bit", kUsb3ColourOutput, kTestHeight, kOutputRaw16, 2},
        {"mono 8-bit", kUsb3MonoOutput, kTestHeight, kOutput8Bit, 1},
        {"mono 16-bit", kUsb3MonoOutput, kTestHeight, kOutputRaw16, 1},
        {"colour first row", colourFirstRow, kTestHeight, kOutput8Bit, 2},
        {"mono first row 16-bit", monoFirstRow, kTestHeight, kOutputRaw16, 1},
        {"colour, 2 rows", kUsb3ColourOutput, 2, kOutput8Bit, -1},
        {"colour, 2 rows, 16-bit", kUsb3ColourOutput, 2, kOutputRaw16, -1},
        {"colour first row, 2 rows", colourFirstRow, 2, kOutputRaw16, -1},
        {"mono, 2 rows", kUsb3MonoOutput, 2, kOutput8Bit, 1},
        {"mono first row, 2 rows", monoFirstRow, 2, kOutputRaw16, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera& cam = openWith(c.traits.colour ? kTestColour : kTestMono, c.traits);
        ASSERT_TRUE(cam.SetResolution(kTestWidth, c.height, 1, c.type));
        // rawOutput is set after SetResolution, so it holds for the frame read next.
        cam.rawOutput = true;
        const size_t sample = c.type == kOutputRaw16 ? 2 : 1;
        const size_t row = static_cast<size_t>(kTestWidth) * sample;
        const size_t bytes = row * static_cast<size_t>(c.height);
        std::vector<uint8_t> expected = zeroMarkers(ramp(bytes));
        const std::vector<uint8_t> image = output(expected, bytes);
        // With only two rows, a colour frame's source two rows on would lie outside the frame, so
        // -1 keeps its markers zero. A mono frame still has the next row to copy from.
        if (c.sourceRow > 0) {
            const size_t away = row * static_cast<size_t>(c.sourceRow);
            if (c.traits.copyFirstRow) {
                // The whole first row is copied before the 4-byte marker copy. Both copies read
                // the same unchanged row, so their order does not change the result.
                std::memcpy(expected.data(), expected.data() + away, row);
            }
            std::memcpy(expected.data(), expected.data() + away, 4);
            // The last 4 bytes come from the same offset `away` bytes earlier, in the row above by
            // sourceRow.
            std::memcpy(expected.data() + bytes - 4, expected.data() + bytes - 4 - away, 4);
        }
        EXPECT_EQ(image, expected);
    }
}

// Type 3: each 16-bit sample times 0x100401, cut to 32 bits.
TEST_F(FrameOutputTest, WideWordsRepeatTheSampleInTenBitFields) {
    struct Case {
        uint16_t sample;
        uint32_t word;
    };
    const Case cases[] = {
        {1000, 1000u | 1000u << 10 | 1000u << 20},
        {1023, 0x3FFFFFFF},
        {1024, 0x40100400},   // spills into the next field
        {65535, 0x03F0FBFF},  // and past 32 bits
        {0, 0},
    };
    // 0x100401 is 1 + 2^10 + 2^20, so 1024 gives 0x400 + 0x100000 + 0x40000000 = 0x40100400. A
    // sample above 1023 carries into the next field.
    Camera& cam = openWith(kTestMono, kUsb3MonoOutput);
    ASSERT_TRUE(cam.SetResolution(kTestWidth, kTestHeight, 1, kOutputWide32));
    const size_t pixels = static_cast<size_t>(kTestWidth * kTestHeight);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        std::vector<uint8_t> frame(pixels * 2);
        for (size_t i = 0; i < pixels; ++i) {
            // Samples are written in host byte order, so the camera reads them back as the same
            // value.
            std::memcpy(frame.data() + 2 * i, &c.sample, 2);
        }
        // The image is 4 bytes per pixel, twice the frame it is made from.
        const std::vector<uint8_t> image = output(zeroMarkers(frame), pixels * 4);
        std::vector<uint32_t> words(pixels);
        std::memcpy(words.data(), image.data(), image.size());
        EXPECT_EQ(words, std::vector<uint32_t>(pixels, c.word));
    }
    // A buffer too small for one word gets nothing: it is refused.
    const std::vector<uint8_t> frame(pixels * 2, 7);
    ASSERT_TRUE(cam.frameQueue->InsertBuff(frame.data(), static_cast<int32_t>(frame.size())));
    std::vector<uint8_t> tiny(3, 0xEE);
    // 3 bytes cannot hold even one 32-bit word, so GetImage must return false before writing
    // anything.
    EXPECT_FALSE(cam.GetImage(tiny.data(), 3, -1));
    EXPECT_EQ(tiny, std::vector<uint8_t>(3, 0xEE));
    // The refused frame stays queued. The queue's thread copies it from this
    // test's buffer in its own time: reading it out waits for that copy, so the
    // buffer outlives it.
    std::vector<uint8_t> queued(frame.size());
    // This read waits for the queue's own copy of the frame, so `frame` outlives the copy the
    // refused GetImage left pending.
    EXPECT_TRUE(cam.frameQueue->ReadBuff(queued.data(), static_cast<int32_t>(queued.size()), -1));
    EXPECT_EQ(queued, frame);
}

// Binning of a frame whose 2 x 2 cell repeats (the Bayer phases of colour
// frames): the cell of the image after the transfer factor and the software bin
// of each rule.
TEST_F(FrameOutputTest, BinningKeepsOrMergesTheMosaic) {
    constexpr Usb3OutputTraits twoOfFour{
        .colour = true, .hardwareBinFactor = {1, 1, 1, kTheBin, 2}, .copyFirstRow = true};
    constexpr Usb3OutputTraits binThree{.colour = true,
                                        .hardwareBinFactor = {1, 1, kTheBin, 1, kTheBin},
                                        .softBin = SoftBinRule::unlessHardwareBin};
    struct Case {
        const char* name;
        Usb3OutputTraits traits;
        int32_t width;
        int32_t height;
        int32_t bin;
        bool hardwareBin;
        bool monoBin;
        // The transferred frame is this factor times the image on both axes. The sent cell fills
        // it before the output bins it down.
        int32_t transferred;  // factor on width and height
        std::array<uint8_t, 4> cell;
        // sent gives the frame's 2 x 2 cell as row 0 column 0, row 0 column 1, row 1 column 0, row
        // 1 column 1.
        std::array<uint8_t, 4> sent = {10, 20, 30, 40};
    };
    const Case cases[] = {
        {"colour bin 2 keeps the mosaic",
         kUsb3ColourOutput,
         32,
         24,
         2,
         false,
         false,
         2,
         {40, 80, 120, 160}},
        {"colour bin 2, mono bin",
         kUsb3ColourOutput,
         32,
         24,
         2,
         false,
         true,
         2,
         {100, 100, 100, 100}},
        // Mono markers come from the next row: rows alike.
        {"mono bin 2",
         kUsb3MonoOutput,
         32,
         24,
         2,
         false,
         false,
         2,
         {60, 60, 60, 60},
         {10, 20, 10, 20}},
        {"sensor bins 2", kUsb3ColourOutput, 32, 24, 2, true, false, 1, {10, 20, 30, 40}},
        {"sensor bins 2 of 4", twoOfFour, 16, 12, 4, true, false, 2, {40, 80, 120, 160}},
        {"sensor bins all of 2", twoOfFour, 32, 24, 2, true, false, 1, {10, 20, 30, 40}},
        {"sensor bins 3", binThree, 20, 16, 3, true, false, 1, {10, 20, 30, 40}},
        {"bin 3 in software", binThree, 20, 16, 3, false, false, 3, {90, 180, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera& cam = openWith(c.traits.colour ? kTestColour : kTestMono, c.traits);
        cam.hardwareBin = c.hardwareBin;
        cam.monoBin = c.monoBin;
        cam.rawOutput = true;
        ASSERT_TRUE(cam.SetResolution(c.width, c.height, c.bin, kOutput8Bit));
        const size_t tw = static_cast<size_t>(c.width * c.transferred);
        const size_t th = static_cast<size_t>(c.height * c.transferred);
        std::vector<uint8_t> frame(tw * th);
        for (size_t i = 0; i < frame.size(); ++i) {
            // The index is row parity times 2 plus column parity, so the pixel at row 1, column 0
            // takes sent[2].
            frame[i] = c.sent[(i / tw % 2) * 2 + i % tw % 2];
        }
        const auto w = static_cast<size_t>(c.width);
        const std::vector<uint8_t> image =
            output(zeroMarkers(frame), w * static_cast<size_t>(c.height));
        std::vector<uint8_t> expected(image.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            expected[i] = c.cell[(i / w % 2) * 2 + i % w % 2];
        }
        EXPECT_EQ(image, expected);
    }
}

// The capture reads the frame the camera sends for the row's transfer factor
// (the model sizes the camera's frame by it), and the output takes it: video
// flows on rows whose sensor leaves part of the bin. A capture that expected
// another size would find no frame intact and the images would not come.
TEST_F(FrameOutputTest, CaptureAndOutputTakeTheFrameTheRowTransfers) {
    constexpr Usb3OutputTraits twoOfFour{.hardwareBinFactor = {1, 1, 1, kTheBin, 2}};
    constexpr Usb3OutputTraits upToThree{.hardwareBinFactor = {1, 1, 1, 1, 2}};
    struct Case {
        const char* name;
        Usb3OutputTraits traits;
        int32_t bin;
        bool hardwareBin;
        int32_t imgType;
        int32_t transferred;  // factor on width and height
    };
    const Case cases[] = {
        {"sensor bins 2 of 4", twoOfFour, 4, true, kOutput8Bit, 2},
        {"sensor bins 2 of 4, 16-bit", twoOfFour, 4, true, kOutputRaw16, 2},
        {"sensor leaves bin 3", twoOfFour, 3, true, kOutput8Bit, 3},
        {"sensor bins all of 3", upToThree, 3, true, kOutput8Bit, 1},
        {"bin 2 in software", kUsb3MonoOutput, 2, false, kOutput8Bit, 2},
    };
    constexpr int32_t w = 16;
    constexpr int32_t h = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera& cam = openWith(kTestMono, c.traits);
        cam.hardwareBin = c.hardwareBin;
        ASSERT_TRUE(cam.SetResolution(w, h, c.bin, c.imgType));
        const size_t sampleBytes = c.imgType == kOutputRaw16 ? 2 : 1;
        // FrameBytes must match what the camera sends. For sensor bins 2 of 4 at 16 x 12, that is
        // 32 x 24 samples, 768 bytes at 8 bits.
        EXPECT_EQ(cam.FrameBytes(),
                  static_cast<size_t>(w * c.transferred * h * c.transferred) * sampleBytes);
        ASSERT_TRUE(cam.StartCapture(false));
        std::vector<uint8_t> image(static_cast<size_t>(w * h) * sampleBytes);
        EXPECT_TRUE(advancing([&] {
            // Two images in a row show frames keep flowing, not that one frame happened through.
            return cam.GetImage(image.data(), static_cast<int32_t>(image.size()), 1000) &&
                   cam.GetImage(image.data(), static_cast<int32_t>(image.size()), 1000);
        }));
        // Capture is stopped inside each case, before the next openWith.
        EXPECT_TRUE(advancing([&] { return cam.StopCapture(); }));
    }
}

// GetImage without a limit waits for the frame however long it takes.
TEST_F(FrameOutputTest, WaitingWithoutLimitEndsWithTheFrame) {
    Camera& cam = openWith(kTestMono, kUsb3MonoOutput);
    const size_t bytes = static_cast<size_t>(kTestWidth * kTestHeight);
    const std::vector<uint8_t> frame = zeroMarkers(ramp(bytes));
    std::vector<uint8_t> image(bytes);
    std::promise<bool> got;
    std::future<bool> gotten = got.get_future();
    // The promise carries GetImage's result out of a thread started by the capture's own launcher.
    std::thread reader = capture.launcher()(
        [&] { got.set_value(cam.GetImage(image.data(), static_cast<int32_t>(bytes), -1)); });
    // A day passes once the reader and the queue wait.
    EXPECT_TRUE(capture.clock()->advanceWatched(24h, 60s));
    EXPECT_TRUE(cam.frameQueue->InsertBuff(frame.data(), static_cast<int32_t>(bytes)));
    // A reader that never returns would hang at join, so the program is stopped instead.
    if (gotten.wait_for(kEventuallyLimit) != std::future_status::ready) {
        stopHungTestProgram("GetImage without a limit did not end with the frame");
    }
    reader.join();
    EXPECT_TRUE(gotten.get());
    // This checks a middle byte, away from the marker words the output replaces.
    EXPECT_EQ(image[bytes / 2], frame[bytes / 2]);
}

// The date and time go into 8-bit and RGB24 images only.
TEST_F(FrameOutputTest, TimeMarkOnlyInEightBitAndRgb) {
    struct Case {
        int32_t type;
        size_t pixelBytes;
        bool marked;
    };
    const Case cases[] = {
        {kOutput8Bit, 1, true},    {kOutputRgb24, 3, true},  {kOutputYuv, 2, false},
        {kOutputWide32, 4, false}, {kOutputRaw16, 2, false},
    };
    // Wide enough for the stamp.
    constexpr int32_t kWidth = 256;
    constexpr int32_t kHeight = 32;
    // The colour model is resized so the image is wide enough for the stamp.
    Camera& cam = openWith(zlk_test::resized(kTestColour, kWidth, kHeight), kUsb3ColourOutput);
    const size_t pixels = static_cast<size_t>(kWidth * kHeight);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_TRUE(cam.SetResolution(kWidth, kHeight, 1, c.type));
        const std::vector<uint8_t> frame =
            zeroMarkers(ramp(pixels * (c.type >= kOutputWide32 ? 2 : 1)));
        cam.timeMark = false;
        // The same frame is read twice, once with timeMark off and once with it on, so any
        // difference comes from the stamp.
        const std::vector<uint8_t> plain = output(frame, pixels * c.pixelBytes);
        cam.timeMark = true;
        const std::vector<uint8_t> stamped = output(frame, pixels * c.pixelBytes);
        EXPECT_EQ(plain != stamped, c.marked);
    }
}

// Two threads reading one camera's images at once each get a whole frame.
TEST_F(FrameOutputTest, ConcurrentReadersEachGetAWholeFrame) {
    Camera& cam = openWith(kTestMono, kUsb3MonoOutput);
    const size_t bytes = static_cast<size_t>(kTestWidth * kTestHeight);
    // The two frames are uniform and differ, so a frame split between readers would match neither.
    const std::array frames = {std::vector<uint8_t>(bytes, 11), std::vector<uint8_t>(bytes, 22)};
    const auto read = [&] {
        std::vector<uint8_t> image(bytes);
        EXPECT_TRUE(cam.GetImage(image.data(), static_cast<int32_t>(bytes), -1));
        return image;
    };
    auto first = std::async(std::launch::async, read);
    auto second = std::async(std::launch::async, read);
    for (const std::vector<uint8_t>& frame : frames) {
        releaseUntil(
            [&] { return cam.frameQueue->InsertBuff(frame.data(), static_cast<int32_t>(bytes)); },
            [] {}, "the frame queue took no frame");
    }
    std::array images = {valueOf(first, [] {}), valueOf(second, [] {})};
    // Which reader gets which frame is not fixed, so the images are sorted before comparing.
    // Sorted, 11 comes before 22, matching the order of frames.
    std::sort(images.begin(), images.end());
    EXPECT_EQ(images[0], frames[0]);
    EXPECT_EQ(images[1], frames[1]);
}

}  // namespace
