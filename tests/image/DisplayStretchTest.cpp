/*
 * Checks that DisplayStretch::renderGray paints each 16-bit sample of a plane into an RGB888 or
 * RGB32 picture as the colour expectedRgb gives for that sample. It writes nothing past a row's
 * pixels. Pictures of other formats are left unchanged. Each picture wraps a caller-owned buffer
 * with guard bytes after every row, so any write outside the pixels shows up.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <string>
#include <vector>

#include "image/DisplayStretch.h"
#include "tests/image/StretchExpectations.h"

namespace {

// The whole buffer starts as this byte, so any padding byte that differs after rendering was
// written by renderGray.
constexpr uint8_t kPictureGuard = 0xa5;
// 257 columns by 256 rows hold every sample value, rows starting at every
// column phase.
constexpr int kPictureWidth = 257;
constexpr int kPictureHeight = 256;

struct Format {
    QImage::Format format;
    int bytesPerPixel;
    int padding;  // bytes after each row
};

// The strides differ from the row widths: 771 + 5 = 776 bytes for RGB888 and 1028 + 20 = 1048 for
// RGB32.
constexpr Format kFormats[] = {
    {QImage::Format_RGB888, 3, 5},
    {QImage::Format_RGB32, 4, 20},
};

std::vector<uint16_t> everySampleValue() {
    std::vector<uint16_t> plane(static_cast<size_t>(kPictureWidth) * kPictureHeight);
    for (size_t index = 0; index < plane.size(); ++index) {
        // The plane has 65,792 entries, so the cast wraps: index 65536 holds 0 again, and the last
        // 256 entries repeat 0 to 255.
        plane[index] = static_cast<uint16_t>(index);
    }
    return plane;
}

// Renders the plane into a picture over `buffer` whose rows carry guard bytes
// after their pixels, then checks every pixel against the level table and
// every guard byte.
void expectTablePicture(const DisplayStretch& stretch, const Format& format,
                        const std::vector<uint16_t>& plane, const std::string& context) {
    const int rowBytes = kPictureWidth * format.bytesPerPixel;
    const int stride = rowBytes + format.padding;
    std::vector<uchar> buffer(static_cast<size_t>(stride) * kPictureHeight, kPictureGuard);
    // The picture uses `buffer` in place, so the guard bytes after each row lie inside its stride.
    QImage picture(buffer.data(), kPictureWidth, kPictureHeight, stride, format.format);
    ASSERT_FALSE(picture.isNull()) << context;
    stretch.renderGray(plane.data(), picture);
    // If renderGray had detached the picture onto new memory, the guard check below would read
    // untouched bytes and pass vacuously.
    ASSERT_EQ(picture.constBits(), buffer.data()) << context;

    for (int row = 0; row < kPictureHeight; ++row) {
        for (int column = 0; column < kPictureWidth; ++column) {
            const uint16_t sample = plane[static_cast<size_t>(row) * kPictureWidth + column];
            // Stopping at the first mismatch keeps a broken table from reporting tens of thousands
            // of failures.
            if (picture.pixel(column, row) != expectedRgb(stretch, sample)) {
                ADD_FAILURE() << context << ": sample " << sample << " at (" << column << ", "
                              << row << ") is " << std::hex << picture.pixel(column, row);
                return;
            }
        }
        // The bytes from rowBytes up to stride are the padding; for RGB888 that is bytes 771 to
        // 775 of each row.
        for (int pad = rowBytes; pad < stride; ++pad) {
            if (buffer[static_cast<size_t>(row) * stride + pad] != kPictureGuard) {
                ADD_FAILURE() << context << ": padding of row " << row << " written";
                return;
            }
        }
    }
}

}  // namespace

TEST(DisplayStretch, GrayPicturesShowTheLevelTable) {
    const std::vector<uint16_t> plane = everySampleValue();
    // The context names the black and white points and the format, so a failure shows which
    // stretch and layout broke.
    const auto check = [&](const StretchPoints& points) {
        const DisplayStretch stretch(points.black, points.white);
        for (const Format& format : kFormats) {
            expectTablePicture(stretch, format, plane,
                               ::testing::PrintToString(points.black) + " ... " +
                                   ::testing::PrintToString(points.white) + ", format " +
                                   ::testing::PrintToString(static_cast<int>(format.format)));
        }
    };
    for (const StretchPoints& points : kStretchPoints) {
        check(points);
    }
    // Points that only the level table is checked for go through the same pixel and guard checks.
    for (const StretchPoints& points : kTableOnlyPoints) {
        check(points);
    }
}

TEST(DisplayStretch, PicturesOfOtherFormatsAreLeftAsTheyAre) {
    const std::vector<uint16_t> plane = everySampleValue();
    const DisplayStretch stretch(0, 65535);
    // Neither format is in kFormats, so renderGray must leave their pixels as the blue fill
    // compared against.
    for (const QImage::Format format : {QImage::Format_ARGB32, QImage::Format_Grayscale8}) {
        QImage picture(kPictureWidth, kPictureHeight, format);
        picture.fill(Qt::blue);
        const QImage before = picture.copy();
        stretch.renderGray(plane.data(), picture);
        EXPECT_EQ(picture, before) << format;
    }
}
