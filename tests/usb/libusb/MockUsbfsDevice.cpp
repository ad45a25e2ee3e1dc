/*
 * Emulates one USB device node for libusb through umockdev. The testbed gets a device record with
 * its descriptors, and an ioctl handler answers the usbfs requests sent to that node. Bulk URBs
 * wait in a pending queue until the test ends them with completeOldest or unplug, or a discard
 * ends them; control URBs end at once; every ended URB waits in a reapable queue that REAPURB
 * drains in order. All of this lives in State under one mutex, whose condition variable lets the
 * test wait for counts of pending or reaped URBs. A static initializer first runs the program
 * again with umockdev's library preloaded.
 */
#include "tests/usb/libusb/MockUsbfsDevice.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#if VP_HAVE_UMOCKDEV
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>
#endif

namespace {

// Checked with RTLD_NOLOAD, so asking whether this library is present never loads it.
constexpr char kPreload[] = "libumockdev-preload.so.0";
// Set in the environment before the run again, so that run does not start yet another even when
// the preload failed.
constexpr char kRestartedMark[] = "VP_UMOCKDEV_RESTARTED";

bool preloaded() {
    // A library named in LD_PRELOAD at start is already mapped, so dlopen with RTLD_NOLOAD returns
    // a handle only then.
    return dlopen(kPreload, RTLD_NOW | RTLD_NOLOAD) != nullptr;
}

// The sanitizer runtime this program loaded as a shared library (GCC's), if any.
// A runtime linked into the program itself (clang's) is not listed.
[[maybe_unused]] std::string sharedSanitizerRuntime() {
    std::string found;
    // dl_iterate_phdr visits each loaded object; returning 1 from the callback stops the walk at
    // the first sanitizer runtime found.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            // An object's name may be null, which is read as empty.
            const std::string_view path = info->dlpi_name ? info->dlpi_name : "";
            // A path without a slash gives npos, and npos + 1 wraps to 0, so the whole path is the
            // name.
            const std::string_view name = path.substr(path.find_last_of('/') + 1);
            for (const std::string_view runtime : {"libasan.so", "libtsan.so"}) {
                if (name.starts_with(runtime)) {
                    *static_cast<std::string*>(data) = path;
                    return 1;
                }
            }
            return 0;
        },
        &found);
    return found;
}

// umockdev's library must be loaded before the program starts: the program runs
// itself again with it preloaded, once, before anything else runs. Where the
// library is missing the loader says so and the tests skip.
[[maybe_unused]] const bool kRestarted = [] {
#if VP_HAVE_UMOCKDEV
    // Nothing to do when the library is already loaded, or when a run again already happened and
    // still failed to load it.
    if (preloaded() || std::getenv(kRestartedMark) != nullptr) {
        return false;
    }
    const char* before = std::getenv("LD_PRELOAD");
    // umockdev's library goes first and any existing LD_PRELOAD follows: with LD_PRELOAD=a.so the
    // result is libumockdev-preload.so.0:a.so.
    std::string preload =
        before && *before ? std::string(kPreload) + ":" + before : std::string(kPreload);
    // A sanitizer runtime that is a shared library refuses to start unless it
    // comes first of all libraries: it is preloaded ahead of umockdev's, whose
    // calls then pass through its interceptors like the program's own.
    if (const std::string runtime = sharedSanitizerRuntime(); !runtime.empty()) {
        preload = runtime + ":" + preload;
    }
    setenv("LD_PRELOAD", preload.c_str(), 1);
    setenv(kRestartedMark, "1", 1);
    std::vector<char> path(4096);
    // readlink does not terminate its result, so one byte is kept free for the terminator written
    // below; a failure or empty result skips the run again.
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length > 0) {
        path[static_cast<size_t>(length)] = '\0';
        std::vector<std::string> arguments;
        // /proc/self/cmdline holds each argument ended by a NUL, so splitting on NUL rebuilds argv
        // exactly, argument zero included.
        if (FILE* cmdline = std::fopen("/proc/self/cmdline", "rb")) {
            std::string argument;
            for (int c = std::fgetc(cmdline); c != EOF; c = std::fgetc(cmdline)) {
                if (c == '\0') {
                    arguments.push_back(argument);
                    argument.clear();
                } else {
                    argument.push_back(static_cast<char>(c));
                }
            }
            std::fclose(cmdline);
        }
        // argv points into the strings in arguments, which stay alive in this scope through execv.
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        // On success execv replaces the process image and never returns; control reaches the lines
        // below only when it fails.
        execv(path.data(), argv.data());
    }
    // Could not run again: the tests skip.
    unsetenv(kRestartedMark);
#endif
    // The value exists only to run the lambda during static initialization; every path that
    // returns gives false.
    return false;
}();

}  // namespace

#if !VP_HAVE_UMOCKDEV

// Without umockdev, State is empty and every member reports not ready, zero counts or failure, so
// LibusbPiecesTest skips before using them.
struct MockUsbfsDevice::State {};

std::optional<std::string> MockUsbfsDevice::unavailableReason() {
    return "built without umockdev (the Debian package libumockdev-dev)";
}

MockUsbfsDevice::MockUsbfsDevice(uint16_t, uint16_t) {}
MockUsbfsDevice::~MockUsbfsDevice() = default;
bool MockUsbfsDevice::ready() const {
    return false;
}
void MockUsbfsDevice::setDiscard(Discard) {}
size_t MockUsbfsDevice::pending() const {
    return 0;
}
size_t MockUsbfsDevice::discards() const {
    return 0;
}
size_t MockUsbfsDevice::reaped() const {
    return 0;
}
bool MockUsbfsDevice::waitForPending(size_t, std::chrono::seconds) const {
    return false;
}
bool MockUsbfsDevice::waitForReaped(size_t, std::chrono::seconds) const {
    return false;
}
bool MockUsbfsDevice::completeOldest(uint8_t, size_t, int) {
    return false;
}
void MockUsbfsDevice::unplug() {}

#else

namespace {

// The node libusb opens for the device; it matches the bus and device numbers in the testbed
// record and is where the ioctl handler attaches.
constexpr char kNode[] = "/dev/bus/usb/001/002";

// Upper-case hex, as umockdev's device descriptions want it.
std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char digits[3];
    for (const uint8_t byte : bytes) {
        // Two digits plus a terminator fill the three-byte buffer: a byte 0x0A becomes "0A".
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

std::vector<uint8_t> descriptors(uint16_t vendorId, uint16_t productId) {
    // Ids are stored low byte first, as USB descriptors are little-endian: 0x1234 becomes 0x34
    // then 0x12.
    return {// device: USB 2.0, 64-byte control packets, one configuration
            18, 1, 0x00, 0x02, 0, 0, 0, 64, static_cast<uint8_t>(vendorId),
            static_cast<uint8_t>(vendorId >> 8), static_cast<uint8_t>(productId),
            static_cast<uint8_t>(productId >> 8), 0x00, 0x01, 0, 0, 0, 1,
            // configuration 1: one interface
            9, 2, 25, 0, 1, 1, 0, 0x80, 50,
            // interface 0: one endpoint, vendor class
            9, 4, 0, 0, 1, 0xFF, 0, 0, 0,
            // endpoint 0x81: bulk IN, 512-byte packets
            7, 5, 0x81, 2, 0x00, 0x02, 0};
}

}  // namespace

// Holds all device state shared by the test's calls and the ioctl handler. The handler receives it
// as a raw pointer, so the destructor detaches the handler before anything else goes.
struct MockUsbfsDevice::State {
    struct Urb {
        uintptr_t address = 0;             // where the URB lies in this process
        UMockdevIoctlData* urb = nullptr;  // its copy, kept until reaped
        // umockdev's copy of the data the URB's buffer field points at; end() and control reads
        // write into it.
        UMockdevIoctlData* buffer = nullptr;
        // Only bulk URBs go to pending; control URBs become reapable at submit.
        bool bulk = false;
    };

    // Mutable so the const counters and waits can lock and wait.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // ends: a discard ends the URB at once with -ENOENT; sticks: the discard is counted but the
    // URB stays pending.
    Discard discard = Discard::ends;
    bool unplugged = false;
    std::deque<Urb> pending;   // bulk URBs not yet ended
    std::deque<Urb> reapable;  // ended, waiting for the reap
    size_t discards = 0;
    size_t reaped = 0;

    UMockdevTestbed* testbed = nullptr;
    UMockdevIoctlBase* handler = nullptr;
    bool ready = false;

    // Detaching first stops further ioctls from reaching this State; then the URB copies still
    // held, the handler and the testbed are released.
    ~State() {
        if (testbed) {
            GError* error = nullptr;
            umockdev_testbed_detach_ioctl(testbed, kNode, &error);
            g_clear_error(&error);
        }
        for (auto* list : {&pending, &reapable}) {
            for (Urb& urb : *list) {
                release(urb);
            }
        }
        if (handler) {
            g_object_unref(handler);
        }
        if (testbed) {
            g_object_unref(testbed);
        }
    }

    static void release(Urb& urb) {
        if (urb.buffer) {
            g_object_unref(urb.buffer);
        }
        if (urb.urb) {
            g_object_unref(urb.urb);
        }
        // Resetting to empty makes a second release of this Urb do nothing.
        urb = {};
    }

    static usbdevfs_urb& fields(const Urb& urb) {
        // Views umockdev's copy of the URB as usbdevfs_urb, so fields set here go back to the
        // caller with the reap.
        return *reinterpret_cast<usbdevfs_urb*>(urb.urb->data);
    }

    // With the lock held.
    void end(Urb urb, int status, size_t length, uint8_t fill) {
        usbdevfs_urb& fields = State::fields(urb);
        // At most buffer_length bytes move, and a negative buffer_length counts as 0: length 4096
        // into a 100-byte buffer moves 100.
        const size_t moved =
            std::min(length, static_cast<size_t>(std::max(fields.buffer_length, 0)));
        if (urb.buffer && moved > 0) {
            std::memset(urb.buffer->data, fill, moved);
        }
        fields.actual_length = static_cast<int>(moved);
        fields.status = status;
        reapable.push_back(urb);
        changed.notify_all();
    }

    // Returning TRUE tells umockdev the request was answered here.
    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
        static_cast<State*>(self)->answer(client);
        return TRUE;
    }

    void answer(UMockdevIoctlClient* client) {
        const unsigned long request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        std::unique_lock lock(mutex);
        const bool reap = request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY;
        // Gone: what had ended is still reaped, nothing else is answered.
        if (unplugged && !(reap && !reapable.empty())) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return;
        }
        GError* error = nullptr;
        switch (request) {
            case USBDEVFS_GET_CAPABILITIES: {
                // The argument points at a 4-byte capability word, written through umockdev's
                // resolved copy.
                UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, 4, &error);
                if (caps) {
                    const uint32_t value = USBDEVFS_CAP_BULK_CONTINUATION |
                                           USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                           USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
                    std::memcpy(caps->data, &value, sizeof value);
                    g_object_unref(caps);
                }
                break;
            }
            case USBDEVFS_SUBMITURB: {
                Urb urb;
                // The argument's own bytes are the URB's address in the caller, the key DISCARDURB
                // later searches pending for.
                std::memcpy(&urb.address, arg->data, sizeof urb.address);
                // A URB that cannot be resolved fails with EFAULT and is kept nowhere.
                urb.urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
                if (!urb.urb) {
                    umockdev_ioctl_client_complete(client, -1, EFAULT);
                    g_clear_error(&error);
                    return;
                }
                const usbdevfs_urb& fields = State::fields(urb);
                // A zero or negative buffer_length leaves buffer null, so end() writes no bytes.
                if (fields.buffer_length > 0) {
                    urb.buffer = umockdev_ioctl_data_resolve(
                        urb.urb, offsetof(usbdevfs_urb, buffer),
                        static_cast<size_t>(fields.buffer_length), &error);
                }
                urb.bulk = fields.type == USBDEVFS_URB_TYPE_BULK;
                if (urb.bulk) {
                    pending.push_back(urb);
                    changed.notify_all();
                } else {
                    // Control: the setup's length of zeros for reads, all taken
                    // for writes.
                    const uint8_t* setup = urb.buffer ? urb.buffer->data : nullptr;
                    // A control buffer starts with the 8-byte setup packet. Bytes 6 and 7 are its
                    // little-endian wLength, and bit 0x80 of byte 0 marks a device-to-host read.
                    // Example: bytes 0x12 and 0x00 give 18 zeros after the setup and actual_length
                    // 18.
                    const size_t length = setup ? (setup[6] | setup[7] << 8) : 0;
                    if (setup && (setup[0] & 0x80) != 0) {
                        std::memset(urb.buffer->data + 8, 0, length);
                    }
                    State::fields(urb).actual_length = static_cast<int>(length);
                    State::fields(urb).status = 0;
                    // Control URBs skip pending and become reapable at once.
                    reapable.push_back(urb);
                }
                break;
            }
            case USBDEVFS_DISCARDURB: {
                uintptr_t address = 0;
                std::memcpy(&address, arg->data, sizeof address);
                const auto found =
                    std::find_if(pending.begin(), pending.end(),
                                 [address](const Urb& urb) { return urb.address == address; });
                // An address that is not pending, because it already ended or was never submitted,
                // fails with EINVAL.
                if (found == pending.end()) {
                    umockdev_ioctl_client_complete(client, -1, EINVAL);
                    return;
                }
                // Counted whether or not the URB ends, so a discard that sticks still shows in
                // discards().
                ++discards;
                if (discard == Discard::ends) {
                    const Urb urb = *found;
                    pending.erase(found);
                    // The URB ends with no bytes, and the test reads it back as cancelled.
                    end(urb, -ENOENT, 0, 0);
                }
                changed.notify_all();
                break;
            }
            case USBDEVFS_REAPURB:
            case USBDEVFS_REAPURBNDELAY: {
                // With nothing ended, both reap forms answer EAGAIN, so a blocking REAPURB also
                // returns at once.
                if (reapable.empty()) {
                    umockdev_ioctl_client_complete(client, -1, EAGAIN);
                    return;
                }
                // URBs are reaped in the order they ended.
                Urb urb = reapable.front();
                reapable.pop_front();
                UMockdevIoctlData* slot =
                    umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
                if (slot) {
                    // The reap's argument is a pointer slot, set to point at the reaped URB.
                    umockdev_ioctl_data_set_ptr(slot, 0, urb.urb);
                }
                ++reaped;
                changed.notify_all();
                // The answer writes the URB back before its copy goes.
                umockdev_ioctl_client_complete(client, 0, 0);
                if (slot) {
                    g_object_unref(slot);
                }
                release(urb);
                return;
            }
            default:
                // Configuration, interface claims and the like: done.
                break;
        }
        // Drops any error left by a failed resolve in the cases above, which still answer success.
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, 0, 0);
    }
};

// Reports unavailable whenever the preload library is not in the process, whether it is absent or
// the run again failed.
std::optional<std::string> MockUsbfsDevice::unavailableReason() {
    if (!preloaded()) {
        return std::string("umockdev's preload library ") + kPreload +
               " (the Debian package umockdev) could not be loaded";
    }
    return std::nullopt;
}

MockUsbfsDevice::MockUsbfsDevice(uint16_t vendorId, uint16_t productId)
    : state_(std::make_shared<State>()) {
    // When unavailable, state_ keeps ready false and no testbed, so the destructor detaches
    // nothing.
    if (unavailableReason()) {
        return;
    }
    State& state = *state_;
    state.testbed = umockdev_testbed_new();
    const std::vector<uint8_t> bytes = descriptors(vendorId, productId);
    // The record's bus and device numbers match kNode; the first 18 bytes go on the node line and
    // all the descriptors into the descriptors attribute.
    const std::string record =
        "P: /devices/usb1\n"
        "N: bus/usb/001/002=" +
        hex({bytes.begin(), bytes.begin() + 18}) +
        "\n"
        "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=/dev/bus/usb/001/002\n"
        "E: BUSNUM=001\nE: DEVNUM=002\n"
        "A: busnum=1\nA: devnum=2\nA: speed=480\nA: bConfigurationValue=1\nA: dev=189:1\n"
        "H: descriptors=" +
        hex(bytes) + "\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(state.testbed, record.c_str(), &error)) {
        std::fprintf(stderr, "umockdev: %s\n", error ? error->message : "cannot add the device");
        g_clear_error(&error);
        return;
    }
    // A plain UMockdevIoctlBase whose handle-ioctl signal goes to State::onIoctl with &state as
    // user data.
    state.handler = UMOCKDEV_IOCTL_BASE(g_object_new(UMOCKDEV_TYPE_IOCTL_BASE, nullptr));
    g_signal_connect(state.handler, "handle-ioctl", G_CALLBACK(&State::onIoctl), &state);
    if (!umockdev_testbed_attach_ioctl(state.testbed, kNode, state.handler, &error)) {
        std::fprintf(stderr, "umockdev: %s\n", error ? error->message : "cannot attach");
        g_clear_error(&error);
        return;
    }
    // Set only once both the record and the handler are in place; each earlier failure prints why
    // and leaves it false.
    state.ready = true;
}

MockUsbfsDevice::~MockUsbfsDevice() = default;

bool MockUsbfsDevice::ready() const {
    return state_->ready;
}

void MockUsbfsDevice::setDiscard(Discard how) {
    std::lock_guard lock(state_->mutex);
    state_->discard = how;
}

size_t MockUsbfsDevice::pending() const {
    std::lock_guard lock(state_->mutex);
    return state_->pending.size();
}

size_t MockUsbfsDevice::discards() const {
    std::lock_guard lock(state_->mutex);
    return state_->discards;
}

size_t MockUsbfsDevice::reaped() const {
    std::lock_guard lock(state_->mutex);
    return state_->reaped;
}

bool MockUsbfsDevice::waitForPending(size_t count, std::chrono::seconds limit) const {
    std::unique_lock lock(state_->mutex);
    // Waits for exactly count pending URBs, so a test can wait for all n of its submits; false if
    // limit passes first.
    return state_->changed.wait_for(lock, limit, [&] { return state_->pending.size() == count; });
}

bool MockUsbfsDevice::waitForReaped(size_t count, std::chrono::seconds limit) const {
    std::unique_lock lock(state_->mutex);
    // At least count is enough, since reaped only grows.
    return state_->changed.wait_for(lock, limit, [&] { return state_->reaped >= count; });
}

// Ends the earliest-submitted pending bulk URB and returns false when none is pending. Example:
// fill 0x22 and length 100 on a 4096-byte buffer give actual_length 100.
bool MockUsbfsDevice::completeOldest(uint8_t fill, size_t length, int status) {
    std::lock_guard lock(state_->mutex);
    if (state_->pending.empty()) {
        return false;
    }
    const State::Urb urb = state_->pending.front();
    state_->pending.pop_front();
    state_->end(urb, status, length, fill);
    return true;
}

// Every pending URB ends with -ESHUTDOWN before unplugged is set, so reaps can still collect them
// afterwards.
void MockUsbfsDevice::unplug() {
    std::lock_guard lock(state_->mutex);
    while (!state_->pending.empty()) {
        const State::Urb urb = state_->pending.front();
        state_->pending.pop_front();
        state_->end(urb, -ESHUTDOWN, 0, 0);
    }
    // What ended is still reaped; every other request fails from now on.
    state_->unplugged = true;
}

#endif
