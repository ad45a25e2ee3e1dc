#pragma once

#include <cstdint>
#include <memory>

#include "tests/zlk/fake/FakeZlkState.h"

// A USB 3 model's personality as a row of values: how its frames are marked,
// which FPGA registers size them, and whether FPGA register 0 gates the stream.
// Models whose camera differs only in these values take a row instead of a
// personality class of their own.
struct FakeZlkModelRow {
    FakeZlkFrameFormat format = FakeZlkFrameFormat::usb3Counter;
    // The transferred width (low, high byte), height (low, high byte) and the
    // output mode, whose `sixteenBitMask` bits select two bytes a pixel.
    uint8_t widthLow = 4;
    uint8_t widthHigh = 5;
    uint8_t heightLow = 8;
    uint8_t heightHigh = 9;
    uint8_t outputMode = 10;
    uint8_t sixteenBitMask = 0x10;
    // Gated, frames leave only while FPGA register 0 runs the stream: bit 0 set
    // and bit 4 (stop) clear. Bit 7 holds frames for a long exposure either way:
    // one leaves per fall of FPGA register 11.
    bool streamRegisterGates = false;
    // Long exposures are told by FPGA register 0 alone (bit 7): for models whose
    // controller command 0xAE starts the sensor, not a long exposure.
    bool longExposureByRegisterOnly = false;
};

// The personality that plays the row.
std::unique_ptr<FakeZlkPersonality> fakeZlkRowPersonality(const FakeZlkModelRow& row);
