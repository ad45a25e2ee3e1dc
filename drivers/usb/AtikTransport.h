#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "drivers/usb/AtikDeviceFiles.h"
#include "drivers/usb/USBDeviceContext.h"
#include "image/PlaneRecycler.h"

// The transport shared by the Atik IC24, Sci, Quicker and LF cameras, whose USB
// controller starts without firmware: the firmware download, the 16-byte transfer
// protocol, bulk reads and writes, I2C and EEPROM access, the data receive and the
// interface set-up. Every function takes the context of an opened device (its
// interface at alternate setting 1) and takes no lock: the family functions call
// them inside their command sequences, or during their opens. Each returns true on
// success; failures are logged with fixed texts and never retried.
//
// Pipes of alternate setting 1: 3 the command stream of the IC24 cameras, 4 the
// transfer header and data, 5 the transfer reply, 6 the data of a receive.

constexpr int kAtikCommandPipe = 3;
constexpr int kAtikTransferPipe = 4;
constexpr int kAtikReplyPipe = 5;
constexpr int kAtikDataPipe = 6;
constexpr uint8_t kAtikAlternateSetting = 1;
// The time-out of every bulk transfer and control request.
constexpr unsigned kAtikTimeoutMs = 3000;
// Bulk reads go in pieces of at most this many bytes.
constexpr size_t kAtikReadPieceBytes = size_t{1} << 20;

constexpr size_t kAtikHeaderBytes = 16;
// Bytes a reply brings beyond the reply length: one in front, three behind.
constexpr size_t kAtikReplyOverhead = 4;

// Transfer requests.
enum class AtikRequest : uint8_t {
    setup16 = 1,    // data: a Q pattern (and the Quicker sensor programming)
    setup10 = 2,    // data: a P pattern
    status = 3,     // Quicker status, 5-byte reply
    i2c = 4,        // I2C write, and the read half of an EEPROM read
    step = 5,       // one step of the IC24, Quicker and LF opens
    command = 6,    // Sci and Quicker command packets
    configure = 8,  // a configuration block
    receive = 9,    // announces a receive of value16 << 16 | index16 bytes
    complete = 10,  // completes an IC24 command
    timed = 12,     // timed control steps of the opens
};

// The family state of an Atik camera, made by each family open after the device
// was opened. Each family uses the fields it names.
class AtikCameraState final : public USBFamilyState {
  public:
    bool dark = false;  // the current exposure is a dark frame
    bool shutter = false;
    bool cooler = false;
    bool filterWheel = false;
    bool guiderPort = false;
    bool capabilityBit11 = false;  // Sci; kept, not used
    bool doubleSampling = false;   // Quicker: two samples per pixel
    int32_t pedestal = 0;          // Quicker
    uint16_t relays = 0;           // Quicker: the guide relay bits now set
    int32_t width = 0;             // Quicker: sensor width in pixels
    int32_t height = 0;            // Quicker
    int32_t statusValue1 = 0;      // from the status reply; kept, not used
    int32_t statusValue2 = 0;
    // The planes of the frames read, back once their images are let go.
    std::shared_ptr<PlaneRecycler> planes = std::make_shared<PlaneRecycler>();
    // Quicker double sampling: the buffer each piece of sample pairs arrives in
    // before it is turned into pixels, made at the first double-sampled readout and
    // kept (kQuickerSamplePieceBytes, QuickerProtocol.h).
    std::unique_ptr<uint8_t[]> samplePiece;
};

using AtikHeader = std::array<uint8_t, kAtikHeaderBytes>;

// The transfer header, multi-byte fields little-endian: request, sequence number,
// reply flag (0xFF or 0), value, value16, index16, reply length, data length.
AtikHeader atikTransferHeader(AtikRequest request, uint8_t sequence, bool replyFlag, uint8_t value,
                              uint16_t value16, uint16_t index16, uint32_t replyLength,
                              uint32_t dataLength);

// The sequence number for the next transfer: the low byte of a counter that every
// Atik device of the process shares, from 0 on, one step per call.
uint8_t atikNextSequence();

// The set-up patterns: P(a, b) is a, b, then four times 0xFF 0x00; Q(a, b) is P(a,
// b) followed by six 0 bytes.
std::array<uint8_t, 10> atikPatternP(uint8_t a, uint8_t b);
std::array<uint8_t, 16> atikPatternQ(uint8_t a, uint8_t b);

// Writes the header and the data to pipe 4 in one write; with a reply asked for (or
// a reply length above 0) reads reply.size() + 4 bytes from pipe 5 and keeps bytes
// 1 to reply.size().
bool atikTransfer(USBDeviceContext& context, AtikRequest request, bool replyFlag, uint8_t value,
                  uint16_t value16, uint16_t index16, std::span<const uint8_t> data,
                  std::span<uint8_t> reply);

// One write of the whole data, which must all go out.
bool atikBulkWrite(USBDeviceContext& context, int pipe, std::span<const uint8_t> data);
// Reads exactly data.size() bytes in pieces of at most 1 MiB, advancing by what
// arrived; a piece that brings nothing is a time-out. Nothing to read succeeds.
bool atikBulkRead(USBDeviceContext& context, int pipe, std::span<uint8_t> data);

// Writes the bytes to the I2C device with this 7-bit address.
bool atikI2CWrite(USBDeviceContext& context, uint8_t deviceAddress, std::span<const uint8_t> data);
// Reads buffer.size() bytes of the EEPROM at I2C address 0x51 from this address on.
bool atikReadEeprom(USBDeviceContext& context, uint16_t address, std::span<uint8_t> buffer);

// Receives buffer.size() bytes of camera data: announces them, then reads them and
// the byte the controller sends behind them from pipe 6. That extra byte never
// reaches the caller's buffer. On failure the buffer holds whatever arrived.
bool atikReceive(USBDeviceContext& context, std::span<uint8_t> buffer);

// Receives `length` bytes of camera data as atikReceive does, each read going into
// `piece` (so at most piece.size() bytes at a time): what a read brought of the
// announced bytes goes to `consume` before the next read, in order, so that a
// piece may end anywhere, and the extra byte never does. On failure `consume` has
// seen whatever arrived. An empty `piece` fails at once, without traffic.
bool atikReceivePieces(USBDeviceContext& context, size_t length, std::span<uint8_t> piece,
                       const std::function<void(std::span<const uint8_t>)>& consume);

// The set-up of the interface: request 1 with Q(0x1F, 0xC0), then request 2 with
// P(0x0F, 0xE0).
bool atikInitInterface(USBDeviceContext& context);

// Downloads the firmware: holds the controller's processor in reset, writes every
// record to its address, and lets the processor run it. Every step must succeed.
bool atikLoadFirmware(USBDeviceContext& context, std::span<const AtikFirmwareRecord> firmware);

// Sends a configuration block (request 8, reply flag set).
bool atikSendBlock(USBDeviceContext& context, std::span<const uint8_t> block);

// Guide relay bits.
constexpr uint8_t kAtikRelayNorth = 1;  // positive Dec
constexpr uint8_t kAtikRelaySouth = 2;  // negative Dec
constexpr uint8_t kAtikRelayEast = 4;   // negative RA
constexpr uint8_t kAtikRelayWest = 8;   // positive RA

// Times a guide pulse on both axes, in signed seconds: sets both axes' relays,
// releases the shorter axis when it is over (setting the longer one's bit alone)
// and releases all at the end. Sleeps through the current clock. Sends nothing for
// a pulse of no length on either axis; when setting the relays fails, releases
// them at once.
void atikTimeGuidePulse(double ra, double dec, const std::function<bool(uint8_t relays)>& set,
                        const std::function<void()>& release);
