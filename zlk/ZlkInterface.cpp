/*
 * Exports the library's C functions. Each one asks zlkLibrary() for the installed object on every
 * call and forwards its arguments, so a library installed between calls takes effect at the next
 * call. A call keeps the object it got alive until it returns. Only ZLKGetLibraryVersion and
 * ZLKGetProductIDList answer without that object, using the class constant and the static product
 * table.
 */
#include "zlk/ZlkInterface.h"

#include <algorithm>

#include "zlk/ProductTable.h"
#include "zlk/ZlkLibrary.h"

extern "C" {

const char* ZLKGetLibraryVersion() {
    return ZlkLibrary::kVersion;
}

int ZLKGetNumOfConnectedCameras() {
    return zlkLibrary()->Enumerate();
}

// A null out only returns the count, so a caller can ask first and then pass a buffer with room
// for every entry of kProductIds; no buffer size is passed in.
int ZLKGetProductIDList(int32_t* out) {
    if (out) {
        std::copy(ZlkProductTable::kProductIds.begin(), ZlkProductTable::kProductIds.end(), out);
    }
    return static_cast<int>(ZlkProductTable::kProductCount);
}

int ZLKGetCameraProperty(ZLKCameraInfo* info, int index) {
    return zlkLibrary()->CameraProperty(info, index);
}

int ZLKOpenCamera(int id) {
    return zlkLibrary()->Open(id);
}

int ZLKInitCamera(int id) {
    return zlkLibrary()->Init(id);
}

int ZLKCloseCamera(int id) {
    return zlkLibrary()->Close(id);
}

int ZLKGetControlCount(int id, int* count) {
    return zlkLibrary()->ControlCount(id, count);
}

int ZLKGetControlCapsAt(int id, int index, ZLKControlCaps* caps) {
    return zlkLibrary()->ControlCapsAt(id, index, caps);
}

int ZLKGetControlValue(int id, int type, long* value, int* autoValue) {
    return zlkLibrary()->GetControl(id, type, value, autoValue);
}

int ZLKSetControlValue(int id, int type, long value, int autoValue) {
    return zlkLibrary()->SetControl(id, type, value, autoValue);
}

int ZLKSetROIFormat(int id, int width, int height, int bin, int type) {
    return zlkLibrary()->SetROIFormat(id, width, height, bin, type);
}

int ZLKGetROIFormat(int id, int* width, int* height, int* bin, int* type) {
    return zlkLibrary()->GetROIFormat(id, width, height, bin, type);
}

int ZLKSetStartPos(int id, int x, int y) {
    return zlkLibrary()->SetStartPos(id, x, y);
}

int ZLKGetStartPos(int id, int* x, int* y) {
    return zlkLibrary()->GetStartPos(id, x, y);
}

int ZLKGetDropCount(int id, int* count) {
    return zlkLibrary()->DropCount(id, count);
}

int ZLKLoadDarkFile(int id, const char* path) {
    return zlkLibrary()->LoadDark(id, path);
}

int ZLKClearDark(int id) {
    return zlkLibrary()->ClearDark(id);
}

int ZLKStartVideoCapture(int id) {
    return zlkLibrary()->StartVideo(id);
}

int ZLKStopVideoCapture(int id) {
    return zlkLibrary()->StopVideo(id);
}

int ZLKGetVideoData(int id, uint8_t* buffer, long size, int waitMs) {
    return zlkLibrary()->VideoData(id, buffer, size, waitMs);
}

// The unnamed second parameter is accepted for the C signature and never read.
int ZLKStartExposure(int id, int) {
    return zlkLibrary()->StartExposure(id);
}

int ZLKStopExposure(int id) {
    return zlkLibrary()->StopExposure(id);
}

int ZLKGetExpStatus(int id, int* status) {
    return zlkLibrary()->ExposureStatus(id, status);
}

int ZLKGetDataAfterExp(int id, uint8_t* buffer, long size) {
    return zlkLibrary()->DataAfterExposure(id, buffer, size);
}

// On and off share one library method, told apart by its last argument.
int ZLKPulseGuideOn(int id, int direction) {
    return zlkLibrary()->PulseGuide(id, direction, true);
}

int ZLKPulseGuideOff(int id, int direction) {
    return zlkLibrary()->PulseGuide(id, direction, false);
}

int ZLKReadCameraID(int id, uint64_t* cameraId) {
    return zlkLibrary()->ReadCameraID(id, cameraId);
}

int ZLKWriteCameraID(int id, const uint8_t* cameraId) {
    return zlkLibrary()->WriteCameraID(id, cameraId);
}

// The four values are copied in order from the camera's modelValues; null pointers are skipped.
int ZLKGetModelValues(int id, int* a, int* b, int* c, int* d) {
    return zlkLibrary()->ModelValues(id, a, b, c, d);
}
}
