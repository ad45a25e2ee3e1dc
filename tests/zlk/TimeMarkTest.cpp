/*
 * Checks DrawTimeMark by reading its 8 x 16 glyphs back from rows 7 to 22, with the date starting
 * 200 columns from the right edge. It also checks that the glyphs are distinct, that the ink
 * contrasts with the background, and which types and sizes are left untouched. Finally it checks
 * that a camera with timeMark set stamps its 8-bit and RGB24 frames but not RAW16.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/zlk/ZlkCameraFixture.h"
#include "zlk/TimeMark.h"

namespace {

// A fixed local time, so the stamp's text is known in advance.
constexpr LocalDateTime kFifthOfJanuary{2026, 1, 5, 7, 8, 9};

// Reads the stamp back: the character whose glyph the ink draws in each cell.
std::string readStamp(const std::vector<uint8_t>& image, int32_t width, int32_t bytesPerPixel,
                      int32_t firstColumn, int32_t characters, uint8_t ink) {
    std::string text;
    for (int32_t c = 0; c < characters; ++c) {
        std::array<uint8_t, 16> rows{};
        for (int32_t r = 0; r < 16; ++r) {
            for (int32_t k = 0; k < 8; ++k) {
                // Cell c spans 8 columns from firstColumn + 8c and 16 rows from row 7. Column k
                // sets bit k of its row byte, and only the first byte of each pixel is read.
                const size_t pixel = static_cast<size_t>((7 + r) * width + firstColumn + 8 * c + k);
                if (image[pixel * bytesPerPixel] == ink) {
                    rows[r] = static_cast<uint8_t>(rows[r] | (1u << k));
                }
            }
        }
        // A cell whose bits match no glyph reads as '?'.
        char found = '?';
        for (const char candidate : std::string("0123456789:")) {
            if (TimeMarkGlyph(candidate) == rows) {
                found = candidate;
            }
        }
        text += found;
    }
    return text;
}

TEST(TimeMarkTest, GlyphsDifferFromEachOther) {
    const std::string characters = "0123456789:";
    for (const char a : characters) {
        // Each glyph must also light at least one pixel.
        EXPECT_NE(TimeMarkGlyph(a), (std::array<uint8_t, 16>{})) << a;
        for (const char b : characters) {
            if (a != b) {
                EXPECT_NE(TimeMarkGlyph(a), TimeMarkGlyph(b)) << a << " " << b;
            }
        }
    }
}

TEST(TimeMarkTest, StampsDateAndTime) {
    for (const int32_t type : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        const int32_t bytesPerPixel = type == 1 ? 3 : 1;
        const int32_t width = 256;
        std::vector<uint8_t> image(static_cast<size_t>(width) * 30 * bytesPerPixel);
        DrawTimeMark(image.data(), width, 30, type, kFifthOfJanuary);
        // A dark background takes the ink 180.
        EXPECT_EQ(readStamp(image, width, bytesPerPixel, width - 200, 8, 180), "20260105");
        // The time starts 72 columns after the date: eight cells of 8 columns plus an 8-column
        // gap.
        EXPECT_EQ(readStamp(image, width, bytesPerPixel, width - 128, 8, 180), "07:08:09");
        if (type == 1) {
            // In RGB24, a lit pixel carries the ink in all three bytes.
            const size_t pixel = static_cast<size_t>(7 + 2) * width + width - 200 + 1;
            EXPECT_EQ(image[3 * pixel], 180);
            EXPECT_EQ(image[3 * pixel + 1], 180);
            EXPECT_EQ(image[3 * pixel + 2], 180);
        }
    }
}

TEST(TimeMarkTest, InkStandsOutFromTheBackground) {
    // Sums of 16 x 128 samples: below 0x41000 (mean 130) 180, below 0x5A000
    // (mean 180) 220, else 120.
    for (const auto& [background, ink] :
         {std::pair{129, 180}, std::pair{130, 220}, std::pair{179, 220}, std::pair{180, 120}}) {
        std::vector<uint8_t> image(256 * 30, static_cast<uint8_t>(background));
        DrawTimeMark(image.data(), 256, 30, 0, kFifthOfJanuary);
        // Column 56 is 256 - 200, where the date begins.
        EXPECT_EQ(readStamp(image, 256, 1, 56, 8, static_cast<uint8_t>(ink)), "20260105")
            << "background " << background;
    }
}

TEST(TimeMarkTest, LeavesOtherTypesAndSmallImagesAlone) {
    struct Case {
        int32_t type, width, height;
    };
    for (const Case c : {Case{3, 256, 30}, Case{4, 256, 30}, Case{2, 256, 30}, Case{0, 150, 30},
                         Case{1, 199, 30}, Case{0, 256, 22}}) {
        // The buffer has four bytes per pixel, all set to 7, so a write under any layout would
        // show. Types 2 to 4, widths 150 and 199, and height 22 must all leave it untouched.
        std::vector<uint8_t> image(static_cast<size_t>(c.width) * c.height * 4, 7);
        const std::vector<uint8_t> before = image;
        DrawTimeMark(image.data(), c.width, c.height, c.type, kFifthOfJanuary);
        EXPECT_EQ(image, before) << c.type << " " << c.width << "x" << c.height;
    }
}

// The test mono model widened to 256 x 32, large enough for the stamp.
constexpr ZlkModelInfo kWide = zlk_test::resized(zlk_test::kTestMono, 256, 32);

class CameraTimeMarkTest : public ZlkCameraFixture {};

TEST_F(CameraTimeMarkTest, FramesCarryTheStampWhenAskedFor) {
    for (const auto& [type, stamped] : {std::pair{kOutput8Bit, true}, std::pair{kOutputRgb24, true},
                                        std::pair{kOutputRaw16, false}}) {
        SCOPED_TRACE(type);
        Camera& cam = openAndInit(kWide);
        cam.SetLocalTimeSource([] { return kFifthOfJanuary; });
        cam.timeMark = true;
        ASSERT_TRUE(cam.SetResolution(256, 32, 1, type));
        // All-zero frames give a dark background, so the ink is 180.
        device->setPattern([](uint32_t, std::span<uint8_t> bytes) {
            std::fill(bytes.begin(), bytes.end(), uint8_t{0});
        });
        const int32_t bytesPerPixel = type == kOutputRgb24 ? 3 : type == kOutputRaw16 ? 2 : 1;
        std::vector<uint8_t> image(256 * 32 * static_cast<size_t>(bytesPerPixel));
        ASSERT_TRUE(cam.StartCapture(true));
        ASSERT_TRUE(snapImage(cam, image.data(), static_cast<int32_t>(image.size())));
        if (stamped) {
            EXPECT_EQ(readStamp(image, 256, bytesPerPixel, 56, 8, 180), "20260105");
        } else {
            // RAW16 frames come out unstamped, with every byte still 0.
            EXPECT_EQ(std::count(image.begin(), image.end(), 0), image.size());
        }
    }
}

}  // namespace
