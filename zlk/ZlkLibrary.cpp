#include "zlk/ZlkLibrary.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "support/Clock.h"
#include "zlk/DebugPrint.h"
#include "zlk/OpenUsbDevice.h"

namespace {

constexpr uint16_t kZelkorVendorId = 0x03C3;
constexpr int kVersionReadTries = 3;
constexpr auto kVersionReadPause = std::chrono::milliseconds(50);

int32_t BytesPerPixel(int32_t outputImgType) {
    switch (outputImgType) {
        case kOutputRgb24:
            return 3;
        case kOutputYuv:
        case kOutputRaw16:
            return 2;
        case kOutputWide32:
            return 4;
        default:
            return 1;
    }
}

// How each ZLKImageType is asked of a camera.
struct ImageTypeRequest {
    bool rawOutput;
    int32_t outputImgType;
};

constexpr ImageTypeRequest kImageTypeRequests[] = {
    {true, kOutput8Bit},    // RAW8
    {false, kOutputRgb24},  // RGB24
    {true, kOutputRaw16},   // RAW16
    {false, kOutput8Bit},   // Y8
};

// Appends "(" + the flash ID up to its first zero byte + ")" to the name when
// the ID's first byte is not 0.
void AppendFlashId(char (&name)[64], uint64_t id) {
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

ZlkLibrary::~ZlkLibrary() {
    std::lock_guard lock(mutex_);
    for (Slot& slot : slots_) {
        DestroyLocked(slot);
    }
}

int64_t ZlkLibrary::FrameBytes(const CCameraBase& camera) {
    return static_cast<int64_t>(std::max(camera.width.load(), 0)) *
           std::max(camera.height.load(), 0) * BytesPerPixel(camera.outputImgType);
}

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
    std::lock_guard lock(mutex_);
    listed_.clear();
    const std::shared_ptr<UsbBackend> backend = usbBackend();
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
        Listed entry{ZlkUsbPath(device->location()), descriptor->productId};
        DebugPrintf("ZLKGetNumOfConnectedCameras", "%04x:%04x %s\n", descriptor->vendorId,
                    descriptor->productId, entry.path.c_str());
        found.push_back(std::move(entry));
    }
    listed_ = std::move(found);

    for (Slot& slot : slots_) {
        if (!slot.camera) {
            continue;
        }
        if (!CameraAnswers(*slot.camera)) {
            currentClock()->sleepFor(kVersionReadPause);
            DebugPrintf("ZLKGetNumOfConnectedCameras", "can't get FW version, close\n");
            DestroyLocked(slot);
        } else if (!IsListed(slot.camera->usbPath.data())) {
            DestroyLocked(slot);
        }
    }
    ResyncLocked();
    return static_cast<int32_t>(listed_.size());
}

void ZlkLibrary::ResyncLocked() {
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
            DestroyLocked(slots_[id]);
            slots_[id].path.clear();
        }
    }
}

void ZlkLibrary::DestroyLocked(Slot& slot) {
    if (!slot.camera) {
        return;
    }
    slot.camera->CloseCamera();
    // A call in flight on another thread keeps the object until it returns.
    slot.camera.reset();
    DebugPrintf("ZLKCloseCamera", "pCamera deleted\n");
}

int32_t ZlkLibrary::Open(int32_t id) {
    std::lock_guard lock(mutex_);
    return OpenLocked(id, false);
}

int32_t ZlkLibrary::OpenLocked(int32_t id, bool keepOnFailure) {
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
    const size_t pathBytes = std::min(slot.path.size(), made->usbPath.size() - 1);
    std::copy_n(slot.path.begin(), pathBytes, made->usbPath.begin());
    made->usbPath[pathBytes] = '\0';
    const auto instance = 1 + std::count_if(listed_.begin(), entry, [&](const Listed& listed) {
                              return listed.productId == entry->productId;
                          });
    const bool opened = made->OpenCamera(static_cast<int32_t>(instance));
    slot.camera = Camera(std::move(made));
    if (!opened && !keepOnFailure) {
        CloseLocked(id);
    }
    DebugPrintf("ZLKOpenCamera", "iPtIndex%d: %s\n", id, slots_[id].path.c_str());
    ResyncLocked();
    return opened ? 0 : 5;
}

int32_t ZlkLibrary::Close(int32_t id) {
    std::lock_guard lock(mutex_);
    return CloseLocked(id);
}

int32_t ZlkLibrary::CloseLocked(int32_t id) {
    if (id < 0 || id >= kMaxCameras || slots_[id].path.empty()) {
        return 2;
    }
    if (!slots_[id].camera) {
        return 0;
    }
    DestroyLocked(slots_[id]);
    ResyncLocked();
    return 0;
}

int32_t ZlkLibrary::CameraProperty(ZLKCameraInfo* info, int32_t index) {
    std::lock_guard lock(mutex_);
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
    const int32_t opened = OpenLocked(id, true);
    const Camera camera = slots_[id].camera;
    if (!camera) {
        return opened;
    }
    if (info) {
        camera->FillCameraInfo(info);
        info->cameraId = id;
        uint64_t flashId = 0;
        if (camera->fx3.connected && camera->ReadCameraID(&flashId)) {
            AppendFlashId(info->name, flashId);
        }
    }
    if (!wasOpen) {
        CloseLocked(id);
    }
    return 0;
}

int32_t ZlkLibrary::Init(int32_t id) {
    Camera camera;
    if (const int32_t code = Lookup(id, &camera)) {
        return code;
    }
    if (!camera->InitCamera()) {
        DebugPrintf("ZLKInitCamera", "InitCamera failed\n");
        return 16;
    }
    {
        std::lock_guard lock(mutex_);
        if (slots_[id].camera != camera) {
            return 0;  // closed meanwhile
        }
    }
    DebugPrintf("ZLKSetROIFormat", "width:%d, height:%d, bin:%d, ImgType:%d\n", camera->maxWidth,
                camera->maxHeight, 1, 0);
    const bool wasRaw = camera->rawOutput.exchange(true);
    if (!camera->SetResolution(camera->maxWidth, camera->maxHeight, 1, kOutput8Bit)) {
        camera->rawOutput = wasRaw;
    }
    return 0;
}

int32_t ZlkLibrary::ControlCount(int32_t id, int32_t* count) {
    Camera camera;
    if (const int32_t code = Lookup(id, &camera)) {
        return code;
    }
    const int32_t built = camera->BuildControlList();
    if (count) {
        *count = built;
    }
    return 0;
}

int32_t ZlkLibrary::ControlCapsAt(int32_t id, int32_t index, ZLKControlCaps* caps) {
    Camera camera;
    if (const int32_t code = Lookup(id, &camera)) {
        return code;
    }
    // The list ZLKGetControlCount built last: empty before it.
    if (!caps || index < 0 || index >= camera->controlCount) {
        return 3;
    }
    caps->controlType = camera->controlList[static_cast<size_t>(index)];
    return camera->FillControlCaps(caps->controlType, caps) ? 0 : 3;
}

int32_t ZlkLibrary::GetControl(int32_t id, int32_t type, long* value, int32_t* autoValue) {
    Camera camera;
    if (const int32_t code = Lookup(id, &camera)) {
        return code;
    }
    int64_t read = 0;
    const int32_t code = camera->GetControlValue(type, &read, autoValue);
    if (value) {
        *value = static_cast<long>(read);
    }
    return code;
}

int32_t ZlkLibrary::SetControl(int32_t id, int32_t type, long value, int32_t autoValue) {
    Camera camera;
    if (const int32_t code = Lookup(id, &camera)) {
        return code;
    }
    DebugPrintf("ZLKSetControlValue", "set: control %d, val %ld, auto %d\n", type, value,
                autoValue);
    return camera->SetControlValue(type, value, autoValue == 1);
}

int32_t ZlkLibrary::SetROIFormat(int32_t id, int32_t width, int32_t height, int32_t bin,
                                 int32_t type) {
    Camera camera;
    if (const int32_t code = Lookup(id, &camera)) {
        return code;
    }
    DebugPrintf("ZLKSetROIFormat", "width:%d, height:%d, bin:%d, ImgType:%d\n", width, height, bin,
                type);
    if (type < 0 || type > kZlkY8) {
        return 9;
    }
    const ImageTypeRequest request = kImageTypeRequests[type];
    // The model may look at rawOutput while it takes the format; a refused format
    // leaves it as it was.
    const bool wasRaw = camera->rawOutput.exchange(request.rawOutput);
    if (!camera->SetResolution(width, height, bin, request.outputImgType)) {
        camera->rawOutput = wasRaw;
        return 8;
    }
    return 0;
}

int32_t ZlkLibrary::GetROIFormat(int32_t id, int32_t* width, int32_t* height, int32_t* bin,
                                 int32_t* type) {
    Camera camera;
    if (const int32_t code = Lookup(id, &camera)) {
        return code;
    }
    if (width) {
        *width = camera->width;
    }
    if (height) {
        *height = camera->height;
    }
    if (bin) {
        *bin = camera->bin;
    }
    if (type) {
        const int32_t output = camera->outputImgType;
        *type = output == kOutputRaw16                       ? kZlkRaw16
                : output == kOutputRgb24                     ? kZlkRgb24
                : output == kOutput8Bit && camera->rawOutput ? kZlkRaw8
                                                             : kZlkY8;
    }
    return 0;
}

int32_t ZlkLibrary::SetStartPos(int32_t id, int32_t x, int32_t y) {
    Camera camera;
    if (const int32_t code = Lookup(id, &camera)) {
        return code;
    }
    const int32_t bin = camera->bin;
    return camera->SetStartPos(x * bin, y * bin) ? 0 : 10;
}

int32_t ZlkLibrary::GetStartPos(int32_t id, int32_t* x, int32_t* y) {
    Camera camera;
    if (const int32_t code = Lookup(id, &camera)) {
        return code;
    }
    const int32_t bin = std::max(camera->bin.load(), 1);
    if (x) {
        *x = camera->startX / bin;
    }
    if (y) {
        *y = camera->startY / bin;
    }
    return 0;
}

int32_t ZlkLibrary::DropCount(int32_t id, int32_t* count) {
    Camera camera;
    if (const int32_t code = Lookup(id, &camera)) {
        return code;
    }
    if (count) {
        *count = camera->droppedFrames;
    }
    return 0;
}

int32_t ZlkLibrary::LoadDark(int32_t id, const char* path) {
    Camera camera;
    if (const int32_t code = Lookup(id, &camera)) {
        return code;
    }
    if (!path) {
        return 6;
    }
    switch (camera->LoadBMPFromFile(path)) {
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
}

int32_t ZlkLibrary::ClearDark(int32_t id) {
    Camera camera;
    if (const int32_t code = Lookup(id, &camera)) {
        return code;
    }
    camera->SetDarkSubtraction(false);
    return 0;
}

int32_t ZlkLibrary::StartVideo(int32_t id) {
    Camera camera;
    if (const int32_t code = Lookup(id, &camera)) {
        return code;
    }
    if (camera->snapMode && camera->expStatus == kExpWorking) {
        return 15;
    }
    return camera->StartCapture(false) ? 0 : 4;
}

int32_t ZlkLibrary::StopVideo(int32_t id) {
    Camera camera;
    if (const int32_t code = Lookup(id, &camera)) {
        return code;
    }
    return camera->StopCapture() ? 0 : 4;
}

int32_t ZlkLibrary::VideoData(int32_t id, uint8_t* buffer, long size, int32_t waitMs) {
    Camera camera;
    if (const int32_t code = Lookup(id, &camera)) {
        return code;
    }
    // The size of the frame GetImage will write, from the camera itself: a
    // format that was refused or changed elsewhere cannot make it overrun.
    const int64_t frame = FrameBytes(*camera);
    if (!buffer || size < frame) {
        return 13;
    }
    return camera->GetImage(buffer, static_cast<int32_t>(frame), waitMs) ? 0 : 11;
}

int32_t ZlkLibrary::StartExposure(int32_t id) {
    Camera camera;
    if (const int32_t code = Lookup(id, &camera)) {
        return code;
    }
    if (camera->captureRunning && !camera->snapMode) {
        return 14;
    }
    return camera->StartCapture(true) ? 0 : 4;
}

int32_t ZlkLibrary::StopExposure(int32_t id) {
    Camera camera;
    if (const int32_t code = Lookup(id, &camera)) {
        return code;
    }
    camera->StopSnapCapture();
    return 0;
}

int32_t ZlkLibrary::ExposureStatus(int32_t id, int32_t* status) {
    Camera camera;
    if (const int32_t code = Lookup(id, &camera)) {
        return code;
    }
    const int32_t current = camera->ExposureStatus();
    if (status && current >= kExpIdle && current <= kExpFailed) {
        *status = current;
    }
    return 0;
}

int32_t ZlkLibrary::DataAfterExposure(int32_t id, uint8_t* buffer, long size) {
    Camera camera;
    if (const int32_t code = Lookup(id, &camera)) {
        return code;
    }
    const int64_t frame = FrameBytes(*camera);
    if (!buffer || size < frame) {
        return 13;
    }
    return camera->GetDataAfterExp(buffer, static_cast<int32_t>(frame)) ? 0 : 11;
}

int32_t ZlkLibrary::PulseGuide(int32_t id, int32_t direction, bool on) {
    Camera camera;
    if (const int32_t code = Lookup(id, &camera)) {
        return code;
    }
    const bool sent = on ? camera->pulseGuideOn(direction) : camera->pulseGuideOff(direction);
    return sent ? 0 : 16;
}

int32_t ZlkLibrary::ReadCameraID(int32_t id, uint64_t* cameraId) {
    Camera camera;
    if (const int32_t code = Lookup(id, &camera)) {
        return code;
    }
    return cameraId && camera->ReadCameraID(cameraId) ? 0 : 16;
}

int32_t ZlkLibrary::WriteCameraID(int32_t id, const uint8_t* cameraId) {
    Camera camera;
    if (const int32_t code = Lookup(id, &camera)) {
        return code;
    }
    return cameraId && camera->WriteCameraID(cameraId) ? 0 : 16;
}

int32_t ZlkLibrary::ModelValues(int32_t id, int32_t* a, int32_t* b, int32_t* c, int32_t* d) {
    Camera camera;
    if (const int32_t code = Lookup(id, &camera)) {
        return code;
    }
    int32_t* const out[] = {a, b, c, d};
    for (size_t i = 0; i < 4; ++i) {
        if (out[i]) {
            *out[i] = camera->modelValues[i];
        }
    }
    return 0;
}

namespace {

std::mutex gLibraryMutex;

std::shared_ptr<ZlkLibrary>& installedLibrary() {
    static std::shared_ptr<ZlkLibrary> library;
    return library;
}

std::shared_ptr<ZlkLibrary> defaultLibrary() {
    // The process-wide table lives for the whole program.
    return std::make_shared<ZlkLibrary>(
        std::shared_ptr<ZlkProductTable>(&zlkProducts(), [](ZlkProductTable*) {}));
}

}  // namespace

std::shared_ptr<ZlkLibrary> zlkLibrary() {
    std::lock_guard lock(gLibraryMutex);
    std::shared_ptr<ZlkLibrary>& library = installedLibrary();
    if (!library) {
        library = defaultLibrary();
    }
    return library;
}

std::shared_ptr<ZlkLibrary> installZlkLibrary(std::shared_ptr<ZlkLibrary> library) {
    std::lock_guard lock(gLibraryMutex);
    std::shared_ptr<ZlkLibrary> previous = std::move(installedLibrary());
    installedLibrary() = std::move(library);
    return previous;
}
