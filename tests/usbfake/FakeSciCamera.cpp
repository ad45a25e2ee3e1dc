/*
 * Emulates the command layer of the camera on top of FakeAtikCamera, which it reaches through the
 * FX2 transfer hook installed by the constructor. transfer only handles request 6 with value 2. It
 * answers one-byte readiness polls with 'B' or 'I'. Otherwise it checks a "CMD" packet and passes
 * the command to the base's received, together with a callback that calls reply. It returns the
 * echoed head and payload followed by the reply, padded to the command's fixed length.
 * readinessPolls_ is shared between the polls and command 44, which resets it.
 */
#include "tests/usbfake/FakeSciCamera.h"

#include <algorithm>

namespace {

constexpr uint8_t kSciCommandRequest = 6;
constexpr uint8_t kSciCommandValue = 2;
constexpr size_t kHeadBytes = 4;

// Appends the high byte first.
void putBigEndian(std::vector<uint8_t>& bytes, uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
}

// Reads a big-endian word, or 0 when the bytes run short.
uint16_t bigEndianWord(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes.size() >= at + 2 ? static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]) : 0;
}

// The reply length of each command.
size_t replyLength(uint8_t command) {
    // The room the sender reserves at the end of the packet for the reply. Commands not listed get
    // none and are only echoed.
    switch (command) {
        case 1:
            return 128;
        case 52:
            return 6;
        case 54:
        case 80:
        case 253:
            return 2;
        default:
            return 0;
    }
}

}  // namespace

// Each string goes out as (0, character) pairs closed by (0, 0): "Atik" becomes
// 0,'A',0,'t',0,'i',0,'k',0,0. resize pads with zeros or cuts to 128 bytes.
std::vector<uint8_t> fakeSciDescription(const FakeSciSensor& sensor) {
    std::vector<uint8_t> bytes = {0, 1, 2, 3};
    for (const std::string& text : {sensor.name, sensor.serial}) {
        for (const char c : text) {
            bytes.push_back(0);
            bytes.push_back(static_cast<uint8_t>(c));
        }
        bytes.push_back(0);
        bytes.push_back(0);
    }
    for (const uint16_t field : {sensor.capabilities, sensor.width, sensor.height,
                                 sensor.pixelWidth, sensor.pixelHeight}) {
        putBigEndian(bytes, field);
    }
    bytes.resize(128, 0);
    return bytes;
}

FakeSciCamera::FakeSciCamera(FakeUsbEnvironment& usb, FakeSciSensor sensor, uint16_t productId)
    : FakeAtikCamera(usb, productId), sensor_(std::move(sensor)) {
    fx2_.setTransferHook([this](const FakeAtikTransfer& t) { return transfer(t); });
}

// The device may outlive the camera in whoever still holds it.
FakeSciCamera::~FakeSciCamera() {
    // An empty hook removes this object's callback, so later transfers no longer reach it.
    fx2_.setTransferHook({});
}

std::vector<uint8_t> FakeSciCamera::transfer(const FakeAtikTransfer& transfer) {
    if (transfer.request != kSciCommandRequest || transfer.value != kSciCommandValue) {
        return {};
    }
    const std::vector<uint8_t>& packet = transfer.data;
    // The counter counts every poll. With busyPolls 2, polls 0 and 1 get 'B' and poll 2 gets 'I';
    // a negative busyPolls never reaches 'I'.
    if (packet == std::vector<uint8_t>{0}) {
        const int poll = readinessPolls_++;
        const bool ready = sensor_.busyPolls >= 0 && poll >= sensor_.busyPolls;
        return {static_cast<uint8_t>(ready ? 'I' : 'B')};
    }
    // The declared reply length must equal the packet size, and the packet must hold the head plus
    // the command's reply room. Command 52 therefore needs at least 10 bytes.
    if (packet.size() < kHeadBytes || packet[0] != 'C' || packet[1] != 'M' || packet[2] != 'D' ||
        transfer.replyLength != packet.size() ||
        packet.size() < kHeadBytes + replyLength(packet[3])) {
        malformed();
        return {};
    }
    const size_t replyBytes = replyLength(packet[3]);
    // The payload lies between the head and the reply room; the echo is the packet without that
    // room.
    const auto payloadEnd = packet.end() - static_cast<std::ptrdiff_t>(replyBytes);
    std::vector<uint8_t> answer(packet.begin(), payloadEnd);
    // For command 6 the data goes back to received. Its reply room is 0, so nothing is appended to
    // the echo.
    received({packet[3], {packet.begin() + kHeadBytes, payloadEnd}, transfer.at},
             [&](const Command& command) {
                 std::vector<uint8_t> data = reply(command);
                 if (command.number == 6) {
                     // The frame goes out through the receive; the reply is the echo.
                     return data;
                 }
                 data.resize(replyBytes, 0);
                 answer.insert(answer.end(), data.begin(), data.end());
                 return std::vector<uint8_t>{};
             });
    return answer;
}

std::vector<uint8_t> FakeSciCamera::reply(const Command& command) {
    const std::vector<uint8_t>& payload = command.payload;
    switch (command.number) {
        case 1:
            return sensor_.description.value_or(fakeSciDescription(sensor_));
        case 6: {
            // Binnings and size are big-endian words of the payload, and a binning of 0 counts as
            // 1. Columns round up and rows truncate: width 10 and height 10 with binning 3 give 4
            // columns and 3 rows.
            const int horizontal = std::max<int>(bigEndianWord(payload, 2), 1);
            const int vertical = std::max<int>(bigEndianWord(payload, 4), 1);
            return frame((bigEndianWord(payload, 10) + horizontal - 1) / horizontal,
                         bigEndianWord(payload, 12) / vertical);
        }
        case 44:
            // Starts the poll count anew, so the next readiness polls again answer busyPolls times
            // 'B'.
            readinessPolls_ = 0;
            return {};
        case 52:
            return {sensor_.status.begin(), sensor_.status.end()};
        case 54: {
            std::vector<uint8_t> bytes;
            putBigEndian(bytes, sensor_.coolerPresence);
            return bytes;
        }
        case 80:
            if (payload.size() == 2) {
                // The second byte wraps in uint8_t: payload {5, 255} with checkOffset 0 answers
                // {5, 0}.
                return {payload[0], static_cast<uint8_t>(payload[1] + 1 + sensor_.checkOffset)};
            }
            return {};
        case 253:
            if (payload.size() == 2) {
                return {payload[0], static_cast<uint8_t>(payload[1] + sensor_.handshakeOffset)};
            }
            return {};
        default:
            return {};
    }
}
