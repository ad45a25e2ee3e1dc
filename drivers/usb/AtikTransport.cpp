/*
 * Implements the Atik transport. A 16-byte header carries a process-wide sequence number, and each
 * transfer goes out as a single bulk write with an optional framed reply. I2C and EEPROM access
 * are built on transfer request 4. A receive announces its length and then reads one byte more
 * than that from the data pipe, in pieces. The firmware is downloaded with vendor control writes,
 * and guide pulses are timed from two relay callbacks. No function takes a lock, so the callers
 * decide the order in which transfers reach the device.
 */
#include "drivers/usb/AtikTransport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>

#include "drivers/usb/USBByteOrder.h"
#include "drivers/usb/USBGuidePulse.h"
#include "drivers/usb/USBPipes.h"
#include "support/Clock.h"
#include "support/Log.h"

namespace {

using Microseconds = std::chrono::microseconds;

// The standard USB request type for a host-to-device vendor request addressed to the device.
constexpr uint8_t kVendorWrite = 0x40;
constexpr uint8_t kFirmwareLoad = 0xA0;
// The controller's CPU control register: 1 holds the processor in reset.
constexpr uint16_t kCpuControl = 0xE600;
constexpr uint8_t kEepromDevice = 0x51;
constexpr uint16_t kI2CIndex = 1;

// Shared by every device in the process; relaxed order is enough because only the counter's own
// progression matters.
std::atomic<uint32_t> sequenceCounter{0};

const char* bulkStatusText(UsbStatus status) {
    return usbStatusText(status).data();
}

// Logs a failed bulk transfer; a device that is not open has no interface.
void logBulkFailure(const USBDeviceContext& context, const char* what, UsbStatus status) {
    if (!context.openInterface()) {
        logMessage("NULL interface");
    } else {
        logFormat("Failed bulk %s request (%s)", what, bulkStatusText(status));
    }
}

// Zero or negative durations make no sleep call at all.
void pauseFor(Microseconds duration) {
    if (duration > Microseconds::zero()) {
        currentClock()->sleepFor(duration);
    }
}

}  // namespace

AtikHeader atikTransferHeader(AtikRequest request, uint8_t sequence, bool replyFlag, uint8_t value,
                              uint16_t value16, uint16_t index16, uint32_t replyLength,
                              uint32_t dataLength) {
    // Byte offsets: 0 request, 1 sequence, 2 reply flag, 3 value, 4-5 value16, 6-7 index16, 8-11
    // reply length, 12-15 data length.
    AtikHeader header{};
    header[0] = static_cast<uint8_t>(request);
    header[1] = sequence;
    header[2] = replyFlag ? 0xFF : 0x00;
    header[3] = value;
    usbPut16(&header[4], value16);
    usbPut16(&header[6], index16);
    usbPut32(&header[8], replyLength);
    usbPut32(&header[12], dataLength);
    return header;
}

uint8_t atikNextSequence() {
    // fetch_add returns the value before the step, so the first number is 0, and the cast wraps it
    // back to 0 after 256 calls.
    return static_cast<uint8_t>(sequenceCounter.fetch_add(1, std::memory_order_relaxed));
}

std::array<uint8_t, 10> atikPatternP(uint8_t a, uint8_t b) {
    return {a, b, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
}

std::array<uint8_t, 16> atikPatternQ(uint8_t a, uint8_t b) {
    std::array<uint8_t, 16> pattern{};
    const auto p = atikPatternP(a, b);
    // The last six bytes keep the zeros of the value-initialised array.
    std::copy(p.begin(), p.end(), pattern.begin());
    return pattern;
}

bool atikTransfer(USBDeviceContext& context, AtikRequest request, bool replyFlag, uint8_t value,
                  uint16_t value16, uint16_t index16, std::span<const uint8_t> data,
                  std::span<uint8_t> reply) {
    // A sequence number is used up even when the write that carries it fails.
    const AtikHeader header =
        atikTransferHeader(request, atikNextSequence(), replyFlag, value, value16, index16,
                           static_cast<uint32_t>(reply.size()), static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> message(header.size() + data.size());
    std::copy(header.begin(), header.end(), message.begin());
    std::copy(data.begin(), data.end(), message.begin() + header.size());
    if (!atikBulkWrite(context, kAtikTransferPipe, message)) {
        return false;
    }
    // A reply flag with an empty reply still reads the 4 overhead bytes; atikI2CWrite relies on
    // this and keeps none of them.
    if (reply.empty() && !replyFlag) {
        return true;
    }
    std::vector<uint8_t> answer(reply.size() + kAtikReplyOverhead);
    if (!atikBulkRead(context, kAtikReplyPipe, answer)) {
        return false;
    }
    // Only the leading byte and the three trailing bytes are dropped. For example, a 5-byte reply
    // reads 9 bytes and keeps bytes 1 to 5.
    std::copy_n(answer.begin() + 1, reply.size(), reply.begin());
    return true;
}

bool atikBulkWrite(USBDeviceContext& context, int pipe, std::span<const uint8_t> data) {
    const UsbTransfer written = usbWritePipe(context, pipe, data, kAtikTimeoutMs);
    // A short write that reported success is logged as a time-out.
    if (!written.ok() || written.length != data.size()) {
        logBulkFailure(context, "write", written.ok() ? UsbStatus::timeout : written.status);
        return false;
    }
    return true;
}

bool atikBulkRead(USBDeviceContext& context, int pipe, std::span<uint8_t> data) {
    // Returns before any pipe call, so an empty read never reaches the device.
    if (data.empty()) {
        return true;
    }
    const UsbTransfer read =
        usbReadPipeFully(context, pipe, data, kAtikReadPieceBytes, kAtikTimeoutMs);
    if (!read.ok()) {
        logBulkFailure(context, "read", read.status);
        return false;
    }
    return true;
}

bool atikI2CWrite(USBDeviceContext& context, uint8_t deviceAddress, std::span<const uint8_t> data) {
    std::vector<uint8_t> message;
    message.reserve(data.size() + 1);
    // The 7-bit address goes in the top bits with a write bit of 0, so 0x51 becomes 0xA2.
    message.push_back(static_cast<uint8_t>(deviceAddress << 1));
    message.insert(message.end(), data.begin(), data.end());
    return atikTransfer(context, AtikRequest::i2c, true, 0, 0, kI2CIndex, message, {});
}

bool atikReadEeprom(USBDeviceContext& context, uint16_t address, std::span<uint8_t> buffer) {
    // The EEPROM address goes high byte first, unlike the little-endian header fields.
    const uint8_t where[] = {static_cast<uint8_t>(address >> 8),
                             static_cast<uint8_t>(address & 0xFF)};
    if (!atikI2CWrite(context, kEepromDevice, where)) {
        return false;
    }
    // The write above sets the EEPROM's address pointer; this read address (0xA3, low bit 1) then
    // fetches buffer.size() bytes through the reply.
    const uint8_t readAddress[] = {static_cast<uint8_t>((kEepromDevice << 1) | 1)};
    return atikTransfer(context, AtikRequest::i2c, true, 0, 0, kI2CIndex, readAddress, buffer);
}

namespace {

// Announces `length` bytes of camera data and reads them, and the byte the
// controller sends behind them, from pipe 6 in reads of at most `pieceLimit` bytes.
// `landing(done, wanted)` gives the buffer the next read goes into (at least
// `wanted` bytes; `done` bytes of the transfer came before); `landed(target, done,
// arrived)` is told what that read brought, also when it is the read that failed.
template <class Landing, class Landed>
bool receiveData(USBDeviceContext& context, size_t length, size_t pieceLimit,
                 const Landing& landing, const Landed& landed) {
    // The check keeps length + 1 within 32 bits, as the announcement carries only 32 bits; a zero
    // piece limit is refused before any traffic.
    if (length > UINT32_MAX - 1 || pieceLimit == 0) {
        return false;
    }
    // The length is split across two fields, high half in value16 and low half in index16. For
    // example, 0x12345 is announced as value16 1, index16 0x2345.
    if (!atikTransfer(context, AtikRequest::receive, false, 0, static_cast<uint16_t>(length >> 16),
                      static_cast<uint16_t>(length & 0xFFFF), {}, {})) {
        return false;
    }
    const size_t total = length + 1;
    size_t done = 0;
    while (done < total) {
        const size_t wanted = std::min(pieceLimit, total - done);
        const std::span<uint8_t> target = landing(done, wanted).first(wanted);
        const UsbTransfer read = usbReadPipe(context, kAtikDataPipe, target, kAtikTimeoutMs);
        // Clamping to wanted keeps `done` within `total` even if the transfer reports more than
        // was asked for.
        const size_t arrived = std::min(read.length, wanted);
        // This is called before the failure check, so the bytes of a failing read still reach the
        // caller.
        landed(target, done, arrived);
        done += arrived;
        // A read that brings nothing ends the loop as a time-out instead of spinning forever.
        if (!read.ok() || arrived == 0) {
            logBulkFailure(context, "read", read.ok() ? UsbStatus::timeout : read.status);
            return false;
        }
    }
    return true;
}

}  // namespace

bool atikReceive(USBDeviceContext& context, std::span<uint8_t> buffer) {
    const size_t length = buffer.size();
    // The controller sends one byte more than announced. The pieces that end inside
    // the buffer go straight into it; the last one, which carries that byte, comes
    // through a buffer of its own.
    std::vector<uint8_t> last;
    const auto landing = [&](size_t done, size_t wanted) {
        // For a buffer of 3 MiB, the total is 3 MiB + 1. The three 1-MiB pieces land straight in
        // the buffer, and only the final 1-byte piece goes to `last`. For a 10-byte buffer, the
        // single 11-byte piece goes to `last` and its first 10 bytes are copied.
        if (done + wanted <= length) {
            return buffer.subspan(done, wanted);
        }
        last.resize(wanted);
        return std::span<uint8_t>(last);
    };
    const auto landed = [&](std::span<uint8_t> target, size_t done, size_t arrived) {
        // A piece that starts at or past `length` holds only the extra byte and is not copied; the
        // min() trims that byte from a piece that straddles the end.
        if (target.data() == last.data() && done < length) {
            std::copy_n(last.begin(), std::min(arrived, length - done), buffer.begin() + done);
        }
    };
    return receiveData(context, length, kAtikReadPieceBytes, landing, landed);
}

bool atikReceivePieces(USBDeviceContext& context, size_t length, std::span<uint8_t> piece,
                       const std::function<void(std::span<const uint8_t>)>& consume) {
    // Every read reuses the same piece, so `consume` must be done with the bytes before it
    // returns.
    const auto landing = [&](size_t, size_t) { return piece; };
    const auto landed = [&](std::span<uint8_t> target, size_t done, size_t arrived) {
        if (done < length && arrived > 0) {
            consume(target.first(std::min(arrived, length - done)));
        }
    };
    return receiveData(context, length, piece.size(), landing, landed);
}

bool atikInitInterface(USBDeviceContext& context) {
    const auto q = atikPatternQ(0x1F, 0xC0);
    const auto p = atikPatternP(0x0F, 0xE0);
    // The && means request 2 is not sent when request 1 fails.
    return atikTransfer(context, AtikRequest::setup16, false, 0, 0, 0, q, {}) &&
           atikTransfer(context, AtikRequest::setup10, false, 0, 0, 0, p, {});
}

bool atikLoadFirmware(USBDeviceContext& context, std::span<const AtikFirmwareRecord> firmware) {
    if (!context.openInterface()) {
        logMessage("NULL interface");
        return false;
    }
    const auto write = [&](uint16_t address, std::span<const uint8_t> data) {
        const UsbControlSetup setup{kVendorWrite, kFirmwareLoad, address, 0};
        const UsbTransfer sent = usbControlWrite(context, setup, data, kAtikTimeoutMs);
        // A short control write that reported success counts as a time-out, as in atikBulkWrite.
        return sent.ok() && sent.length == data.size() ? UsbStatus::ok
               : sent.ok()                             ? UsbStatus::timeout
                                                       : sent.status;
    };
    // The records are written only while the processor is held in reset, and the run write
    // releases it after the last record.
    const uint8_t hold[] = {1};
    if (const UsbStatus status = write(kCpuControl, hold); status != UsbStatus::ok) {
        logFormat("Failed to send control request A (%s)", bulkStatusText(status));
        return false;
    }
    for (const AtikFirmwareRecord& record : firmware) {
        if (const UsbStatus status = write(record.address, record.data); status != UsbStatus::ok) {
            logFormat("Failed to send control request B (%s)", bulkStatusText(status));
            return false;
        }
    }
    const uint8_t run[] = {0};
    if (const UsbStatus status = write(kCpuControl, run); status != UsbStatus::ok) {
        logFormat("Failed to send control request C (%s)", bulkStatusText(status));
        return false;
    }
    return true;
}

bool atikSendBlock(USBDeviceContext& context, std::span<const uint8_t> block) {
    return atikTransfer(context, AtikRequest::configure, true, 0, 0, 0, block, {});
}

void atikTimeGuidePulse(double ra, double dec, const std::function<bool(uint8_t relays)>& set,
                        const std::function<void()>& release) {
    const auto raBit = static_cast<uint8_t>(usbPulseRelay(ra, kAtikRelayWest, kAtikRelayEast));
    const auto decBit = static_cast<uint8_t>(usbPulseRelay(dec, kAtikRelayNorth, kAtikRelaySouth));
    // An axis whose bit is 0 takes no part; with both axes at 0 nothing is sent, not even the
    // release.
    if ((raBit | decBit) == 0) {
        return;
    }
    const Microseconds raTime = raBit ? usbPulseLength(ra) : Microseconds::zero();
    const Microseconds decTime = decBit ? usbPulseLength(dec) : Microseconds::zero();
    if (set(raBit | decBit)) {
        // Both axes start together; the shorter one ends first.
        const Microseconds shorter = std::min(raTime, decTime);
        const Microseconds longer = std::max(raTime, decTime);
        // Example: with raTime 300000 µs and decTime 100000 µs, both bits are set, then after
        // 100000 µs only the RA bit is set, and after 200000 µs more everything is released. With
        // equal times, or only one axis, there is a single pause of the longer time.
        if (shorter > Microseconds::zero() && shorter < longer) {
            pauseFor(shorter);
            // If this set fails, the rest of the pulse is skipped and the release follows at once.
            if (set(raTime > decTime ? raBit : decBit)) {
                pauseFor(longer - shorter);
            }
        } else {
            pauseFor(longer);
        }
    }
    // Runs on every path that sets relays, whether or not the sets succeeded.
    release();
}
