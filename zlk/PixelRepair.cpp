/*
 * Replaces listed bad pixels in a raw 8- or 16-bit frame with values taken from same-colour pixels
 * `step` away. Both public functions go through repairListed, which drops out-of-range indices and
 * copies one neighbour into pixels within `step` of any edge. It passes the remaining inner pixels
 * to a rule for each kind of defect; for an inner pixel, all four neighbours `step` away lie
 * inside the frame. Samples hides the sample width, so the rules read and write plain integers.
 */
#include "zlk/PixelRepair.h"

namespace {

constexpr int32_t kHotThreshold16 = 7680;
constexpr int32_t kHotThreshold8 = 30;

class Samples {
  public:
    explicit Samples(const RepairFrame& frame) : frame_(frame) {}

    int32_t get(int64_t index) const {
        return frame_.is16 ? static_cast<uint16_t*>(frame_.pixels)[index]
                           : static_cast<uint8_t*>(frame_.pixels)[index];
    }
    void set(int64_t index, int32_t value) const {
        if (frame_.is16) {
            static_cast<uint16_t*>(frame_.pixels)[index] = static_cast<uint16_t>(value);
        } else {
            static_cast<uint8_t*>(frame_.pixels)[index] = static_cast<uint8_t>(value);
        }
    }

  private:
    const RepairFrame& frame_;
};

bool usable(const RepairFrame& frame) {
    // A zero or negative size or step would make the row and column arithmetic meaningless, so
    // such frames are left untouched.
    return frame.pixels != nullptr && frame.width > 0 && frame.height > 0 && frame.step > 0;
}

// Copies a border pixel from `step` away; false when the pixel is not on the
// border.
bool repairBorder(const RepairFrame& frame, const Samples& samples, int64_t row, int64_t column) {
    const int64_t s = frame.step;
    const int64_t index = row * frame.width + column;
    // With step 2 on a 10-wide frame, column 9 is on the last border and takes column 7; at row 0,
    // column 9 has no room on its right, so it also takes column 7.
    const bool first = row < s || column < s;
    const bool last = row >= frame.height - s || column >= frame.width - s;
    if (!first && !last) {
        return false;
    }
    const bool fromRight = first && column + s < frame.width;
    if (fromRight) {
        samples.set(index, samples.get(index + s));
    } else if (column - s >= 0) {
        samples.set(index, samples.get(index - s));
    }
    return true;
}

// Repairs the listed pixels on the border and hands the others, inside the
// frame, to `inner`; indices past the frame are skipped.
template <class Inner>
void repairListed(const RepairFrame& frame, std::span<const uint32_t> list, Inner inner) {
    if (!usable(frame)) {
        return;
    }
    const Samples samples(frame);
    const int64_t pixels = int64_t{frame.width} * frame.height;
    for (const uint32_t p : list) {
        // Indices are compared against width times height in 64 bits, so an index at or past the
        // end is skipped.
        if (p >= pixels) {
            continue;
        }
        if (!repairBorder(frame, samples, p / frame.width, p % frame.width)) {
            inner(samples, static_cast<int64_t>(p));
        }
    }
}

}  // namespace

void RepairHotPixels(const RepairFrame& frame, std::span<const uint32_t> list,
                     std::span<const uint8_t> hotMap, int32_t significantBits) {
    const int64_t pixels = int64_t{frame.width} * frame.height;
    const bool mapFits = static_cast<int64_t>(hotMap.size()) >= pixels;
    const int32_t threshold = frame.is16 ? kHotThreshold16 : kHotThreshold8;
    const int32_t lowBits = 16 - significantBits;
    const int64_t s = frame.step;
    repairListed(frame, list, [&](const Samples& samples, int64_t p) {
        const int32_t v = samples.get(p);
        const int64_t neighbours[4] = {p - s, p + s, p - s * frame.width, p + s * frame.width};
        int32_t sum = 0;
        int32_t count = 0;
        for (const int64_t n : neighbours) {
            // Neighbours marked hot are ignored only when the map covers the whole frame;
            // otherwise every neighbour is tested.
            if (mapFits && hotMap[n] != 0) {
                continue;
            }
            const int32_t u = samples.get(n);
            // For a 16-bit v of 20000, a neighbour of 5000 passes: 5000 is below 14000, and the
            // gap of 15000 exceeds 7680. A single neighbour that fails leaves the pixel as it is.
            if (u >= v || u > 7 * v / 10 || v - u <= threshold) {
                return;  // not distinctly hot
            }
            sum += u;
            ++count;
        }
        if (count == 0) {
            return;
        }
        int32_t value = sum / count;
        // With 12 significant bits, lowBits is 4 and a mean of 5003 becomes 4992; 8-bit frames are
        // never masked.
        if (frame.is16 && lowBits > 0) {
            value &= ~((1 << lowBits) - 1);
        }
        samples.set(p, value);
    });
}

void RepairDeadPixels(const RepairFrame& frame, std::span<const uint32_t> list) {
    repairListed(frame, list, [&](const Samples& samples, int64_t p) {
        // Left 100 and right 103 give 101.
        samples.set(p, (samples.get(p - frame.step) + samples.get(p + frame.step)) >> 1);
    });
}
