#pragma once

#include <cstdint>

// The records and codes that the camera library hands to its callers.

// A camera's description.
struct ZLKCameraInfo {
    char name[64];  // the model's long name, e.g. "Zelkor RAR178ER"
    int32_t cameraId;
    int64_t maxHeight;
    int64_t maxWidth;
    int32_t isColor;
    int32_t bayerPattern;
    int32_t supportedBins[16];    // bin factors, ended by 0
    int32_t supportedFormats[8];  // ZLKImageType values, ended by -1
    double pixelSizeUm;
    int32_t mechanicalShutter;  // always 0
    int32_t st4Port;
    int32_t isCooled;
    int32_t usb3Host;
    int32_t usb3Camera;
    float electronsPerADU;
};

// One control's description.
struct ZLKControlCaps {
    char name[64];
    char description[128];
    int64_t maxValue;
    int64_t minValue;
    int64_t defaultValue;
    int32_t autoSupported;
    int32_t writable;
    int32_t controlType;
};

// Image types a caller asks for.
enum ZLKImageType : int32_t {
    kZlkRaw8 = 0,
    kZlkRgb24 = 1,
    kZlkRaw16 = 2,
    kZlkY8 = 3,
};

// What a camera writes per pixel (the camera's own numbering).
enum OutputImgType : int32_t {
    kOutput8Bit = 0,    // one byte: raw Bayer data or luminance
    kOutputRgb24 = 1,   // three bytes
    kOutputYuv = 2,     // two bytes of packed luma and chroma
    kOutputWide32 = 3,  // each 16-bit sample repeated into a 32-bit word
    kOutputRaw16 = 4,   // 16-bit samples
};

// The result code of every function that needs a camera's object once a
// transfer found its device unplugged (ZlkInterface.h).
inline constexpr int32_t kZlkCameraGone = 12;

// The state of a snap exposure.
enum ExpStatus : int32_t {
    kExpIdle = 0,
    kExpWorking = 1,
    kExpSuccess = 2,
    kExpFailed = 3,
};

// The control numbering.
enum ZlkControl : int32_t {
    kCtrlGain = 0,
    kCtrlExposure = 1,
    kCtrlGamma = 2,
    kCtrlWbRed = 3,
    kCtrlWbBlue = 4,
    kCtrlBrightness = 5,
    kCtrlBandwidth = 6,
    kCtrlOverClock = 7,
    kCtrlTemperature = 8,
    kCtrlFlip = 9,
    kCtrlAutoMaxGain = 10,
    kCtrlAutoMaxExp = 11,
    kCtrlAutoTargetBrightness = 12,
    kCtrlHardwareBin = 13,
    kCtrlHighSpeed = 14,
    kCtrlCoolerPower = 15,
    kCtrlTargetTemp = 16,
    kCtrlCoolerOn = 17,
    kCtrlMonoBin = 18,
    kCtrlFanOn = 19,
    kCtrlPatternAdjust = 20,
    kCtrlAntiDewHeater = 21,
};
