#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "zlk/BayerCell.h"

// The pixel arithmetic of a ZLK camera: gamma and dark subtraction on raw
// frames, software binning (plain, or keeping the Bayer mosaic), flipping, the
// colour statistics of the automatic white balance, and demosaicing of 8-bit
// Bayer frames into luminance, RGB24 or packed luma and chroma.
//
// Frames are row-major with no padding: sample (row, column) at row x width +
// column. The caller sizes every buffer; no operation checks a buffer's length,
// and none allocates. A null buffer or a size below what an operation can work
// on makes it do nothing; results saturate at 255 or 65535 instead of wrapping.
//
// Threads: SetBayerPattern runs before frames flow (when the camera opens);
// everything else may run on any thread. Debayer and CellStats only read the
// object. CalcWBLut may run while another thread demosaics: the white balance is
// an immutable set swapped as a whole, and each Debayer run reads one set, so a
// frame never mixes old and new colours. The static operations touch only their
// arguments.
class CImageProc {
  public:
    // What Debayer writes per pixel.
    enum OutputType : int32_t {
        kLuminance = 0,  // one byte: Y = (0.257 R + 0.504 G + 0.098 B), by the tables
        kRGB24 = 1,      // three bytes: blue, green, red
        kYUV = 2,        // two bytes, luma first; see Debayer
    };

    // The white-balance factor that leaves a colour as it is.
    static constexpr int32_t kNeutralWhiteBalance = 50;

    // Software white balance: red and blue samples are mapped through the tables
    // when `active`. `red` and `blue` are the factors the tables were made from.
    struct WhiteBalance {
        bool active = false;
        int32_t red = kNeutralWhiteBalance;
        int32_t blue = kNeutralWhiteBalance;
        std::array<uint8_t, 256> redLut{};
        std::array<uint8_t, 256> blueLut{};
    };

    // Bayer type 0 and a neutral white balance.
    CImageProc();
    CImageProc(const CImageProc&) = delete;
    CImageProc& operator=(const CImageProc&) = delete;

    // Puts the white balance back to neutral (identity tables, not active). The
    // colour conversion tables are constants and need no filling.
    void InitTables();

    // The camera's Bayer type (0..3, see BayerCell.h). Other types are stored but
    // leave the cell as it was.
    void SetBayerPattern(int32_t type);

    // Software white balance: tables entry i = min(255, i x factor / 50) for red and
    // blue (50 is neutral; negative factors give 0); active unless both are 50.
    void CalcWBLut(int32_t red, int32_t blue);

    int32_t bayerType() const { return bayerType_; }
    // The camera's cell in raster order (top-left, top-right, bottom-left,
    // bottom-right), colour codes as in BayerCell.h.
    const BayerLayout& bayerLayout() const { return bayerLayout_; }
    // The camera's cell with the red and blue codes exchanged.
    const BayerLayout& flipLayout() const { return flipLayout_; }
    // The white balance in force now; it stays valid and unchanged while held.
    std::shared_ptr<const WhiteBalance> whiteBalance() const;
    bool wbActive() const { return whiteBalance()->active; }

    // Demosaics the 8-bit Bayer frame `src` (width x height) into `dst`:
    // width x height bytes of luminance, width x height x 3 bytes of RGB24, or
    // width x height x 2 bytes of packed luma and chroma. `flipColumn` (upside
    // down) and `flipRow` (mirrored) say how Flip turned the frame before; the
    // colour cell follows them, so blue always lands in byte 0 of an RGB24 pixel
    // and red in byte 2. The frame is worked in 2 x 2 blocks: blocks on the edge
    // take one colour per block, the others interpolate bilinearly. When the
    // width is odd the last column copies the one before it; when the height is
    // odd the last row copies the one above it.
    // Packed luma and chroma, for each 2 x 2 block and as 16-bit words with the
    // luma in the low byte: the top-left pixel holds (Y, V of itself), the
    // top-right (Y, U of the top-left), the bottom-left (Y, V of itself), the
    // bottom-right (Y, U of the bottom-left); each word at its own pixel, bytes
    // in the order luma, chroma.
    // Nothing happens for a null buffer, a frame under 2 x 2 or another type.
    void Debayer(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t outType,
                 bool flipColumn, bool flipRow) const;

    // Bins in place: the buffer holds (width x bin) x (height x bin) samples and
    // afterwards width x height, each the sum (8-bit, at most 255) or the mean
    // (16-bit, integer division) of its bin x bin block. `is16` picks `buf16`,
    // else `buf8` (callers pass one buffer as both). Nothing for bin <= 1.
    static void SoftBin(uint8_t* buf8, uint16_t* buf16, int32_t width, int32_t height, int32_t bin,
                        bool is16);

    // Bins in place keeping the Bayer mosaic: output (row j, column k) combines the
    // bin x bin samples of its own colour in its 2bin x 2bin input block, rows
    // (j / 2) x 2bin + j % 2 + 2m and columns (k / 2) x 2bin + k % 2 + 2l. Sum or
    // mean as SoftBin. When the width or height is odd, the last column or row
    // has fewer such samples inside the frame; it takes those, scaled to a full
    // block (8-bit: sum x bin x bin / count, at most 255; 16-bit: sum / count).
    static void SoftBinBayer(uint8_t* buf8, uint16_t* buf16, int32_t width, int32_t height,
                             int32_t bin, bool is16);

    // Flips in place, samples of 1 or 2 bytes: both flags turn the frame by 180
    // degrees, `flipRow` alone mirrors each row, `flipColumn` alone turns the
    // frame upside down.
    static void Flip(void* buf, int32_t width, int32_t height, bool is16, bool flipColumn,
                     bool flipRow);

    // Replaces each of the first width x height samples s by lut[s]; the table
    // has 256 or 65536 entries.
    static void ApplyLut8(uint8_t* buf, const uint8_t* lut, int32_t width, int32_t height);
    static void ApplyLut16(uint16_t* buf, const uint16_t* lut, int32_t width, int32_t height);

    // For each of the width x height pixels: d = pixel - dark, or 0 when the dark
    // is not below; pixel = offset + d, kept within 0..255.
    static void SubtractDarkFrame(uint8_t* buf, int32_t width, int32_t height, int32_t offset,
                                  const uint8_t* dark);

    // Colour statistics of one cell of a raw (unflipped) frame for the automatic
    // white balance, indexed by colour code. `stride` is the frame's width in
    // samples; `is16` reads 16-bit samples. A 10 x 10 grid of 2 x 2 quads, row
    // y0 + trunc(a x (cellHeight / 10.0f)) and column x0 + trunc(b x (cellWidth /
    // 10.0f)) for a, b = 0..9, each quad kept inside the cell. mean = sum / (count
    // + 1) (16-bit sums divided by 256 first), handed out at most 255; spread =
    // 10 x (sum of |sample - mean|) / (count + 1) with the high byte of 16-bit
    // samples. A null frame, a cell under 2 x 2, or one starting before the frame
    // or reaching past its row (x0 + cellWidth > stride) gives zeros.
    void CellStats(const void* frame, int32_t x0, int32_t y0, int32_t cellWidth, int32_t cellHeight,
                   int32_t stride, int32_t spread[3], int32_t mean[3], bool is16) const;

  private:
    int32_t bayerType_ = 0;
    BayerLayout bayerLayout_{};
    BayerLayout flipLayout_{};
    mutable std::mutex whiteBalanceMutex_;
    std::shared_ptr<const WhiteBalance> whiteBalance_;
};
