#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "image/FITSImage.h"
#include "support/Log.h"
#include "tests/testsupport/TemporaryDirectory.h"

namespace {

// Encodes the picture as PNG into a QByteArray through a QBuffer, then copies those bytes into the
// vector that withData takes.
std::vector<uint8_t> pngBytes(const QImage& picture) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

}  // namespace

TEST(FITSImageBitmap, EightBitChannelsGoToTheHighByte) {
    QImage picture(2, 1, QImage::Format_RGB888);
    picture.setPixel(0, 0, qRgb(255, 128, 0));
    picture.setPixel(1, 0, qRgb(1, 2, 3));
    const auto image = FITSImage::withData(pngBytes(picture));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 2);
    EXPECT_EQ(image->height(), 1);
    EXPECT_EQ(image->gray(), nullptr);
    EXPECT_TRUE(image->header().empty());
    // An 8-bit value is shifted left by 8 rather than stretched to 65535: 255 becomes 0xff00 and 1
    // becomes 0x0100, so the low byte is always zero.
    EXPECT_EQ(std::vector<uint16_t>(image->red(), image->red() + 2),
              (std::vector<uint16_t>{0xff00, 0x0100}));
    EXPECT_EQ(std::vector<uint16_t>(image->green(), image->green() + 2),
              (std::vector<uint16_t>{0x8000, 0x0200}));
    EXPECT_EQ(std::vector<uint16_t>(image->blue(), image->blue() + 2),
              (std::vector<uint16_t>{0x0000, 0x0300}));

    // With alpha the colour channels are the same; gray pictures fill all three.
    QImage withAlpha(1, 1, QImage::Format_ARGB32);
    withAlpha.setPixel(0, 0, qRgba(10, 20, 30, 255));
    const auto alpha = FITSImage::withData(pngBytes(withAlpha));
    ASSERT_TRUE(alpha);
    // Opaque alpha leaves green unchanged: 20 << 8 = 5120.
    EXPECT_EQ(alpha->green()[0], 20 << 8);
    QImage gray(1, 1, QImage::Format_Grayscale8);
    gray.setPixel(0, 0, qRgb(77, 77, 77));
    const auto grayImage = FITSImage::withData(pngBytes(gray));
    ASSERT_TRUE(grayImage);
    // A grayscale PNG puts the same value in all three planes: 77 << 8 = 19712 in red and blue
    // alike.
    EXPECT_EQ(grayImage->red()[0], 77 << 8);
    EXPECT_EQ(grayImage->blue()[0], 77 << 8);
}

TEST(FITSImageBitmap, SixteenBitChannelsAreKept) {
    QImage picture(1, 2, QImage::Format_RGBX64);
    picture.setPixelColor(0, 0, QColor::fromRgba64(0x1234, 0xfedc, 0x0001));
    picture.setPixelColor(0, 1, QColor::fromRgba64(65535, 0, 40000));
    // A 16-bit PNG keeps its values exactly, for example 40000 in blue rather than a rounded or
    // rescaled value.
    const auto image = FITSImage::withData(pngBytes(picture));
    ASSERT_TRUE(image);
    EXPECT_EQ(std::vector<uint16_t>(image->red(), image->red() + 2),
              (std::vector<uint16_t>{0x1234, 65535}));
    EXPECT_EQ(std::vector<uint16_t>(image->green(), image->green() + 2),
              (std::vector<uint16_t>{0xfedc, 0}));
    EXPECT_EQ(std::vector<uint16_t>(image->blue(), image->blue() + 2),
              (std::vector<uint16_t>{0x0001, 40000}));
}

TEST(FITSImageBitmap, FilesUrlsAndUnreadableData) {
    TemporaryDirectory folder;
    QImage picture(3, 2, QImage::Format_RGB888);
    picture.fill(qRgb(9, 9, 9));
    const auto path = folder / "picture.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(path.string())));

    const auto fromPath = FITSImage::withURL(path.string());
    ASSERT_TRUE(fromPath);
    EXPECT_EQ(fromPath->width(), 3);
    EXPECT_EQ(fromPath->height(), 2);
    const auto fromUrl = FITSImage::withURL("file://" + path.string());
    ASSERT_TRUE(fromUrl);
    // Index 5 is the last of the 3 × 2 = 6 pixels, filled with 9, so it reads 9 << 8 = 2304.
    EXPECT_EQ(fromUrl->red()[5], 9 << 8);

    // The missing file, the text bytes and the empty vector each add one log line, which gives the
    // count of 3 below.
    LogCapture log;
    EXPECT_FALSE(FITSImage::withURL((folder / "missing.png").string()));
    const std::vector<uint8_t> garbage{'n', 'o', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
    EXPECT_FALSE(FITSImage::withData(garbage));
    EXPECT_FALSE(FITSImage::withData({}));
    EXPECT_EQ(log.lines().size(), 3u);
}
