/*
 * Turns a FakeZlkModelRow into a personality. The row's register numbers size the frames, register
 * 0 can gate the stream, and bit 7 alone can mark long exposures. Control requests keep the common
 * handling, since answer is not overridden.
 */
#include "tests/zlk/fake/FakeZlkModelRow.h"

namespace {

constexpr uint8_t kStreamRegister = 0;
constexpr uint8_t kRunBit = 0x01;
constexpr uint8_t kStopBit = 0x10;
constexpr uint8_t kLongExposureFlag = 0x80;

class RowPersonality final : public FakeZlkPersonality {
  public:
    explicit RowPersonality(const FakeZlkModelRow& row) : row_(row) {}

    std::optional<size_t> frameBytes(const FakeZlkState& state) const override {
        const auto& fpga = state.fpga;
        const size_t width = fpga[row_.widthLow] | fpga[row_.widthHigh] << 8;
        const size_t height = fpga[row_.heightLow] | fpga[row_.heightHigh] << 8;
        // Always gives a size, so the default FPGA layout in fakeZlkFrameBytes is never reached
        // for row models.
        return width * height * ((fpga[row_.outputMode] & row_.sixteenBitMask) != 0 ? 2 : 1);
    }

    bool streamOpen(const FakeZlkState& state) const override {
        const uint8_t control = state.fpga[kStreamRegister];
        // With gating on, 0x01 and 0x81 open the stream while 0x11 closes it.
        return !row_.streamRegisterGates || ((control & kRunBit) != 0 && (control & kStopBit) == 0);
    }

    std::optional<bool> longExposure(const FakeZlkState& state) const override {
        if (!row_.longExposureByRegisterOnly) {
            // Without the flag the common rule applies, which also counts 0xAE through 0xAF.
            return std::nullopt;
        }
        return (state.fpga[kStreamRegister] & kLongExposureFlag) != 0;
    }

  private:
    // A copy, so the caller's row need not outlive the personality.
    const FakeZlkModelRow row_;
};

}  // namespace

std::unique_ptr<FakeZlkPersonality> fakeZlkRowPersonality(const FakeZlkModelRow& row) {
    return std::make_unique<RowPersonality>(row);
}
