#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "support/ClockCondition.h"
#include "usb/UsbDevice.h"

// A scripted USB device for tests of everything above the USB backend. A test
// describes the device (ids, configuration with interfaces, alternate settings and
// endpoints), scripts what each endpoint answers, plugs it into a FakeUsbBackend,
// and afterwards reads the log of what the code under test did with it.
//
// Answers, per endpoint (0 stands for the control endpoint), come from a script
// of data blocks and faults, used in the order they were queued:
//  - a fault at the front of the script is used by the next transfer on that
//    endpoint in either direction: stall, time-out, a transfer that ends well with
//    no data, a short transfer (the next answer moves at most that many bytes), an
//    error, an unplug in the middle of the transfer, or a halt. A stall of the
//    control endpoint refuses that request only; on any other endpoint a stall is
//    a halt, as a device's stall of a bulk or interrupt endpoint is: this and every
//    later transfer on the endpoint stall until the host clears the halt, sets the
//    configuration, selects an alternate setting of the endpoint's interface or
//    resets the device (a halt does the same on the control endpoint too). A stall
//    ends the transfer the device was making: the endpoint's stall hook, when one
//    is set, drops what that transfer would have carried;
//  - then a handler, when one is set, answers the transfer;
//  - otherwise a read takes the data block at the front, one block per transfer (a
//    block longer than the read stays queued with what is left, a shorter one makes
//    a short transfer), and a write is taken whole.
//  - A read that finds the script empty asks the endpoint's supplier, when it has
//    one, for more answers. When the supplier has nothing yet, the read waits on
//    the current clock until its time-out passes (then it times out), until the
//    time the supplier named, or until the device is woken, and asks again.
//  - Without a supplier, a read with nothing queued times out at once, or, when the
//    endpoint is set to block, waits until something is queued or the device is
//    unplugged. Control reads with nothing queued stall.
// Transfers are checked the way a device would: only endpoints of the current
// alternate setting of a claimed interface, in their own direction, are served.
// Asynchronous pieces (UsbBulkPieces) are served the same way, in the order they
// were submitted, whenever their owner handles events; they never time out.
// A device reset drops what is queued for the bulk endpoints and clears halts.
// The device may be unplugged at any moment, from any thread: every operation then
// fails with UsbStatus::gone and waiting reads end with it. Every event carries the
// time on the current clock at which the operation began.

struct FakeUsbRequest {
    uint8_t endpoint = 0;                  // 0 for control requests
    std::optional<UsbControlSetup> setup;  // control requests only
    std::span<const uint8_t> out;          // host-to-device data
    std::span<uint8_t> in;                 // the buffer for device-to-host data
    unsigned timeoutMs = 0;
};

// Answers a transfer: fills request.in for reads and says what moved. Runs on the
// thread of the transfer, without the device's lock, so it may script the device.
using FakeUsbHandler = std::function<UsbTransfer(const FakeUsbRequest& request)>;

struct FakeUsbFault {
    enum class Kind { stall, timeout, zeroLength, shortTransfer, error, unplug, halt };
    Kind kind = Kind::error;
    size_t length = 0;  // shortTransfer: the most the transfer moves

    static FakeUsbFault stall() { return {Kind::stall}; }
    static FakeUsbFault timeout() { return {Kind::timeout}; }
    static FakeUsbFault zeroLength() { return {Kind::zeroLength}; }
    static FakeUsbFault shortTransfer(size_t length) { return {Kind::shortTransfer, length}; }
    static FakeUsbFault error() { return {Kind::error}; }
    static FakeUsbFault unplug() { return {Kind::unplug}; }
    static FakeUsbFault halt() { return {Kind::halt}; }
};

// One entry of an endpoint's script: a data block, or a fault.
struct FakeUsbAnswer {
    std::vector<uint8_t> data;
    std::optional<FakeUsbFault> fault;
    // Bytes of `data` already read: a large block is read piece by piece from
    // here, never moved.
    size_t taken = 0;
    // Given the block's bytes once all are read, to build later blocks in them.
    // Runs under the device's lock: it must not call the device.
    std::function<void(std::vector<uint8_t>)> onRead{};

    static FakeUsbAnswer block(std::vector<uint8_t> data) {
        return {std::move(data), std::nullopt};
    }
    static FakeUsbAnswer failure(FakeUsbFault fault) { return {{}, fault}; }
};

// What a supplier offers a read that found its endpoint's script empty: answers to
// append to the script, or nothing yet, with the time to ask again (none: ask when
// the device is woken).
struct FakeUsbSupply {
    std::vector<FakeUsbAnswer> answers;
    std::optional<Clock::TimePoint> askAgainAt;
};

// Runs on the reading thread, without the device's lock, so it may script the
// device (but must not wait for it).
using FakeUsbSupplier = std::function<FakeUsbSupply(Clock::TimePoint now)>;

// The set-up operations whose next call can be made to fail.
enum class FakeUsbStep { open, setConfiguration, claimInterface, setAltSetting, clearHalt, reset };

struct FakeUsbEvent {
    enum class Kind {
        open,
        close,
        setConfiguration,
        claimInterface,
        releaseInterface,
        setAltSetting,
        controlRead,
        controlWrite,
        bulkRead,
        bulkWrite,
        clearHalt,
        reset,
        piece,  // an asynchronous piece ended
    };
    FakeUsbEvent() : time(currentClock()->now()) {}
    explicit FakeUsbEvent(Kind kind, uint8_t value = 0, uint8_t alternate = 0)
        : kind(kind), value(value), alternate(alternate), time(currentClock()->now()) {}

    Kind kind = Kind::open;
    uint8_t endpoint = 0;       // transfers and clearHalt
    uint8_t value = 0;          // the configuration value, or the interface number
    uint8_t alternate = 0;      // setAltSetting
    UsbControlSetup setup;      // control transfers
    size_t requested = 0;       // bytes asked for
    std::vector<uint8_t> data;  // bytes moved, either way (at most the recording limit)
    size_t moved = 0;           // bytes moved, all of them
    UsbStatus status = UsbStatus::ok;
    unsigned timeoutMs = 0;  // transfers
    size_t piece = 0;        // pieces: the index
    bool cancelled = false;  // pieces
    Clock::TimePoint time;   // when the operation began, on the current clock
};

class FakeUsbDevice final : public UsbDevice, public std::enable_shared_from_this<FakeUsbDevice> {
  public:
    FakeUsbDevice(uint16_t vendorId, uint16_t productId, UsbConfigDescriptor config);
    ~FakeUsbDevice() override;

    // A configuration of one interface (number 0) whose alternate settings have,
    // in order, the bulk endpoints listed (512-byte packets unless said).
    static UsbConfigDescriptor bulkInterface(
        const std::vector<std::vector<uint8_t>>& endpointsPerAltSetting,
        uint16_t packetBytes = 512);

    void setName(std::string name);
    void setLocation(UsbLocation location);

    // Scripting; any thread.
    void queueIn(uint8_t endpoint, std::vector<uint8_t> data);
    void queueFault(uint8_t endpoint, FakeUsbFault fault);
    void setHandler(uint8_t endpoint, FakeUsbHandler handler);
    void setBlockWhenEmpty(uint8_t endpoint, bool block);
    void setSupplier(uint8_t endpoint, FakeUsbSupplier supplier);
    // Tells waiting reads that their supplier may have something now.
    void wake();
    void failNext(FakeUsbStep step, UsbStatus status);
    // While set, readDescriptor() fails.
    void failDescriptorReads(bool fail);
    // Runs after every reset that succeeds, on the resetting thread, without the
    // device's lock.
    void setResetHook(std::function<void()> hook);
    // Runs each time a transfer on the endpoint stalls because the endpoint is
    // halted, on the transfer's thread, without the device's lock: a handler that
    // keeps the data of the transfer the stall ended drops it here.
    void setStallHook(uint8_t endpoint, std::function<void()> hook);
    // Events keep at most this many bytes of the data moved (all by default).
    void setRecordedDataLimit(size_t bytes);
    // While set, cancelling a pending piece is accepted but the piece never ends
    // (as when the system never gives a transfer back); it is served no data
    // either.
    void setCancelsStick(bool stick);

    // Unplugs the device: reported to the backend it was plugged into.
    void unplug();
    bool unplugged() const;

    // Waits in real time until `count` reads are waiting for data.
    bool waitForWaitingReads(int count,
                             std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

    // What happened to the device, in order.
    std::vector<FakeUsbEvent> events() const;
    std::vector<FakeUsbEvent> events(FakeUsbEvent::Kind kind) const;
    void clearEvents();
    int openHandles() const;
    // The most bytes of asynchronous pieces that were pending at once.
    size_t mostPendingPieceBytes() const;
    // Buffers that sets of pieces were given (prepared or retargeted) without a
    // keeper that owns them from their first byte.
    size_t unkeptPieceBuffers() const;
    bool claimed(uint8_t interfaceNumber) const;
    uint8_t altSetting(uint8_t interfaceNumber) const;

    // UsbDevice
    uint16_t vendorId() const override { return vendorId_; }
    uint16_t productId() const override { return productId_; }
    uint8_t controlPacketSize() const override { return 64; }
    std::optional<UsbDeviceDescriptor> readDescriptor() const override;
    UsbLocation location() const override;
    std::string name() const override;
    std::optional<UsbConfigDescriptor> configDescriptor(uint8_t index) const override;
    Opened open() override;

  private:
    class Handle;
    class Pieces;
    friend class FakeUsbBackend;

    // Called by the backend the device is plugged into.
    void setUnplugHook(std::function<void()> hook);

    // The handle's operations.
    UsbStatus step(const Handle* handle, FakeUsbStep step, FakeUsbEvent event);
    UsbStatus release(const Handle* handle, uint8_t interfaceNumber);
    UsbTransfer transfer(FakeUsbEvent::Kind kind, FakeUsbRequest request);
    UsbStatus reset(const Handle* handle);
    UsbBulkPieces::Prepared preparePieces(uint8_t endpoint, std::span<uint8_t> buffer,
                                          size_t pieceBytes, std::shared_ptr<const void> keeper);
    void closeHandle(const Handle* handle);
    void noteKeeper(std::span<uint8_t> buffer, const std::shared_ptr<const void>& keeper);

    // With the lock held.
    UsbStatus checkEndpoint(uint8_t endpoint, bool in) const;
    void record(FakeUsbEvent event);
    void recordTransfer(FakeUsbEvent event, std::span<const uint8_t> moved);
    UsbStatus checkStep(FakeUsbStep step, const FakeUsbEvent& event) const;
    // The status of a step: `status`, unless the step would succeed and the test
    // made its next call fail.
    UsbStatus scripted(FakeUsbStep step, UsbStatus status);
    void notifyLocked();
    // Answers the request from what is there now (the lock may be let go around
    // handlers and suppliers); none when it has to wait, with the supplier's time
    // to ask again.
    std::optional<UsbTransfer> answerNow(std::unique_lock<std::mutex>& lock,
                                         FakeUsbRequest& request, bool in,
                                         std::optional<Clock::TimePoint>& askAgainAt);
    // Gives a stall; when it `halts` the endpoint, halts it and runs its stall hook
    // with the lock let go. With the lock held.
    UsbTransfer stalled(std::unique_lock<std::mutex>& lock, uint8_t endpoint, bool halts);
    // Clears the halts of the endpoints of this interface (all when none is given),
    // as selecting a configuration or an alternate setting does. With the lock held.
    void clearHalts(std::optional<uint8_t> interfaceNumber);
    // Waits for a wake or for `until` on the clock. With the lock held.
    void waitForChange(std::unique_lock<std::mutex>& lock, Clock& clock, Clock::TimePoint until);

    const uint16_t vendorId_;
    const uint16_t productId_;
    const UsbConfigDescriptor config_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    ClockCondition woken_;
    uint64_t wakeups_ = 0;
    std::string name_;
    UsbLocation location_;
    bool unplugged_ = false;
    std::function<void()> unplugHook_;
    std::map<uint8_t, std::deque<FakeUsbAnswer>> script_;
    std::map<uint8_t, FakeUsbHandler> handlers_;
    std::map<uint8_t, FakeUsbSupplier> suppliers_;
    std::set<uint8_t> blocking_;
    std::set<uint8_t> halted_;
    std::map<FakeUsbStep, UsbStatus> failures_;
    bool descriptorFails_ = false;
    bool cancelsStick_ = false;
    std::function<void()> resetHook_;
    std::map<uint8_t, std::function<void()>> stallHooks_;
    size_t recordedDataLimit_ = SIZE_MAX;
    std::map<uint8_t, const Handle*> claimed_;
    std::map<uint8_t, uint8_t> altSettings_;
    int openHandles_ = 0;
    int waitingReads_ = 0;
    size_t pendingPieceBytes_ = 0;
    size_t mostPendingPieceBytes_ = 0;
    size_t unkeptPieceBuffers_ = 0;
    std::vector<FakeUsbEvent> events_;
};
