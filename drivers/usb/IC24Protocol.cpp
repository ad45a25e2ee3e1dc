/*
 * Speaks the IC24 Atik protocol. Each command is the UTF-16-style "CMD" tag, the command byte and
 * an optional payload, padded to even length, sent as a bulk write on the command pipe and then
 * acknowledged with a complete request. The open loads firmware and configuration, checks an echo,
 * reads the EEPROM and the sensor description, and then, in an order that tolerates failure, reads
 * status and waits for the filter wheel. The AtikCameraState filled at open is later read by the
 * exposure calls. ic24StartExposure stores the dark flag that ic24ReadPixels puts into its readout
 * block. Every public operation holds the command lock and fails without a state.
 */
#include "drivers/usb/IC24Protocol.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string>

#include "drivers/usb/AtikDeviceFiles.h"
#include "drivers/usb/AtikFamily.h"
#include "drivers/usb/AtikTransport.h"
#include "drivers/usb/USBByteOrder.h"
#include "drivers/usb/USBDeviceTables.h"
#include "drivers/usb/USBOpenClose.h"
#include "support/Clock.h"
#include "support/Log.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kEchoPause = 20ms;
constexpr auto kFilterWheelSettle = 5s;
constexpr auto kFilterWheelPoll = 500ms;
constexpr int kFilterWheelPolls = 20;
constexpr uint8_t kFirstEcho = 100;
constexpr int kEchoAttempts = 5;

// Steps 3 to 6 of the open: firmware, interface set-up, configuration.
bool configure(USBDeviceContext& context, std::span<const AtikFirmwareRecord> firmware,
               std::span<const uint8_t> block) {
    return atikStartController(context, firmware) && atikTimedStep(context, 1, 100) &&
           atikTimedStep(context, 0, 1000) && atikSendBlock(context, block);
}

// Sends 100 on the first attempt and expects 101 back, then 101 and 102, up to 104 and 105. The
// pause follows each send, even one that failed.
bool echo(USBDeviceContext& context) {
    for (int attempt = 0; attempt < kEchoAttempts; ++attempt) {
        const uint8_t c = static_cast<uint8_t>(kFirstEcho + attempt);
        const uint8_t payload[] = {c};
        const bool sent = ic24SendCommand(context, IC24Command::echo, payload);
        atikPause(kEchoPause);
        uint8_t reply[2];
        if (sent && atikReceive(context, reply) && reply[0] == c + 1) {
            return true;
        }
    }
    logMessage("Atik camera: no valid echo");
    return false;
}

// Reads the description into the state and the parameters; false when a field
// cannot be read or the sensor is not usable.
bool readDescription(USBDeviceContext& context, AtikCameraState& state, USBCameraParams& params) {
    if (!ic24SendCommand(context, IC24Command::description)) {
        return false;
    }
    const std::optional<AtikDescription> description =
        atikReadDescription([&](std::span<uint8_t> field) { return atikReceive(context, field); },
                            [&](std::string& text) { return ic24ReceiveString(context, text); });
    if (!description) {
        return false;
    }
    // The guider bit is inverted: the capability marks a missing port, so the port counts as
    // present when the bit is clear.
    state.shutter = (description->capabilities & kIC24CapabilityShutter) != 0;
    state.guiderPort = (description->capabilities & kIC24CapabilityNoGuiderPort) == 0;
    state.filterWheel = (description->capabilities & kIC24CapabilityFilterWheel) != 0;
    if (context.productId() == kIC24FixedSizeProduct) {
        return atikSensorParams(kIC24FixedSizeWidth, kIC24FixedSizeHeight, *description, params);
    }
    // Except for the fixed-size product, the size comes from the description fields minus one
    // each.
    return atikSensorParams(description->widthField - 1, description->heightField - 1, *description,
                            params);
}

// Waits for the camera to report readiness, then reads its status.
bool readStatus(USBDeviceContext& context, AtikCameraState& state) {
    if (!ic24SendCommand(context, IC24Command::readiness)) {
        return false;
    }
    // Only byte 0 (the cooler bit 0x10), byte 4 and byte 2 of the six are kept.
    uint8_t status[6];
    if (!atikWaitUntilReady(context) || !ic24SendCommand(context, IC24Command::status) ||
        !atikReceive(context, status)) {
        return false;
    }
    state.cooler = (status[0] & 0x10) != 0;
    state.statusValue1 = status[4];
    state.statusValue2 = status[2];
    return true;
}

// Polls the filter wheel until it has settled, or 20 times. False only when a
// transfer failed.
bool waitForFilterWheel(USBDeviceContext& context) {
    // With the 5-second settle before it, this waits at most about 15 seconds. A wheel still
    // moving after that is logged and the open carries on.
    for (int poll = 0; poll < kFilterWheelPolls; ++poll) {
        uint8_t reply[8];
        if (!ic24SendCommand(context, IC24Command::filterWheelStatus) ||
            !atikReceive(context, reply)) {
            return false;
        }
        // Settled means byte 0 is nonzero and byte 2 is zero.
        if (reply[0] != 0 && reply[2] == 0) {
            return true;
        }
        atikPause(kFilterWheelPoll);
    }
    logMessage("Atik camera: the filter wheel did not settle");
    return true;
}

// The open once the device is open at alternate setting 1.
bool openSequence(USBDeviceContext& context, AtikCameraState& state, const AtikDeviceData& data,
                  USBCameraParams& params) {
    // One scratch buffer for both EEPROM reads, whose contents are discarded; only the success of
    // each read counts.
    uint8_t eeprom[2];
    if (!configure(context, data.firmware, data.blocks.at(AtikBlock::I)) || !echo(context) ||
        !atikReadEeprom(context, 5, eeprom) || !atikReadEeprom(context, 8, eeprom) ||
        !readDescription(context, state, params)) {
        return false;
    }
    // From here on a failure leaves the camera usable.
    bool settled = readStatus(context, state);
    if (state.filterWheel) {
        atikPause(kFilterWheelSettle);
        settled = settled && waitForFilterWheel(context);
    }
    if (settled) {
        // The closing timed steps run only after a clean status and wheel wait. Their result is
        // ignored.
        atikTimedStep(context, 1, 200) && atikTimedStep(context, 0, 2000);
    }
    // Filled even when status or the wheel wait failed, using whatever flags the description and
    // status left.
    params.capabilities = USBCameraParams::Capabilities{state.guiderPort, state.cooler,
                                                        state.shutter, state.filterWheel};
    return true;
}

}  // namespace

// Eight 16-bit fields written with usbPut16, field i at bytes 2i and 2i+1: exposure value,
// horizontal and vertical binning, x, y, width, height, then flags. Every value is cut to 16 bits,
// so callers check the range first.
std::array<uint8_t, 16> ic24ReadoutBlock(const AtikExposure& exposure, int horizontalBinning,
                                         int verticalBinning, int x, int y, int width, int height,
                                         bool dark) {
    uint16_t flags = kIC24ReadoutFlags;
    if (exposure.microseconds) {
        flags |= kIC24Microseconds;
    }
    if (dark) {
        flags |= kIC24Dark;
    }
    const uint16_t fields[] = {exposure.value,
                               static_cast<uint16_t>(horizontalBinning),
                               static_cast<uint16_t>(verticalBinning),
                               static_cast<uint16_t>(x),
                               static_cast<uint16_t>(y),
                               static_cast<uint16_t>(width),
                               static_cast<uint16_t>(height),
                               flags};
    std::array<uint8_t, 16> block{};
    for (size_t i = 0; i < 8; ++i) {
        usbPut16(&block[2 * i], fields[i]);
    }
    return block;
}

std::vector<uint8_t> ic24CommandFrame(IC24Command command, std::span<const uint8_t> payload) {
    // Made at its final size, padded to whole 16-bit words, and filled in place:
    // growing a vector made from the 8-byte head would take the library's
    // relocation path, which GCC 12 wrongly reports as a copy out of bounds.
    const uint8_t head[] = {'C', 0, 'M', 0, 'D', 0, static_cast<uint8_t>(command), 0};
    // An 8-byte head with a 1-byte payload is 9 bytes, padded to 10 with a trailing zero. With no
    // payload the frame is the 8-byte head alone.
    const size_t length = sizeof head + payload.size();
    std::vector<uint8_t> frame(length + length % 2, 0);
    std::copy(std::begin(head), std::end(head), frame.begin());
    std::copy(payload.begin(), payload.end(), frame.begin() + sizeof head);
    return frame;
}

std::unique_ptr<USBDiscovery> ic24StartDiscovery(USBDriverTarget& driver) {
    return usbStartDiscovery(driver, ic24DeviceTable);
}

bool ic24Open(USBDeviceContext& context, USBCameraTarget& camera) {
    return atikOpen(
        context, camera, {AtikBlock::I},
        [&](AtikCameraState& state, const AtikDeviceData& data, USBCameraParams& params) {
            return openSequence(context, state, data, params);
        });
}

bool ic24StartExposure(USBDeviceContext& context, bool dark) {
    USBCommandLock lock(context);
    auto* state = context.familyState<AtikCameraState>();
    if (!lock || !state) {
        return false;
    }
    // Stored for the readout block that ic24ReadPixels builds; a readout without a start before it
    // uses the last value.
    state->dark = dark;
    const auto start = atikWord(0);
    if (!ic24SendCommand(context, IC24Command::prepare, start) ||
        !ic24SendCommand(context, IC24Command::startStep2) ||
        !ic24SendCommand(context, IC24Command::startStep3)) {
        return false;
    }
    // The shutter is opened only for a light frame on a camera that has one. A dark frame, or a
    // camera without a shutter, succeeds without sending it.
    return dark || !state->shutter || ic24SendCommand(context, IC24Command::shutter, atikWord(1));
}

bool ic24AbortExposure(USBDeviceContext& context) {
    USBCommandLock lock(context);
    if (!lock || !context.familyState<AtikCameraState>()) {
        return false;
    }
    // The shutter command with word 0 is sent whether or not the camera has a shutter.
    return ic24SendCommand(context, IC24Command::shutter, atikWord(0));
}

USBReadResult ic24ReadPixels(USBDeviceContext& context, int x, int y, int width, int height,
                             int horizontalBinning, double duration, int verticalBinning) {
    USBCommandLock lock(context);
    const auto* state = context.familyState<AtikCameraState>();
    USBCameraTarget* camera = context.target();
    // Every coordinate and binning has to fit the readout block's 16-bit fields. The binned size
    // must also be at least 1: width 3 at binning 4 gives 0 and is refused.
    const auto fits = [](int value) { return value >= 0 && value <= UINT16_MAX; };
    const bool usable = horizontalBinning >= 1 && verticalBinning >= 1 && fits(x) && fits(y) &&
                        fits(width) && fits(height) && fits(horizontalBinning) &&
                        fits(verticalBinning) && width / horizontalBinning > 0 &&
                        height / verticalBinning > 0;
    if (auto refused = atikReadRefusal(lock, state && camera, usable)) {
        return atikReadFailed(lock, camera, std::move(*refused));
    }
    // Prepare is sent here with word 1, where ic24StartExposure sends word 0.
    if (!ic24SendCommand(context, IC24Command::prepare, atikWord(1))) {
        return atikReadFailed(lock, camera, "the camera did not take the readout");
    }
    const AtikExposure exposure = atikExposureValue(duration);
    const auto block = ic24ReadoutBlock(exposure, horizontalBinning, verticalBinning, x, y, width,
                                        height, state->dark);
    if (!ic24SendCommand(context, IC24Command::readFrame, block)) {
        return atikReadFailed(lock, camera, "the camera did not take the readout");
    }
    // The frame size is the integer quotient: width 1000 at binning 3 gives 333 columns.
    return atikReceiveFrame(lock, context, *camera, exposure.seconds, width / horizontalBinning,
                            height / verticalBinning);
}

void ic24Guide(USBDeviceContext& context, double ra, double dec) {
    USBCommandLock lock(context);
    if (!lock || !context.familyState<AtikCameraState>()) {
        return;
    }
    // Relays are set through ic24SetGuideRelays. The second callback sends openRelays.
    atikTimeGuidePulse(
        ra, dec, [&](uint8_t relays) { return ic24SetGuideRelays(context, relays); },
        [&] { ic24SendCommand(context, IC24Command::openRelays); });
}

bool ic24Ping(USBDeviceContext& context) {
    USBCommandLock lock(context);
    // Short-circuits, so no command is sent without a lock and a state.
    return lock && context.familyState<AtikCameraState>() &&
           ic24SendCommand(context, IC24Command::ping);
}

void ic24Close(USBDeviceContext& context) {
    usbCloseDevice(context);
}

bool ic24SendCommand(USBDeviceContext& context, IC24Command command,
                     std::span<const uint8_t> payload) {
    // A command counts as sent only when both the bulk frame and the following complete request
    // succeed.
    return atikBulkWrite(context, kAtikCommandPipe, ic24CommandFrame(command, payload)) &&
           atikTransfer(context, AtikRequest::complete, true, 0, 0, 0, {}, {});
}

bool ic24ReceiveOrSkip(USBDeviceContext& context, uint8_t* buffer, size_t length) {
    // A zero length returns success without any transfer.
    if (length == 0) {
        return true;
    }
    if (buffer) {
        return atikReceive(context, std::span<uint8_t>(buffer, length));
    }
    // With no buffer the bytes are still received, to keep the stream in step, and then discarded.
    std::vector<uint8_t> dropped(length);
    return atikReceive(context, dropped);
}

bool ic24ReceiveString(USBDeviceContext& context, std::string& text) {
    return atikReceiveString(context, text);
}

bool ic24SetGuideRelays(USBDeviceContext& context, uint8_t relays) {
    return atikSetGuideRelays(relays, [&](AtikRelayCommand command) {
        // The Atik relay command values are sent as they are, as IC24 command bytes.
        return ic24SendCommand(context, static_cast<IC24Command>(command));
    });
}
