/*
 * Emulates a Quicker camera on FakeAtikCamera's fx2_ controller. The constructor lays out an
 * EEPROM image and installs a transfer hook. transfer splits 2-byte command packets into a 4-bit
 * number and a 12-bit argument, logs them through received, and updates the binning or starts an
 * exposure. status counts down the busy reads; the read that finds the exposure done queues start
 * bytes and the frame through sendData outside the lock. frame caches one image per binning pair.
 * mutex_ guards the binning, exposure and cache state shared by these calls.
 */
#include "tests/usbfake/FakeQuickerCamera.h"

#include <algorithm>

namespace {

constexpr uint8_t kCommandRequest = 6;
constexpr uint8_t kCommandValue = 1;
constexpr uint8_t kStatusRequest = 3;
constexpr uint8_t kBusy = 0x10;

}  // namespace

std::vector<uint8_t> fakeQuickerDescription(const FakeQuickerSensor& sensor) {
    // The fields follow the two leading bytes and the NUL-terminated strings. The final resize to
    // 64 pads with zeros or cuts anything longer.
    std::vector<uint8_t> bytes = {0xAB, 0xCD};
    for (const std::string& text : {sensor.name, sensor.serial}) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
    }
    // Negative sizes keep their two's-complement bits and are stored little-endian.
    const auto width = static_cast<uint16_t>(sensor.width);
    const auto height = static_cast<uint16_t>(sensor.height);
    const uint8_t fields[] = {sensor.flags,
                              static_cast<uint8_t>(width & 0xFF),
                              static_cast<uint8_t>(width >> 8),
                              static_cast<uint8_t>(height & 0xFF),
                              static_cast<uint8_t>(height >> 8),
                              sensor.pixelWidth,
                              sensor.pixelHeight,
                              0x77,
                              0x77,
                              static_cast<uint8_t>(sensor.pedestal)};
    bytes.insert(bytes.end(), std::begin(fields), std::end(fields));
    bytes.resize(64, 0);
    return bytes;
}

FakeQuickerCamera::FakeQuickerCamera(FakeUsbEnvironment& usb, FakeQuickerSensor sensor,
                                     uint16_t productId)
    : FakeAtikCamera(usb, productId), sensor_(std::move(sensor)) {
    std::vector<uint8_t> eeprom(256, 0x5A);
    // The product id goes little-endian at bytes 3 and 4. The set-up words go big-endian from byte
    // 10, so 0x8001 is stored 80 01.
    eeprom[3] = static_cast<uint8_t>(sensor_.productId & 0xFF);
    eeprom[4] = static_cast<uint8_t>(sensor_.productId >> 8);
    for (size_t i = 0; i < sensor_.setupWords.size(); ++i) {
        eeprom[10 + 2 * i] = static_cast<uint8_t>(sensor_.setupWords[i] >> 8);
        eeprom[11 + 2 * i] = static_cast<uint8_t>(sensor_.setupWords[i] & 0xFF);
    }
    const std::vector<uint8_t> description =
        sensor_.description.value_or(fakeQuickerDescription(sensor_));
    std::copy_n(description.begin(), std::min<size_t>(description.size(), 64), eeprom.begin() + 42);
    fx2_.setEeprom(std::move(eeprom));
    fx2_.setTransferHook([this](const FakeAtikTransfer& t) { return transfer(t); });
}

// The device may outlive the camera in whoever still holds it.
FakeQuickerCamera::~FakeQuickerCamera() {
    fx2_.setTransferHook({});
}

int FakeQuickerCamera::statusReads() const {
    std::lock_guard lock(mutex_);
    return statusReads_;
}

std::vector<uint8_t> FakeQuickerCamera::transfer(const FakeAtikTransfer& transfer) {
    if (transfer.request == kStatusRequest) {
        return status();
    }
    // Other requests get an empty reply and are not counted as malformed.
    if (transfer.request != kCommandRequest || transfer.value != kCommandValue) {
        return {};
    }
    if (transfer.data.size() != 2 || transfer.replyLength != 2) {
        malformed();
        return {};
    }
    // For example, data {0x51, 0x23} gives number 5 and argument 0x123.
    const auto number = static_cast<uint8_t>(transfer.data[0] >> 4);
    const auto argument =
        static_cast<uint16_t>(((transfer.data[0] & 0x0F) << 8) | transfer.data[1]);
    std::vector<uint8_t> payload;
    putWord(payload, argument);
    received({number, payload, transfer.at}, [&](const Command&) {
        std::lock_guard lock(mutex_);
        if (number == 8) {
            // Bits 4 to 7 and 8 to 11 of the argument, plus 1, give the binning: argument 0x110
            // gives 2 x 2.
            horizontalBinning_ = ((argument >> 4) & 0x0F) + 1;
            verticalBinning_ = ((argument >> 8) & 0x0F) + 1;
        } else if (number == 5 && argument != 0) {
            // Each exposure command restarts the busy count. An argument of 0 does not start an
            // exposure.
            exposing_ = true;
            busyReads_ = 0;
        }
        return std::vector<uint8_t>{};
    });
    // Every accepted command is answered 0x12 0x34.
    return {0x12, 0x34};
}

std::vector<uint8_t> FakeQuickerCamera::status() {
    std::shared_ptr<const std::vector<uint8_t>> pixels;
    bool busy = false;
    {
        std::lock_guard lock(mutex_);
        ++statusReads_;
        if (exposing_) {
            // With busyPolls 2, the first two status reads are busy and the third finishes and
            // sends the frame. A negative busyPolls never finishes.
            busy = sensor_.busyPolls < 0 || busyReads_ < sensor_.busyPolls;
            ++busyReads_;
            if (!busy) {
                exposing_ = false;
                pixels = frame();
            }
        }
    }
    // The shared_ptr keeps the cached frame alive while it is sent after the lock is released.
    if (pixels) {
        const uint8_t start[] = {0x0D, 0x0A};
        fx2_.sendData(start);
        // frameShortBy is clipped to the frame size, so at most the whole frame is dropped.
        fx2_.sendData(pixels, 0, pixels->size() - std::min(sensor_.frameShortBy, pixels->size()));
    }
    // The first byte is 0x11 while busy and 0x01 otherwise; the other four bytes are fixed.
    return {static_cast<uint8_t>(busy ? kBusy | 0x01 : 0x01), 2, 3, 4, 5};
}

// With the lock held.
const std::shared_ptr<const std::vector<uint8_t>>& FakeQuickerCamera::frame() {
    // Inserts an empty entry on the first use of a binning. The returned reference stays valid
    // because std::map does not move its elements.
    std::shared_ptr<const std::vector<uint8_t>>& made =
        frames_[{horizontalBinning_, verticalBinning_}];
    if (made) {
        return made;
    }
    // Integer division drops the remainder: width 40 with binning 3 gives 13 columns.
    const int columns = sensor_.width / horizontalBinning_;
    const int rows = sensor_.height / verticalBinning_;
    std::vector<uint8_t> bytes;
    // Flag bit 2 clear gives plain pixels from the base class; set, each pixel is the two words
    // from samples.
    if ((sensor_.flags & 0x04) == 0) {
        bytes = FakeAtikCamera::frame(columns, rows);
    } else {
        // Clamps negative sizes to 0 so reserve never gets a wrapped count.
        bytes.reserve(static_cast<size_t>(std::max(columns, 0)) * std::max(rows, 0) * 4);
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                const auto [a, b] = sensor_.samples(row, column);
                putWord(bytes, a);
                putWord(bytes, b);
            }
        }
    }
    made = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    return made;
}
