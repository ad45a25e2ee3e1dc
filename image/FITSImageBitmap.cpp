/*
 * Turns pictures that Qt can decode, given as bytes in memory or as a path or file: URL, into
 * colour FITSImage objects. Both entry points give a QImageReader to imageFromReader, which
 * decodes one picture, logs why when decoding fails or the size is over the plane limit, and has
 * imageFromBitmap split the bitmap into three 16-bit planes.
 */
#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QUrl>

#include "image/FITSImage.h"
#include "support/Log.h"

namespace {

// Three 16-bit planes from a decoded picture: 16-bit channels as they are, 8-bit
// channels shifted into the high byte. Alpha is dropped.
std::shared_ptr<FITSImage> imageFromBitmap(const QImage& bitmap) {
    const int width = bitmap.width();
    const int height = bitmap.height();
    // The product is taken in int64_t so that a large width times height cannot overflow int
    // before the comparison.
    if (width <= 0 || height <= 0 ||
        static_cast<int64_t>(width) * height > FITSImage::kMaxPixelsPerPlane) {
        return nullptr;
    }
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    FITSImage::Plane red(count);
    FITSImage::Plane green(count);
    FITSImage::Plane blue(count);
    size_t index = 0;
    // Deep formats go through RGBX64 so that 16-bit channels keep full precision; a Grayscale16
    // picture gives three equal planes.
    if (bitmap.depth() >= 64 || bitmap.format() == QImage::Format_Grayscale16) {
        const QImage wide = bitmap.convertToFormat(QImage::Format_RGBX64);
        for (int row = 0; row < height; ++row) {
            const auto* pixel = reinterpret_cast<const QRgba64*>(wide.constScanLine(row));
            for (int column = 0; column < width; ++column, ++pixel, ++index) {
                red[index] = pixel->red();
                green[index] = pixel->green();
                blue[index] = pixel->blue();
            }
        }
    } else {
        const QImage narrow = bitmap.convertToFormat(QImage::Format_RGB888);
        for (int row = 0; row < height; ++row) {
            // Each row starts at its own scan line because RGB888 rows may be padded, while index
            // keeps counting across rows.
            const uchar* pixel = narrow.constScanLine(row);
            for (int column = 0; column < width; ++column, pixel += 3, ++index) {
                // Shifting puts the byte in the high byte: 255 becomes 65280, so an 8-bit picture
                // never reaches 65535.
                red[index] = static_cast<uint16_t>(pixel[0] << 8);
                green[index] = static_cast<uint16_t>(pixel[1] << 8);
                blue[index] = static_cast<uint16_t>(pixel[2] << 8);
            }
        }
    }
    return FITSImage::withPixels(width, height, std::move(red), std::move(green), std::move(blue));
}

std::shared_ptr<FITSImage> imageFromReader(QImageReader& reader, const std::string& source) {
    const QImage bitmap = reader.read();
    if (bitmap.isNull()) {
        logFormat("Cannot read picture %s: %s", source.c_str(),
                  reader.errorString().toStdString().c_str());
        return nullptr;
    }
    auto image = imageFromBitmap(bitmap);
    // After a decoded bitmap, only the size check in imageFromBitmap gives nothing, so the limit
    // is the reason logged.
    if (!image) {
        logFormat("Cannot read picture %s: %d x %d pixels exceed the limit of 100 megapixels",
                  source.c_str(), bitmap.width(), bitmap.height());
    }
    return image;
}

}  // namespace

std::shared_ptr<FITSImage> FITSImage::withData(std::span<const uint8_t> bytes) {
    // fromRawData does not copy, so the bytes must outlive the reader, which they do because it is
    // used only within this call.
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return imageFromReader(reader, "data");
}

std::shared_ptr<FITSImage> FITSImage::withURL(const std::string& location) {
    QString file = QString::fromStdString(location);
    // Only a file: URL is turned into a local path; any other text goes to the reader as it
    // stands.
    if (const QUrl url(file); url.isLocalFile()) {
        file = url.toLocalFile();
    }
    QImageReader reader(file);
    return imageFromReader(reader, location);
}
