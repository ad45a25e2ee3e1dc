/*
 * Drives the LF cameras over the Atik transport: each public call takes the context's command
 * lock, sends I2C commands built by lfCommand and reads halved reply fields through
 * lfReceiveBytes. Opening goes through atikOpen, which calls openSequence. There configure loads
 * the firmware and blocks, echo proves the camera answers, and readDescription fills the sensor
 * parameters; readStatus then adds the cooler flag but cannot fail the open. An exposure is
 * lfStartExposure followed by lfReadPixels, which sends the readout block carrying the code from
 * lfExposureCode and hands the frame on through atikReceiveFrame.
 */
#include "drivers/usb/LFProtocol.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "drivers/usb/AtikFamily.h"
#include "drivers/usb/AtikTransport.h"
#include "drivers/usb/USBByteOrder.h"
#include "drivers/usb/USBDeviceTables.h"
#include "drivers/usb/USBOpenClose.h"
#include "support/Log.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kStepPause = 200ms;
constexpr auto kEchoPause = 50ms;
constexpr auto kEchoResetPause = 20ms;
constexpr auto kEchoRetryPause = 100ms;
constexpr int kEchoResets = 5;
// Each echo try sends its own value, 100 on the first and 119 on the twentieth, so a late answer
// to an earlier try cannot match the current one.
constexpr uint8_t kFirstEcho = 100;
constexpr uint8_t kLastEcho = 119;
// Durations below this many seconds are coded in milliseconds; from it on they are coded in 10 ms
// steps.
constexpr float kMillisecondLimit = 0.01F;
// The I2C read address of the command device: its 7-bit address shifted left with the read bit
// set, so 0x40 gives 0x81.
constexpr uint8_t kReadCommandDevice = (kLFCommandDevice << 1) | 1;

// Firmware, interface set-up and configuration.
bool configure(USBDeviceContext& context, const AtikDeviceData& data) {
    // Each step runs only if the one before succeeded, and the first failure ends the
    // configuration without the closing pause.
    if (!atikStartController(context, data.firmware) ||
        !atikSendBlock(context, data.blocks.at(AtikBlock::A)) ||
        !atikSendBlock(context, data.blocks.at(AtikBlock::C)) || !atikTimedStep(context, 1, 200) ||
        !atikTimedStep(context, 0, 200)) {
        return false;
    }
    atikPause(kStepPause);
    return true;
}

// After a wrong echo: tells the camera to forget it, reading its answer each time.
void resetEcho(USBDeviceContext& context) {
    for (int reset = 0; reset < kEchoResets; ++reset) {
        lfCommand(context, LFCommand::resetEcho);
        atikPause(kEchoResetPause);
        const uint8_t readAddress[] = {kReadCommandDevice};
        uint8_t answer[1];
        // The one-byte answer is read and dropped, and no result in this loop is checked, so all
        // five resets always run.
        atikTransfer(context, AtikRequest::i2c, true, 0, 0, 1, readAddress, answer);
    }
    atikPause(kEchoRetryPause);
}

// Succeeds on the first try whose 2-byte reply starts with the value sent. The reply is zeroed
// first, so a failed receive logs 0 as the answer. Twenty misses fail the open.
bool echo(USBDeviceContext& context) {
    for (int c = kFirstEcho; c <= kLastEcho; ++c) {
        const uint8_t payload[] = {static_cast<uint8_t>(c)};
        const bool sent = lfCommand(context, LFCommand::echo, payload);
        atikPause(kEchoPause);
        uint8_t reply[2] = {};
        if (sent && atikReceive(context, reply) && reply[0] == c) {
            return true;
        }
        logFormat("Invalid response from camera %d %d", c, reply[0]);
        // An unplugged device ends the tries at once instead of spending the resets and pauses of
        // every remaining try.
        if (context.gone()) {
            return false;
        }
        resetEcho(context);
    }
    return false;
}

bool readDescription(USBDeviceContext& context, USBCameraParams& params) {
    if (!lfCommand(context, LFCommand::description)) {
        return false;
    }
    const std::optional<AtikDescription> description = atikReadDescription(
        [&](std::span<uint8_t> field) { return lfReceiveBytes(context, field); },
        [&](std::string& text) { return lfReceiveString(context, text); });
    // The width and height fields are passed one lower than read. A missing description, or a
    // sensor that atikSensorParams rejects, fails the open.
    return description && atikSensorParams(description->widthField - 1,
                                           description->heightField - 1, *description, params);
}

void readStatus(USBDeviceContext& context, AtikCameraState& state) {
    uint8_t status[3];
    if (!lfCommand(context, LFCommand::readiness) || !atikWaitUntilReady(context) ||
        !lfCommand(context, LFCommand::status) || !lfReceiveBytes(context, status)) {
        return;
    }
    // Bit 0x10 of byte 0 gives the cooler; the other two bytes are kept in reverse order, byte 2
    // as the first value.
    state.cooler = (status[0] & 0x10) != 0;
    state.statusValue1 = status[2];
    state.statusValue2 = status[1];
    // The result is dropped; the second step runs only if the first succeeded.
    atikTimedStep(context, 1, 200) && atikTimedStep(context, 0, 2000);
}

bool openSequence(USBDeviceContext& context, AtikCameraState& state, const AtikDeviceData& data,
                  USBCameraParams& params) {
    if (!configure(context, data) || !echo(context) || !readDescription(context, params)) {
        return false;
    }
    // From here on a failure leaves the camera usable.
    readStatus(context, state);
    params.capabilities = USBCameraParams::Capabilities{false, state.cooler, false, false};
    return true;
}

}  // namespace

// Worked values: 0.004 s gives code 4, returned as 0.004 s. 0.5 s gives round(50) + 9 = 59,
// returned as 0.5 s. 10 s gives 1009, clamped to 255, returned as only 2.46 s. Under 0.5 ms rounds
// to 0 and is raised to code 1, which is 1 ms. The min with 1e6 keeps an infinite duration finite
// before rounding.
LFExposure lfExposureCode(double duration) {
    const auto seconds = static_cast<float>(duration);
    // Written as a negated comparison so that NaN, for which every comparison is false, also gives
    // the empty code.
    if (!(seconds > 0)) {
        return {};
    }
    const float raw = seconds < kMillisecondLimit ? std::round(seconds * 1e3F)
                                                  : std::round(std::min(seconds * 1e2F, 1e6F)) + 9;
    const auto code = static_cast<uint8_t>(std::clamp(raw, 1.0F, 255.0F));
    return {code, code < 10 ? code / 1e3 : (code - 9) / 1e2};
}

std::array<uint8_t, 13> lfReadoutBlock(uint8_t exposureCode, int horizontalBinning,
                                       int verticalBinning, int x, int y, int width, int height) {
    std::array<uint8_t, 13> block{};
    block[0] = exposureCode;
    block[1] = static_cast<uint8_t>(horizontalBinning);
    block[2] = static_cast<uint8_t>(verticalBinning);
    // Coordinates are sent one-based: x = 0 and width = 100 give 1 and 101.
    usbPut16(&block[3], static_cast<uint16_t>(x + 1));
    usbPut16(&block[5], static_cast<uint16_t>(y + 1));
    usbPut16(&block[7], static_cast<uint16_t>(x + width + 1));
    usbPut16(&block[9], static_cast<uint16_t>(y + height + 1));
    block[11] = 0;
    block[12] = 3;
    return block;
}

std::unique_ptr<USBDiscovery> lfStartDiscovery(USBDriverTarget& driver) {
    return usbStartDiscovery(driver, lfDeviceTable);
}

bool lfOpen(USBDeviceContext& context, USBCameraTarget& camera) {
    return atikOpen(
        context, camera, {AtikBlock::A, AtikBlock::C},
        [&](AtikCameraState& state, const AtikDeviceData& data, USBCameraParams& params) {
            return openSequence(context, state, data, params);
        });
}

bool lfStartExposure(USBDeviceContext& context, bool dark) {
    USBCommandLock lock(context);
    auto* state = context.familyState<AtikCameraState>();
    if (!lock || !state) {
        return false;
    }
    state->dark = dark;
    // Prepare with 0, then the two start steps, in this order; the chain stops at the first failed
    // command and reports false.
    return lfCommand(context, LFCommand::prepare, atikWord(0)) &&
           lfCommand(context, LFCommand::startStep2) && lfCommand(context, LFCommand::startStep3);
}

bool lfAbortExposure(USBDeviceContext& context) {
    USBCommandLock lock(context);
    // Constructing the lock waits for any running sequence; the result is only whether the lock
    // was obtained.
    return static_cast<bool>(lock);
}

bool lfReadPixels(USBDeviceContext& context, int x, int y, int width, int height,
                  int horizontalBinning, double duration, int verticalBinning) {
    USBCommandLock lock(context);
    const auto* state = context.familyState<AtikCameraState>();
    USBCameraTarget* camera = context.target();
    // Every field of the block must hold its value.
    const bool usable = horizontalBinning >= 1 && horizontalBinning <= UINT8_MAX &&
                        verticalBinning >= 1 && verticalBinning <= UINT8_MAX && x >= 0 && y >= 0 &&
                        width > 0 && height > 0 && x + width < UINT16_MAX &&
                        y + height < UINT16_MAX && width / horizontalBinning > 0 &&
                        height / verticalBinning > 0;
    // The prepare with 1 goes out only after every check passes. The 16-bit limits keep x + width
    // + 1 and y + height + 1 within 65535; for example, x + width = 65534 is sent as 65535.
    if (!lock || !state || !camera || !usable ||
        !lfCommand(context, LFCommand::prepare, atikWord(1))) {
        usbDeliverImage(lock, camera, nullptr);
        return false;
    }
    // The code's own seconds, not the requested duration, go to atikReceiveFrame, so a 10 s
    // request is timed as 2.46 s.
    const LFExposure exposure = lfExposureCode(duration);
    const auto block =
        lfReadoutBlock(exposure.code, horizontalBinning, verticalBinning, x, y, width, height);
    if (!lfCommand(context, LFCommand::readFrame, block)) {
        usbDeliverImage(lock, camera, nullptr);
        return false;
    }
    // The binned size uses integer division: 1001 x 800 at binning 2 x 2 gives 500 x 400, dropping
    // the odd column.
    return static_cast<bool>(atikReceiveFrame(lock, context, *camera, exposure.seconds,
                                              width / horizontalBinning, height / verticalBinning));
}

bool lfPing(USBDeviceContext& context) {
    USBCommandLock lock(context);
    return lock && context.familyState<AtikCameraState>() && lfCommand(context, LFCommand::ping);
}

void lfClose(USBDeviceContext& context) {
    usbCloseDevice(context);
}

bool lfCommand(USBDeviceContext& context, LFCommand command, std::span<const uint8_t> payload) {
    std::vector<uint8_t> bytes = {'H', 'S', 'C', static_cast<uint8_t>(command)};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return atikI2CWrite(context, kLFCommandDevice, bytes);
}

bool lfReceiveBytes(USBDeviceContext& context, std::span<uint8_t> buffer) {
    // Only the first byte of each wire pair is kept; a 3-byte field reads 6 bytes and keeps bytes
    // 0, 2 and 4.
    std::vector<uint8_t> wire(2 * buffer.size());
    if (!atikReceive(context, wire)) {
        return false;
    }
    for (size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = wire[2 * i];
    }
    return true;
}

// A character of n = 1 byte comes as 2 bytes, like a unit of the IC24 strings.
bool lfReceiveString(USBDeviceContext& context, std::string& text) {
    return atikReceiveString(context, text);
}
