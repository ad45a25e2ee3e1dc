/*
 * Drives the Quicker cameras over the Atik transport with 2-byte control packets, each carrying a
 * 4-bit command and a 12-bit argument, sent by quickerCommand while the caller holds the context's
 * command lock. Opening goes through atikOpen into openSequence, which configures the device,
 * checks the product id, reads the description from the EEPROM and clocks the sensor set-up words
 * in bit by bit as line patterns. quickerStartExposure sets the output lines and starts the
 * exposure. quickerReadPixels then sets the binning, times or ends the exposure, polls the busy
 * bit and receives the frame, turning double-sampled pairs into pixels as they arrive. The guide
 * relays are kept in the family state and ORed into the start, timed and end output words.
 */
#include "drivers/usb/QuickerProtocol.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "drivers/usb/AtikDeviceFiles.h"
#include "drivers/usb/AtikFamily.h"
#include "drivers/usb/USBByteOrder.h"
#include "drivers/usb/USBDeviceTables.h"
#include "drivers/usb/USBOpenClose.h"
#include "image/FITSImage.h"
#include "support/Clock.h"
#include "support/Log.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kSetupPause = 200ms;
constexpr auto kEndExposurePause = 100ms;
constexpr auto kStatusPoll = 5ms;
constexpr uint8_t kBusy = 0x10;
constexpr size_t kStatusBytes = 5;
// The largest value the packet's 12-bit argument can carry, so it bounds the exposure code: 4095
// codes are about 1.398 s.
constexpr uint16_t kLargestCode = 4095;
// One code step is 1024 / 3,000,000 s.
constexpr float kCodesPerSecond = 3'000'000.0F / 1024.0F;
// Turns a code back into seconds: code 2929 is 2929 x 1024 / 3,000,000, about 0.99989 s.
constexpr double kSecondsPerCode = 1024.0 / 3'000'000.0;
// The fields after the two strings, at offsets 0 to 9: flags, width, height, pixel width, pixel
// height, two bytes that are not read, then the pedestal.
constexpr size_t kFieldBytes = 10;
// The description's signed pedestal byte is scaled by this; 5 gives 160 and -2 gives -64.
constexpr int32_t kPedestalUnit = 32;

// The output lines of command 2 beside the relays.
constexpr uint16_t kStartOutputs = 0x600;
constexpr uint16_t kHoldOutputs = 0x400;
constexpr uint16_t kRunOutputs = 0x200;
constexpr uint16_t kTimedExposureOutputs = 0x7A0;
constexpr uint16_t kEndExposureOutputs = 0x4A0;
constexpr uint16_t kEndExposureCode = 1000;
// The low four output bits are the guide relays. The output constants above all leave them clear,
// so the stored relays can be ORed in: 0x7A0 | 0x3 = 0x7A3.
constexpr uint8_t kRelayBits = 0x0F;

// Control packets: request 6, value 1, value16 0, index16 1, a 2-byte reply.
constexpr uint8_t kCommandValue = 1;
constexpr uint16_t kCommandIndex16 = 1;

bool setupPattern(USBDeviceContext& context, uint8_t line, uint8_t level) {
    const auto q = atikPatternQ(line, level);
    return atikTransfer(context, AtikRequest::setup16, false, 0, 0, 0, q, {});
}

// Steps 3 to 5 of the open: firmware, interface set-up and configuration.
bool configure(USBDeviceContext& context, const AtikDeviceData& data) {
    return atikStartController(context, data.firmware) &&
           atikSendBlock(context, data.blocks.at(AtikBlock::A)) &&
           atikSendBlock(context, data.blocks.at(AtikBlock::B)) && atikSetUpPortLines(context) &&
           setupPattern(context, 0xFD, 0x02) && setupPattern(context, 0xFD, 0x00) &&
           setupPattern(context, 0xFB, 0x04);
}

bool readDescription(USBDeviceContext& context, AtikCameraState& state, USBCameraParams& params) {
    std::array<uint8_t, kQuickerDescriptionBytes> bytes{};
    if (!atikReadEeprom(context, kQuickerDescriptionAddress, bytes)) {
        return false;
    }
    const std::optional<QuickerDescription> description = quickerParseDescription(bytes);
    if (!description || !atikUsableSensorSize(description->width, description->height)) {
        return false;
    }
    // Only the guider-port and double-sampling flags are used; the scaled pedestal is kept for the
    // double-sample conversion in receiveFrame.
    state.guiderPort = (description->flags & kQuickerGuiderPort) != 0;
    state.doubleSampling = (description->flags & kQuickerDoubleSampling) != 0;
    state.width = description->width;
    state.height = description->height;
    state.pedestal = description->pedestal * kPedestalUnit;
    state.relays = 0;
    params.model = 1;
    params.width = description->width;
    params.height = description->height;
    params.bitsPerPixel = 16;
    // Pixel sizes are stored in tenths: a byte of 74 becomes 7.4.
    params.pixelWidth = description->pixelWidth / 10.0;
    params.pixelHeight = description->pixelHeight / 10.0;
    params.colorMatrix = 0;
    params.capabilities = USBCameraParams::Capabilities{state.guiderPort, false, false, false};
    return true;
}

// Clocks the set-up words of the EEPROM into the sensor.
bool programSensor(USBDeviceContext& context) {
    std::array<uint8_t, 2 * kQuickerSetupWords> bytes{};
    if (!atikReadEeprom(context, kQuickerSetupWordsAddress, bytes)) {
        return false;
    }
    std::array<uint16_t, kQuickerSetupWords> words{};
    for (size_t i = 0; i < words.size(); ++i) {
        // Unlike the little-endian description fields, the set-up words are stored big-endian.
        words[i] = usbGet16BigEndian(bytes, 2 * i);
    }
    for (const auto& pattern : quickerSetupPatterns(words)) {
        if (!atikTransfer(context, AtikRequest::setup16, false, 0, 0, 0, pattern, {})) {
            return false;
        }
    }
    return true;
}

bool openSequence(USBDeviceContext& context, AtikCameraState& state, const AtikDeviceData& data,
                  USBCameraParams& params) {
    usbLogPipes(context);
    // The 200 ms pause follows these three steps on both paths, so it also runs before a failed
    // open returns.
    if (!configure(context, data) || !quickerCheckModel(context) ||
        !atikTimedStep(context, 0, 2000)) {
        atikPause(kSetupPause);
        return false;
    }
    atikPause(kSetupPause);
    return readDescription(context, state, params) && programSensor(context) &&
           atikTimedStep(context, 1, 200) && atikTimedStep(context, 0, 2000);
}

// Receives the frame of the whole binned sensor; null when it did not arrive whole.
// Double-sampled pairs are turned into the plane's pixels piece by piece as they
// arrive.
std::shared_ptr<FITSImage> receiveFrame(USBDeviceContext& context, AtikCameraState& state,
                                        int columns, int rows) {
    if (!state.doubleSampling) {
        return atikReceivePixels(context, columns, rows, state.planes);
    }
    if (!state.samplePiece) {
        // The piece buffer is made once and kept in the family state for later frames; it is left
        // uninitialised because it only receives bytes.
        state.samplePiece = std::make_unique_for_overwrite<uint8_t[]>(kQuickerSamplePieceBytes);
    }
    const size_t count = static_cast<size_t>(columns) * rows;
    PlaneRecycler::Plane pixels = state.planes->take(count);
    QuickerSampleStream stream(pixels, state.pedestal);
    // Four bytes are asked for per pixel, two 16-bit samples each; 1000 x 800 pixels need
    // 3,200,000 bytes.
    const bool received = atikReceivePieces(
        context, 4 * count, std::span(state.samplePiece.get(), kQuickerSamplePieceBytes),
        [&](std::span<const uint8_t> piece) { stream.take(piece); });
    if (!received || !stream.complete()) {
        // What arrived is no frame: a guider must never see it.
        logMessage("Atik camera: the frame did not arrive");
        // The plane goes back to the recycler instead of into an image.
        state.planes->give(std::move(pixels));
        return nullptr;
    }
    return FITSImage::withPixels(columns, rows, std::move(pixels), state.planes);
}

// Waits while the camera reports busy, reading the status every 5 ms until the
// deadline. False when a status read failed or the camera stayed busy.
bool waitWhileBusy(USBDeviceContext& context, Clock::TimePoint deadline) {
    // Starts as busy, but the first status read replaces that before any wait; the deadline is
    // checked before each 5 ms pause.
    bool busy = true;
    if (!quickerReadStatus(context, busy)) {
        return false;
    }
    while (busy) {
        if (currentClock()->now() >= deadline) {
            logMessage("Atik camera: still busy long after the exposure");
            return false;
        }
        atikPause(kStatusPoll);
        if (!quickerReadStatus(context, busy)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The command fills the top four bits of the first byte, with argument bits 8 to 11 below it and
// bits 0 to 7 in the second byte; bits 12 to 15 are dropped. For 0x7A3 the bytes are (command <<
// 4) | 0x7 and 0xA3.
std::array<uint8_t, 2> quickerControlPacket(QuickerCommand command, uint16_t argument) {
    return {static_cast<uint8_t>((static_cast<uint8_t>(command) << 4) | ((argument >> 8) & 0x0F)),
            static_cast<uint8_t>(argument & 0xFF)};
}

QuickerExposure quickerExposureCode(double duration) {
    const auto seconds = static_cast<float>(duration);
    if (!(seconds > 0)) {
        return {};
    }
    const float codes = std::min(seconds * kCodesPerSecond, static_cast<float>(kLargestCode));
    const auto code = static_cast<uint16_t>(std::max(1.0F, std::trunc(codes)));
    return {code, code * kSecondsPerCode};
}

std::optional<uint16_t> quickerBinningArgument(int horizontalBinning, int verticalBinning) {
    const auto fits = [](int binning) { return binning >= 1 && binning <= kQuickerLargestBinning; };
    if (!fits(horizontalBinning) || !fits(verticalBinning)) {
        return std::nullopt;
    }
    // Binnings are sent zero-based: horizontal 2 and vertical 3 give (2 << 8) | (1 << 4) = 0x210.
    return static_cast<uint16_t>(((verticalBinning - 1) << 8) | ((horizontalBinning - 1) << 4));
}

std::optional<QuickerDescription> quickerParseDescription(std::span<const uint8_t> bytes) {
    // Two zero-terminated strings start at byte 2; the min keeps the search start inside a span
    // shorter than two bytes.
    size_t at = 2;
    for (int string = 0; string < 2; ++string) {
        const auto end =
            std::find(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at, bytes.size())),
                      bytes.end(), uint8_t{0});
        if (end == bytes.end()) {
            logMessage("Atik camera: a string of the description does not end");
            return std::nullopt;
        }
        // at moves past each terminator. Strings "ab" at bytes 2 to 4 and "c" at bytes 5 to 6
        // leave at = 7, so the fields need bytes 7 to 16.
        at = static_cast<size_t>(end - bytes.begin()) + 1;
    }
    if (at + kFieldBytes > bytes.size()) {
        logMessage("Atik camera: the description ends inside its fields");
        return std::nullopt;
    }
    QuickerDescription description;
    description.flags = bytes[at];
    // Read little-endian as signed 16-bit, so a stored value above 32767 comes out negative.
    description.width = static_cast<int16_t>(usbGet16(bytes, at + 1));
    description.height = static_cast<int16_t>(usbGet16(bytes, at + 3));
    description.pixelWidth = bytes[at + 5];
    description.pixelHeight = bytes[at + 6];
    description.pedestal = static_cast<int8_t>(bytes[at + 9]);
    return description;
}

std::vector<std::array<uint8_t, 16>> quickerSetupPatterns(std::span<const uint16_t> words) {
    // Each pattern selects one line (its bit clear in the first byte) and gives its
    // level.
    constexpr auto select = static_cast<uint8_t>(~kQuickerSelectLine);
    constexpr auto data = static_cast<uint8_t>(~kQuickerDataLine);
    constexpr auto clock = static_cast<uint8_t>(~kQuickerClockLine);
    std::vector<std::array<uint8_t, 16>> patterns;
    // Each word takes 51 patterns: clock low, select low, three for each of 16 bits, then select
    // high.
    patterns.reserve(words.size() * 51);
    for (const uint16_t word : words) {
        patterns.push_back(atikPatternQ(clock, 0));
        patterns.push_back(atikPatternQ(select, 0));
        // Bits go most significant first; each is put on the data line, then the clock goes high
        // and low.
        for (int bit = 15; bit >= 0; --bit) {
            patterns.push_back(atikPatternQ(data, ((word >> bit) & 1) ? kQuickerDataLine : 0));
            patterns.push_back(atikPatternQ(clock, kQuickerClockLine));
            patterns.push_back(atikPatternQ(clock, 0));
        }
        patterns.push_back(atikPatternQ(select, kQuickerSelectLine));
    }
    return patterns;
}

std::unique_ptr<USBDiscovery> quickerStartDiscovery(USBDriverTarget& driver) {
    return usbStartDiscovery(driver, quickerDeviceTable);
}

bool quickerOpen(USBDeviceContext& context, USBCameraTarget& camera) {
    return atikOpen(
        context, camera, {AtikBlock::A, AtikBlock::B},
        [&](AtikCameraState& state, const AtikDeviceData& data, USBCameraParams& params) {
            return openSequence(context, state, data, params);
        });
}

bool quickerStartExposure(USBDeviceContext& context) {
    USBCommandLock lock(context);
    const auto* state = context.familyState<AtikCameraState>();
    if (!lock || !state) {
        return false;
    }
    if (!quickerCommand(context, QuickerCommand::outputs, kStartOutputs | state->relays) ||
        !quickerCommand(context, QuickerCommand::exposure, 0) ||
        !quickerCommand(context, QuickerCommand::outputs, kHoldOutputs)) {
        atikPause(kSetupPause);
        return false;
    }
    // The 200 ms pause follows this command whether or not it succeeded, just as on the failure
    // path above.
    const bool held = quickerCommand(context, QuickerCommand::exposure, 0);
    atikPause(kSetupPause);
    return held && quickerCommand(context, QuickerCommand::outputs, kRunOutputs) &&
           quickerCommand(context, QuickerCommand::exposure, 0);
}

bool quickerAbortExposure(USBDeviceContext&) {
    // Takes no lock and sends nothing; it always reports success.
    return true;
}

USBReadResult quickerReadPixels(USBDeviceContext& context, int horizontalBinning,
                                int verticalBinning, double duration) {
    USBCommandLock lock(context);
    auto* state = context.familyState<AtikCameraState>();
    USBCameraTarget* camera = context.target();
    const std::optional<uint16_t> binning =
        quickerBinningArgument(horizontalBinning, verticalBinning);
    // columns and rows stay 0 without state or a valid binning. The refusal therefore covers both
    // cases, and binning holds a value whenever the read goes on.
    const int columns = state && binning ? state->width / horizontalBinning : 0;
    const int rows = state && binning ? state->height / verticalBinning : 0;
    if (auto refused = atikReadRefusal(lock, state && camera, columns >= 1 && rows >= 1)) {
        return atikReadFailed(lock, camera, std::move(*refused));
    }
    // The deadline counts from here, so the steps before the exposure also use up the busy
    // allowance.
    const Clock::TimePoint start = currentClock()->now();
    bool ready = atikTimedStep(context, 0, 30000) &&
                 quickerCommand(context, QuickerCommand::binning, *binning) &&
                 quickerCommand(context, QuickerCommand::binning, *binning);
    const QuickerExposure exposure = quickerExposureCode(duration);
    // With a code, the thread waits out the exposure, reporting its length as remaining; that wait
    // runs even when an earlier command failed. Without one, the end outputs, a 100 ms pause and
    // code 1000 are sent.
    if (exposure.code > 0) {
        ready = ready &&
                quickerCommand(context, QuickerCommand::outputs,
                               kTimedExposureOutputs | state->relays) &&
                quickerCommand(context, QuickerCommand::exposure, exposure.code);
        camera->remaining(exposure.seconds);
        atikPause(secondsToDuration(exposure.seconds));
    } else if (ready) {
        ready =
            quickerCommand(context, QuickerCommand::outputs, kEndExposureOutputs | state->relays);
        atikPause(kEndExposurePause);
        ready = ready && quickerCommand(context, QuickerCommand::exposure, kEndExposureCode);
    } else {
        atikPause(kEndExposurePause);
    }
    const Clock::TimePoint deadline =
        dueTime(start, secondsToDuration(exposure.seconds) + kQuickerBusyAllowance);
    const char* failure = ready ? nullptr : "the camera did not take the readout";
    // The busy wait runs only if every command so far succeeded; otherwise the first failure
    // message stands.
    if (ready && !waitWhileBusy(context, deadline)) {
        failure = "the camera did not finish the exposure";
    }
    camera->remaining(0);
    std::shared_ptr<FITSImage> image;
    uint8_t head[2];
    // A 2-byte head is read and dropped before the pixels; if that read fails, image stays null
    // and the pixel failure is reported.
    if (!failure && atikReceive(context, head)) {
        image = receiveFrame(context, *state, columns, rows);
    }
    if (!failure && !image) {
        failure = "the pixel data did not arrive whole";
    }
    // Runs on every path past the refusal, failed or not, before the image (null on failure) is
    // delivered.
    atikTimedStep(context, 0, 1000);
    usbDeliverImage(lock, camera, std::move(image));
    if (failure) {
        return USBReadResult::failed(failure);
    }
    return {};
}

void quickerGuide(USBDeviceContext& context, double ra, double dec) {
    USBCommandLock lock(context);
    auto* state = context.familyState<AtikCameraState>();
    if (!lock || !state) {
        return;
    }
    // atikTimeGuidePulse sets the relays through the first callback and releases them all through
    // the second.
    atikTimeGuidePulse(
        ra, dec, [&](uint8_t relays) { return quickerSetGuideRelays(context, *state, relays); },
        [&] { quickerSetGuideRelays(context, *state, 0); });
}

void quickerClose(USBDeviceContext& context) {
    usbCloseDevice(context);
}

bool quickerCommand(USBDeviceContext& context, QuickerCommand command, uint16_t argument) {
    const auto packet = quickerControlPacket(command, argument);
    uint8_t reply[2];
    // The 2-byte reply is received but not inspected; only the transfer's success counts.
    return atikTransfer(context, AtikRequest::command, false, kCommandValue, 0, kCommandIndex16,
                        packet, reply);
}

bool quickerReadStatus(USBDeviceContext& context, bool& busy) {
    uint8_t status[kStatusBytes] = {};
    if (!atikTransfer(context, AtikRequest::status, false, 0, 0, 0, {}, status)) {
        return false;
    }
    // Only bit 0x10 of the first of the five bytes is read; after a failed transfer, busy keeps
    // its previous value.
    busy = (status[0] & kBusy) != 0;
    return true;
}

bool quickerSetGuideRelays(USBDeviceContext& context, AtikCameraState& state, uint16_t relays) {
    // Keeps only the low four bits, so 0x13 becomes 0x03, and sends them as the whole output word
    // with every other line clear.
    state.relays = relays & kRelayBits;
    return quickerCommand(context, QuickerCommand::outputs, state.relays);
}

bool quickerCheckModel(USBDeviceContext& context) {
    uint8_t bytes[2];
    if (!atikReadEeprom(context, kQuickerProductIdAddress, bytes)) {
        return false;
    }
    // The id is read little-endian; any id other than the two accepted ones is logged in hex and
    // fails the open.
    const uint16_t product = usbGet16(bytes, 0);
    if (product != kQuickerTitanProduct && product != kQuickerSynopticsProduct) {
        logFormat("Atik camera: refused product id 0x%04x", product);
        return false;
    }
    return true;
}
