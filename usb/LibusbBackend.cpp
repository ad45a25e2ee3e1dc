/*
 * Implements the USB backend over libusb. LibusbBackend starts one context, and every device,
 * handle and set of bulk pieces shares it through LibusbContext, so libusb_exit runs after the
 * last of them goes. It tracks attached devices through hot-plug callbacks on its own event
 * thread, or through one list taken at start when hot-plug is unavailable, and reports arrivals
 * and departures to a UsbHotplugHub. LibusbDevice reads descriptors and opens LibusbHandle, which
 * does synchronous control and bulk transfers and builds LibusbBulkPieces: asynchronous bulk reads
 * split into pieces whose completions are recorded under a lock.
 */
#include "usb/LibusbBackend.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "support/Log.h"
#include "support/StringFormat.h"
#include "usb/LibusbStatus.h"
#include "usb/UsbHotplugHub.h"

namespace {

UsbStatus statusOf(int code) {
    return usbStatusOfLibusbError(code);
}

// Keeps libusb running for as long as the backend, a device or a handle needs it.
class LibusbContext {
  public:
    // Owns a context from libusb_init and calls libusb_exit on destruction, so it must outlive
    // every handle, device and transfer made from it; this holds because each of those keeps a
    // shared_ptr to it.
    LibusbContext(libusb_context* context, std::chrono::milliseconds drainLimit)
        : context_(context), drainLimit_(drainLimit) {}
    ~LibusbContext() { libusb_exit(context_); }
    LibusbContext(const LibusbContext&) = delete;
    LibusbContext& operator=(const LibusbContext&) = delete;

    libusb_context* get() const { return context_; }
    // How long a set of pieces that goes waits for its cancelled transfers.
    std::chrono::milliseconds drainLimit() const { return drainLimit_; }

  private:
    libusb_context* const context_;
    const std::chrono::milliseconds drainLimit_;
};

// libusb takes transfer lengths as int, so larger sizes are clamped; for example, a 3 GiB size is
// passed as INT_MAX.
int lengthOf(size_t size) {
    return static_cast<int>(std::min<size_t>(size, INT_MAX));
}

UsbStatus statusOfTransfer(libusb_transfer_status status) {
    return usbStatusOfLibusbTransfer(status);
}

// Asynchronous bulk reads over libusb transfers. A transfer's completion runs on
// whichever thread handles the context's events (the caller's handleEvents, or
// the backend's hot-plug thread), so the pieces' state lives under a lock and the
// callback touches nothing else.
class LibusbBulkPieces final : public UsbBulkPieces {
  public:
    // pieceBytes must not be zero; prepareBulkPieces refuses zero and an empty buffer. The count
    // rounds up: a 10,000-byte buffer in 4,096-byte pieces gives 3 pieces. Each Slot is handed to
    // libusb as user data, so slots_ is reserved for all pieces up front and never grows, which
    // keeps the slot addresses stable.
    LibusbBulkPieces(std::shared_ptr<LibusbContext> context, std::span<uint8_t> buffer,
                     size_t pieceBytes, std::shared_ptr<const void> keeper)
        : context_(std::move(context)),
          shared_(std::make_shared<Shared>()),
          count_((buffer.size() + pieceBytes - 1) / pieceBytes),
          keeper_(std::move(keeper)) {
        shared_->pieces.resize(count_);
        slots_.reserve(count_);
        for (size_t index = 0; index < count_; ++index) {
            slots_.push_back({shared_.get(), index});
        }
        buffer_ = buffer;
        pieceBytes_ = pieceBytes;
    }

    // Allocates and fills the transfers; false when libusb has no memory for them.
    bool allocate(libusb_device_handle* handle, uint8_t endpoint) {
        // If an allocation fails, the transfers made so far stay in transfers_. The destructor
        // then frees them: none is pending, so it skips cancelling and draining.
        for (size_t index = 0; index < count_; ++index) {
            libusb_transfer* transfer = libusb_alloc_transfer(0);
            if (!transfer) {
                return false;
            }
            transfers_.push_back(transfer);
            const size_t offset = index * pieceBytes_;
            // The last piece takes what is left: for 10,000 bytes in 4,096-byte pieces, offset
            // 8,192 gives 1,808 bytes.
            const size_t length = std::min(pieceBytes_, buffer_.size() - offset);
            // No time-out: the caller bounds its wait and cancels.
            libusb_fill_bulk_transfer(transfer, handle, endpoint, buffer_.data() + offset,
                                      lengthOf(length), &LibusbBulkPieces::completed,
                                      &slots_[index], 0);
        }
        return true;
    }

    // Cancels the pending pieces, then runs the context's events in 100 ms slices for up to
    // drainLimit so their completions arrive. Completions may also arrive on another thread that
    // handles events; anyPending sees them under the lock.
    ~LibusbBulkPieces() override {
        for (size_t index = 0; index < transfers_.size(); ++index) {
            if (piece(index).state == Piece::State::pending) {
                libusb_cancel_transfer(transfers_[index]);
            }
        }
        const auto until = std::chrono::steady_clock::now() + context_->drainLimit();
        while (anyPending() && std::chrono::steady_clock::now() < until) {
            timeval slice{0, 100'000};
            libusb_handle_events_timeout_completed(context_->get(), &slice, nullptr);
        }
        if (anyPending()) {
            // The system never gave them back: the kernel may still write into
            // the buffer and call back, so their memory, and the buffer's, stays
            // allocated.
            logFormat("USB: %zu transfers never ended after cancelling; their memory is kept",
                      count_);
            std::lock_guard lock(abandonedMutex());
            // Everything a late callback or the kernel may still touch moves into the
            // process-lifetime list and so is never freed: Shared, the slots pointing to it, the
            // transfers, the context and the buffer's keeper.
            abandoned().push_back(
                {shared_, std::move(slots_), std::move(transfers_), context_, std::move(keeper_)});
            return;
        }
        // Every transfer has ended here, so freeing them cannot race a completion callback.
        for (libusb_transfer* transfer : transfers_) {
            libusb_free_transfer(transfer);
        }
    }

    size_t count() const override { return count_; }

    Piece piece(size_t index) const override {
        std::lock_guard lock(shared_->mutex);
        // An index past the end gives a default Piece instead of failing.
        return index < count_ ? shared_->pieces[index] : Piece{};
    }

    UsbStatus submit(size_t index) override {
        {
            std::lock_guard lock(shared_->mutex);
            // A pending piece cannot be submitted again. An ended or cancelled piece can, and its
            // previous result is reset to ok with length 0.
            if (index >= count_ || shared_->pieces[index].state == Piece::State::pending) {
                return UsbStatus::error;
            }
            // Pending before the submit: the completion may run at once elsewhere.
            shared_->pieces[index] = {Piece::State::pending, UsbStatus::ok, 0};
        }
        const int result = libusb_submit_transfer(transfers_[index]);
        if (result != LIBUSB_SUCCESS) {
            std::lock_guard lock(shared_->mutex);
            // The transfer never went out, so the piece goes back to idle and may be submitted
            // again.
            shared_->pieces[index] = {Piece::State::idle, UsbStatus::ok, 0};
            return statusOf(result);
        }
        return UsbStatus::ok;
    }

    UsbStatus retarget(std::span<uint8_t> buffer, std::shared_ptr<const void> keeper) override {
        // Only a buffer of the same size is accepted, and only with nothing in flight. The piece
        // layout stays as allocate made it; each transfer's pointer moves to the same offset in
        // the new buffer.
        if (buffer.size() != buffer_.size() || anyPending()) {
            return UsbStatus::error;
        }
        buffer_ = buffer;
        // Replacing the keeper releases the old one, so the previous buffer may be freed once no
        // other reference holds it.
        keeper_ = std::move(keeper);
        for (size_t index = 0; index < transfers_.size(); ++index) {
            transfers_[index]->buffer = buffer_.data() + index * pieceBytes_;
        }
        return UsbStatus::ok;
    }

    UsbStatus cancel(size_t index) override {
        // Cancelling a piece that is not pending is an error. A cancelled piece only turns to the
        // cancelled state once its completion runs during event handling.
        if (piece(index).state != Piece::State::pending) {
            return UsbStatus::error;
        }
        const int result = libusb_cancel_transfer(transfers_[index]);
        // Not found: it is ending already, which is what was asked for.
        return result == LIBUSB_ERROR_NOT_FOUND ? UsbStatus::ok : statusOf(result);
    }

    // Returns ok as soon as at least one piece has ended since the last ok, and resets the count,
    // so several completions are reported by a single ok; the caller then reads each piece's
    // state. With a timeout of 0 it still reports pieces that have already ended, but handles no
    // events.
    UsbStatus handleEvents(unsigned timeoutMs) override {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            {
                std::lock_guard lock(shared_->mutex);
                if (shared_->ended != 0) {
                    shared_->ended = 0;
                    return UsbStatus::ok;
                }
            }
            const auto left = until - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                return UsbStatus::timeout;
            }
            // Short slices: when another thread handles the events, this one only
            // learns of a completion when that thread's round ends.
            const auto slice = std::min<std::chrono::microseconds>(
                std::chrono::duration_cast<std::chrono::microseconds>(left),
                std::chrono::milliseconds(100));
            // The slice is at most 100,000 microseconds, so it fits the microseconds field of a
            // timeval with zero seconds.
            timeval wait{0, static_cast<suseconds_t>(slice.count())};
            libusb_handle_events_timeout_completed(context_->get(), &wait, nullptr);
        }
    }

  private:
    struct Shared {
        std::mutex mutex;
        std::vector<Piece> pieces;
        size_t ended = 0;  // pieces ended since handleEvents last reported one
    };
    struct Slot {
        Shared* shared;
        size_t index;
    };
    struct Abandoned {
        std::shared_ptr<Shared> shared;
        std::vector<Slot> slots;
        std::vector<libusb_transfer*> transfers;
        std::shared_ptr<LibusbContext> context;
        std::shared_ptr<const void> buffer;
    };

    // Kept for the rest of the process: what was given up may be called back at
    // any time.
    static std::vector<Abandoned>& abandoned() {
        // Allocated once and never deleted, so the list is not destroyed at exit and a late
        // callback never finds it gone.
        static auto* kept = new std::vector<Abandoned>();
        return *kept;
    }
    static std::mutex& abandonedMutex() {
        static auto* mutex = new std::mutex();
        return *mutex;
    }

    // Runs on whichever thread handles events, holding the Shared lock. It records the outcome,
    // reading a negative actual length as 0, and counts the end for handleEvents. It reaches only
    // Shared through the slot, and both stay alive for abandoned pieces.
    static void LIBUSB_CALL completed(libusb_transfer* transfer) {
        const auto* slot = static_cast<const Slot*>(transfer->user_data);
        std::lock_guard lock(slot->shared->mutex);
        Piece& piece = slot->shared->pieces[slot->index];
        const size_t length = static_cast<size_t>(std::max(transfer->actual_length, 0));
        if (transfer->status == LIBUSB_TRANSFER_CANCELLED) {
            // A cancelled piece keeps the bytes that arrived before the cancel, with status ok.
            piece = {Piece::State::cancelled, UsbStatus::ok, length};
        } else {
            piece = {Piece::State::done, statusOfTransfer(transfer->status), length};
        }
        ++slot->shared->ended;
    }

    bool anyPending() const {
        std::lock_guard lock(shared_->mutex);
        return std::any_of(shared_->pieces.begin(), shared_->pieces.end(),
                           [](const Piece& piece) { return piece.state == Piece::State::pending; });
    }

    const std::shared_ptr<LibusbContext> context_;
    const std::shared_ptr<Shared> shared_;
    const size_t count_;
    std::span<uint8_t> buffer_;
    size_t pieceBytes_ = 0;
    std::vector<Slot> slots_;
    std::vector<libusb_transfer*> transfers_;
    // Owns the buffer's memory (when the caller gave one).
    std::shared_ptr<const void> keeper_;
};

class LibusbHandle final : public UsbDeviceHandle {
  public:
    LibusbHandle(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle)
        : context_(std::move(context)), handle_(handle) {
        // Ignored where the platform cannot detach kernel drivers.
        libusb_set_auto_detach_kernel_driver(handle_, 1);
    }

    // Releases each interface this handle claimed and has not released, before closing the handle.
    ~LibusbHandle() override {
        for (const uint8_t interface : claimed_) {
            libusb_release_interface(handle_, interface);
        }
        libusb_close(handle_);
    }

    UsbStatus setConfiguration(uint8_t configurationValue) override {
        return statusOf(libusb_set_configuration(handle_, configurationValue));
    }

    UsbStatus claimInterface(uint8_t interfaceNumber) override {
        const UsbStatus status = statusOf(libusb_claim_interface(handle_, interfaceNumber));
        std::lock_guard lock(mutex_);
        // The list holds each claimed interface once, even when claimInterface succeeds twice for
        // the same number.
        if (status == UsbStatus::ok && !isClaimed(interfaceNumber)) {
            claimed_.push_back(interfaceNumber);
        }
        return status;
    }

    UsbStatus releaseInterface(uint8_t interfaceNumber) override {
        {
            std::lock_guard lock(mutex_);
            // Dropped from the list even when the release fails, so the destructor does not try it
            // again.
            std::erase(claimed_, interfaceNumber);
        }
        return statusOf(libusb_release_interface(handle_, interfaceNumber));
    }

    UsbStatus setAltSetting(uint8_t interfaceNumber, uint8_t alternateSetting) override {
        return statusOf(
            libusb_set_interface_alt_setting(handle_, interfaceNumber, alternateSetting));
    }

    UsbTransfer controlRead(const UsbControlSetup& setup, std::span<uint8_t> data,
                            unsigned timeoutMs) override {
        // A direction mismatch, or more than 65,535 bytes, is refused before any I/O, because the
        // setup packet carries the length in 16 bits.
        if (!setup.isIn() || data.size() > UINT16_MAX) {
            return {UsbStatus::error, 0};
        }
        return control(setup, data.data(), data.size(), timeoutMs);
    }

    UsbTransfer controlWrite(const UsbControlSetup& setup, std::span<const uint8_t> data,
                             unsigned timeoutMs) override {
        if (setup.isIn() || data.size() > UINT16_MAX) {
            return {UsbStatus::error, 0};
        }
        // libusb only reads the buffer of a host-to-device transfer.
        return control(setup, const_cast<uint8_t*>(data.data()), data.size(), timeoutMs);
    }

    UsbTransfer bulkRead(uint8_t endpoint, std::span<uint8_t> data, unsigned timeoutMs) override {
        // The direction comes from bit 7 of the endpoint address: IN endpoints such as 0x81 are
        // read and OUT endpoints such as 0x02 are written.
        if ((endpoint & LIBUSB_ENDPOINT_IN) == 0) {
            return {UsbStatus::error, 0};
        }
        return bulk(endpoint, data.data(), data.size(), timeoutMs);
    }

    UsbTransfer bulkWrite(uint8_t endpoint, std::span<const uint8_t> data,
                          unsigned timeoutMs) override {
        if ((endpoint & LIBUSB_ENDPOINT_IN) != 0) {
            return {UsbStatus::error, 0};
        }
        return bulk(endpoint, const_cast<uint8_t*>(data.data()), data.size(), timeoutMs);
    }

    UsbStatus clearHalt(uint8_t endpoint) override {
        return statusOf(libusb_clear_halt(handle_, endpoint));
    }

    UsbStatus resetDevice() override {
        const int result = libusb_reset_device(handle_);
        // The device came back as something else: this handle is finished.
        return result == LIBUSB_ERROR_NOT_FOUND ? UsbStatus::gone : statusOf(result);
    }

    UsbBulkPieces::Prepared prepareBulkPieces(uint8_t endpoint, std::span<uint8_t> buffer,
                                              size_t pieceBytes,
                                              std::shared_ptr<const void> keeper) override {
        // Pieces only read, so an OUT endpoint is refused. An empty buffer or a zero piece size is
        // refused too, because the piece count divides by pieceBytes.
        if (buffer.empty() || pieceBytes == 0 || (endpoint & LIBUSB_ENDPOINT_IN) == 0) {
            return {UsbStatus::error, nullptr};
        }
        auto pieces =
            std::make_unique<LibusbBulkPieces>(context_, buffer, pieceBytes, std::move(keeper));
        // On failure the unique_ptr destroys the pieces, which frees the transfers made so far.
        if (!pieces->allocate(handle_, endpoint)) {
            return {UsbStatus::error, nullptr};
        }
        return {UsbStatus::ok, std::move(pieces)};
    }

  private:
    bool isClaimed(uint8_t interface) const {
        return std::find(claimed_.begin(), claimed_.end(), interface) != claimed_.end();
    }

    UsbTransfer control(const UsbControlSetup& setup, uint8_t* data, size_t size,
                        unsigned timeoutMs) {
        const int result =
            libusb_control_transfer(handle_, setup.requestType, setup.request, setup.value,
                                    setup.index, data, static_cast<uint16_t>(size), timeoutMs);
        if (result < 0) {
            return {statusOf(result), 0};
        }
        return {UsbStatus::ok, static_cast<size_t>(result)};
    }

    UsbTransfer bulk(uint8_t endpoint, uint8_t* data, size_t size, unsigned timeoutMs) {
        int transferred = 0;
        const int result =
            libusb_bulk_transfer(handle_, endpoint, data, lengthOf(size), &transferred, timeoutMs);
        // The transferred count is returned with the status, so a time-out still reports the bytes
        // that arrived before it.
        return {statusOf(result), static_cast<size_t>(std::max(transferred, 0))};
    }

    const std::shared_ptr<LibusbContext> context_;
    libusb_device_handle* const handle_;
    std::mutex mutex_;
    std::vector<uint8_t> claimed_;
};

// Copies libusb's config descriptor into the program's own types, keeping interfaces, alternate
// settings and endpoints in libusb's order, so the copy outlives libusb_free_config_descriptor.
UsbConfigDescriptor copyConfig(const libusb_config_descriptor& config) {
    UsbConfigDescriptor copy;
    copy.configurationValue = config.bConfigurationValue;
    for (int interface = 0; interface < config.bNumInterfaces; ++interface) {
        const libusb_interface& source = config.interface[interface];
        UsbInterfaceDescriptor& target = copy.interfaces.emplace_back();
        for (int alt = 0; alt < source.num_altsetting; ++alt) {
            const libusb_interface_descriptor& setting = source.altsetting[alt];
            UsbAltSettingDescriptor& out = target.altSettings.emplace_back();
            out.interfaceNumber = setting.bInterfaceNumber;
            out.alternateSetting = setting.bAlternateSetting;
            out.interfaceClass = setting.bInterfaceClass;
            out.interfaceSubClass = setting.bInterfaceSubClass;
            out.interfaceProtocol = setting.bInterfaceProtocol;
            for (int endpoint = 0; endpoint < setting.bNumEndpoints; ++endpoint) {
                const libusb_endpoint_descriptor& e = setting.endpoint[endpoint];
                out.endpoints.push_back(
                    {e.bEndpointAddress, e.bmAttributes, e.wMaxPacketSize, e.bInterval});
            }
        }
    }
    return copy;
}

class LibusbDevice final : public UsbDevice {
  public:
    // Takes a libusb reference for its own lifetime and drops it in the destructor, so the device
    // stays valid after the list it came from is freed.
    LibusbDevice(std::shared_ptr<LibusbContext> context, libusb_device* device)
        : context_(std::move(context)), device_(libusb_ref_device(device)) {
        // Cached by libusb: no I/O, safe inside a hot-plug callback.
        libusb_get_device_descriptor(device_, &descriptor_);
        location_.bus = libusb_get_bus_number(device_);
        uint8_t ports[8] = {};
        // Eight entries hold the port chain; a negative result, such as an overflow error, leaves
        // the chain empty.
        const int depth = libusb_get_port_numbers(device_, ports, sizeof ports);
        location_.ports.assign(ports, ports + std::max(depth, 0));
    }

    ~LibusbDevice() override { libusb_unref_device(device_); }

    uint16_t vendorId() const override { return descriptor_.idVendor; }
    uint16_t productId() const override { return descriptor_.idProduct; }
    uint8_t controlPacketSize() const override { return descriptor_.bMaxPacketSize0; }
    UsbLocation location() const override { return location_; }

    std::optional<UsbDeviceDescriptor> readDescriptor() const override {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(device_, &descriptor) != LIBUSB_SUCCESS) {
            return std::nullopt;
        }
        return UsbDeviceDescriptor{descriptor.idVendor, descriptor.idProduct};
    }

    // Builds the sysfs directory from the bus and the port chain (bus 1 with ports 2 and 3 gives
    // /sys/bus/usb/devices/1-2.3) and reads its product file. A missing or empty file gives the
    // ids in hex instead, such as "USB device 1234:abcd".
    std::string name() const override {
        // The kernel publishes the product text without the device being opened.
        std::string path = stringPrintf("/sys/bus/usb/devices/%u-", location_.bus);
        for (size_t level = 0; level < location_.ports.size(); ++level) {
            path += stringPrintf(level == 0 ? "%u" : ".%u", location_.ports[level]);
        }
        std::ifstream file(path + "/product");
        std::string product;
        if (file && std::getline(file, product) && !product.empty()) {
            // Longer product texts are cut to 127 characters.
            return product.substr(0, 127);
        }
        return stringPrintf("USB device %04x:%04x", descriptor_.idVendor, descriptor_.idProduct);
    }

    std::optional<UsbConfigDescriptor> configDescriptor(uint8_t index) const override {
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_config_descriptor(device_, index, &config) != LIBUSB_SUCCESS || !config) {
            return std::nullopt;
        }
        UsbConfigDescriptor copy = copyConfig(*config);
        libusb_free_config_descriptor(config);
        return copy;
    }

    Opened open() override {
        libusb_device_handle* handle = nullptr;
        const int result = libusb_open(device_, &handle);
        if (result != LIBUSB_SUCCESS || !handle) {
            // A success that returns no handle is mapped as LIBUSB_ERROR_OTHER, so the caller
            // never receives ok without a handle.
            return {statusOf(result == LIBUSB_SUCCESS ? LIBUSB_ERROR_OTHER : result), nullptr};
        }
        return {UsbStatus::ok, std::make_unique<LibusbHandle>(context_, handle)};
    }

  private:
    const std::shared_ptr<LibusbContext> context_;
    libusb_device* const device_;
    libusb_device_descriptor descriptor_{};
    UsbLocation location_;
};

class LibusbBackend final : public UsbBackend {
  public:
    // When libusb cannot start, or /dev/bus/usb is missing, the backend stays unavailable. No
    // context is kept (in the second case the one just made is dropped) and no hot-plug thread
    // starts, so devices lists nothing and setLogLevel does nothing.
    explicit LibusbBackend(std::chrono::milliseconds drainLimit) {
        libusb_context* context = nullptr;
        const int result = libusb_init(&context);
        if (result != LIBUSB_SUCCESS) {
            logFormat("USB unavailable: libusb could not start (%s)", libusb_error_name(result));
            return;
        }
        context_ = std::make_shared<LibusbContext>(context, drainLimit);
        std::error_code error;
        if (!std::filesystem::is_directory("/dev/bus/usb", error)) {
            logMessage("USB unavailable: the system has no USB device files (/dev/bus/usb)");
            context_.reset();
            return;
        }
        available_ = true;
        startHotplug();
    }

    ~LibusbBackend() override {
        if (registered_) {
            // Order matters here. stopping_ is set first, then the callback is deregistered, and
            // the interrupt wakes the thread from its one-second wait so that join returns
            // promptly.
            stopping_ = true;
            libusb_hotplug_deregister_callback(context_->get(), callback_);
            libusb_interrupt_event_handler(context_->get());
            events_.join();
        }
    }

    bool available() const override { return available_; }

    std::unique_ptr<UsbWatch> watch(UsbHotplugListener& listener) override {
        return hub_.watch(listener);
    }

    // Takes a fresh list from libusb on each call. Devices already known are returned as the same
    // shared objects. Others get a new LibusbDevice that holds its own reference, so freeing the
    // list with unref set to 1 leaves them valid.
    std::vector<std::shared_ptr<UsbDevice>> devices() override {
        std::vector<std::shared_ptr<UsbDevice>> attached;
        if (!available_) {
            return attached;
        }
        libusb_device** list = nullptr;
        // A negative count, which is an error, skips the loop and leaves the result empty.
        const ssize_t count = libusb_get_device_list(context_->get(), &list);
        {
            // Locked against the event thread, which changes devices_ in changed.
            std::lock_guard lock(mutex_);
            for (ssize_t index = 0; index < count; ++index) {
                const auto known = devices_.find(list[index]);
                attached.push_back(known != devices_.end()
                                       ? known->second
                                       : std::make_shared<LibusbDevice>(context_, list[index]));
            }
        }
        if (list) {
            libusb_free_device_list(list, 1);
        }
        return attached;
    }

    void setLogLevel(int level) override {
        if (available_) {
            // Levels are clamped to libusb's range, from 0 up to debug; for example, -1 becomes 0.
            libusb_set_option(context_->get(), LIBUSB_OPTION_LOG_LEVEL,
                              std::clamp(level, 0, static_cast<int>(LIBUSB_LOG_LEVEL_DEBUG)));
        }
    }

  private:
    // Prefers hot-plug: with LIBUSB_HOTPLUG_ENUMERATE, devices already attached arrive through
    // hotplug during registration, before the event thread starts. When hot-plug is unsupported or
    // registration fails, the devices attached now are recorded and reported to the hub once, and
    // no later arrival or departure is seen.
    void startHotplug() {
        int result = LIBUSB_ERROR_NOT_SUPPORTED;
        if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
            // Devices attached now are reported inside the call, on this thread.
            result = libusb_hotplug_register_callback(
                context_->get(),
                LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
                LIBUSB_HOTPLUG_ENUMERATE, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                LIBUSB_HOTPLUG_MATCH_ANY, &LibusbBackend::hotplug, this, &callback_);
        }
        if (result == LIBUSB_SUCCESS) {
            registered_ = true;
            // Only a registered backend starts this thread, which is why the destructor checks
            // registered_ before joining it.
            events_ = std::thread([this] { handleEvents(); });
            return;
        }
        logFormat("USB hot-plug unavailable (%s): only devices attached now are seen",
                  libusb_error_name(result));
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context_->get(), &list);
        for (ssize_t index = 0; index < count; ++index) {
            auto known = std::make_shared<LibusbDevice>(context_, list[index]);
            {
                std::lock_guard lock(mutex_);
                devices_.emplace(list[index], known);
            }
            hub_.arrived(known);
        }
        if (list) {
            libusb_free_device_list(list, 1);
        }
    }

    void handleEvents() {
        while (!stopping_) {
            // One-second rounds; the destructor's interrupt ends a round early so the loop sees
            // stopping_.
            timeval wait{1, 0};
            libusb_handle_events_timeout_completed(context_->get(), &wait, nullptr);
        }
    }

    // Runs on the event thread, or inside the registration for devices already
    // attached. Only bookkeeping here: nothing is opened and no user code runs.
    static int LIBUSB_CALL hotplug(libusb_context* /*context*/, libusb_device* device,
                                   libusb_hotplug_event event, void* self) {
        static_cast<LibusbBackend*>(self)->changed(device, event);
        // Returning 0 keeps the callback registered; a nonzero return would deregister it.
        return 0;
    }

    // libusb may call back on any thread that handles its events; the lock keeps
    // the hub's view in the order the changes happened.
    void changed(libusb_device* device, libusb_hotplug_event event) {
        std::lock_guard lock(mutex_);
        if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
            // An arrival for a device already known is ignored, so a repeated arrival does not
            // reach the hub twice.
            if (devices_.count(device) == 0) {
                auto known = std::make_shared<LibusbDevice>(context_, device);
                devices_.emplace(device, known);
                hub_.arrived(known);
            }
        } else if (const auto found = devices_.find(device); found != devices_.end()) {
            // Moved out before the erase, so the hub receives the same object it got on arrival.
            const std::shared_ptr<UsbDevice> known = std::move(found->second);
            devices_.erase(found);
            hub_.left(known);
        }
    }

    std::shared_ptr<LibusbContext> context_;
    bool available_ = false;
    bool registered_ = false;
    libusb_hotplug_callback_handle callback_ = 0;
    // Atomic because the destructor writes it while the event thread reads it.
    std::atomic<bool> stopping_{false};
    std::thread events_;
    std::mutex mutex_;
    // Keyed by libusb's device pointer. Each LibusbDevice holds a reference to its device, so a
    // pointer in the map cannot come to name a different device.
    std::map<libusb_device*, std::shared_ptr<UsbDevice>> devices_;
    UsbHotplugHub hub_;
};

}  // namespace

// Starting can fail, so callers check available() before relying on the backend.
std::shared_ptr<UsbBackend> createLibusbBackend(std::chrono::milliseconds drainLimit) {
    return std::make_shared<LibusbBackend>(drainLimit);
}
