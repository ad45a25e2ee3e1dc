/*
 * Speaks the Atik Sci command protocol over the Atik transport, from the open sequence to
 * exposures, readouts, guide pulses and pings. Every command passes through sciCommand, which
 * builds the packet with sciCommandPacket, sends it through exchange and copies out only the bytes
 * behind the echoed head. The start, abort, read, guide and ping entry points take the context
 * mutex through USBCommandLock and check the family state first. The helpers, sciCommand,
 * sciHandshake and sciSetGuideRelays expect the mutex to be held already. One process-wide atomic
 * counter supplies the second byte of every handshake.
 */
#include "drivers/usb/SciProtocol.h"

#include <atomic>
#include <chrono>

#include "drivers/usb/AtikDeviceFiles.h"
#include "drivers/usb/AtikTransport.h"
#include "drivers/usb/USBByteOrder.h"
#include "drivers/usb/USBDeviceTables.h"
#include "drivers/usb/USBOpenClose.h"
#include "support/Log.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kSetupPause = 200ms;
constexpr auto kReadinessPoll = 10ms;
constexpr int kReadinessPolls = 64;
constexpr uint8_t kReady = 'I';
constexpr uint8_t kPacketHead[] = {'C', 'M', 'D'};
constexpr size_t kFirstStringAt = 4;
constexpr size_t kFieldBytes = 10;
constexpr int kLargestBlockValue = UINT16_MAX;

// The command transfers and the readiness poll: request 6, value 2, value16 3,
// index16 1.
constexpr uint8_t kCommandValue = 2;
constexpr uint16_t kCommandValue16 = 3;
constexpr uint16_t kCommandIndex16 = 1;

// The second handshake byte; the first is always 0. Any start value serves, since
// the camera only echoes it.
std::atomic<uint8_t> handshakeCounter{0x5A};

// The reply span is always the full answer buffer, as long as the packet, because the camera
// echoes the packet head before its reply bytes.
bool exchange(USBDeviceContext& context, std::span<const uint8_t> data, std::span<uint8_t> reply) {
    return atikTransfer(context, AtikRequest::command, false, kCommandValue, kCommandValue16,
                        kCommandIndex16, data, reply);
}

// Steps 3 to 8 of the open: firmware, interface set-up, configuration and the first
// handshake.
bool configure(USBDeviceContext& context, const AtikDeviceData& data) {
    // Each step runs only if all earlier ones succeeded; the || chain below stops at the first
    // failure and leaves the later set-up steps unsent.
    if (!atikLoadFirmware(context, data.firmware)) {
        return false;
    }
    atikPause(kSetupPause);
    const auto last = atikPatternP(0xFE, 0x01);
    const auto low = atikPatternQ(0xFE, 0x00);
    if (!atikTimedStep(context, 1, 5000) || !atikSendBlock(context, data.blocks.at(AtikBlock::A)) ||
        !atikSendBlock(context, data.blocks.at(AtikBlock::B)) || !atikSetUpPortLines(context) ||
        !atikTransfer(context, AtikRequest::setup10, false, 0, 0, 0, last, {}) ||
        !atikTransfer(context, AtikRequest::setup16, false, 0, 0, 0, low, {})) {
        return false;
    }
    atikPause(kSetupPause);
    return sciHandshake(context);
}

bool readDescription(USBDeviceContext& context, AtikCameraState& state, USBCameraParams& params) {
    // The reply must hold at least kSciDescriptionBytes (128); the packet sent for it is therefore
    // 4 + 128 bytes long.
    std::array<uint8_t, kSciDescriptionBytes> reply{};
    if (!sciCommand(context, SciCommand::description, {}, reply)) {
        return false;
    }
    const std::optional<SciDescription> description = sciParseDescription(reply);
    if (!description) {
        return false;
    }
    // The guider-port bit is inverted: a set bit means no port, so a capabilities value of 0 still
    // yields a guider port.
    state.guiderPort = (description->capabilities & kSciCapabilityNoGuiderPort) == 0;
    state.capabilityBit11 = (description->capabilities & kSciCapabilityBit11) != 0;
    state.filterWheel = (description->capabilities & kSciCapabilityFilterWheel) != 0;
    AtikDescription pixels;
    pixels.pixelWidth = description->pixelWidth;
    pixels.pixelHeight = description->pixelHeight;
    // The sensor width and height go to atikSensorParams along with the pixel sizes; its result
    // decides whether the description counts as usable.
    return atikSensorParams(description->width, description->height, pixels, params);
}

// Polls the readiness: every 10 ms a single 0 byte with a 1-byte reply, until the
// reply is "I", at most 64 times.
bool waitUntilReady(USBDeviceContext& context) {
    if (!sciCommand(context, SciCommand::readiness)) {
        return false;
    }
    const uint8_t poll[] = {0};
    // At most 64 polls 10 ms apart, so a camera that never answers "I" costs about 640 ms plus
    // transfer time before the log line.
    for (int attempt = 0; attempt < kReadinessPolls; ++attempt) {
        atikPause(kReadinessPoll);
        uint8_t reply[1] = {};
        if (!exchange(context, poll, reply)) {
            return false;
        }
        if (reply[0] == kReady) {
            return true;
        }
    }
    logMessage("Atik camera: not ready");
    return false;
}

// Reads the cooler presence and the status once the camera is ready.
void readStatus(USBDeviceContext& context, AtikCameraState& state) {
    uint8_t cooler[2];
    uint8_t status[6];
    // When the camera never becomes ready or the presence query fails, state keeps its earlier
    // values and nothing further is sent.
    if (!waitUntilReady(context) || !sciCommand(context, SciCommand::coolerPresence, {}, cooler)) {
        return;
    }
    state.cooler = usbGet16BigEndian(cooler, 0) != 0;
    if (!sciCommand(context, SciCommand::status, {}, status)) {
        return;
    }
    // A successful status read replaces the cooler flag taken from the presence reply with bit
    // 0x10 of status byte 1; the two values come from bytes 4 and 2.
    state.cooler = (status[1] & 0x10) != 0;
    state.statusValue1 = usbGet16BigEndian(status, 4);
    state.statusValue2 = usbGet16BigEndian(status, 2);
    atikTimedStep(context, 1, 200) && atikTimedStep(context, 0, 2000);
}

bool openSequence(USBDeviceContext& context, AtikCameraState& state, const AtikDeviceData& data,
                  USBCameraParams& params) {
    // The pause after a failed configure comes before the caller sees the failure.
    if (!configure(context, data)) {
        atikPause(kSetupPause);
        return false;
    }
    if (!atikTimedStep(context, 0, 2000)) {
        return false;
    }
    atikPause(kSetupPause);
    if (!sciHandshake(context) || !readDescription(context, state, params)) {
        return false;
    }
    // From here on a failure leaves the camera usable.
    readStatus(context, state);
    // The third capability is fixed false for this family; the other three mirror what
    // readDescription and readStatus stored.
    params.capabilities =
        USBCameraParams::Capabilities{state.guiderPort, state.cooler, false, state.filterWheel};
    return true;
}

// The binned frame a readout delivers, or none when the request cannot go into a
// readout block or asks for no pixels or too many.
std::optional<std::pair<int, int>> binnedFrame(int x, int y, int width, int height,
                                               int horizontalBinning, int verticalBinning) {
    // Bounding every value to 0..65535 keeps the static_cast to uint16_t in sciReadoutBlock from
    // truncating.
    const auto fits = [](int value) { return value >= 0 && value <= kLargestBlockValue; };
    if (!fits(x) || !fits(y) || !fits(width) || !fits(height) || horizontalBinning < 1 ||
        verticalBinning < 1 || !fits(horizontalBinning) || !fits(verticalBinning)) {
        return std::nullopt;
    }
    // Columns round up and rows round down: width 1001 at binning 2 gives 501 columns, height 1001
    // at binning 2 gives 500 rows.
    const int columns = (width + horizontalBinning - 1) / horizontalBinning;
    const int rows = height / verticalBinning;
    // The product is taken in 64 bits so that two large 16-bit-range values cannot overflow int
    // before the comparison.
    if (columns < 1 || rows < 1 || int64_t{columns} * rows > kAtikLargestPixelCount) {
        return std::nullopt;
    }
    return std::pair(columns, rows);
}

}  // namespace

std::vector<uint8_t> sciCommandPacket(SciCommand command, std::span<const uint8_t> payload,
                                      size_t replyLength) {
    // Example: description with no payload and a 128-byte reply gives "CMD", 1, then 128 zero
    // bytes, 132 bytes in all.
    std::vector<uint8_t> packet(std::begin(kPacketHead), std::end(kPacketHead));
    packet.push_back(static_cast<uint8_t>(command));
    packet.insert(packet.end(), payload.begin(), payload.end());
    packet.resize(packet.size() + replyLength, 0);
    return packet;
}

std::optional<SciDescription> sciParseDescription(std::span<const uint8_t> reply) {
    // Skips the first four bytes, then walks each string two bytes at a time. Example: units at
    // 4–5 holding "A" and 6–7 ending the string, then an empty second string at 8–9, leave at =
    // 10, so the fields are read from bytes 10 to 19.
    size_t at = kFirstStringAt;
    for (int string = 0; string < 2; ++string) {
        while (true) {
            if (at + 2 > reply.size()) {
                logMessage("Atik camera: a string of the description does not end");
                return std::nullopt;
            }
            const uint8_t character = reply[at + 1];
            at += 2;
            if (character == 0) {
                break;
            }
        }
    }
    // The five big-endian fields need ten bytes behind the strings; fewer fails rather than
    // reading past the span.
    if (at + kFieldBytes > reply.size()) {
        logMessage("Atik camera: the description ends inside its fields");
        return std::nullopt;
    }
    return SciDescription{usbGet16BigEndian(reply, at), usbGet16BigEndian(reply, at + 2),
                          usbGet16BigEndian(reply, at + 4), usbGet16BigEndian(reply, at + 6),
                          usbGet16BigEndian(reply, at + 8)};
}

std::array<uint8_t, 16> sciReadoutBlock(const AtikExposure& exposure, int horizontalBinning,
                                        int verticalBinning, int x, int y, int width, int height) {
    const uint16_t fields[] = {exposure.value,
                               static_cast<uint16_t>(horizontalBinning),
                               static_cast<uint16_t>(verticalBinning),
                               static_cast<uint16_t>(x),
                               static_cast<uint16_t>(y),
                               static_cast<uint16_t>(width),
                               static_cast<uint16_t>(height)};
    std::array<uint8_t, 16> block{};
    // Seven 16-bit fields fill bytes 0 to 13, leaving 14 and 15 for the flags.
    for (size_t i = 0; i < std::size(fields); ++i) {
        usbPut16BigEndian(&block[2 * i], fields[i]);
    }
    block[14] = exposure.microseconds ? kSciMicroseconds : 0x00;
    // An exposure value of 0 gets kSciNoExposure in place of the normal readout flags, whatever
    // its unit flag says.
    block[15] = exposure.value == 0 ? kSciNoExposure : kSciReadoutFlags;
    return block;
}

uint8_t sciHandshakeCounter() {
    return handshakeCounter.load();
}

std::unique_ptr<USBDiscovery> sciStartDiscovery(USBDriverTarget& driver) {
    return usbStartDiscovery(driver, sciDeviceTable);
}

// configure later reads exactly these two blocks from data.blocks with at(); the callback runs the
// whole sequence against the same context.
bool sciOpen(USBDeviceContext& context, USBCameraTarget& camera) {
    return atikOpen(
        context, camera, {AtikBlock::A, AtikBlock::B},
        [&](AtikCameraState& state, const AtikDeviceData& data, USBCameraParams& params) {
            return openSequence(context, state, data, params);
        });
}

bool sciStartExposure(USBDeviceContext& context, bool dark) {
    USBCommandLock lock(context);
    auto* state = context.familyState<AtikCameraState>();
    if (!lock || !state) {
        return false;
    }
    // dark is only stored; none of the three start commands carries it.
    state->dark = dark;
    const auto none = std::array<uint8_t, 2>{0, 0};
    // Step 1 carries two zero bytes as its payload; the && chain sends no later step once one
    // fails.
    return sciCommand(context, SciCommand::startStep1, none) &&
           sciCommand(context, SciCommand::startStep2) &&
           sciCommand(context, SciCommand::startStep3);
}

bool sciAbortExposure(USBDeviceContext& context) {
    // Constructing the lock is the whole effect: it waits for any sequence holding the mutex, and
    // the result is true either way.
    USBCommandLock lock(context);
    return true;
}

USBReadResult sciReadPixels(USBDeviceContext& context, int x, int y, int width, int height,
                            int horizontalBinning, double duration, int verticalBinning) {
    USBCommandLock lock(context);
    USBCameraTarget* camera = context.target();
    const auto frame = binnedFrame(x, y, width, height, horizontalBinning, verticalBinning);
    // The refusal is built from the lock, from whether both state and camera exist and from
    // whether binnedFrame accepted the request; the frame->first and frame->second below rely on
    // it refusing a missing frame.
    if (auto refused = atikReadRefusal(lock, context.familyState<AtikCameraState>() && camera,
                                       frame.has_value())) {
        return atikReadFailed(lock, camera, std::move(*refused));
    }
    const AtikExposure exposure = atikExposureValue(duration);
    // The readout block carries the caller's unbinned values, while atikReceiveFrame below gets
    // the binned column and row counts.
    const auto block =
        sciReadoutBlock(exposure, horizontalBinning, verticalBinning, x, y, width, height);
    if (!sciCommand(context, SciCommand::readFrame, block)) {
        return atikReadFailed(lock, camera, "the camera did not take the readout");
    }
    return atikReceiveFrame(lock, context, *camera, exposure.seconds, frame->first, frame->second);
}

void sciGuide(USBDeviceContext& context, double ra, double dec) {
    USBCommandLock lock(context);
    if (!lock || !context.familyState<AtikCameraState>()) {
        return;
    }
    // Relay values go through sciSetGuideRelays, and the final release sends the openAll relay
    // command number as a Sci command.
    atikTimeGuidePulse(
        ra, dec, [&](uint8_t relays) { return sciSetGuideRelays(context, relays); },
        [&] { sciCommand(context, static_cast<SciCommand>(AtikRelayCommand::openAll)); });
}

bool sciPing(USBDeviceContext& context) {
    USBCommandLock lock(context);
    // Checks run in order, so a failed lock or missing state returns false without a transfer.
    return lock && context.familyState<AtikCameraState>() && sciCommand(context, SciCommand::ping);
}

void sciClose(USBDeviceContext& context) {
    usbCloseDevice(context);
}

bool sciCommand(USBDeviceContext& context, SciCommand command, std::span<const uint8_t> payload,
                std::span<uint8_t> reply) {
    const std::vector<uint8_t> packet = sciCommandPacket(command, payload, reply.size());
    std::vector<uint8_t> answer(packet.size());
    if (!exchange(context, packet, answer)) {
        return false;
    }
    // The answer echoes "CMD", the command byte and the payload; e.g. a 2-byte payload with a
    // 2-byte reply gives an 8-byte answer, and bytes 6 and 7 are copied out.
    const size_t head = std::size(kPacketHead) + 1 + payload.size();
    std::copy(answer.begin() + static_cast<std::ptrdiff_t>(head), answer.end(), reply.begin());
    return true;
}

bool sciHandshake(USBDeviceContext& context) {
    // The atomic increment gives concurrent handshakes distinct values and wraps 0xFF to 0x00.
    const uint8_t second = ++handshakeCounter;
    const uint8_t counter[] = {0x00, second};
    uint8_t echoed[2] = {};
    uint8_t checked[2] = {};
    if (!sciCommand(context, SciCommand::handshakeEcho, counter, echoed) ||
        !sciCommand(context, SciCommand::handshakeCheck, counter, checked)) {
        return false;
    }
    if (echoed[0] != 0x00 || echoed[1] != second || checked[0] != 0x00 ||
        checked[1] != static_cast<uint8_t>(second + 1)) {
        logFormat("Atik camera: wrong handshake reply %02x %02x, %02x %02x to %02x", echoed[0],
                  echoed[1], checked[0], checked[1], second);
        return false;
    }
    return true;
}

bool sciSetGuideRelays(USBDeviceContext& context, uint8_t relays) {
    return atikSetGuideRelays(relays, [&](AtikRelayCommand command) {
        // Each Atik relay command number is sent unchanged as a Sci command number.
        return sciCommand(context, static_cast<SciCommand>(command));
    });
}
