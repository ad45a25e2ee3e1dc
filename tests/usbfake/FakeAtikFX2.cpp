/*
 * Emulates the Atik cameras' USB controller on a FakeUsbDevice. The constructor wires endpoint
 * handlers that all forward to one shared State, which holds the run flag, the hooks, the EEPROM,
 * the queue of outgoing bytes and the logs. Control writes load the firmware and start or stop it.
 * Pipe-4 transfers are parsed into FakeAtikTransfer records and routed to a receive, an I2C access
 * or the transfer hook. Receives move outgoing bytes into served blocks that pipe-6 reads drain.
 * Hooks and the firmware fault are copied under the mutex and called after it is released, so they
 * may call back into the setters or sendData.
 */
#include "tests/usbfake/FakeAtikFX2.h"

#include <algorithm>
#include <deque>

#include "drivers/usb/USBByteOrder.h"

namespace {

constexpr uint8_t kVendorWrite = 0x40;
constexpr uint8_t kFirmwareLoad = 0xA0;
constexpr uint16_t kCpuControl = 0xE600;
constexpr uint8_t kI2CRequest = 4;
constexpr uint8_t kReceiveRequest = 9;
constexpr size_t kHeaderBytes = 16;

}  // namespace

std::vector<uint8_t> fakeAtikFirmwareImage(int records) {
    std::vector<uint8_t> image;
    uint16_t address = 0;
    for (int record = 0; record < records; ++record) {
        // Lengths cycle 1 to 14 and each record starts where the last one ended: record 0 is 1
        // byte at address 0 and record 1 is 2 bytes at address 1.
        const auto length = static_cast<uint8_t>(record % 14 + 1);
        image.push_back(length);
        image.push_back(static_cast<uint8_t>(address & 0xFF));
        image.push_back(static_cast<uint8_t>(address >> 8));
        for (uint8_t i = 0; i < length; ++i) {
            // Data bytes are record * 7 + i, kept to their low eight bits, so record 1 holds 7 and
            // 8.
            image.push_back(static_cast<uint8_t>(record * 7 + i));
        }
        address = static_cast<uint16_t>(address + length);
    }
    // A zero length byte ends the image.
    image.push_back(0);
    return image;
}

std::vector<uint8_t> fakeAtikBlock(bool longBlock) {
    std::vector<uint8_t> block(longBlock ? 172 : 152);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<uint8_t>(i * 3);
    }
    // Every other byte i is i * 3, kept to eight bits; only the first byte tells the two shapes
    // apart.
    block[0] = longBlock ? 0x81 : 0x01;
    return block;
}

// What the device's handlers share with the test; it lives as long as either.
class FakeAtikFX2::State {
  public:
    mutable std::mutex mutex;
    TransferHook transferHook;
    CommandHook commandHook;
    I2CHook i2cHook;
    FirmwareFault firmwareFault;
    std::vector<uint8_t> eeprom;
    uint16_t eepromPointer = 0;
    // What the camera sent and no receive took yet, as pieces of shared buffers.
    std::deque<Piece> outgoing;
    size_t outgoingBytes = 0;
    // What the receives took, one block per receive, served on pipe 6: a read takes
    // from the front block only, and a block it empties is gone.
    std::deque<std::deque<Piece>> served;
    // The most each of the next reads of pipe 6 moves.
    std::deque<size_t> readLimits;
    bool running = false;
    std::vector<FakeAtikFirmwareWrite> firmwareWrites;
    std::vector<FakeAtikTransfer> transfers;
    std::vector<std::vector<uint8_t>> i2cWrites;

    UsbTransfer control(const FakeUsbRequest& request);
    UsbTransfer command(const FakeUsbRequest& request);
    UsbTransfer transfer(FakeUsbDevice& device, const FakeUsbRequest& request);
    UsbTransfer data(const FakeUsbRequest& request);
    // A read of pipe 6 stalled: the receive it was reading ends.
    void dropReceive();

  private:
    // With the lock held: the reply of an I2C access, or none when it is a write
    // to another device (handed to the hook after the lock is let go).
    std::vector<uint8_t> i2c(const FakeAtikTransfer& transfer);
    // With the lock held: serves up to `length` outgoing bytes, and the trailer
    // behind them when all of them were there.
    void serve(size_t length);
};

UsbTransfer FakeAtikFX2::State::control(const FakeUsbRequest& request) {
    const UsbControlSetup& setup = *request.setup;
    // Only the vendor write of request 0xA0 is accepted; any other control request stalls.
    if (setup.requestType != kVendorWrite || setup.request != kFirmwareLoad) {
        return {UsbStatus::stall, 0};
    }
    FakeAtikFirmwareWrite write{setup.value, {request.out.begin(), request.out.end()}};
    FirmwareFault fault;
    {
        std::lock_guard lock(mutex);
        fault = firmwareFault;
    }
    // The fault is asked without the lock held, so it may use the setters; a write it fails is
    // neither applied nor logged.
    if (fault && fault(write)) {
        return {UsbStatus::stall, 0};
    }
    std::lock_guard lock(mutex);
    // Only a one-byte write to 0xE600 changes the run state: 0 runs the controller and any other
    // value stops it. Such writes are accepted even while running.
    if (write.address == kCpuControl && write.data.size() == 1) {
        running = write.data[0] == 0;
        if (!running) {
            // The program that was sending is stopped: what it had for the host
            // is gone.
            outgoing.clear();
            outgoingBytes = 0;
            served.clear();
        }
    } else if (running) {
        // The program memory is only written while the processor is held.
        return {UsbStatus::stall, 0};
    }
    // Control writes and program writes both go into the log, in the order they came.
    firmwareWrites.push_back(std::move(write));
    return {UsbStatus::ok, request.out.size()};
}

UsbTransfer FakeAtikFX2::State::command(const FakeUsbRequest& request) {
    CommandHook hook;
    {
        std::lock_guard lock(mutex);
        // Until the firmware runs, the command stream stalls and the hook is not called.
        if (!running) {
            return {UsbStatus::stall, 0};
        }
        hook = commandHook;
    }
    if (hook) {
        hook(request.out);
    }
    return {UsbStatus::ok, request.out.size()};
}

UsbTransfer FakeAtikFX2::State::transfer(FakeUsbDevice& device, const FakeUsbRequest& request) {
    const std::span<const uint8_t> out = request.out;
    // The header is 16 bytes, and its field at offset 12 must equal the data that follows it: a
    // 20-byte transfer must announce 4. Anything else stalls and is not logged.
    if (out.size() < kHeaderBytes || usbGet32(out, 12) != out.size() - kHeaderBytes) {
        return {UsbStatus::stall, 0};
    }
    FakeAtikTransfer transfer;
    transfer.request = out[0];
    transfer.sequence = out[1];
    transfer.replyFlag = out[2] == 0xFF;
    transfer.value = out[3];
    transfer.value16 = usbGet16(out, 4);
    transfer.index16 = usbGet16(out, 6);
    transfer.replyLength = usbGet32(out, 8);
    transfer.dataLength = usbGet32(out, 12);
    transfer.data.assign(out.begin() + kHeaderBytes, out.end());
    // Stamped from currentClock(), so tests that set the clock see their own time.
    transfer.at = currentClock()->now();
    std::vector<uint8_t> reply;
    TransferHook hook;
    I2CHook i2cHook;
    {
        std::lock_guard lock(mutex);
        if (!running) {
            return {UsbStatus::stall, 0};
        }
        // Logged before routing, so receives and I2C accesses appear in transfers() too.
        transfers.push_back(transfer);
        if (transfer.request == kReceiveRequest) {
            // value16 is the high half and index16 the low half: value16 = 1 and index16 = 0x10
            // ask for 65552 bytes.
            const size_t length = (size_t{transfer.value16} << 16) | transfer.index16;
            serve(length);
        } else if (transfer.request == kI2CRequest) {
            reply = i2c(transfer);
            // The hook sees only writes, where the address byte's low bit is 0, to a device other
            // than the EEPROM. Address byte 0x20 reaches it as 7-bit address 0x10 with the bytes
            // after it.
            if (!transfer.data.empty() && transfer.data[0] != (kEepromAddress << 1) &&
                (transfer.data[0] & 1) == 0) {
                i2cHook = this->i2cHook;
            }
        } else {
            hook = transferHook;
        }
    }
    if (hook) {
        reply = hook(transfer);
    }
    if (i2cHook) {
        i2cHook(transfer.data[0] >> 1, std::span(transfer.data).subspan(1));
    }
    // The reply is cut or zero-padded to the reply length, then gets a 0 status byte in front and
    // three zero bytes behind: a reply length of 8 queues 12 bytes on pipe 5. A set flag with
    // length 0 still queues 4 bytes.
    if (transfer.replyFlag || transfer.replyLength > 0) {
        reply.resize(transfer.replyLength);
        reply.insert(reply.begin(), 0);
        reply.resize(reply.size() + 3);
        device.queueIn(kReplyEndpoint, std::move(reply));
    }
    return {UsbStatus::ok, out.size()};
}

std::vector<uint8_t> FakeAtikFX2::State::i2c(const FakeAtikTransfer& transfer) {
    if (transfer.data.empty()) {
        return {};
    }
    const uint8_t address = transfer.data[0];
    // Every write, to the EEPROM or not, is logged with its address byte.
    if ((address & 1) == 0) {
        i2cWrites.push_back(transfer.data);
    }
    // An EEPROM write sets the pointer from the next two bytes, high byte first: A2 01 20 points
    // at 0x0120. Bytes after them are not stored.
    if (address == (kEepromAddress << 1) && transfer.data.size() >= 3) {
        eepromPointer = static_cast<uint16_t>((transfer.data[1] << 8) | transfer.data[2]);
        return {};
    }
    // An EEPROM read returns the reply length from the pointer, reading 0xFF past the contents.
    // The pointer does not advance, so repeated reads return the same bytes.
    if (address == ((kEepromAddress << 1) | 1)) {
        std::vector<uint8_t> read(transfer.replyLength, 0xFF);
        for (size_t i = 0; i < read.size() && eepromPointer + i < eeprom.size(); ++i) {
            read[i] = eeprom[eepromPointer + i];
        }
        return read;
    }
    return {};
}

// Pieces in the block share the outgoing buffers with adjusted offsets; a piece longer than needed
// is split, its rest staying at the front. With queued pieces of 5 and 10 bytes, a receive of 8
// takes 5 and then 3, and leaves 7 bytes.
void FakeAtikFX2::State::serve(size_t length) {
    static const auto trailer = std::make_shared<const std::vector<uint8_t>>(1, kTrailer);
    std::deque<Piece> block;
    size_t taken = 0;
    while (taken < length && !outgoing.empty()) {
        Piece& piece = outgoing.front();
        const size_t part = std::min(length - taken, piece.length);
        block.push_back({piece.bytes, piece.offset, part});
        taken += part;
        piece.offset += part;
        piece.length -= part;
        if (piece.length == 0) {
            outgoing.pop_front();
        }
    }
    outgoingBytes -= taken;
    // The trailer goes only behind a receive that found all its bytes, so a short receive has no
    // trailer and the reads of it run short.
    if (taken == length) {
        block.push_back({trailer, 0, 1});
    }
    // A receive that found nothing serves no block, not even a trailer; a receive of length 0
    // serves nothing either.
    if (taken > 0) {
        served.push_back(std::move(block));
    }
}

UsbTransfer FakeAtikFX2::State::data(const FakeUsbRequest& request) {
    std::lock_guard lock(mutex);
    // A timed-out read consumes no read limit.
    if (served.empty()) {
        return {UsbStatus::timeout, 0};
    }
    std::deque<Piece>& block = served.front();
    size_t wanted = request.in.size();
    if (!readLimits.empty()) {
        wanted = std::min(wanted, readLimits.front());
        readLimits.pop_front();
    }
    size_t moved = 0;
    // A read drains only the front block, so it never crosses into the next receive. Bytes it
    // leaves stay for the next read.
    while (moved < wanted && !block.empty()) {
        Piece& piece = block.front();
        const size_t part = std::min(wanted - moved, piece.length);
        std::copy_n(piece.bytes->begin() + static_cast<std::ptrdiff_t>(piece.offset), part,
                    request.in.begin() + static_cast<std::ptrdiff_t>(moved));
        moved += part;
        piece.offset += part;
        piece.length -= part;
        if (piece.length == 0) {
            block.pop_front();
        }
    }
    // Popping the emptied block lets the next read start on the next receive's data.
    if (block.empty()) {
        served.pop_front();
    }
    return {UsbStatus::ok, moved};
}

void FakeAtikFX2::State::dropReceive() {
    std::lock_guard lock(mutex);
    // The whole front block goes, however much of it was already read.
    if (!served.empty()) {
        served.pop_front();
    }
}

// Alternate setting 0 of the interface is empty; setting 1 lists the six pipes. The handlers hold
// State by shared pointer, so it lives as long as this object or the device's handlers.
FakeAtikFX2::FakeAtikFX2(FakeUsbEnvironment& usb, uint16_t vendorId, uint16_t productId)
    : state_(std::make_shared<State>()),
      device_(std::make_shared<FakeUsbDevice>(
          vendorId, productId,
          FakeUsbDevice::bulkInterface({{},
                                        {0x01, 0x81, kCommandEndpoint, kTransferEndpoint,
                                         kReplyEndpoint, kDataEndpoint}}))) {
    // Endpoint 0 is the control pipe, which carries the firmware download.
    device_->setHandler(
        0, [state = state_](const FakeUsbRequest& request) { return state->control(request); });
    device_->setHandler(kCommandEndpoint, [state = state_](const FakeUsbRequest& request) {
        return state->command(request);
    });
    // The device outlives its handlers' calls; a weak reference avoids a cycle.
    device_->setHandler(kTransferEndpoint, [state = state_, device = std::weak_ptr(device_)](
                                               const FakeUsbRequest& request) {
        const auto held = device.lock();
        return held ? state->transfer(*held, request) : UsbTransfer{UsbStatus::gone, 0};
    });
    device_->setHandler(kDataEndpoint, [state = state_](const FakeUsbRequest& request) {
        return state->data(request);
    });
    device_->setStallHook(kDataEndpoint, [state = state_] { state->dropReceive(); });
    // Plugged last, once every handler and the stall hook are in place.
    usb.usb().plug(device_);
}

void FakeAtikFX2::setTransferHook(TransferHook hook) {
    std::lock_guard lock(state_->mutex);
    state_->transferHook = std::move(hook);
}

void FakeAtikFX2::setCommandHook(CommandHook hook) {
    std::lock_guard lock(state_->mutex);
    state_->commandHook = std::move(hook);
}

void FakeAtikFX2::setI2CHook(I2CHook hook) {
    std::lock_guard lock(state_->mutex);
    state_->i2cHook = std::move(hook);
}

void FakeAtikFX2::setFirmwareFault(FirmwareFault fault) {
    std::lock_guard lock(state_->mutex);
    state_->firmwareFault = std::move(fault);
}

void FakeAtikFX2::setEeprom(std::vector<uint8_t> contents) {
    std::lock_guard lock(state_->mutex);
    state_->eeprom = std::move(contents);
}

void FakeAtikFX2::limitDataReads(std::vector<size_t> lengths) {
    std::lock_guard lock(state_->mutex);
    // Replaces whatever limits are still unused.
    state_->readLimits.assign(lengths.begin(), lengths.end());
}

void FakeAtikFX2::sendData(std::span<const uint8_t> bytes) {
    if (!bytes.empty()) {
        // Copied into a new shared buffer; an empty span queues nothing.
        sendData(std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end()), 0,
                 bytes.size());
    }
}

void FakeAtikFX2::sendData(std::shared_ptr<const std::vector<uint8_t>> bytes, size_t offset,
                           size_t length) {
    // Clamps the range to the buffer: in a 10-byte buffer, offset 8 and length 5 keep 2 bytes, and
    // offset 12 keeps none, so nothing is queued.
    length = std::min(length, bytes->size() - std::min(offset, bytes->size()));
    if (length == 0) {
        return;
    }
    std::lock_guard lock(state_->mutex);
    state_->outgoing.push_back({std::move(bytes), offset, length});
    state_->outgoingBytes += length;
}

// Counts bytes no receive has taken yet; bytes served and not yet read are not counted.
size_t FakeAtikFX2::pendingData() const {
    std::lock_guard lock(state_->mutex);
    return state_->outgoingBytes;
}

// Sets the run flag directly, without any firmware write in the log.
void FakeAtikFX2::runFirmware() {
    std::lock_guard lock(state_->mutex);
    state_->running = true;
}

bool FakeAtikFX2::firmwareRunning() const {
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

std::vector<FakeAtikFirmwareWrite> FakeAtikFX2::firmwareWrites() const {
    std::lock_guard lock(state_->mutex);
    return state_->firmwareWrites;
}

std::vector<FakeAtikTransfer> FakeAtikFX2::transfers() const {
    std::lock_guard lock(state_->mutex);
    return state_->transfers;
}

std::vector<FakeAtikTransfer> FakeAtikFX2::transfers(uint8_t request) const {
    std::vector<FakeAtikTransfer> matching;
    // Filters a snapshot taken by transfers(), so the lock is held only while copying.
    for (FakeAtikTransfer& transfer : transfers()) {
        if (transfer.request == request) {
            matching.push_back(std::move(transfer));
        }
    }
    return matching;
}

std::vector<std::vector<uint8_t>> FakeAtikFX2::i2cWrites() const {
    std::lock_guard lock(state_->mutex);
    return state_->i2cWrites;
}

// Clears only the logs; the EEPROM, hooks, queued data and run state stay.
void FakeAtikFX2::clearRecords() {
    std::lock_guard lock(state_->mutex);
    state_->firmwareWrites.clear();
    state_->transfers.clear();
    state_->i2cWrites.clear();
}
