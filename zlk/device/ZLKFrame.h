#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class FITSImage;

// One frame on its way from the camera into a FITS image. The camera writes into
// bytes(): a RAW16 frame straight into the gray plane the image adopts, an 8-bit
// (RAW8, Y8) or RGB24 frame into the caller's scratch buffer, from which image()
// spreads it in one pass into the planes: each byte shifted left by 8, RGB24
// split from blue, green, red order into red, green and blue planes.
class ZLKFrame {
  public:
    // `mode` is a ZLKImageType; `scratch` is resized as needed and must outlive
    // the frame.
    ZLKFrame(int width, int height, int mode, std::vector<uint8_t>& scratch);

    static int bytesPerPixel(int mode);

    uint8_t* bytes() { return bytes_; }
    long size() const { return size_; }
    // Whether the frame can become an image: it has pixels, and no more than an
    // image plane holds. When it cannot, nothing is to be read into it.
    bool fits() const { return pixels_ != 0; }
    // Why it cannot, for the report of the frame; empty when it can.
    std::string unfitReason() const;
    // The image (taking over the planes), or null for an empty or oversized frame.
    // Once only.
    std::shared_ptr<FITSImage> image();

  private:
    int width_, height_, mode_;
    size_t pixels_;
    std::vector<uint16_t> raw16_;
    uint8_t* bytes_ = nullptr;
    long size_ = 0;
};

// The conversions themselves, for callers that hold the bytes already.
std::shared_ptr<FITSImage> zlkGrayImageFrom8Bit(int width, int height, const uint8_t* bytes);
std::shared_ptr<FITSImage> zlkColourImageFromBgr(int width, int height, const uint8_t* bytes);
