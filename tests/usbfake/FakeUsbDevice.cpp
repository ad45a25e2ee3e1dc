/*
 * Simulates a USB device for tests. open() returns Handle objects that route every UsbDeviceHandle
 * call back into the shared FakeUsbDevice. The device checks each call against the configuration
 * descriptor, the claimed interfaces and the chosen alternate settings, applies one-shot scripted
 * failures, and records a FakeUsbEvent. Transfers are answered by answerNow in a fixed order:
 * unplug, halt, queued fault, endpoint handler, queued data, then supplier. When nothing answers,
 * transfer waits or times out, and Pieces does the same for asynchronous bulk reads in the order
 * they were submitted. State sits behind mutex_; the setters that can unblock a waiter call
 * notifyLocked, and handlers, suppliers and most hooks run with the lock released.
 */
#include "tests/usbfake/FakeUsbDevice.h"

#include <algorithm>

using Kind = FakeUsbEvent::Kind;

// Each handle keeps the device alive. Its destruction releases the interfaces it claimed and
// lowers the open count.
class FakeUsbDevice::Handle final : public UsbDeviceHandle {
  public:
    explicit Handle(std::shared_ptr<FakeUsbDevice> device) : device_(std::move(device)) {}
    ~Handle() override { device_->closeHandle(this); }

    UsbStatus setConfiguration(uint8_t configurationValue) override {
        return device_->step(this, FakeUsbStep::setConfiguration,
                             FakeUsbEvent(Kind::setConfiguration, configurationValue));
    }

    UsbStatus claimInterface(uint8_t interfaceNumber) override {
        return device_->step(this, FakeUsbStep::claimInterface,
                             FakeUsbEvent(Kind::claimInterface, interfaceNumber));
    }

    UsbStatus releaseInterface(uint8_t interfaceNumber) override {
        return device_->release(this, interfaceNumber);
    }

    UsbStatus setAltSetting(uint8_t interfaceNumber, uint8_t alternateSetting) override {
        return device_->step(this, FakeUsbStep::setAltSetting,
                             FakeUsbEvent(Kind::setAltSetting, interfaceNumber, alternateSetting));
    }

    UsbTransfer controlRead(const UsbControlSetup& setup, std::span<uint8_t> data,
                            unsigned timeoutMs) override {
        // A direction mismatch is refused here, before the device sees it, so no event is
        // recorded.
        if (!setup.isIn()) {
            return {UsbStatus::error, 0};
        }
        return device_->transfer(Kind::controlRead, {0, setup, {}, data, timeoutMs});
    }

    UsbTransfer controlWrite(const UsbControlSetup& setup, std::span<const uint8_t> data,
                             unsigned timeoutMs) override {
        if (setup.isIn()) {
            return {UsbStatus::error, 0};
        }
        return device_->transfer(Kind::controlWrite, {0, setup, data, {}, timeoutMs});
    }

    // No setup packet: the endpoint's direction and presence in a claimed interface are checked in
    // transfer.
    UsbTransfer bulkRead(uint8_t endpoint, std::span<uint8_t> data, unsigned timeoutMs) override {
        return device_->transfer(Kind::bulkRead, {endpoint, std::nullopt, {}, data, timeoutMs});
    }

    UsbTransfer bulkWrite(uint8_t endpoint, std::span<const uint8_t> data,
                          unsigned timeoutMs) override {
        return device_->transfer(Kind::bulkWrite, {endpoint, std::nullopt, data, {}, timeoutMs});
    }

    UsbStatus clearHalt(uint8_t endpoint) override {
        FakeUsbEvent event(Kind::clearHalt);
        event.endpoint = endpoint;
        return device_->step(this, FakeUsbStep::clearHalt, event);
    }

    // Every handle resets the same shared device state.
    UsbStatus resetDevice() override { return device_->reset(this); }

    UsbBulkPieces::Prepared prepareBulkPieces(uint8_t endpoint, std::span<uint8_t> buffer,
                                              size_t pieceBytes,
                                              std::shared_ptr<const void> keeper) override {
        return device_->preparePieces(endpoint, buffer, pieceBytes, std::move(keeper));
    }

  private:
    const std::shared_ptr<FakeUsbDevice> device_;
};

// The owner's thread does everything here; the device's lock guards what the
// pieces share with the device.
class FakeUsbDevice::Pieces final : public UsbBulkPieces {
  public:
    // The piece count rounds up: a 10-byte buffer in 4-byte pieces gives 3 pieces. pieceBytes must
    // be nonzero, which preparePieces checks first.
    Pieces(std::shared_ptr<FakeUsbDevice> device, uint8_t endpoint, std::span<uint8_t> buffer,
           size_t pieceBytes, std::shared_ptr<const void> keeper)
        : keeper_(std::move(keeper)),
          device_(std::move(device)),
          endpoint_(endpoint),
          buffer_(buffer),
          pieceBytes_(pieceBytes),
          pieces_((buffer.size() + pieceBytes - 1) / pieceBytes),
          cancelling_(pieces_.size(), false) {}

    // Pieces still pending are dropped with the set.
    ~Pieces() override {
        // Keeps pendingPieceBytes_ equal to the bytes of the pending pieces of every live set.
        std::lock_guard lock(device_->mutex_);
        for (const size_t index : order_) {
            device_->pendingPieceBytes_ -= span(index).size();
        }
    }

    size_t count() const override { return pieces_.size(); }

    Piece piece(size_t index) const override {
        return index < pieces_.size() ? pieces_[index] : Piece{};
    }

    // A pending piece cannot be submitted again. Submission clears any earlier result and cancel
    // mark, and mostPendingPieceBytes_ keeps the peak of pendingPieceBytes_.
    UsbStatus submit(size_t index) override {
        if (index >= pieces_.size() || pieces_[index].state == Piece::State::pending) {
            return UsbStatus::error;
        }
        if (device_->unplugged()) {
            return UsbStatus::gone;
        }
        pieces_[index] = {Piece::State::pending, UsbStatus::ok, 0};
        cancelling_[index] = false;
        order_.push_back(index);
        std::lock_guard lock(device_->mutex_);
        device_->pendingPieceBytes_ += span(index).size();
        device_->mostPendingPieceBytes_ =
            std::max(device_->mostPendingPieceBytes_, device_->pendingPieceBytes_);
        return UsbStatus::ok;
    }

    // Only a buffer of the same size, and only while nothing is pending, because the piece layout
    // and any pending spans depend on it.
    UsbStatus retarget(std::span<uint8_t> buffer, std::shared_ptr<const void> keeper) override {
        if (buffer.size() != buffer_.size() || !order_.empty()) {
            return UsbStatus::error;
        }
        buffer_ = buffer;
        device_->noteKeeper(buffer, keeper);
        keeper_ = std::move(keeper);
        return UsbStatus::ok;
    }

    // Only marks the piece. It ends in the next handleEvents pass, or, with cancelsStick_ set, not
    // until that flag is cleared.
    UsbStatus cancel(size_t index) override {
        if (index >= pieces_.size() || pieces_[index].state != Piece::State::pending) {
            return UsbStatus::error;
        }
        cancelling_[index] = true;
        return UsbStatus::ok;
    }

    // Each pass first ends the marked pieces, then answers pending pieces from the front until one
    // cannot be answered yet. It returns ok as soon as any piece ended, so a call can finish fewer
    // pieces than are pending.
    UsbStatus handleEvents(unsigned timeoutMs) override {
        const std::shared_ptr<Clock> clock = currentClock();
        const Clock::TimePoint deadline =
            dueTime(clock->now(), std::chrono::milliseconds(timeoutMs));
        FakeUsbDevice& device = *device_;
        std::unique_lock lock(device.mutex_);
        for (;;) {
            bool ended = false;
            for (auto it = order_.begin(); it != order_.end();) {
                if (cancelling_[*it] && !device.cancelsStick_) {
                    end(*it, Piece::State::cancelled, {UsbStatus::ok, 0});
                    it = order_.erase(it);
                    ended = true;
                } else {
                    ++it;
                }
            }
            std::optional<Clock::TimePoint> askAgainAt;
            // Stops at a front piece that is marked but not yet ended, so with cancelsStick_ set
            // the pieces behind it wait too.
            while (!order_.empty() && !cancelling_[order_.front()]) {
                const size_t index = order_.front();
                // A zero timeout: answerNow never waits, it only answers or reports that it cannot
                // yet.
                FakeUsbRequest request{endpoint_, std::nullopt, {}, span(index), 0};
                const std::optional<UsbTransfer> answer =
                    device.answerNow(lock, request, true, askAgainAt);
                if (!answer) {
                    break;
                }
                order_.pop_front();
                end(index, Piece::State::done, *answer);
                ended = true;
            }
            if (ended) {
                return UsbStatus::ok;
            }
            if (clock->now() >= deadline) {
                return UsbStatus::timeout;
            }
            // Wakes at the earlier of the deadline and the supplier's hint, or on any
            // notifyLocked.
            device.waitForChange(lock, *clock, std::min(deadline, askAgainAt.value_or(deadline)));
        }
    }

  private:
    // The last piece may be shorter: with 10 bytes and 4-byte pieces, index 2 starts at offset 8
    // and holds 2 bytes.
    std::span<uint8_t> span(size_t index) const {
        const size_t offset = index * pieceBytes_;
        return buffer_.subspan(offset, std::min(pieceBytes_, buffer_.size() - offset));
    }

    // With the device's lock held.
    void end(size_t index, Piece::State state, UsbTransfer result) {
        // The length is clamped to the piece. The event keeps the full moved count but data only
        // up to recordedDataLimit_.
        const std::span<uint8_t> piece = span(index);
        result.length = std::min(result.length, piece.size());
        pieces_[index] = {state, result.status, result.length};
        device_->pendingPieceBytes_ -= piece.size();
        FakeUsbEvent event(Kind::piece);
        event.endpoint = endpoint_;
        event.piece = index;
        event.requested = piece.size();
        event.status = result.status;
        event.cancelled = state == Piece::State::cancelled;
        device_->recordTransfer(std::move(event), piece.first(result.length));
    }

    // Pending pieces go with the set: the buffer is never written afterwards.
    std::shared_ptr<const void> keeper_;
    const std::shared_ptr<FakeUsbDevice> device_;
    const uint8_t endpoint_;
    std::span<uint8_t> buffer_;
    const size_t pieceBytes_;
    std::vector<Piece> pieces_;
    std::vector<bool> cancelling_;
    std::deque<size_t> order_;  // pending pieces, in the order they were submitted
};

// Every device starts on bus 1, port 1 unless setLocation changes it.
FakeUsbDevice::FakeUsbDevice(uint16_t vendorId, uint16_t productId, UsbConfigDescriptor config)
    : vendorId_(vendorId), productId_(productId), config_(std::move(config)) {
    location_.bus = 1;
    location_.ports = {1};
}

FakeUsbDevice::~FakeUsbDevice() = default;

// Builds one interface, number 0, with one alternate setting per entry, numbered from 0. Each
// endpoint is a bulk endpoint (attributes 0x02) of packetBytes on a vendor-specific interface
// (class 0xFF). Example: {{0x81, 0x02}} gives alternate setting 0 with both endpoints.
UsbConfigDescriptor FakeUsbDevice::bulkInterface(
    const std::vector<std::vector<uint8_t>>& endpointsPerAltSetting, uint16_t packetBytes) {
    UsbConfigDescriptor config;
    UsbInterfaceDescriptor& interface = config.interfaces.emplace_back();
    uint8_t alternate = 0;
    for (const auto& endpoints : endpointsPerAltSetting) {
        UsbAltSettingDescriptor& setting = interface.altSettings.emplace_back();
        setting.interfaceNumber = 0;
        setting.alternateSetting = alternate++;
        setting.interfaceClass = 0xFF;
        for (const uint8_t address : endpoints) {
            setting.endpoints.push_back({address, 0x02, packetBytes, 0});
        }
    }
    return config;
}

void FakeUsbDevice::setName(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

void FakeUsbDevice::setLocation(UsbLocation location) {
    std::lock_guard lock(mutex_);
    location_ = std::move(location);
}

// The block queues behind any faults and blocks already on the endpoint. The notify lets a waiting
// read try again.
void FakeUsbDevice::queueIn(uint8_t endpoint, std::vector<uint8_t> data) {
    std::lock_guard lock(mutex_);
    script_[endpoint].push_back(FakeUsbAnswer::block(std::move(data)));
    notifyLocked();
}

void FakeUsbDevice::queueFault(uint8_t endpoint, FakeUsbFault fault) {
    std::lock_guard lock(mutex_);
    script_[endpoint].push_back(FakeUsbAnswer::failure(fault));
    notifyLocked();
}

// A handler answers before queued data, but after queued faults and halts.
void FakeUsbDevice::setHandler(uint8_t endpoint, FakeUsbHandler handler) {
    std::lock_guard lock(mutex_);
    handlers_[endpoint] = std::move(handler);
    notifyLocked();
}

// An empty supplier removes the endpoint's supplier, so reads there fall back to blocking or an
// immediate timeout.
void FakeUsbDevice::setSupplier(uint8_t endpoint, FakeUsbSupplier supplier) {
    std::lock_guard lock(mutex_);
    if (supplier) {
        suppliers_[endpoint] = std::move(supplier);
    } else {
        suppliers_.erase(endpoint);
    }
    notifyLocked();
}

// Makes every waiter re-run answerNow, for example after state a supplier reads has changed.
void FakeUsbDevice::wake() {
    std::lock_guard lock(mutex_);
    notifyLocked();
}

void FakeUsbDevice::failDescriptorReads(bool fail) {
    std::lock_guard lock(mutex_);
    descriptorFails_ = fail;
}

void FakeUsbDevice::setResetHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    resetHook_ = std::move(hook);
}

void FakeUsbDevice::setStallHook(uint8_t endpoint, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    stallHooks_[endpoint] = std::move(hook);
}

void FakeUsbDevice::setRecordedDataLimit(size_t bytes) {
    std::lock_guard lock(mutex_);
    recordedDataLimit_ = bytes;
}

// Notifies so that a waiting handleEvents ends pieces already marked once stickiness is turned
// off.
void FakeUsbDevice::setCancelsStick(bool stick) {
    std::lock_guard lock(mutex_);
    cancelsStick_ = stick;
    notifyLocked();
}

// A read on a blocking endpoint with nothing to answer waits without any deadline until a notify,
// instead of timing out at once.
void FakeUsbDevice::setBlockWhenEmpty(uint8_t endpoint, bool block) {
    std::lock_guard lock(mutex_);
    if (block) {
        blocking_.insert(endpoint);
    } else {
        blocking_.erase(endpoint);
    }
    notifyLocked();
}

// One-shot, one slot per step: a second call replaces the first status. It is consumed only by a
// call that would otherwise have succeeded.
void FakeUsbDevice::failNext(FakeUsbStep step, UsbStatus status) {
    std::lock_guard lock(mutex_);
    failures_[step] = status;
}

// Only the first call marks the device and runs the hook. The hook runs after the lock is
// released, so it may call back into this device.
void FakeUsbDevice::unplug() {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        if (unplugged_) {
            return;
        }
        unplugged_ = true;
        hook = unplugHook_;
        notifyLocked();
    }
    if (hook) {
        hook();
    }
}

bool FakeUsbDevice::unplugged() const {
    std::lock_guard lock(mutex_);
    return unplugged_;
}

// waitingReads_ counts transfers and pieces parked in a wait. Both wait paths notify changed_ on
// entry, so this returns as soon as enough are parked, or false on timeout.
bool FakeUsbDevice::waitForWaitingReads(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return waitingReads_ >= count; });
}

std::vector<FakeUsbEvent> FakeUsbDevice::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<FakeUsbEvent> FakeUsbDevice::events(FakeUsbEvent::Kind kind) const {
    std::vector<FakeUsbEvent> matching;
    for (FakeUsbEvent& event : events()) {
        if (event.kind == kind) {
            matching.push_back(std::move(event));
        }
    }
    return matching;
}

void FakeUsbDevice::clearEvents() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

// Counts buffers whose keeper is null or does not point at the buffer's first byte.
void FakeUsbDevice::noteKeeper(std::span<uint8_t> buffer,
                               const std::shared_ptr<const void>& keeper) {
    std::lock_guard lock(mutex_);
    if (!keeper || keeper.get() != buffer.data()) {
        ++unkeptPieceBuffers_;
    }
}

size_t FakeUsbDevice::unkeptPieceBuffers() const {
    std::lock_guard lock(mutex_);
    return unkeptPieceBuffers_;
}

size_t FakeUsbDevice::mostPendingPieceBytes() const {
    std::lock_guard lock(mutex_);
    return mostPendingPieceBytes_;
}

int FakeUsbDevice::openHandles() const {
    std::lock_guard lock(mutex_);
    return openHandles_;
}

bool FakeUsbDevice::claimed(uint8_t interfaceNumber) const {
    std::lock_guard lock(mutex_);
    return claimed_.count(interfaceNumber) != 0;
}

uint8_t FakeUsbDevice::altSetting(uint8_t interfaceNumber) const {
    std::lock_guard lock(mutex_);
    const auto found = altSettings_.find(interfaceNumber);
    return found == altSettings_.end() ? 0 : found->second;
}

UsbLocation FakeUsbDevice::location() const {
    std::lock_guard lock(mutex_);
    return location_;
}

std::string FakeUsbDevice::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

std::optional<UsbDeviceDescriptor> FakeUsbDevice::readDescriptor() const {
    std::lock_guard lock(mutex_);
    if (descriptorFails_) {
        return std::nullopt;
    }
    return UsbDeviceDescriptor{vendorId_, productId_};
}

std::optional<UsbConfigDescriptor> FakeUsbDevice::configDescriptor(uint8_t index) const {
    // Only configuration index 0 exists.
    if (index != 0) {
        return std::nullopt;
    }
    return config_;
}

// A scripted failure, or gone on an unplugged device, is recorded and returns no handle. The
// handle holds shared_from_this, so the device must be owned by a shared_ptr.
UsbDevice::Opened FakeUsbDevice::open() {
    std::lock_guard lock(mutex_);
    FakeUsbEvent event(Kind::open);
    event.status = scripted(FakeUsbStep::open, unplugged_ ? UsbStatus::gone : UsbStatus::ok);
    record(event);
    if (event.status != UsbStatus::ok) {
        return {event.status, nullptr};
    }
    ++openHandles_;
    return {UsbStatus::ok, std::make_unique<Handle>(shared_from_this())};
}

void FakeUsbDevice::setUnplugHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    unplugHook_ = std::move(hook);
}

// A failure only replaces ok. On an unplugged device open returns gone, and a queued
// failNext(open, error) stays for the next open.
UsbStatus FakeUsbDevice::scripted(FakeUsbStep step, UsbStatus status) {
    const auto failure = failures_.find(step);
    if (status != UsbStatus::ok || failure == failures_.end()) {
        return status;
    }
    status = failure->second;
    failures_.erase(failure);
    return status;
}

UsbStatus FakeUsbDevice::checkStep(FakeUsbStep step, const FakeUsbEvent& event) const {
    // Interfaces are looked up by the number of their first alternate setting.
    const auto interface = std::find_if(
        config_.interfaces.begin(), config_.interfaces.end(), [&](const auto& candidate) {
            return !candidate.altSettings.empty() &&
                   candidate.altSettings[0].interfaceNumber == event.value;
        });
    switch (step) {
        case FakeUsbStep::setConfiguration:
            return event.value == config_.configurationValue ? UsbStatus::ok : UsbStatus::error;
        case FakeUsbStep::claimInterface:
            return interface != config_.interfaces.end() ? UsbStatus::ok : UsbStatus::error;
        case FakeUsbStep::setAltSetting:
            // Claims come only from successful claimInterface calls, which found the interface, so
            // interface is valid when the claim check passes. The alternate setting must exist.
            return claimed_.count(event.value) && interface->altSetting(event.alternate)
                       ? UsbStatus::ok
                       : UsbStatus::error;
        case FakeUsbStep::clearHalt:
            // Bit 7 gives the direction, and the endpoint must be in the current setting of a
            // claimed interface.
            return checkEndpoint(event.endpoint, (event.endpoint & 0x80) != 0);
        case FakeUsbStep::open:
        case FakeUsbStep::reset:
            break;
    }
    return UsbStatus::ok;
}

// An unplugged device reports gone before any check. A claim stores its owning handle and
// overwrites another handle's claim. setConfiguration forgets all alternate settings and halts but
// keeps claims.
UsbStatus FakeUsbDevice::step(const Handle* handle, FakeUsbStep step, FakeUsbEvent event) {
    std::lock_guard lock(mutex_);
    event.status = scripted(step, unplugged_ ? UsbStatus::gone : checkStep(step, event));
    if (event.status == UsbStatus::ok) {
        if (step == FakeUsbStep::claimInterface) {
            claimed_[event.value] = handle;
        } else if (step == FakeUsbStep::setAltSetting) {
            altSettings_[event.value] = event.alternate;
            clearHalts(event.value);
        } else if (step == FakeUsbStep::setConfiguration) {
            altSettings_.clear();
            clearHalts(std::nullopt);
        } else if (step == FakeUsbStep::clearHalt) {
            halted_.erase(event.endpoint);
        }
    }
    record(event);
    return event.status;
}

// Queued faults and data are dropped on every endpoint except 0, and all halts clear. Handlers,
// suppliers and failure scripts stay, and the hook runs after the lock is released.
UsbStatus FakeUsbDevice::reset(const Handle* /*handle*/) {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        FakeUsbEvent event(Kind::reset);
        event.status = scripted(FakeUsbStep::reset, unplugged_ ? UsbStatus::gone : UsbStatus::ok);
        record(event);
        if (event.status != UsbStatus::ok) {
            return event.status;
        }
        for (auto& [endpoint, script] : script_) {
            if (endpoint != 0) {
                script.clear();
            }
        }
        halted_.clear();
        hook = resetHook_;
        notifyLocked();
    }
    if (hook) {
        hook();
    }
    return UsbStatus::ok;
}

UsbBulkPieces::Prepared FakeUsbDevice::preparePieces(uint8_t endpoint, std::span<uint8_t> buffer,
                                                     size_t pieceBytes,
                                                     std::shared_ptr<const void> keeper) {
    // Needs a non-empty buffer, a nonzero piece size and an IN endpoint (bit 7 set) in a claimed
    // interface.
    if (buffer.empty() || pieceBytes == 0 || (endpoint & 0x80) == 0) {
        return {UsbStatus::error, nullptr};
    }
    {
        std::lock_guard lock(mutex_);
        if (unplugged_) {
            return {UsbStatus::gone, nullptr};
        }
        if (const UsbStatus status = checkEndpoint(endpoint, true); status != UsbStatus::ok) {
            return {status, nullptr};
        }
    }
    // Called after the block ends because noteKeeper takes mutex_ itself.
    noteKeeper(buffer, keeper);
    return {UsbStatus::ok, std::make_unique<Pieces>(shared_from_this(), endpoint, buffer,
                                                    pieceBytes, std::move(keeper))};
}

// Only the handle that claimed the interface may release it. On an unplugged device the claim is
// still dropped but gone is reported.
UsbStatus FakeUsbDevice::release(const Handle* handle, uint8_t interfaceNumber) {
    std::lock_guard lock(mutex_);
    FakeUsbEvent event(Kind::releaseInterface, interfaceNumber);
    const auto found = claimed_.find(interfaceNumber);
    if (found == claimed_.end() || found->second != handle) {
        event.status = UsbStatus::error;
    } else {
        claimed_.erase(found);
        altSettings_.erase(interfaceNumber);
        event.status = unplugged_ ? UsbStatus::gone : UsbStatus::ok;
    }
    record(event);
    return event.status;
}

// Each claim still held is recorded as a releaseInterface event with a default status, then the
// close.
void FakeUsbDevice::closeHandle(const Handle* handle) {
    std::lock_guard lock(mutex_);
    for (auto claim = claimed_.begin(); claim != claimed_.end();) {
        if (claim->second == handle) {
            record(FakeUsbEvent(Kind::releaseInterface, claim->first));
            altSettings_.erase(claim->first);
            claim = claimed_.erase(claim);
        } else {
            ++claim;
        }
    }
    --openHandles_;
    record(FakeUsbEvent(Kind::close));
}

// Example: 0x81 with in false is refused at once. Only claimed interfaces are searched, in their
// current alternate setting, which is 0 if none was set.
UsbStatus FakeUsbDevice::checkEndpoint(uint8_t endpoint, bool in) const {
    if (((endpoint & 0x80) != 0) != in) {
        return UsbStatus::error;
    }
    for (const UsbInterfaceDescriptor& interface : config_.interfaces) {
        if (interface.altSettings.empty() ||
            claimed_.count(interface.altSettings[0].interfaceNumber) == 0) {
            continue;
        }
        const auto alt = altSettings_.find(interface.altSettings[0].interfaceNumber);
        const UsbAltSettingDescriptor* setting =
            interface.altSetting(alt == altSettings_.end() ? 0 : alt->second);
        if (setting && std::any_of(setting->endpoints.begin(), setting->endpoints.end(),
                                   [&](const auto& e) { return e.address == endpoint; })) {
            return UsbStatus::ok;
        }
    }
    return UsbStatus::error;
}

void FakeUsbDevice::record(FakeUsbEvent event) {
    events_.push_back(std::move(event));
}

void FakeUsbDevice::recordTransfer(FakeUsbEvent event, std::span<const uint8_t> moved) {
    event.moved = moved.size();
    // moved keeps the full count; data keeps at most recordedDataLimit_ bytes.
    const std::span<const uint8_t> kept = moved.first(std::min(moved.size(), recordedDataLimit_));
    event.data.assign(kept.begin(), kept.end());
    record(std::move(event));
}

void FakeUsbDevice::notifyLocked() {
    // The counter lets waitForChange tell a real notification from a spurious wake. Both condition
    // objects are signalled because waiters sit on each.
    ++wakeups_;
    changed_.notify_all();
    woken_.notifyAll();
}

UsbTransfer FakeUsbDevice::stalled(std::unique_lock<std::mutex>& lock, uint8_t endpoint,
                                   bool halts) {
    // Without halts the stall is one-off and the endpoint keeps working. With halts every later
    // transfer stalls until clearHalt, setAltSetting, setConfiguration or reset.
    if (!halts) {
        return UsbTransfer{UsbStatus::stall, 0};
    }
    halted_.insert(endpoint);
    if (const auto hook = stallHooks_.find(endpoint); hook != stallHooks_.end() && hook->second) {
        // Copied and run without the lock, so the hook may call back into the device.
        const std::function<void()> dropTransfer = hook->second;
        lock.unlock();
        dropTransfer();
        lock.lock();
    }
    return UsbTransfer{UsbStatus::stall, 0};
}

void FakeUsbDevice::clearHalts(std::optional<uint8_t> interfaceNumber) {
    // No interface means every endpoint is cleared. Otherwise only the endpoints of that
    // interface's alternate settings are cleared.
    if (!interfaceNumber) {
        halted_.clear();
        return;
    }
    for (const UsbInterfaceDescriptor& interface : config_.interfaces) {
        for (const UsbAltSettingDescriptor& setting : interface.altSettings) {
            if (setting.interfaceNumber != *interfaceNumber) {
                continue;
            }
            for (const UsbEndpointDescriptor& endpoint : setting.endpoints) {
                halted_.erase(endpoint.address);
            }
        }
    }
}

void FakeUsbDevice::waitForChange(std::unique_lock<std::mutex>& lock, Clock& clock,
                                  Clock::TimePoint until) {
    const uint64_t seen = wakeups_;
    // Counted and announced first, so waitForWaitingReads sees this waiter before it sleeps.
    ++waitingReads_;
    changed_.notify_all();
    woken_.waitUntil(lock, clock, until, [&] { return wakeups_ != seen; });
    --waitingReads_;
}

// Returns nullopt only when nothing can answer yet: an IN request with no queued data and no
// supplier, or a supplier that offered nothing. askAgainAt then carries the supplier's hint.
std::optional<UsbTransfer> FakeUsbDevice::answerNow(std::unique_lock<std::mutex>& lock,
                                                    FakeUsbRequest& request, bool in,
                                                    std::optional<Clock::TimePoint>& askAgainAt) {
    for (;;) {
        if (unplugged_) {
            return UsbTransfer{UsbStatus::gone, 0};
        }
        if (halted_.count(request.endpoint) != 0) {
            return stalled(lock, request.endpoint, true);
        }
        auto& script = script_[request.endpoint];
        if (!script.empty() && script.front().fault) {
            const FakeUsbFault fault = *script.front().fault;
            script.pop_front();
            switch (fault.kind) {
                case FakeUsbFault::Kind::stall:
                    // Only a request of the control endpoint is refused alone.
                    return stalled(lock, request.endpoint, request.endpoint != 0);
                case FakeUsbFault::Kind::halt:
                    return stalled(lock, request.endpoint, true);
                case FakeUsbFault::Kind::timeout:
                    return UsbTransfer{UsbStatus::timeout, 0};
                case FakeUsbFault::Kind::zeroLength:
                    return UsbTransfer{UsbStatus::ok, 0};
                case FakeUsbFault::Kind::error:
                    return UsbTransfer{UsbStatus::error, 0};
                case FakeUsbFault::Kind::unplug:
                    lock.unlock();
                    unplug();
                    lock.lock();
                    return UsbTransfer{UsbStatus::gone, 0};
                case FakeUsbFault::Kind::shortTransfer:
                    // Cuts the request buffers and loops to answer with the shorter span: a
                    // 512-byte read with a fault length of 64 moves at most 64 bytes.
                    request.in = request.in.first(std::min(request.in.size(), fault.length));
                    request.out = request.out.first(std::min(request.out.size(), fault.length));
                    continue;
            }
        }
        // The handler is a copy called without the lock, so it may replace handlers. It answers
        // both directions.
        if (const auto handler = handlers_.find(request.endpoint); handler != handlers_.end()) {
            const FakeUsbHandler answer = handler->second;
            lock.unlock();
            const UsbTransfer result = answer(request);
            lock.lock();
            return result;
        }
        // An OUT transfer with no handler accepts all its bytes.
        if (!in) {
            return UsbTransfer{UsbStatus::ok, request.out.size()};
        }
        if (!script.empty()) {
            FakeUsbAnswer& block = script.front();
            // A block can be read in several parts. onRead is called once the block is used up,
            // with the lock still held.
            const size_t length = std::min(request.in.size(), block.data.size() - block.taken);
            std::copy_n(block.data.begin() + static_cast<std::ptrdiff_t>(block.taken), length,
                        request.in.begin());
            block.taken += length;
            if (block.taken == block.data.size()) {
                const std::function<void(std::vector<uint8_t>)> onRead = std::move(block.onRead);
                std::vector<uint8_t> bytes = std::move(block.data);
                script.pop_front();
                if (onRead) {
                    onRead(std::move(bytes));
                }
            }
            return UsbTransfer{UsbStatus::ok, length};
        }
        // Endpoint 0 with nothing queued stalls without halting.
        if (request.endpoint == 0) {
            return UsbTransfer{UsbStatus::stall, 0};
        }
        const auto supplier = suppliers_.find(request.endpoint);
        if (supplier == suppliers_.end()) {
            return std::nullopt;
        }
        const FakeUsbSupplier supply = supplier->second;
        lock.unlock();
        // Called without the lock and with the current time. Offered answers join the script, and
        // the loop answers from them.
        FakeUsbSupply offered = supply(currentClock()->now());
        lock.lock();
        if (offered.answers.empty()) {
            askAgainAt = offered.askAgainAt;
            return std::nullopt;
        }
        auto& refilled = script_[request.endpoint];
        for (FakeUsbAnswer& answer : offered.answers) {
            refilled.push_back(std::move(answer));
        }
    }
}

// The deadline is measured from event.time; a timeout of 0 means no deadline. Unplugged devices
// skip the endpoint check so answerNow reports gone, and endpoint 0 is never checked.
UsbTransfer FakeUsbDevice::transfer(FakeUsbEvent::Kind kind, FakeUsbRequest request) {
    const bool in = kind == Kind::controlRead || kind == Kind::bulkRead;
    FakeUsbEvent event(kind);
    event.endpoint = request.endpoint;
    event.setup = request.setup.value_or(UsbControlSetup{});
    event.requested = in ? request.in.size() : request.out.size();
    event.timeoutMs = request.timeoutMs;
    const std::shared_ptr<Clock> clock = currentClock();
    const Clock::TimePoint deadline =
        request.timeoutMs == 0 ? Clock::TimePoint::max()
                               : dueTime(event.time, std::chrono::milliseconds(request.timeoutMs));
    std::unique_lock lock(mutex_);
    // Clamps the length to the request's span and records the transfer with the bytes actually
    // moved.
    const auto finish = [&](UsbTransfer result) {
        result.length = std::min(result.length, in ? request.in.size() : request.out.size());
        event.status = result.status;
        recordTransfer(std::move(event),
                       in ? std::span<const uint8_t>(request.in.first(result.length))
                          : request.out.first(result.length));
        return result;
    };
    if (!unplugged_ && request.endpoint != 0) {
        if (const UsbStatus status = checkEndpoint(request.endpoint, in); status != UsbStatus::ok) {
            return finish({status, 0});
        }
    }
    for (;;) {
        std::optional<Clock::TimePoint> askAgainAt;
        if (const std::optional<UsbTransfer> answer = answerNow(lock, request, in, askAgainAt)) {
            return finish(*answer);
        }
        // An endpoint with a supplier waits until the deadline or the supplier's hint, then asks
        // again.
        if (suppliers_.count(request.endpoint) != 0) {
            if (clock->now() >= deadline) {
                return finish({UsbStatus::timeout, 0});
            }
            waitForChange(lock, *clock, std::min(deadline, askAgainAt.value_or(deadline)));
            continue;
        }
        // With neither supplier nor blocking, the read times out at once: a 1000 ms bulkRead on an
        // empty endpoint returns timeout immediately.
        if (blocking_.count(request.endpoint) == 0) {
            return finish({UsbStatus::timeout, 0});
        }
        // Waits without a deadline; only a notify, such as queueIn, setHandler or unplug, ends the
        // wait.
        ++waitingReads_;
        changed_.notify_all();
        changed_.wait(lock);
        --waitingReads_;
    }
}
