#pragma once

#include <cstdint>

#include "zlk/ZlkTypes.h"

// The camera library's C interface. Cameras are found by
// ZLKGetNumOfConnectedCameras and then named by a camera ID (0..127) that stays
// theirs while they stay plugged into the same port. Every function but the first
// two returns a result code:
//   0 success
//   1 enumeration index out of range
//   2 camera ID outside 0..127 or not assigned
//   3 unknown control type or index
//   4 camera not open; starting or stopping a capture failed
//   5 the device could not be opened
//   6 the dark file cannot be opened
//   7 the dark file is not an 8-bit BMP of the sensor's size
//   8 the format was refused
//   9 image type above 3
//  10 the start position was refused
//  11 no frame in time, or none ready after an exposure
//  12 the camera's device is gone: a transfer found it unplugged. Every function
//     that needs the camera's object answers so from then on (after doing what
//     it still can: a stop still stops; nothing new is started), until the
//     camera is closed; only ZLKCloseCamera helps.
//  13 the caller's buffer is smaller than a frame
//  14 a video capture runs
//  15 a single exposure is in progress
//  16 anything else failed
// Usual order: ZLKGetNumOfConnectedCameras, ZLKGetCameraProperty per index,
// ZLKOpenCamera, ZLKInitCamera, controls and format, then ZLKStartExposure,
// ZLKGetExpStatus polling and ZLKGetDataAfterExp, or ZLKStartVideoCapture,
// ZLKGetVideoData and ZLKStopVideoCapture; ZLKCloseCamera.
// Any thread (see ZlkLibrary.h); widths, heights and positions are binned pixels.

extern "C" {

// "1, 13, 0, 9".
const char* ZLKGetLibraryVersion();
// Lists the cameras attached now; the count.
int ZLKGetNumOfConnectedCameras();
// Copies the product ids of every model the library lists into `out` (when not
// null); their number.
int ZLKGetProductIDList(int32_t* out);
// Describes the index-th camera listed (opening it for the moment when needed).
int ZLKGetCameraProperty(ZLKCameraInfo* info, int index);
int ZLKOpenCamera(int id);
int ZLKInitCamera(int id);
int ZLKCloseCamera(int id);

int ZLKGetControlCount(int id, int* count);
int ZLKGetControlCapsAt(int id, int index, ZLKControlCaps* caps);
int ZLKGetControlValue(int id, int type, long* value, int* autoValue);
int ZLKSetControlValue(int id, int type, long value, int autoValue);

// type: a ZLKImageType.
int ZLKSetROIFormat(int id, int width, int height, int bin, int type);
int ZLKGetROIFormat(int id, int* width, int* height, int* bin, int* type);
int ZLKSetStartPos(int id, int x, int y);
int ZLKGetStartPos(int id, int* x, int* y);
int ZLKGetDropCount(int id, int* count);
int ZLKLoadDarkFile(int id, const char* path);
int ZLKClearDark(int id);

int ZLKStartVideoCapture(int id);
int ZLKStopVideoCapture(int id);
// waitMs -1: without limit.
int ZLKGetVideoData(int id, uint8_t* buffer, long size, int waitMs);
// `dark` has no effect.
int ZLKStartExposure(int id, int dark);
int ZLKStopExposure(int id);
// An ExpStatus.
int ZLKGetExpStatus(int id, int* status);
int ZLKGetDataAfterExp(int id, uint8_t* buffer, long size);

// Directions 0 north, 1 south, 2 east, 3 west.
int ZLKPulseGuideOn(int id, int direction);
int ZLKPulseGuideOff(int id, int direction);

int ZLKReadCameraID(int id, uint64_t* cameraId);
int ZLKWriteCameraID(int id, const uint8_t* cameraId);
int ZLKGetModelValues(int id, int* a, int* b, int* c, int* d);
}
