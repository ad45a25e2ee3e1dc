/*
 * Emulates the camera side of a command-and-reply protocol over two bulk endpoints. The
 * constructor plugs in a FakeUsbDevice whose command-endpoint handler passes each write to
 * Responder::command, and whose data-endpoint handler passes each read to Responder::serve.
 * command logs the block, builds the reply (model word, parameter block, two-byte acknowledgement
 * or pixel frame) and queues it; serve then drains the front reply across as many reads as it
 * takes. Responder is shared by the camera and the device's handlers, and its mutex guards the
 * log, the counters, the reply queue and the frame cache. Each logged command drops whatever
 * earlier replies were left unread.
 */
#include "tests/usbfake/FakeSXCamera.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace {

constexpr uint8_t kReadDelayed = 2;
constexpr uint8_t kReadNow = 3;
constexpr uint8_t kClear = 1;
constexpr uint8_t kGetParams = 8;
constexpr uint8_t kGetModel = 14;
constexpr uint8_t kShutter = 32;
constexpr uint16_t kSecondField = 5;
constexpr uint16_t kFirstField = 6;
constexpr uint16_t kPreReadClear = 8;

// Stores value little-endian in bytes at and at+1. The vector must already hold at+2 bytes,
// because indexing does not grow it.
void put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

// Keeps all mutable camera state behind one mutex, so the two USB handlers and the test-side
// accessors can run on different threads. Sleeps and frame building run with the lock released.
class FakeSXCamera::Responder {
  public:
    explicit Responder(const FakeSXSensor& sensor) : sensor_(sensor) {}

    UsbTransfer command(const FakeUsbRequest& request);
    UsbTransfer serve(const FakeUsbRequest& request);

    std::vector<Command> commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    void clearCommands() {
        std::lock_guard lock(mutex_);
        commands_.clear();
    }
    int outOfSensorReads() const {
        std::lock_guard lock(mutex_);
        return outOfSensorReads_;
    }
    void setFieldReadTime(Clock::Duration duration) {
        std::lock_guard lock(mutex_);
        fieldReadTime_ = duration;
    }
    void setReadTime(Clock::Duration duration) {
        std::lock_guard lock(mutex_);
        readTime_ = duration;
    }
    int readsBegun() const {
        std::lock_guard lock(mutex_);
        return readsBegun_;
    }

  private:
    using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

    // Appends to the back of the queue. serve always reads from the front, so replies go out in
    // the order the commands queued them.
    void answer(Bytes reply);
    void answer(std::vector<uint8_t> reply) {
        answer(std::make_shared<const std::vector<uint8_t>>(std::move(reply)));
    }
    // Returns the cached or freshly built pixel bytes for a read command. read.bytes must hold at
    // least 18 bytes, which command checks before calling.
    Bytes frame(const Command& read);

    const FakeSXSensor sensor_;
    mutable std::mutex mutex_;
    std::vector<Command> commands_;
    // Counts every read whose frame exceeds the sensor, including reads answered from the cache.
    int outOfSensorReads_ = 0;
    Clock::Duration fieldReadTime_{};
    Clock::Duration readTime_{};
    int readsBegun_ = 0;
    // Replies waiting to be read, each with how much of it has been read.
    struct Reply {
        Bytes bytes;
        size_t offset = 0;
    };
    std::deque<Reply> replies_;
    // The frames made, by bytes 2-17 of the read command they answer (value,
    // index, length and frame): the same command is answered again without making
    // the frame anew.
    std::map<std::array<uint8_t, 16>, Bytes> frames_;
};

// The handlers capture the shared Responder rather than this, so the device can keep calling them
// after the camera object is gone. The single alternate setting lists both endpoints.
FakeSXCamera::FakeSXCamera(FakeUsbEnvironment& usb, FakeSXSensor sensor, uint16_t productId)
    : sensor_(sensor),
      responder_(std::make_shared<Responder>(sensor)),
      device_(std::make_shared<FakeUsbDevice>(
          kVendor, productId, FakeUsbDevice::bulkInterface({{kDataEndpoint, kCommandEndpoint}}))) {
    device_->setHandler(kCommandEndpoint, [responder = responder_](const FakeUsbRequest& request) {
        return responder->command(request);
    });
    device_->setHandler(kDataEndpoint, [responder = responder_](const FakeUsbRequest& request) {
        return responder->serve(request);
    });
    // Plugged in last, so both handlers are in place before any watch can see the device.
    usb.usb().plug(device_);
}

std::vector<FakeSXCamera::Command> FakeSXCamera::commands() const {
    return responder_->commands();
}

// Filters a fresh snapshot, so moving out of its elements leaves the log itself untouched.
std::vector<FakeSXCamera::Command> FakeSXCamera::commands(uint8_t request) const {
    std::vector<Command> matching;
    for (Command& command : commands()) {
        if (command.request == request) {
            matching.push_back(std::move(command));
        }
    }
    return matching;
}

void FakeSXCamera::clearCommands() {
    responder_->clearCommands();
}

int FakeSXCamera::outOfSensorReads() const {
    return responder_->outOfSensorReads();
}

void FakeSXCamera::setFieldReadTime(Clock::Duration duration) {
    responder_->setFieldReadTime(duration);
}

void FakeSXCamera::setReadTime(Clock::Duration duration) {
    responder_->setReadTime(duration);
}

int FakeSXCamera::readsBegun() const {
    return responder_->readsBegun();
}

// Writes shorter than 8 bytes stall and are not logged. value comes from bytes 2-3 and length from
// bytes 6-7, both little-endian; bytes 4-5 are kept only in bytes. Example: out {0x40, 3, 6, 0,
// ...} gives request kReadNow with value 6, which is kFirstField.
UsbTransfer FakeSXCamera::Responder::command(const FakeUsbRequest& request) {
    if (request.out.size() < 8) {
        return {UsbStatus::stall, 0};
    }
    Command command;
    command.requestType = request.out[0];
    command.request = request.out[1];
    command.value = static_cast<uint16_t>(request.out[2] | (request.out[3] << 8));
    command.length = static_cast<uint16_t>(request.out[6] | (request.out[7] << 8));
    command.bytes.assign(request.out.begin(), request.out.end());
    command.at = currentClock()->now();
    Clock::Duration fieldReadTime{};
    Clock::Duration readTime{};
    // The second field of a two-field readout does not begin a frame. It neither counts in
    // readsBegun_ nor sleeps readTime, so a frame read as two fields waits for readTime once.
    const bool beginsFrame = (command.request == kReadDelayed || command.request == kReadNow) &&
                             command.value != kSecondField;
    {
        // Settings are copied under the lock and slept on after it is released. The queue is
        // cleared even for commands that queue no reply (a clear other than kPreReadClear, or an
        // unknown code), so a data read that follows them times out.
        std::lock_guard lock(mutex_);
        commands_.push_back(command);
        fieldReadTime = fieldReadTime_;
        if (beginsFrame) {
            readTime = readTime_;
            ++readsBegun_;
        }
        // A new command ends what was left of an earlier answer.
        replies_.clear();
    }
    switch (command.request) {
        case kGetModel: {
            // The reply can only shrink: a modelReplySize of 1 sends just the low byte. A size of
            // 0 queues an empty reply, which one read consumes as an ok of zero bytes.
            std::vector<uint8_t> reply(2);
            put16(reply, 0, sensor_.model);
            reply.resize(std::min(reply.size(), sensor_.modelReplySize));
            answer(std::move(reply));
            break;
        }
        case kGetParams: {
            // Bytes 0-1, 4-5, 13 and 15 stay zero; the others carry the sensor fields as laid out
            // here.
            std::vector<uint8_t> reply(17);
            put16(reply, 2, sensor_.width);
            put16(reply, 6, sensor_.height);
            put16(reply, 8, sensor_.pixelWidth);
            put16(reply, 10, sensor_.pixelHeight);
            put16(reply, 12, sensor_.colorMatrix);
            reply[14] = sensor_.bitsPerPixel;
            reply[16] = sensor_.capabilities;
            reply.resize(std::min(reply.size(), sensor_.paramsReplySize));
            answer(std::move(reply));
            break;
        }
        case kShutter:
            answer(std::vector<uint8_t>{0, 0});
            break;
        case kClear:
            // Only the pre-read clear is acknowledged; other clear values queue nothing.
            if (command.value == kPreReadClear) {
                answer(std::vector<uint8_t>{0, 0});
            }
            break;
        case kReadDelayed:
        case kReadNow:
            // frame keys its cache on bytes 2-17, so a shorter read is refused. It has already
            // been logged, counted and has cleared the queue by this point.
            if (request.out.size() < 18) {
                return {UsbStatus::stall, 0};
            }
            // Both sleeps happen inside the USB write, so the sender's write returns only after
            // the simulated readout. Example: fieldReadTime 100 ms and readTime 50 ms make the
            // first field wait 150 ms and the second field none.
            if (command.value == kFirstField && fieldReadTime > Clock::Duration::zero()) {
                currentClock()->sleepFor(fieldReadTime);
            }
            if (readTime > Clock::Duration::zero()) {
                currentClock()->sleepFor(readTime);
            }
            answer(frame(command));
            break;
        default:
            break;
    }
    // The write itself always succeeds in full once accepted; any reply is fetched separately
    // through serve.
    return {UsbStatus::ok, request.out.size()};
}

void FakeSXCamera::Responder::answer(Bytes reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back({std::move(reply), 0});
}

// The sums are computed as int after promotion from uint16_t, so they cannot wrap. Example: x 60
// and width 8 on a 64-wide sensor gives 68 > 64, which is outside. The cache key leaves out bytes
// 0-1, so kReadDelayed and kReadNow with the same frame share one entry.
FakeSXCamera::Responder::Bytes FakeSXCamera::Responder::frame(const Command& read) {
    const bool outside =
        read.x() + read.width() > sensor_.width || read.y() + read.height() > sensor_.height;
    // The delay is not part of what is read.
    std::array<uint8_t, 16> key;
    std::copy(read.bytes.begin() + 2, read.bytes.begin() + 18, key.begin());
    {
        std::lock_guard lock(mutex_);
        outOfSensorReads_ += outside ? 1 : 0;
        // A hit returns the same immutable bytes, which may then sit in the reply queue more than
        // once.
        if (const auto made = frames_.find(key); made != frames_.end()) {
            return made->second;
        }
    }
    // A binning of 0 is treated as 1. Division truncates: width 10 with binning 3 gives 3 columns.
    const int horizontal = std::max<int>(read.horizontalBinning(), 1);
    const int vertical = std::max<int>(read.verticalBinning(), 1);
    const int columns = read.width() / horizontal;
    const int rows = read.height() / vertical;
    // On an interlaced sensor the rows addressed are those of a field.
    const int rowScale = sensor_.interlaced ? 2 : 1;
    // Example on an interlaced sensor with y 2, vertical binning 1 and the second field: row 0
    // maps to frame row (2+0)*2+1 = 5.
    const int fieldRow = sensor_.interlaced && read.value == kSecondField ? 1 : 0;
    // Two bytes per pixel, little-endian, row-major.
    auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(columns) * rows * 2);
    uint8_t* out = bytes->data();
    for (int row = 0; row < rows; ++row) {
        const int frameRow = (read.y() + row * vertical) * rowScale + fieldRow;
        for (int column = 0; column < columns; ++column) {
            // Each binned pixel takes the code of its top-left sensor pixel. Frame row 5, column 3
            // reads 5*256+3 = 1283.
            const uint16_t code = pixelCode(frameRow, read.x() + column * horizontal);
            *out++ = static_cast<uint8_t>(code & 0xFF);
            *out++ = static_cast<uint8_t>(code >> 8);
        }
    }
    // The frame is built without the lock. If two threads build the same key, the later store
    // replaces an equal frame.
    std::lock_guard lock(mutex_);
    frames_[key] = bytes;
    return bytes;
}

// Each call reads only from the front reply, so one read never spans two replies. A 17-byte reply
// read through 8-byte buffers returns 8, 8 and then 1 byte before it is popped.
UsbTransfer FakeSXCamera::Responder::serve(const FakeUsbRequest& request) {
    std::lock_guard lock(mutex_);
    if (replies_.empty()) {
        return {UsbStatus::timeout, 0};
    }
    Reply& reply = replies_.front();
    const size_t length = std::min(request.in.size(), reply.bytes->size() - reply.offset);
    std::memcpy(request.in.data(), reply.bytes->data() + reply.offset, length);
    reply.offset += length;
    if (reply.offset == reply.bytes->size()) {
        replies_.pop_front();
    }
    return {UsbStatus::ok, length};
}
