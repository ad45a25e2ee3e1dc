#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "zlk/ModelInfo.h"
#include "zlk/Usb3Capture.h"
#include "zlk/Usb3ModelTraits.h"
#include "zlk/models/ColourCameraControls.h"
#include "zlk/models/ModeSensorRow.h"

// The large cooled colour cameras: a big sensor with 8-bit registers at 16-bit
// addresses (0x02xx) behind a USB 3 controller and an FPGA that times every
// frame (VMAX in FPGA registers 16-18, the line length in 19-20), a cooler with
// an anti-dew heater, the thermistor's temperature and no ST4 port. Gain is
// analog per colour (codes worked out from the white balance) with an FPGA
// digital gain above the analog limit; the sensor bins only 3 x 3.
//
// A model is one Ver071Row: its description, its set-up table, its readout
// modes (the register set of each, with the FPGA's values and the shortest
// line that go with it), its register addresses, its timing constants and its
// long-exposure constants. The operations are Ver071Family.h, once for all.

// One readout mode of the sensor and what goes with it.
struct Ver071ReadoutMode {
    // Sent in order when the mode is chosen (Cam_SetResolution).
    std::span<const SensorRegisterEntry> registers;
    // FPGA register 6 in this mode.
    uint8_t fpgaRegister6 = 1;
    // The shortest line length the readout takes.
    int32_t minLineLength = 0;
    // Sensor register 0x200 when the stream starts.
    uint8_t streamValue = 4;
    // FPGA register 10 for 8-bit and for 16-bit output.
    uint8_t output8Bit = 1;
    uint8_t output16Bit = 0x11;
};

// The colour gain registers (each two bytes, low first, except a red code
// written as nibbles: low nibble << 4, then code >> 4).
struct Ver071GainRegisters {
    uint16_t red = 0;
    uint16_t blue = 0;
    uint16_t green = 0;
    uint16_t greenCopy = 0;
    bool redAsNibbles = false;
    // The analog gain's upper end (tenths of a dB), and under hardware bin 3.
    int32_t analogLimit = 240;
    int32_t analogLimitHardwareBin3 = 240;
};

// Where the window's first column and row go: column offset (normal, and in
// hardware bin 3 after dividing x by 3), row offset (normal, hardware bin 3).
struct Ver071WindowOffsets {
    int32_t column = 8;
    int32_t columnHardwareBin3 = 4;
    int32_t row = 58;
    int32_t rowHardwareBin3 = 52;
};

// The host-timed long exposure: the short line length held while it runs, and
// the lead (ms) between the trigger and the sensor's mode read, which the
// exposure's sleep is shortened by.
struct Ver071LongExposure {
    uint16_t lineLength = 0;
    int64_t leadMs = 0;
};

namespace ver071 {

// Registers the operations and the capture hooks both write: the sensor's mode
// (standby, run), the FPGA's stream, hold and line length.
inline constexpr uint16_t kSensorMode = 0x200;
inline constexpr uint16_t kFpgaStream = 0;
inline constexpr uint16_t kFpgaHold = 1;
inline constexpr uint16_t kFpgaLineLength = 19;

// FPGA stream register 0.
inline constexpr uint8_t kStreamStop = 49;
inline constexpr uint8_t kStreamRunLong = 161;
inline constexpr int32_t kClockKHz = 20250;
inline constexpr int32_t kAutoBandwidth = 80;
inline constexpr int32_t kAutoGainMax = 300;
inline constexpr int32_t kAutoExpMaxSec = 2000;
inline constexpr uint64_t kLongFromUs = 1000000;

// The capture hooks every model of the family shares (Ver071Capture.cpp): the
// stream through the controller's commands and the sensor's 0x200 with the
// camera's current readout value, and the long exposure with the row's
// constants.
void stopStream(CCameraBase& camera, const Usb3CaptureTraits& traits);
void startStream(CCameraBase& camera, const Usb3CaptureTraits& traits);
UsbTransfer longExposure(CCameraBase& camera, const Usb3CaptureTraits& traits,
                         std::span<uint8_t> frame, int64_t* timeoutMs);

inline constexpr Usb3CaptureHooks kHooks = [] {
    Usb3CaptureHooks hooks = kUsb3DefaultHooks;
    hooks.stopStream = stopStream;
    hooks.startStream = startStream;
    hooks.longExposure = longExposure;
    return hooks;
}();

// 1 MiB pieces, snaps read as video is, a snap given up once exposure x failed
// reads reaches a second, and a long exposure's empty snap read counted as a
// drop. Every stop sends the controller's stop command before the stream's
// writes: at the start, in a stall reset and at the end alike.
inline constexpr Usb3CaptureTraits kCapture{
    .pieceBytes = Usb3CaptureTraits::kOneMiB,
    .snapRead = Usb3SnapRead::async,
    .snapBudgetUs = 1000000,
    .longSnapEmptyReadIsDrop = true,
    .stopOrder = {.runStart = Usb3StopCommand::beforeWrites,
                  .stallReset = Usb3StopCommand::beforeWrites,
                  .runEnd = Usb3StopCommand::beforeWrites},
};

// The sensor bins 3 x 3 only: with hardware binning on, bin 3 arrives binned
// (factor 1) and bins 2 and 4 whole; the output bins whatever the sensor did
// not (bins 2 and 4 always).
inline constexpr Usb3OutputTraits kOutput{
    .colour = true,
    .hardwareBinFactor = {1, 1, Usb3OutputTraits::kTheBin, 1, Usb3OutputTraits::kTheBin},
    .softBin = Usb3OutputTraits::SoftBinRule::unlessHardwareBin,
};

// What every camera of the family offers: the colour controls and the cooler
// with its anti-dew heater; no HighSpeed readout (a row with one sets it), no
// ST4 port.
inline constexpr ZlkCapabilities kControls = [] {
    ZlkCapabilities controls = kColourCameraControls;
    controls.highSpeed = false;
    controls.st4 = false;
    controls.cooler = true;
    controls.antiDewHeater = true;
    return controls;
}();

}  // namespace ver071

struct Ver071Row {
    ZlkModelInfo info;
    Usb3ModelTraits traits{ver071::kCapture, ver071::kOutput};
    Usb3CaptureHooks hooks = ver071::kHooks;
    const char* logTag = "";
    const char* destructorTag = "";
    // The set-up table, written in order without pauses.
    std::span<const SensorRegisterEntry> initTable;
    // The cooler table's drive value InitCamera limits the cooler to; 0: none.
    int32_t coolingDrive = 0;
    uint16_t lineLength = 0;
    // The first two (dx, dy) pairs of the bin-3 phase row; the rest stay empty.
    std::array<std::array<int8_t, 2>, 2> binPhase{};
    Ver071ReadoutMode normal;
    Ver071ReadoutMode hardwareBin3;
    // 8-bit HighSpeed readout, where the sensor has one (hasHighSpeedReadout):
    // SetHighSpeedMode then sets the window again; otherwise it only stores.
    Ver071ReadoutMode highSpeed{};
    bool hasHighSpeedReadout = false;
    // Sensor rows per output row in hardware bin 3.
    int32_t hardwareBin3RowFactor = 3;
    // Sensor rows read (0x20A-0x20B) beyond the delivered rows.
    int32_t extraRowsRead = 4;
    Ver071WindowOffsets window;
    uint16_t blackHigh = 0;
    uint16_t blackLow = 0;
    Ver071GainRegisters gain;
    // Lines of a frame beyond the sensor rows (VMAX of a short exposure); the
    // frame time is one line less.
    int32_t frameExtraLines = 18;
    // Whether the bandwidth log's frame rate (and its data rate) counts the
    // delivered rows rather than the sensor rows, plus frameExtraLines; the two
    // differ only where hardware bin 3 reads more sensor rows than it delivers.
    bool rateLogOnDeliveredRows = false;
    // Bytes a second per percent of bandwidth / 10 on a USB 3 host.
    float rateUsb3 = 0;
    Ver071LongExposure longExposure;
};
