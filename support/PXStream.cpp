/*
 * Implements the descriptor stream. Reads and writes go through the DescriptorIO helpers, and
 * waits go through waitReadable together with the wake event descriptor. interrupt() sets a flag
 * that each wait and write checks first, and it makes the event descriptor readable, so a wait
 * already under way ends too. The descriptor is held in an atomic so that close(), shutdown() and
 * handle() can be called from different threads.
 */
#include "support/PXStream.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <limits>

#include "support/DescriptorIO.h"
#include "support/Log.h"
#include "support/Settings.h"
#include "support/SystemError.h"

namespace {

constexpr int defaultSerialTimeout = 5;

int serialTimeoutSetting() {
    // 0 stands for an absent setting and an explicit 0 alike. Other values are clamped to the int
    // range, so negative ones pass through.
    const int64_t stored = standardDefaults()->integerForKey("serialTimeout", 0);
    if (stored == 0) {
        return defaultSerialTimeout;
    }
    if (stored > std::numeric_limits<int>::max()) {
        return std::numeric_limits<int>::max();
    }
    if (stored < std::numeric_limits<int>::min()) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(stored);
}

bool reportWrite(int error) {
    if (error != 0) {
        logFormat("write() failed - %s (%d)", systemErrorText(error).c_str(), error);
    }
    return error == 0;
}

}  // namespace

std::string textBeforeNul(std::string bytes) {
    if (const size_t nul = bytes.find('\0'); nul != std::string::npos) {
        bytes.resize(nul);
    }
    return bytes;
}

PXStream::PXStream() : serialTimeout_(serialTimeoutSetting()) {}

// Delegating reads the timeout setting before the descriptor is taken over; this stream has no
// wake descriptor.
PXStream::PXStream(UniqueDescriptor descriptor) : PXStream() {
    handle_ = descriptor.release();
}

PXStream::PXStream(UniqueDescriptor descriptor, Interruptible interruptible)
    : serialTimeout_(serialTimeoutSetting()),
      wake_(interruptible == Interruptible::yes ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1) {
    handle_ = descriptor.release();
}

PXStream::~PXStream() {
    close();
}

std::unique_ptr<PXStream> PXStream::initWithHandle(int handle) {
    return adopt<PXStream>(handle);
}

std::unique_ptr<PXStream> PXStream::initWithHost(const std::string& host, int port) {
    return connect<PXStream>(host, port);
}

std::unique_ptr<PXStream> PXStream::initWithHost(const std::string& host, int port,
                                                 std::chrono::milliseconds timeout,
                                                 std::stop_token stop) {
    return connect<PXStream>(host, port, timeout, std::move(stop));
}

std::unique_ptr<PXStream> PXStream::initWithTTY(const std::string& path) {
    return openTTY<PXStream>(path);
}

bool PXStream::wait(int seconds) const {
    return !interrupted() && waitReadable(handle(), std::chrono::seconds(seconds), wake_.get());
}

bool PXStream::waitu(int microseconds) const {
    return !interrupted() &&
           waitReadable(handle(), std::chrono::microseconds(microseconds), wake_.get());
}

bool PXStream::write(std::string_view text) {
    return !interrupted() && reportWrite(writeAll(handle(), text));
}

bool PXStream::writeByte(int value) {
    const char byte = static_cast<char>(value & 0xff);
    return !interrupted() && reportWrite(writeAll(handle(), std::string_view(&byte, 1)));
}

std::optional<std::string> PXStream::read(int count) {
    if (count <= 0) {
        return std::string();
    }
    std::string bytes(static_cast<size_t>(count), '\0');
    size_t received = 0;
    // readSome may return fewer bytes than asked, so the loop resumes where the last piece ended.
    // A result of 0 (end of stream) or less gives up and drops what arrived.
    while (received < bytes.size()) {
        const ssize_t piece = readSome(handle(), bytes.data() + received, bytes.size() - received);
        if (piece <= 0) {
            return std::nullopt;
        }
        received += static_cast<size_t>(piece);
    }
    // Bytes from a NUL on are dropped: the four bytes "ab\0c" come back as "ab".
    return textBeforeNul(std::move(bytes));
}

std::optional<std::string> PXStream::read(int count, int timeoutSeconds) {
    if (count <= 0) {
        return std::string();
    }
    std::string bytes(static_cast<size_t>(count), '\0');
    size_t received = 0;
    while (received < bytes.size()) {
        // The wait applies to each piece, so a reply that arrives slowly may take several timeouts
        // in all. On an interrupted stream this wait fails at once.
        if (!wait(timeoutSeconds)) {
            return std::string();
        }
        const ssize_t piece = readSome(handle(), bytes.data() + received, bytes.size() - received);
        if (piece <= 0) {
            return std::nullopt;
        }
        received += static_cast<size_t>(piece);
    }
    return textBeforeNul(std::move(bytes));
}

void PXStream::interrupt() {
    // The exchange lets only the first interrupt write to the event descriptor. Its counter is
    // never read back here, so it stays readable and every later wait wakes at once.
    if (!wake_ || interrupted_.exchange(true)) {
        return;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
}

void PXStream::close() {
    // Swapping in -1 first means a second close, including the one from the destructor, finds
    // nothing to close.
    if (const int descriptor = handle_.exchange(-1); descriptor >= 0) {
        ::close(descriptor);
    }
}

void PXStream::shutdown() {
    if (const int descriptor = handle(); descriptor >= 0) {
        ::shutdown(descriptor, SHUT_RDWR);
    }
}
