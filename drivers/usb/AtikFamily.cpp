/*
 * Shared open and read steps for Atik cameras on USB. atikOpen loads the firmware and the listed
 * blocks, opens the device and installs a fresh AtikCameraState. Under the command lock it then
 * selects the alternate interface and runs the family's open sequence; any failure closes the
 * device again. The sequence uses the helpers here to start the controller, poll for readiness,
 * read the description and fill the sensor params. For each frame, atikReceiveFrame waits out the
 * exposure, receives pixels into a recycled plane and delivers the image, or null when the pixels
 * do not arrive whole.
 */
#include "drivers/usb/AtikFamily.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <utility>

#include "drivers/usb/USBByteOrder.h"
#include "drivers/usb/USBOpenClose.h"
#include "drivers/usb/USBPipes.h"
#include "image/FITSImage.h"
#include "support/Clock.h"
#include "support/Log.h"

namespace {

using namespace std::chrono_literals;

// At most 64 polls 30 ms apart, about 1.9 s of pauses before the wait gives up.
constexpr auto kReadinessPoll = 30ms;
constexpr int kReadinessPolls = 64;
constexpr uint8_t kReady = 'I';
constexpr auto kSetupPause = 200ms;
constexpr size_t kLongestString = 29;
constexpr auto kRelayPause = 5ms;
constexpr float kMicrosecondLimit = 0.05F;

// Every file is tried even after one fails, so each bad file gets its own log line. The result is
// none if any file failed.
std::optional<AtikDeviceData> loadDeviceData(std::initializer_list<AtikBlock> blocks) {
    AtikDeviceData data;
    bool complete = true;
    if (auto firmware = atikLoadFirmwareFile()) {
        data.firmware = std::move(*firmware);
    } else {
        complete = false;
    }
    for (const AtikBlock block : blocks) {
        if (auto bytes = atikLoadBlockFile(block)) {
            data.blocks[block] = std::move(*bytes);
        } else {
            complete = false;
        }
    }
    return complete ? std::optional(std::move(data)) : std::nullopt;
}

}  // namespace

bool atikOpen(USBDeviceContext& context, USBCameraTarget& camera,
              std::initializer_list<AtikBlock> blocks, const AtikOpenSequence& sequence) {
    // The files are checked before the device is opened, so a missing file never touches the
    // camera.
    const std::optional<AtikDeviceData> data = loadDeviceData(blocks);
    if (!data || !usbOpenDevice(context)) {
        return false;
    }
    USBCameraParams params;
    bool opened = false;
    {
        USBCommandLock lock(context);
        context.setTarget(&camera);
        auto made = std::make_unique<AtikCameraState>();
        // The reference stays valid after the move, because the unique_ptr hands over the pointer
        // and the object stays where it is.
        AtikCameraState& state = *made;
        context.setFamilyState(std::move(made));
        // The target and the new state are installed whether or not the lock was obtained; only
        // the USB steps depend on it.
        if (lock) {
            const UsbStatus status = usbSetAlternateInterface(context, kAtikAlternateSetting);
            if (status != UsbStatus::ok) {
                logFormat("Failed to set alternate interface (%s)", usbStatusText(status).data());
            } else {
                opened = sequence(state, *data, params);
            }
        }
    }
    // The device is closed after the lock scope has ended.
    if (!opened) {
        logMessage("Atik camera: the open failed, the camera stays closed");
        usbCloseDevice(context);
        return false;
    }
    // The camera gets params only after a successful open.
    camera.params(params);
    return true;
}

bool atikUsableSensorSize(int width, int height) {
    // Widening to int64_t keeps width times height from overflowing int.
    if (width < 1 || height < 1 || width > kAtikLargestSide || height > kAtikLargestSide ||
        int64_t{width} * height > kAtikLargestPixelCount) {
        logFormat("Atik camera: unusable sensor size %d x %d", width, height);
        return false;
    }
    return true;
}

bool atikWaitUntilReady(USBDeviceContext& context) {
    // Each poll pauses before it receives, so even the first reply is read 30 ms in. A failed
    // receive ends the wait at once.
    for (int poll = 0; poll < kReadinessPolls; ++poll) {
        atikPause(kReadinessPoll);
        uint8_t reply[2];
        if (!atikReceive(context, reply)) {
            return false;
        }
        if (reply[0] == kReady) {
            return true;
        }
    }
    return false;
}

void atikPause(Clock::Duration duration) {
    currentClock()->sleepFor(duration);
}

bool atikStartController(USBDeviceContext& context, std::span<const AtikFirmwareRecord> firmware) {
    const auto p = atikPatternP(0x00, 0x9F);
    const auto q = atikPatternQ(0x00, 0x80);
    // The steps short-circuit in order. On any failure the pause still runs before returning
    // false, as it does after the final step.
    if (!atikLoadFirmware(context, firmware) ||
        !atikTransfer(context, AtikRequest::setup10, false, 0, 0, 0, p, {}) ||
        !atikTransfer(context, AtikRequest::setup16, false, 0, 0, 0, q, {}) ||
        !atikTimedStep(context, 1, 50) || !atikTimedStep(context, 0, 50)) {
        atikPause(kSetupPause);
        return false;
    }
    const bool stepped = atikTransfer(context, AtikRequest::step, false, 0, 0, 0, {}, {});
    atikPause(kSetupPause);
    return stepped;
}

bool atikReceiveString(USBDeviceContext& context, std::string& text) {
    text.clear();
    // Each unit is two bytes, and only the first is kept as a character. A zero ends the string;
    // after 29 units without one, the 29 characters are returned as success.
    for (size_t unit = 0; unit < kLongestString; ++unit) {
        uint8_t bytes[2];
        if (!atikReceive(context, bytes)) {
            return false;
        }
        if (bytes[0] == 0) {
            break;
        }
        text.push_back(static_cast<char>(bytes[0]));
    }
    return true;
}

std::array<uint8_t, 2> atikWord(uint16_t value) {
    std::array<uint8_t, 2> bytes;
    usbPut16(bytes.data(), value);
    return bytes;
}

bool atikTimedStep(USBDeviceContext& context, uint8_t value, uint16_t value16) {
    return atikTransfer(context, AtikRequest::timed, false, value, value16, 0, {}, {});
}

std::optional<AtikDescription> atikReadDescription(const AtikFieldReceiver& receiveField,
                                                   const AtikStringReceiver& receiveString) {
    AtikDescription description;
    uint16_t unused = 0;
    std::string text;
    const auto word = [&](uint16_t& value) {
        uint8_t bytes[2];
        if (!receiveField(bytes)) {
            return false;
        }
        value = usbGet16(bytes, 0);
        return true;
    };
    // Fields are read in this fixed order. Both strings go into text and are discarded, and the
    // leading and trailing words are read only to consume them. Any failed read gives none.
    if (!word(unused) || !receiveString(text) || !receiveString(text) ||
        !word(description.capabilities) || !word(description.widthField) ||
        !word(description.heightField) || !word(description.pixelWidth) ||
        !word(description.pixelHeight) || !word(unused) || !word(unused) || !word(unused)) {
        logMessage("Atik camera: the description is incomplete");
        return std::nullopt;
    }
    return description;
}

bool atikSensorParams(int width, int height, const AtikDescription& description,
                      USBCameraParams& params) {
    if (!atikUsableSensorSize(width, height)) {
        return false;
    }
    params.model = 0;
    params.width = width;
    params.height = height;
    params.bitsPerPixel = 16;
    // The fields count hundredths: 645 gives 6.45.
    params.pixelWidth = description.pixelWidth / 100.0;
    params.pixelHeight = description.pixelHeight / 100.0;
    params.colorMatrix = 0;
    return true;
}

USBReadResult atikReceiveFrame(USBCommandLock& lock, USBDeviceContext& context,
                               USBCameraTarget& camera, double exposureSeconds, int binnedWidth,
                               int binnedHeight) {
    // A non-positive exposure skips the countdown and the wait.
    if (exposureSeconds > 0) {
        camera.remaining(exposureSeconds);
        atikPause(secondsToDuration(exposureSeconds));
    }
    camera.remaining(0);
    const auto* state = context.familyState<AtikCameraState>();
    // Without family state, a fresh recycler supplies the plane.
    auto image = atikReceivePixels(context, binnedWidth, binnedHeight,
                                   state ? state->planes : std::make_shared<PlaneRecycler>());
    const bool made = image != nullptr;
    // Null is delivered too, so the camera gets a result either way.
    usbDeliverImage(lock, &camera, std::move(image));
    if (!made) {
        return USBReadResult::failed("the pixel data did not arrive whole");
    }
    return {};
}

USBReadResult atikReadFailed(USBCommandLock& lock, USBCameraTarget* camera, std::string reason) {
    usbDeliverImage(lock, camera, nullptr);
    return USBReadResult::failed(std::move(reason));
}

// Checked in this order, so a lost device is reported before a closed or unusable one.
std::optional<std::string> atikReadRefusal(const USBCommandLock& lock, bool open, bool usable) {
    if (!lock) {
        return "the camera is gone";
    }
    if (!open) {
        return "the camera is not open";
    }
    if (!usable) {
        return "the camera cannot read that frame";
    }
    return std::nullopt;
}

std::shared_ptr<FITSImage> atikReceivePixels(USBDeviceContext& context, int width, int height,
                                             const std::shared_ptr<PlaneRecycler>& planes) {
    // The plane holds width times height 16-bit pixels, computed in size_t.
    PlaneRecycler::Plane pixels = planes->take(static_cast<size_t>(width) * height);
    const std::span<uint8_t> bytes(reinterpret_cast<uint8_t*>(pixels.data()),
                                   pixels.size() * sizeof(uint16_t));
    if (!atikReceive(context, bytes)) {
        // What arrived is no frame: a guider must never see it.
        logMessage("Atik camera: the frame did not arrive");
        planes->give(std::move(pixels));
        return nullptr;
    }
    // The wire order is taken as low byte first. On a big-endian host each pixel's bytes are
    // swapped, so 0x3412 becomes 0x1234.
    if constexpr (std::endian::native == std::endian::big) {
        for (uint16_t& pixel : pixels) {
            pixel = static_cast<uint16_t>((pixel >> 8) | (pixel << 8));
        }
    }
    return FITSImage::withPixels(width, height, std::move(pixels), planes);
}

AtikExposure atikExposureValue(double duration) {
    const auto seconds = static_cast<float>(duration);
    // Zero, negative and NaN durations give the default value.
    if (!(seconds > 0)) {
        return {};
    }
    // Below 0.05 s the value is in microseconds: 0.0012 s gives 1200 with the flag set. 1e-7 s
    // rounds to 0 and is raised to 1.
    if (seconds < kMicrosecondLimit) {
        const auto value = static_cast<uint16_t>(std::max(1.0F, std::round(seconds * 1e6F)));
        return {value, true, value / 1e6};
    }
    // Capping at 65535 before the clamp keeps the cast in range. 2.5 s gives 2500 ms and an
    // applied 2.5 s; 0.05 s gives 50 ms.
    const float milliseconds = std::round(std::min(seconds * 1e3F, 65535.0F));
    const auto value = static_cast<uint16_t>(
        std::clamp(milliseconds, 1.0F, static_cast<float>(kAtikLongestMilliseconds)));
    return {value, false, value / 1e3};
}

bool atikSetGuideRelays(uint8_t relays, const std::function<bool(AtikRelayCommand)>& send) {
    // All relays are opened first, and each close waits 5 ms before it is sent.
    if (!send(AtikRelayCommand::openAll)) {
        return false;
    }
    const auto close = [&](AtikRelayCommand command) {
        atikPause(kRelayPause);
        return send(command);
    };
    // At most one relay per axis is closed: north wins over south, and east over west. North,
    // south and west set together close north, then west.
    if ((relays & kAtikRelayNorth) != 0) {
        if (!close(AtikRelayCommand::closeNorth)) {
            return false;
        }
    } else if ((relays & kAtikRelaySouth) != 0) {
        if (!close(AtikRelayCommand::closeSouth)) {
            return false;
        }
    }
    if ((relays & kAtikRelayEast) != 0) {
        return close(AtikRelayCommand::closeEast);
    }
    if ((relays & kAtikRelayWest) != 0) {
        return close(AtikRelayCommand::closeWest);
    }
    return true;
}

bool atikSetUpPortLines(USBDeviceContext& context) {
    // Each pattern selects one line (its bit clear) and gives its level.
    static constexpr std::pair<uint8_t, uint8_t> kLines[] = {
        {0xFE, 0x01}, {0xFD, 0x02}, {0xFB, 0x04}, {0xF7, 0x00},
        {0xEF, 0x00}, {0xDF, 0x20}, {0xBF, 0x40}, {0x7F, 0x80},
    };
    // The eight patterns go out in table order, stopping at the first failed transfer; the
    // interface is set up only after all have succeeded.
    for (const auto& [line, level] : kLines) {
        const auto p = atikPatternP(line, level);
        if (!atikTransfer(context, AtikRequest::setup10, false, 0, 0, 0, p, {})) {
            return false;
        }
    }
    return atikInitInterface(context);
}
