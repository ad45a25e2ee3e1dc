/*
 * Emulates a camera that takes register writes as vendor control requests and serves frames on a
 * bulk endpoint. The constructor creates one shared State and registers two handlers on the fake
 * device, one for control endpoint 0 and one for kDataEndpoint. Each handler captures the
 * shared_ptr, so the state lives as long as the handlers do. Control requests are decoded into
 * Write records, logged, and used to track the format and mode registers. A one-shot write picks a
 * frame size from those registers and makes that frame pending, and data reads then drain it in
 * chunks. The query methods copy the log under State's mutex.
 */
#include "tests/usbfake/FakeGPCamera.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace {

constexpr uint8_t kWriteRequestType = 0x40;
constexpr uint8_t kWriteRequest = 0x7F;
constexpr uint16_t kVideoFormat = 0x608;
constexpr uint16_t kVideoMode = 0x604;
constexpr uint16_t kOneShot = 0x61C;

}  // namespace

float FakeGPCamera::Write::floatValue() const {
    // Reinterprets the 32 register bits as an IEEE float, so 0x3F800000 gives 1.0f.
    return std::bit_cast<float>(value);
}

class FakeGPCamera::State {
  public:
    explicit State(Pixel pixel) : pixel_(std::move(pixel)) {}

    UsbTransfer control(const FakeUsbRequest& request) {
        // Every other request stalls and is only counted, never logged: a missing setup packet,
        // another request type or request, or a payload that is not exactly 4 bytes.
        if (!request.setup || request.setup->requestType != kWriteRequestType ||
            request.setup->request != kWriteRequest || request.out.size() != 4) {
            std::lock_guard lock(mutex_);
            ++malformed_;
            return {UsbStatus::stall, 0};
        }
        Write write;
        // The setup index fills the high 16 bits and the setup value the low 16. Index 0xF0F0 with
        // value 0x061C gives 0xF0F0061C, whose offset is 0x61C.
        write.address = (static_cast<uint32_t>(request.setup->index) << 16) | request.setup->value;
        // Assembles the value little-endian, so out bytes {0x00, 0x00, 0x00, 0x80} give
        // 0x80000000.
        write.value = static_cast<uint32_t>(request.out[0]) | (request.out[1] << 8) |
                      (request.out[2] << 16) | (static_cast<uint32_t>(request.out[3]) << 24);
        std::lock_guard lock(mutex_);
        writes_.push_back(write);
        // Dispatch looks only at the low 16 bits, so the high half of the address never changes
        // the behaviour.
        if (write.offset() == kVideoFormat) {
            format_ = write.value;
        } else if (write.offset() == kVideoMode) {
            mode_ = write.value;
        } else if (write.offset() == kOneShot && write.value == 0x80000000) {
            // The binned size is chosen only when format is 0 and mode is exactly 0xA0000000.
            // Because both start at 0x40000000, a one-shot before any format or mode write gives
            // 1280 x 960.
            const bool binned = format_ == 0 && mode_ == 0xA0000000;
            // A new one-shot replaces any frame still being sent and restarts from its first byte.
            pending_ = frame(binned ? 640 : 1280, binned ? 480 : 960);
            sent_ = 0;
        }
        return {UsbStatus::ok, request.out.size()};
    }

    // Serves the pending frame; with none, the read times out.
    UsbTransfer data(const FakeUsbRequest& request) {
        std::lock_guard lock(mutex_);
        if (!pending_) {
            return {UsbStatus::timeout, 0};
        }
        // Each read copies at most the caller's buffer. A 1280 x 960 frame (1228800 bytes) read
        // through 16384-byte buffers takes 75 reads, and the read that completes it clears
        // pending_, so the next read times out.
        const size_t count = std::min(request.in.size(), pending_->size() - sent_);
        std::memcpy(request.in.data(), pending_->data() + sent_, count);
        sent_ += count;
        if (sent_ == pending_->size()) {
            pending_.reset();
        }
        return {UsbStatus::ok, count};
    }

    std::vector<Write> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    int malformed() const {
        std::lock_guard lock(mutex_);
        return malformed_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        writes_.clear();
    }

  private:
    using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

    // With the lock held.
    Bytes frame(int width, int height) {
        // Frames are cached by width alone, which works because each width here has one height
        // (640 to 480, 1280 to 960). The pointer-to-const lets pending_ share the cached frame.
        Bytes& made = frames_[width];
        if (!made) {
            // One byte per pixel, row-major: the byte at row r, column c sits at r * width + c.
            std::vector<uint8_t> bytes(static_cast<size_t>(width) * height);
            for (int row = 0; row < height; ++row) {
                for (int column = 0; column < width; ++column) {
                    bytes[static_cast<size_t>(row) * width + column] = pixel_(row, column);
                }
            }
            made = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
        }
        return made;
    }

    const Pixel pixel_;
    mutable std::mutex mutex_;
    std::vector<Write> writes_;
    int malformed_ = 0;
    uint32_t format_ = 0x40000000;
    uint32_t mode_ = 0x40000000;
    std::map<int, Bytes> frames_;  // by width
    // Null while no frame is pending; sent_ is the offset of the next byte to serve.
    Bytes pending_;
    size_t sent_ = 0;
};

FakeGPCamera::FakeGPCamera(FakeUsbEnvironment& usb, uint16_t productId, Pixel pixel)
    : state_(std::make_shared<State>(std::move(pixel))),
      device_(std::make_shared<FakeUsbDevice>(kVendor, productId,
                                              FakeUsbDevice::bulkInterface({{kDataEndpoint}}))) {
    // Both lambdas hold state_, so the handlers keep working even if the device outlives this
    // object.
    device_->setHandler(
        0, [state = state_](const FakeUsbRequest& request) { return state->control(request); });
    device_->setHandler(kDataEndpoint, [state = state_](const FakeUsbRequest& request) {
        return state->data(request);
    });
    // The handlers are set before the device is plugged in.
    usb.usb().plug(device_);
}

std::vector<FakeGPCamera::Write> FakeGPCamera::writes() const {
    return state_->writes();
}

// Filters a copy of the log, so it keeps the log's order and is unaffected by later writes.
std::vector<FakeGPCamera::Write> FakeGPCamera::writes(uint16_t offset) const {
    std::vector<Write> matching;
    for (const Write& write : writes()) {
        if (write.offset() == offset) {
            matching.push_back(write);
        }
    }
    return matching;
}

std::vector<uint16_t> FakeGPCamera::offsets() const {
    std::vector<uint16_t> offsets;
    for (const Write& write : writes()) {
        offsets.push_back(write.offset());
    }
    return offsets;
}

int FakeGPCamera::malformedRequests() const {
    return state_->malformed();
}

void FakeGPCamera::clearWrites() {
    state_->clear();
}
