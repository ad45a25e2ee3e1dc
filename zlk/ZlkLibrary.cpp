/*
 * Keeps the camera ID table behind the ZLK functions. Enumerate rebuilds listed_ from the USB
 * backend and closes open cameras that stopped answering or left the list; ResyncLocked then gives
 * each listed path an ID, keeping any ID it already held. OpenChanging makes an object from the
 * product table, and every per-camera call goes through WithCamera. changeMutex_ serializes
 * enumeration, open, close and description, while mutex_ is held only to read or change slots_.
 * Objects leaving a slot are gathered by TakeLocked and closed by CloseTaken after mutex_ is
 * released.
 */
#include "zlk/ZlkLibrary.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "support/Clock.h"
#include "zlk/DebugPrint.h"
#include "zlk/OpenUsbDevice.h"

namespace {

// Enumerate skips any device of another vendor, even one whose product id the table lists.
constexpr uint16_t kZelkorVendorId = 0x03C3;
// CameraAnswers reads at most 3 times with a 50 ms pause before each retry, so a silent camera
// costs 100 ms plus three reads, and Enumerate adds another 50 ms.
constexpr int kVersionReadTries = 3;
constexpr auto kVersionReadPause = std::chrono::milliseconds(50);

// How each ZLKImageType is asked of a camera.
struct ImageTypeRequest {
    bool rawOutput;
    int32_t outputImgType;
};

// Indexed by the requested image type once SetROIFormat has checked it; rows 0 and 3 ask for the
// same output and differ only in rawOutput, which GetROIFormat uses to tell RAW8 from Y8.
constexpr ImageTypeRequest kImageTypeRequests[] = {
    {true, kOutput8Bit},    // RAW8
    {false, kOutputRgb24},  // RGB24
    {true, kOutputRaw16},   // RAW16
    {false, kOutput8Bit},   // Y8
};

// Appends "(" + the flash ID up to its first zero byte + ")" to the name when
// the ID's first byte is not 0.
void AppendFlashId(char (&name)[64], uint64_t id) {
    // The bytes follow the integer's memory order, so the host's byte order sets the character
    // order; text holds up to eight characters plus a terminator.
    uint8_t bytes[8];
    std::memcpy(bytes, &id, sizeof bytes);
    if (bytes[0] == 0) {
        return;
    }
    char text[9] = {};
    for (size_t i = 0; i < 8 && bytes[i] != 0; ++i) {
        text[i] = static_cast<char>(bytes[i]);
    }
    const size_t used = strnlen(name, sizeof name);
    std::snprintf(name + used, sizeof name - used, "(%s)", text);
}

}  // namespace

ZlkLibrary::ZlkLibrary(std::shared_ptr<ZlkProductTable> products)
    : products_(std::move(products)) {}

// Every slot's object is taken under mutex_ and closed after the lock is released, as Close does;
// changeMutex_ is not taken.
ZlkLibrary::~ZlkLibrary() {
    std::vector<Camera> closing;
    {
        std::lock_guard lock(mutex_);
        for (Slot& slot : slots_) {
            TakeLocked(slot, closing);
        }
    }
    CloseTaken(closing);
}

int64_t ZlkLibrary::FrameBytes(const CCameraBase& camera) {
    return CCameraBase::OutputBytes(camera.width, camera.height, camera.outputImgType);
}

// A bad or unassigned ID gives 2 even when nothing is open; copying the pointer under the lock
// lets the object outlive a concurrent Close.
int32_t ZlkLibrary::Lookup(int32_t id, Camera* camera) const {
    std::lock_guard lock(mutex_);
    if (id < 0 || id >= kMaxCameras || slots_[id].path.empty()) {
        return 2;
    }
    if (!slots_[id].camera) {
        return 4;
    }
    *camera = slots_[id].camera;
    return 0;
}

bool ZlkLibrary::IsListed(const std::string& path) const {
    return std::any_of(listed_.begin(), listed_.end(),
                       [&](const Listed& entry) { return entry.path == path; });
}

bool ZlkLibrary::CameraAnswers(CCameraBase& camera) {
    for (int attempt = 0; attempt < kVersionReadTries; ++attempt) {
        if (attempt > 0) {
            currentClock()->sleepFor(kVersionReadPause);
        }
        uint8_t version = 0;
        if (camera.fx3.GetFirmwareVer(&version)) {
            return true;
        }
    }
    return false;
}

int32_t ZlkLibrary::Enumerate() {
    std::lock_guard change(changeMutex_);
    listed_.clear();
    const std::shared_ptr<UsbBackend> backend = usbBackend();
    // Here listed_ is empty but slots_ is untouched: open cameras stay open, IDs keep their paths,
    // and OpenChanging answers 2 for an unopened ID.
    if (!backend || !backend->available()) {
        return 0;
    }
    std::vector<Listed> found;
    for (const std::shared_ptr<UsbDevice>& device : backend->devices()) {
        const std::optional<UsbDeviceDescriptor> descriptor = device->readDescriptor();
        if (!descriptor) {
            std::fputs("failed to get device descriptor\n", stderr);
            return 0;
        }
        if (descriptor->vendorId != kZelkorVendorId ||
            !ZlkProductTable::Lists(descriptor->productId) ||
            found.size() >= static_cast<size_t>(kMaxCameras)) {
            continue;
        }
        // The path made from the device's location ties a camera to its ID across enumerations.
        Listed entry{ZlkUsbPath(device->location()), descriptor->productId};
        DebugPrintf("ZLKGetNumOfConnectedCameras", "%04x:%04x %s\n", descriptor->vendorId,
                    descriptor->productId, entry.path.c_str());
        found.push_back(std::move(entry));
    }
    listed_ = std::move(found);

    // The open cameras are asked for their firmware without the table's lock: the
    // calls of the cameras that answer go on meanwhile.
    std::array<Camera, kMaxCameras> open;
    {
        // Only the shared pointers are copied under the lock; the firmware reads, with their
        // retries, run outside it.
        std::lock_guard lock(mutex_);
        for (size_t id = 0; id < slots_.size(); ++id) {
            open[id] = slots_[id].camera;
        }
    }
    std::array<bool, kMaxCameras> gone{};
    for (size_t id = 0; id < open.size(); ++id) {
        if (!open[id]) {
            continue;
        }
        // A camera is closed when it does not answer, or when it answers but its path is missing
        // from the new list.
        if (!CameraAnswers(*open[id])) {
            currentClock()->sleepFor(kVersionReadPause);
            DebugPrintf("ZLKGetNumOfConnectedCameras", "can't get FW version, close\n");
            gone[id] = true;
        } else {
            gone[id] = !IsListed(open[id]->usbPath.data());
        }
    }
    std::vector<Camera> closing;
    {
        // changeMutex_ has been held since the snapshot, so gone[id] still names the object that
        // was asked.
        std::lock_guard lock(mutex_);
        for (size_t id = 0; id < slots_.size(); ++id) {
            if (gone[id]) {
                TakeLocked(slots_[id], closing);
            }
        }
        ResyncLocked(closing);
    }
    CloseTaken(closing);
    return static_cast<int32_t>(listed_.size());
}

// Each listed path keeps the slot that holds it, else takes the lowest slot with no path; unused
// slots lose path and object. Example: slots 0 A, 1 B, new list B, C: B keeps 1, C takes 2 since 0
// still holds A, then 0 is freed.
void ZlkLibrary::ResyncLocked(std::vector<Camera>& closing) {
    std::array<bool, kMaxCameras> used{};
    for (const Listed& entry : listed_) {
        const auto held = std::find_if(slots_.begin(), slots_.end(),
                                       [&](const Slot& slot) { return slot.path == entry.path; });
        if (held != slots_.end()) {
            used[static_cast<size_t>(held - slots_.begin())] = true;
            continue;
        }
        const auto free = std::find_if(slots_.begin(), slots_.end(),
                                       [](const Slot& slot) { return slot.path.empty(); });
        if (free != slots_.end()) {
            free->path = entry.path;
            used[static_cast<size_t>(free - slots_.begin())] = true;
        }
    }
    for (size_t id = 0; id < slots_.size(); ++id) {
        if (!used[id]) {
            // An ID that loses its path cannot be reached any more: nothing may
            // stay open behind it.
            TakeLocked(slots_[id], closing);
            slots_[id].path.clear();
        }
    }
}

void ZlkLibrary::TakeLocked(Slot& slot, std::vector<Camera>& closing) {
    if (slot.camera) {
        closing.push_back(std::move(slot.camera));
        slot.camera.reset();
    }
}

// After CloseCamera this reference is dropped; the object is destroyed when its last holder,
// perhaps a WithCamera call elsewhere, lets go.
void ZlkLibrary::CloseTaken(std::vector<Camera>& closing) {
    for (Camera& camera : closing) {
        camera->CloseCamera();
        // A call in flight on another thread keeps the object until it returns.
        camera.reset();
        DebugPrintf("ZLKCloseCamera", "pCamera deleted\n");
    }
    closing.clear();
}

int32_t ZlkLibrary::Open(int32_t id) {
    std::lock_guard change(changeMutex_);
    return OpenChanging(id, false);
}

// keepOnFailure, set only by CameraProperty, leaves the object in its slot when the device fails
// to open, so it can still be described.
int32_t ZlkLibrary::OpenChanging(int32_t id, bool keepOnFailure) {
    // slots_ is read here without mutex_: the caller holds changeMutex_, without which slots_
    // never changes.
    if (id < 0 || id >= kMaxCameras || slots_[id].path.empty()) {
        return 2;
    }
    Slot& slot = slots_[id];
    if (slot.camera) {
        DebugPrintf("ZLKOpenCamera", "camera of ID%d is already opened\n", id);
        return 0;
    }
    const auto entry = std::find_if(listed_.begin(), listed_.end(),
                                    [&](const Listed& listed) { return listed.path == slot.path; });
    if (entry == listed_.end()) {
        return 2;
    }
    CameraPtr made = products_ ? products_->Make(entry->productId) : nullptr;
    if (!made) {
        DebugPrintf("ZLKOpenCamera", "no camera model for product id %04x\n", entry->productId);
        return 16;
    }
    // The path is cut to leave room for the terminator: with a 64-byte usbPath at most 63
    // characters are copied.
    const size_t pathBytes = std::min(slot.path.size(), made->usbPath.size() - 1);
    std::copy_n(slot.path.begin(), pathBytes, made->usbPath.begin());
    made->usbPath[pathBytes] = '\0';
    // The device's 1-based rank among listed devices of its product id: for a list P, Q, P the
    // third entry gets 1 + 1 = 2.
    const auto instance = 1 + std::count_if(listed_.begin(), entry, [&](const Listed& listed) {
                              return listed.productId == entry->productId;
                          });
    // The device is opened without the table's lock.
    const bool opened = made->OpenCamera(static_cast<int32_t>(instance));
    std::vector<Camera> closing;
    {
        std::lock_guard lock(mutex_);
        // Even a failed open enters the slot and, unless kept, is taken out again, so it still
        // passes through CloseCamera.
        slot.camera = Camera(std::move(made));
        if (!opened && !keepOnFailure) {
            TakeLocked(slot, closing);
        }
        DebugPrintf("ZLKOpenCamera", "iPtIndex%d: %s\n", id, slots_[id].path.c_str());
        // Also frees any ID whose path has left listed_, closing what it held.
        ResyncLocked(closing);
    }
    CloseTaken(closing);
    return opened ? 0 : 5;
}

int32_t ZlkLibrary::Close(int32_t id) {
    std::lock_guard change(changeMutex_);
    return CloseChanging(id);
}

// A camera that is not open gives 0, so closing twice is harmless.
int32_t ZlkLibrary::CloseChanging(int32_t id) {
    std::vector<Camera> closing;
    {
        // The camera leaves the table under its lock and is closed outside it:
        // closing joins its threads and saves its settings, which must not hold
        // up the calls of the other cameras.
        std::lock_guard lock(mutex_);
        if (id < 0 || id >= kMaxCameras || slots_[id].path.empty()) {
            return 2;
        }
        if (!slots_[id].camera) {
            return 0;
        }
        TakeLocked(slots_[id], closing);
        ResyncLocked(closing);
    }
    CloseTaken(closing);
    return 0;
}

// index counts listed_, not IDs; the ID is found by the entry's path.
int32_t ZlkLibrary::CameraProperty(ZLKCameraInfo* info, int32_t index) {
    std::lock_guard change(changeMutex_);
    if (index < 0 || static_cast<size_t>(index) >= listed_.size()) {
        return 1;
    }
    const std::string& path = listed_[static_cast<size_t>(index)].path;
    const auto held = std::find_if(slots_.begin(), slots_.end(),
                                   [&](const Slot& slot) { return slot.path == path; });
    if (held == slots_.end()) {
        return 1;
    }
    const auto id = static_cast<int32_t>(held - slots_.begin());
    const bool wasOpen = held->camera != nullptr;
    // A failed open still leaves an object to describe, and then 0 is returned; the open's code
    // comes back only without an object.
    const int32_t opened = OpenChanging(id, true);
    const Camera camera = slots_[id].camera;
    if (!camera) {
        return opened;
    }
    if (info) {
        camera->FillCameraInfo(info);
        info->cameraId = id;
        uint64_t flashId = 0;
        // Read only when camera->fx3.connected is set; otherwise the name stays as FillCameraInfo
        // wrote it.
        if (camera->fx3.connected && camera->ReadCameraID(&flashId)) {
            AppendFlashId(info->name, flashId);
        }
    }
    // A camera this call opened, even one kept after a failed open, is closed again; one already
    // open stays open.
    if (!wasOpen) {
        CloseChanging(id);
    }
    return 0;
}

// After InitCamera the default format is full size, bin 1, RAW8; a refused format restores
// rawOutput and still gives 0.
int32_t ZlkLibrary::Init(int32_t id) {
    return WithCamera(id, [&](CCameraBase& camera) -> int32_t {
        if (!camera.InitCamera()) {
            DebugPrintf("ZLKInitCamera", "InitCamera failed\n");
            return 16;
        }
        {
            std::lock_guard lock(mutex_);
            // A Close on another thread during InitCamera takes the object out of the slot; then
            // no format is set on it.
            if (slots_[id].camera.get() != &camera) {
                return 0;  // closed meanwhile
            }
        }
        DebugPrintf("ZLKSetROIFormat", "width:%d, height:%d, bin:%d, ImgType:%d\n", camera.maxWidth,
                    camera.maxHeight, 1, 0);
        const bool wasRaw = camera.rawOutput.exchange(true);
        if (!camera.SetResolution(camera.maxWidth, camera.maxHeight, 1, kOutput8Bit)) {
            camera.rawOutput = wasRaw;
        }
        return 0;
    });
}

int32_t ZlkLibrary::ControlCount(int32_t id, int32_t* count) {
    return WithCamera(id, [&](CCameraBase& camera) -> int32_t {
        // The list is rebuilt on every count; ControlCapsAt indexes the list built last.
        const int32_t built = camera.BuildControlList();
        if (count) {
            *count = built;
        }
        return 0;
    });
}

int32_t ZlkLibrary::ControlCapsAt(int32_t id, int32_t index, ZLKControlCaps* caps) {
    return WithCamera(id, [&](CCameraBase& camera) -> int32_t {
        // The list ZLKGetControlCount built last: empty before it.
        if (!caps || index < 0 || index >= camera.controlCount) {
            return 3;
        }
        caps->controlType = camera.controlList[static_cast<size_t>(index)];
        return camera.FillControlCaps(caps->controlType, caps) ? 0 : 3;
    });
}

int32_t ZlkLibrary::GetControl(int32_t id, int32_t type, long* value, int32_t* autoValue) {
    return WithCamera(id, [&](CCameraBase& camera) -> int32_t {
        int64_t read = 0;
        // The camera's code is returned as it is, and *value is written whatever it is.
        const int32_t code = camera.GetControlValue(type, &read, autoValue);
        if (value) {
            *value = static_cast<long>(read);
        }
        return code;
    });
}

int32_t ZlkLibrary::SetControl(int32_t id, int32_t type, long value, int32_t autoValue) {
    return WithCamera(id, [&](CCameraBase& camera) -> int32_t {
        DebugPrintf("ZLKSetControlValue", "set: control %d, val %ld, auto %d\n", type, value,
                    autoValue);
        return camera.SetControlValue(type, value, autoValue == 1);
    });
}

int32_t ZlkLibrary::SetROIFormat(int32_t id, int32_t width, int32_t height, int32_t bin,
                                 int32_t type) {
    return WithCamera(id, [&](CCameraBase& camera) -> int32_t {
        DebugPrintf("ZLKSetROIFormat", "width:%d, height:%d, bin:%d, ImgType:%d\n", width, height,
                    bin, type);
        // Checked before kImageTypeRequests is indexed; a bad type gives 9 without touching the
        // camera.
        if (type < 0 || type > kZlkY8) {
            return 9;
        }
        const ImageTypeRequest request = kImageTypeRequests[type];
        // The model may look at rawOutput while it takes the format; a refused format
        // leaves it as it was.
        const bool wasRaw = camera.rawOutput.exchange(request.rawOutput);
        if (!camera.SetResolution(width, height, bin, request.outputImgType)) {
            camera.rawOutput = wasRaw;
            return 8;
        }
        return 0;
    });
}

int32_t ZlkLibrary::GetROIFormat(int32_t id, int32_t* width, int32_t* height, int32_t* bin,
                                 int32_t* type) {
    return WithCamera(id, [&](CCameraBase& camera) -> int32_t {
        if (width) {
            *width = camera.width;
        }
        if (height) {
            *height = camera.height;
        }
        if (bin) {
            *bin = camera.bin;
        }
        if (type) {
            // Any output type other than the three named also reports Y8.
            const int32_t output = camera.outputImgType;
            *type = output == kOutputRaw16                      ? kZlkRaw16
                    : output == kOutputRgb24                    ? kZlkRgb24
                    : output == kOutput8Bit && camera.rawOutput ? kZlkRaw8
                                                                : kZlkY8;
        }
        return 0;
    });
}

int32_t ZlkLibrary::SetStartPos(int32_t id, int32_t x, int32_t y) {
    return WithCamera(id, [&](CCameraBase& camera) -> int32_t {
        // Positions come in binned pixels and are stored unbinned: with bin 2, x 100 becomes 200.
        const int32_t bin = camera.bin;
        return camera.SetStartPos(x * bin, y * bin) ? 0 : 10;
    });
}

int32_t ZlkLibrary::GetStartPos(int32_t id, int32_t* x, int32_t* y) {
    return WithCamera(id, [&](CCameraBase& camera) -> int32_t {
        // A bin of 0 is read as 1; with bin 2 a stored startX of 201 reads back as 100.
        const int32_t bin = std::max(camera.bin.load(), 1);
        if (x) {
            *x = camera.startX / bin;
        }
        if (y) {
            *y = camera.startY / bin;
        }
        return 0;
    });
}

int32_t ZlkLibrary::DropCount(int32_t id, int32_t* count) {
    return WithCamera(id, [&](CCameraBase& camera) -> int32_t {
        if (count) {
            *count = camera.droppedFrames;
        }
        return 0;
    });
}

int32_t ZlkLibrary::LoadDark(int32_t id, const char* path) {
    return WithCamera(id, [&](CCameraBase& camera) -> int32_t {
        if (!path) {
            return 6;
        }
        // LoadBMPFromFile's codes map to the API's: 1 success, 6 unopenable file, 0 and 7 wrong
        // file, anything else 16.
        switch (camera.LoadBMPFromFile(path)) {
            case 1:
                return 0;
            case 6:
                return 6;
            case 0:
            case 7:
                return 7;
            default:
                return 16;
        }
    });
}

int32_t ZlkLibrary::ClearDark(int32_t id) {
    return WithCamera(id, [&](CCameraBase& camera) -> int32_t {
        camera.SetDarkSubtraction(false);
        return 0;
    });
}

int32_t ZlkLibrary::StartVideo(int32_t id) {
    return WithCamera(id, [&](CCameraBase& camera) -> int32_t {
        // A capture on a device that is gone would end at its first read.
        if (camera.fx3.Gone()) {
            return kZlkCameraGone;
        }
        // Video is refused while a single exposure is working, but allowed once it has finished.
        if (camera.snapMode && camera.expStatus == kExpWorking) {
            return 15;
        }
        return camera.StartCapture(false) ? 0 : 4;
    });
}

int32_t ZlkLibrary::StopVideo(int32_t id) {
    return WithCamera(id,
                      [&](CCameraBase& camera) -> int32_t { return camera.StopCapture() ? 0 : 4; });
}

// GetImage is given the camera's frame size, never size; size only has to be at least that large.
int32_t ZlkLibrary::VideoData(int32_t id, uint8_t* buffer, long size, int32_t waitMs) {
    return WithCamera(id, [&](CCameraBase& camera) -> int32_t {
        // No frame can come from a device that is gone: nothing is waited for.
        if (camera.fx3.Gone()) {
            return kZlkCameraGone;
        }
        // The size of the frame GetImage will write, from the camera itself: a
        // format that was refused or changed elsewhere cannot make it overrun.
        const int64_t frame = FrameBytes(camera);
        if (!buffer || size < frame) {
            return 13;
        }
        if (camera.GetImage(buffer, static_cast<int32_t>(frame), waitMs)) {
            return 0;
        }
        // A format that grew meanwhile is refused by GetImage, before it writes.
        return size < FrameBytes(camera) ? 13 : 11;
    });
}

int32_t ZlkLibrary::StartExposure(int32_t id) {
    return WithCamera(id, [&](CCameraBase& camera) -> int32_t {
        if (camera.fx3.Gone()) {
            return kZlkCameraGone;
        }
        // A running video capture blocks the exposure with 14; a running snap capture does not.
        if (camera.captureRunning && !camera.snapMode) {
            return 14;
        }
        return camera.StartCapture(true) ? 0 : 4;
    });
}

int32_t ZlkLibrary::StopExposure(int32_t id) {
    return WithCamera(id, [&](CCameraBase& camera) -> int32_t {
        camera.StopSnapCapture();
        return 0;
    });
}

int32_t ZlkLibrary::ExposureStatus(int32_t id, int32_t* status) {
    return WithCamera(id, [&](CCameraBase& camera) -> int32_t {
        const int32_t current = camera.ExposureStatus();
        // A status outside kExpIdle..kExpFailed leaves *status unchanged, yet the call still gives
        // 0.
        if (status && current >= kExpIdle && current <= kExpFailed) {
            *status = current;
        }
        return 0;
    });
}

// Same size rules as VideoData: a failure gives 13 if the format outgrew the buffer, else 11.
int32_t ZlkLibrary::DataAfterExposure(int32_t id, uint8_t* buffer, long size) {
    return WithCamera(id, [&](CCameraBase& camera) -> int32_t {
        const int64_t frame = FrameBytes(camera);
        if (!buffer || size < frame) {
            return 13;
        }
        if (camera.GetDataAfterExp(buffer, static_cast<int32_t>(frame))) {
            return 0;
        }
        return size < FrameBytes(camera) ? 13 : 11;
    });
}

int32_t ZlkLibrary::PulseGuide(int32_t id, int32_t direction, bool on) {
    return WithCamera(id, [&](CCameraBase& camera) -> int32_t {
        const bool sent = on ? camera.pulseGuideOn(direction) : camera.pulseGuideOff(direction);
        return sent ? 0 : 16;
    });
}

int32_t ZlkLibrary::ReadCameraID(int32_t id, uint64_t* cameraId) {
    return WithCamera(id, [&](CCameraBase& camera) -> int32_t {
        return cameraId && camera.ReadCameraID(cameraId) ? 0 : 16;
    });
}

int32_t ZlkLibrary::WriteCameraID(int32_t id, const uint8_t* cameraId) {
    return WithCamera(id, [&](CCameraBase& camera) -> int32_t {
        return cameraId && camera.WriteCameraID(cameraId) ? 0 : 16;
    });
}

int32_t ZlkLibrary::ModelValues(int32_t id, int32_t* a, int32_t* b, int32_t* c, int32_t* d) {
    return WithCamera(id, [&](CCameraBase& camera) -> int32_t {
        int32_t* const out[] = {a, b, c, d};
        for (size_t i = 0; i < 4; ++i) {
            if (out[i]) {
                *out[i] = camera.modelValues[i];
            }
        }
        return 0;
    });
}

namespace {

std::mutex gLibraryMutex;

std::shared_ptr<ZlkLibrary>& installedLibrary() {
    static std::shared_ptr<ZlkLibrary> library;
    return library;
}

// A no-op deleter, so no library ever deletes the table.
std::shared_ptr<ZlkLibrary> defaultLibrary() {
    // The process-wide table lives for the whole program.
    return std::make_shared<ZlkLibrary>(
        std::shared_ptr<ZlkProductTable>(&zlkProducts(), [](ZlkProductTable*) {}));
}

}  // namespace

// The default is made on first use; the returned copy stays valid even if another is installed
// meanwhile.
std::shared_ptr<ZlkLibrary> zlkLibrary() {
    std::lock_guard lock(gLibraryMutex);
    std::shared_ptr<ZlkLibrary>& library = installedLibrary();
    if (!library) {
        library = defaultLibrary();
    }
    return library;
}

// After installing null, the next zlkLibrary() makes a fresh default instead of restoring an
// earlier object.
std::shared_ptr<ZlkLibrary> installZlkLibrary(std::shared_ptr<ZlkLibrary> library) {
    std::lock_guard lock(gLibraryMutex);
    std::shared_ptr<ZlkLibrary> previous = std::move(installedLibrary());
    installedLibrary() = std::move(library);
    return previous;
}
