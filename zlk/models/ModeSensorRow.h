#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "zlk/ModelInfo.h"
#include "zlk/Usb3Capture.h"
#include "zlk/Usb3ModelTraits.h"
#include "zlk/models/RowTwins.h"

// The sensors with a mode register: 8-bit sensor registers at 16-bit addresses,
// hold register 0x3001, black level 0x300A-0x300B, gain 0x3014, the shutter line
// (SHS) 0x3020-0x3022, readout binning 0x3006, and a mode register 0x3009 whose
// low bits select the speed of the clock and whose bit 4 may follow the gain.
// The FPGA times the frame (VMAX, line length), starts and stops the stream and
// sets the white balance. The RUV224EV family (Ruv224Row.h) and the VAV290
// family (Vav290Row.h) are rows of this kind; the operations are written once
// in ModeSensorFamily.h.

// One sensor register write of a set-up table or sequence.
struct SensorRegisterEntry {
    uint16_t reg;
    uint16_t value;
};

// A clock the sensor runs on: kHz, the speed bits of 0x3009, and the shortest
// line (clock ticks) it allows.
struct ModeSensorClock {
    int32_t kHz = 0;
    uint8_t modeValue = 0;
    int32_t minLineLength = 0;
};

// The clock choice: the first that applies of hardware bin 2, 8-bit HighSpeed
// and the normal readout. Any other clock set explicitly writes `otherMode` and
// takes `otherMinLineLength`.
struct ModeSensorClocks {
    ModeSensorClock binned;
    ModeSensorClock highSpeed;
    ModeSensorClock normal;
    uint8_t otherMode = 2;
    int32_t otherMinLineLength = 0;
    // The shortest line before the first clock choice.
    int32_t initialMinLineLength = 1100;
    // Bit 4 of 0x3009 follows the gain (set above kGainBitAbove) in the clock
    // writes too; otherwise the mode values are written as they are.
    bool gainBit = true;
};

// How SetGain writes the gain g (0..600).
enum class ModeSensorGain : uint8_t {
    // Bit 4 of 0x3009 set above 60; 0x3014-0x3015 = g, or g - 60 above 60.
    bitAndRemainder,
    // 0x3014-0x3015 = g; 0x3009 untouched.
    plain,
    // Bit 4 of 0x3009 set above 60; 0x3014 = g / 3, or (g - 60) / 3.
    bitAndThirds,
};

// The sensor's readout registers for the output depth: the conversion register
// and its two values, and the sensor writes that follow it in each readout.
struct ModeSensorReadout {
    uint16_t conversionRegister = 0x3044;
    uint8_t conversion12Bit = 0xE1;
    uint8_t conversion8Bit = 0xE0;
    std::array<SensorRegisterEntry, 3> twelveBitExtra{};
    size_t twelveBitExtraCount = 0;
    std::array<SensorRegisterEntry, 3> highSpeedExtra{};
    size_t highSpeedExtraCount = 0;
};

// Where the window lies in the sensor's registers, and the FPGA's format values.
struct ModeSensorWindow {
    uint16_t startX = 0x303C;
    uint16_t startY = 0x3038;
    uint16_t width = 0x303E;
    uint16_t height = 0x303A;
    // FPGA registers 2 and 6 in hardware bin 2 and otherwise.
    uint8_t fpgaFormatBinned = 2;
    uint8_t fpgaFormat = 4;
    uint8_t fpgaBinningBinned = 5;
    uint8_t fpgaBinning = 9;
};

// The exposure's frame timing.
struct ModeSensorTiming {
    // SHS when the exposure stretches the frame, and the smallest SHS within it.
    uint32_t shsLong = 0;
    uint32_t shsMin = 2;
    // SetExp stores the frame time in frameTimeUs (rows whose capture works it
    // out per pass do not).
    bool storesFrameTime = true;
    // FPGA register 25 is 1 in long-exposure mode and 0 otherwise.
    bool longModeRegister = true;
    // The frame-rate report: 1000000 / frame time, or worked out from the line
    // length; logged for exposures up to calcFpsUpToUs.
    bool calcFpsFromLine = false;
    uint64_t calcFpsUpToUs = 99999;
};

struct ModeSensorRow {
    ZlkModelInfo info;
    Usb3ModelTraits traits;
    Usb3CaptureHooks hooks = kUsb3DefaultHooks;
    const char* logTag = "";
    const char* destructorTag = "";

    // InitCamera's set-up table: entry `tableWaitEntry` is a pause (ms).
    std::span<const SensorRegisterEntry> initTable;
    size_t tableWaitEntry = 1;
    // The sensor writes right after the table.
    std::array<SensorRegisterEntry, 8> afterTable{};
    // The sensor register cleared after 0x3002 = 1 in InitCamera.
    uint16_t startRegister = 0x3049;

    // Constructor values.
    int32_t clockKHz = 9281;
    uint16_t lineLength = 292;
    int32_t bandwidthPercent = 80;
    int32_t bandwidthUsb3 = 100;
    int32_t autoGainMax = 300;
    // Automatic bandwidth on a USB 3 and on a USB 2 host.
    int32_t autoBandwidthUsb3 = 100;
    int32_t autoBandwidthUsb2 = 80;
    // Bytes a second per percent of bandwidth / 10, on a USB 3 and a USB 2 host.
    double rateUsb3 = 190906;
    double rateUsb2 = 43272;

    ModeSensorClocks clocks;
    ModeSensorGain gainRule = ModeSensorGain::bitAndRemainder;
    ModeSensorReadout readout;
    ModeSensorWindow window;
    ModeSensorTiming timing;
};

namespace mode_sensor {

inline constexpr uint16_t kWaitRegister = 0xFFFF;
inline constexpr int32_t kGainBitAbove = 60;

// A table without its entry `skipped`, made at compile time.
template <size_t N>
constexpr std::array<SensorRegisterEntry, N - 1> withoutEntry(
    const std::array<SensorRegisterEntry, N>& table, size_t skipped) {
    std::array<SensorRegisterEntry, N - 1> out{};
    size_t j = 0;
    for (size_t i = 0; i < N; ++i) {
        if (i != skipped) {
            out[j++] = table[i];
        }
    }
    return out;
}

using row_twins::monoInfo;
using row_twins::twin;

// The cooled twin of a row: its base (CCameraCool, no anti-dew heater) adds the
// cooler's controls.
constexpr ModeSensorRow cooled(ModeSensorRow row) {
    row.info.capabilities.cooler = true;
    return row;
}

}  // namespace mode_sensor
