/*
 * Describes each numbered control (name, text, range, default, whether it can be automatic or
 * written) from the model's limits and capabilities, and routes set and get requests by control
 * type to the camera's virtual operations or straight to its atomic fields. ControlCapsAt and
 * IsControlSupportedAt rebuild controlList from the capabilities on every call, so the offered
 * list always follows the current capabilities. The index helpers map a fixed index table to a
 * type and then go through FillControlCaps or GetControlValue. Exposure requests are remembered in
 * lastExpSet and lastExpAuto so that a repeat can skip the model. StoreStartPos clamps the window
 * origin for the models and keeps the mapped dark frame in step.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>

#include "zlk/CameraBase.h"
#include "zlk/DebugPrint.h"

// The numbered controls: their descriptions, which a model offers, the dispatch
// to the camera's operations, the read-out, the camera's description record,
// and the window origin the models store.

namespace {

// The highest control type handled here. FillControlCaps rejects any type above it before it
// indexes kControlTexts.
constexpr int32_t kLastControl = kCtrlAntiDewHeater;

struct ControlText {
    const char* name;
    const char* description;
};

// Indexed directly by control type, so its rows must stay in the order of the type values, from 0
// to kLastControl. A row left out would hold null pointers, which copyText turns into empty
// strings.
constexpr std::array<ControlText, kLastControl + 1> kControlTexts{{
    {"Gain", "Gain"},
    {"Exposure", "Exposure Time(us)"},
    {"Gamma", "Gamma"},
    {"WB_R", "White balance: Red"},
    {"WB_B", "White balance: Blue"},
    {"Brightness", "Brightness"},
    {"BandWidth", "USB bandwidth percentage"},
    {"OverCLK", "Set over clocking percentage"},
    {"Temperature", "Sensor temperature(degrees Celsius)"},
    {"Flip", "Flip: 0->None 1->Horiz 2->Vert 3->Both"},
    {"AutoExpMaxGain", "Auto exposure maximum gain value"},
    {"AutoExpMaxExp", "Auto exposure maximum exposure value(unit second)"},
    {"AutoExpMaxBrightness", "Auto exposure maximum brightness value"},
    {"HardwareBin", "Is hardware bin2:0->No 1->Yes"},
    {"HighSpeedMode", "Is high speed mode:0->No 1->Yes"},
    {"CoolPowerPerc", "Cooler power percent"},
    {"TargetTemp", "Target temperature(cool camera only)"},
    {"Cooler on", "turn on/off cooler(cool camera only)"},
    {"Mono bin", "bin R G G B to one pixel for color camera, color will loss"},
    {"Fan on", "turn on/off fan(cool camera only)"},
    {"Pattern adjust", "make brightness accordant"},
    {"Anti dew heater", "turn on/off anti dew heater(cool camera only)"},
}};

// Control types by index; the flip and the automatic-exposure limits have none.
constexpr std::array<int32_t, 18> kIndexTypes{0,  1,  2,  3,  4,  5,  6,  7,  8,
                                              13, 14, 15, 16, 17, 18, 19, 20, 21};

// Copies at most N - 1 bytes and always writes the terminating NUL; null text gives an empty
// string. Example: with N = 64 and a 70-character text, 63 bytes are copied and destination[63]
// becomes 0.
template <size_t N>
void copyText(char (&destination)[N], const char* text) {
    const size_t length = text ? std::min(std::strlen(text), N - 1) : 0;
    if (length > 0) {
        std::memcpy(destination, text, length);
    }
    destination[length] = '\0';
}

}  // namespace

// Values are narrowed to int32 by a plain cast. Controls with no case here (the cooler, fan and
// heater switches) return 3, so a model's override must handle them. The read-only temperature
// reports 0 without doing anything.
int32_t CCameraBase::SetControlValue(int32_t type, int64_t value, bool autoValue) {
    const auto result = [](bool ok) { return ok ? 0 : 16; };
    const auto narrow = [](int64_t v) { return static_cast<int32_t>(v); };
    switch (type) {
        case kCtrlGain:
            return result(SetGain(narrow(value), autoValue));
        case kCtrlExposure: {
            const auto us = static_cast<uint64_t>(value);
            // A request with the same value and auto flag as the last accepted one returns 0
            // without calling SetExp.
            if (us == lastExpSet && autoValue == lastExpAuto) {
                return 0;
            }
            DebugPrintf("SetCtrlVal", "SetExp->\n");
            if (!SetExp(us, autoValue)) {
                // Not remembered: asking again must reach the model again.
                return 16;
            }
            // Remembered only after the model accepted it.
            lastExpSet = us;
            lastExpAuto = autoValue;
            return 0;
        }
        case kCtrlGamma:
            return result(SetGamma(narrow(value)));
        case kCtrlWbRed:
            // SetWB takes both channels, so the stored blue value is passed to keep it. autoValue
            // applies to the pair, and SetWB returns nothing, so this always reports 0.
            SetWB(narrow(value), wbBlue, autoValue);
            return 0;
        case kCtrlWbBlue:
            SetWB(wbRed, narrow(value), autoValue);
            return 0;
        case kCtrlBrightness:
            return result(SetBrightness(narrow(value)));
        case kCtrlBandwidth:
            return result(SetFPSPerc(narrow(value), autoValue));
        case kCtrlOverClock:
            return result(SetOverClock(narrow(value)));
        case kCtrlTemperature:
            return 0;
        case kCtrlFlip:
            // Bit 0 flips rows and bit 1 flips columns: 3 sets both. Values outside 0..3 change
            // nothing but still report 0.
            if (value >= 0 && value <= 3) {
                flipRow = (value & 1) != 0;
                flipColumn = (value & 2) != 0;
            }
            return 0;
        // The three automatic-exposure limits are stored as given, with no check against their
        // caps ranges.
        case kCtrlAutoMaxGain:
            autoGainMax = narrow(value);
            return 0;
        case kCtrlAutoMaxExp:
            autoExpMaxSec = narrow(value);
            return 0;
        case kCtrlAutoTargetBrightness:
            destBrightness = narrow(value);
            return 0;
        case kCtrlHardwareBin:
            return result(SetHardwareBin(value > 0));
        case kCtrlHighSpeed:
            return result(SetHighSpeedMode(value > 0));
        case kCtrlMonoBin:
            monoBin = value > 0;
            return 0;
        case kCtrlPatternAdjust:
            PatternAdjust(narrow(value));
            return 0;
        default:
            return 3;
    }
}

// Either pointer may be null. For an unknown type, *autoValue is still cleared and *value is left
// untouched.
int32_t CCameraBase::GetControlValue(int32_t type, int64_t* value, int32_t* autoValue) {
    int32_t autoOut = 0;
    int64_t out = 0;
    switch (type) {
        case kCtrlGain: {
            bool isAuto = false;
            out = GetGain(&isAuto);
            autoOut = isAuto ? 1 : 0;
            break;
        }
        case kCtrlExposure:
            // Only the low 32 bits of exposureUs are reported, read as a signed value.
            out = static_cast<int32_t>(static_cast<uint32_t>(exposureUs.load()));
            autoOut = autoExposure ? 1 : 0;
            break;
        case kCtrlGamma:
            out = GetGamma();
            break;
        case kCtrlWbRed:
            out = wbRed;
            autoOut = autoWhiteBalance ? 1 : 0;
            break;
        case kCtrlWbBlue:
            out = wbBlue;
            autoOut = autoWhiteBalance ? 1 : 0;
            break;
        case kCtrlBrightness:
            out = brightness;
            break;
        case kCtrlBandwidth:
            out = bandwidthPercent;
            autoOut = autoBandwidth ? 1 : 0;
            break;
        case kCtrlOverClock:
            out = overClockPercent;
            break;
        case kCtrlTemperature:
            // Reported in tenths of a degree, truncated toward zero: 23.47 gives 234 and -5.06
            // gives -50. This matches the -500..1000 range that FillControlCaps gives.
            out = static_cast<int64_t>(std::trunc(ReadTemperature() * 10.0f));
            break;
        case kCtrlFlip:
            out = (flipRow ? 1 : 0) | (flipColumn ? 2 : 0);
            break;
        case kCtrlAutoMaxGain:
            out = autoGainMax;
            break;
        case kCtrlAutoMaxExp:
            out = autoExpMaxSec;
            break;
        case kCtrlAutoTargetBrightness:
            out = destBrightness;
            break;
        case kCtrlHardwareBin:
            out = hardwareBin ? 1 : 0;
            break;
        case kCtrlHighSpeed:
            out = highSpeed ? 1 : 0;
            break;
        case kCtrlMonoBin:
            out = monoBin ? 1 : 0;
            break;
        case kCtrlPatternAdjust:
            out = pattern;
            break;
        default:
            if (autoValue) {
                *autoValue = 0;
            }
            return 3;
    }
    if (value) {
        *value = out;
    }
    if (autoValue) {
        *autoValue = autoOut;
    }
    return 0;
}

// Range and default come from the model's ZlkControlLimits wherever the model has them. The
// remaining controls use fixed ranges.
bool CCameraBase::FillControlCaps(int32_t type, ZLKControlCaps* caps) const {
    if (!caps || type < 0 || type > kLastControl) {
        return false;
    }
    const ZlkControlLimits& l = limits;
    struct Row {
        int64_t max, min, def;
        int32_t autoSupported, writable;
    };
    Row row{};
    switch (type) {
        case kCtrlGain:
            row = {l.gainMax, l.gainMin, l.gainDefault, 1, 1};
            break;
        case kCtrlExposure:
            row = {l.exposureMax, l.exposureMin, l.exposureDefault, 1, 1};
            break;
        case kCtrlGamma:
            row = {l.gammaMax, l.gammaMin, l.gammaDefault, 0, 1};
            break;
        case kCtrlWbRed:
            row = {l.wbMax, l.wbMin, l.wbRedDefault, 1, 1};
            break;
        case kCtrlWbBlue:
            row = {l.wbMax, l.wbMin, l.wbBlueDefault, 1, 1};
            break;
        case kCtrlBrightness:
            row = {l.brightnessMax, l.brightnessMin, l.brightnessDefault, 0, 1};
            break;
        case kCtrlBandwidth:
            // Automatic bandwidth is offered only when the model's capabilities say so. The
            // default is always 50.
            row = {l.bandwidthMax, l.bandwidthMin, 50, capabilities.autoBandwidth ? 1 : 0, 1};
            break;
        case kCtrlOverClock:
            row = {30, 0, 0, 0, 1};
            break;
        case kCtrlTemperature:
            row = {1000, -500, 20, 0, 0};
            break;
        case kCtrlFlip:
            row = {3, 0, 0, 0, 1};
            break;
        case kCtrlAutoMaxGain:
            // The default is the midpoint of the gain range: a gain range of 0..600 gives 300.
            row = {l.gainMax, l.gainMin, (l.gainMin + l.gainMax) / 2, 0, 1};
            break;
        case kCtrlAutoMaxExp:
            // The maximum is in seconds. Any exposureMax above 59,999,999 us caps it at 60;
            // otherwise it is whole seconds by integer division, so 2,000,000 us gives 2.
            row = {l.exposureMax > 59999999 ? 60 : l.exposureMax / 1000000, 1, 30, 0, 1};
            break;
        case kCtrlAutoTargetBrightness:
            row = {160, 50, 100, 0, 1};
            break;
        case kCtrlCoolerPower:
            row = {100, 0, 0, 0, 0};
            break;
        case kCtrlTargetTemp:
            row = {30, -40, 0, 0, 1};
            break;
        case kCtrlPatternAdjust:
            row = {l.patternMax, l.patternMin, 0, 0, 1};
            break;
        // Covers the on/off types (hardware bin, high speed, cooler on, mono bin, fan, heater):
        // 0..1, default 0, writable.
        default:  // the on/off switches
            row = {1, 0, 0, 0, 1};
            break;
    }
    copyText(caps->name, kControlTexts[type].name);
    copyText(caps->description, kControlTexts[type].description);
    caps->maxValue = row.max;
    caps->minValue = row.min;
    caps->defaultValue = row.def;
    caps->autoSupported = row.autoSupported;
    caps->writable = row.writable;
    return true;
}

// The order of the add calls sets the indexes ControlCapsAt answers for, so the list does not
// follow type order: flip comes before over-clock, and temperature comes after pattern adjust. The
// white-balance controls also need a colour model. Flip and the automatic-exposure limits are
// always offered. Additions past the 64 slots would be dropped silently.
int32_t CCameraBase::BuildControlList() {
    const ZlkCapabilities& c = capabilities;
    int32_t count = 0;
    const auto add = [&](bool offered, int32_t type) {
        if (offered && count < static_cast<int32_t>(controlList.size())) {
            controlList[count++] = type;
        }
    };
    add(c.gain, kCtrlGain);
    add(c.exposure, kCtrlExposure);
    add(c.gamma, kCtrlGamma);
    add(c.colour && c.wbRed, kCtrlWbRed);
    add(c.colour && c.wbBlue, kCtrlWbBlue);
    add(c.brightness, kCtrlBrightness);
    add(c.bandwidth, kCtrlBandwidth);
    add(true, kCtrlFlip);
    add(c.overClock, kCtrlOverClock);
    add(true, kCtrlAutoMaxGain);
    add(true, kCtrlAutoMaxExp);
    add(true, kCtrlAutoTargetBrightness);
    add(c.hardwareBin, kCtrlHardwareBin);
    add(c.highSpeed, kCtrlHighSpeed);
    add(c.colour, kCtrlMonoBin);
    add(c.patternAdjust, kCtrlPatternAdjust);
    add(c.temperature, kCtrlTemperature);
    add(c.cooler, kCtrlCoolerPower);
    add(c.cooler, kCtrlTargetTemp);
    add(c.cooler, kCtrlCoolerOn);
    add(c.antiDewHeater, kCtrlAntiDewHeater);
    controlCount = count;
    return count;
}

// Rebuilding first means an index always refers to the current list. controlType is written before
// the other fields are filled.
bool CCameraBase::ControlCapsAt(int32_t index, ZLKControlCaps* caps) {
    const int32_t count = BuildControlList();
    if (!caps || index < 0 || index >= count) {
        return false;
    }
    caps->controlType = controlList[index];
    return FillControlCaps(controlList[index], caps);
}

// Indexes into kIndexTypes, which skips types 9..12: indexes 0..8 give the same type, and indexes
// 9..17 give types 13..21. Index 9, for example, gives 13. An index outside the table yields type
// 0.
int32_t CCameraBase::ControlTypeOfIndex(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(kIndexTypes.size())) {
        return 0;
    }
    return kIndexTypes[index];
}

// Goes through kIndexTypes, not through controlList's order. An index outside the table therefore
// reports whether type 0 is offered.
bool CCameraBase::IsControlSupportedAt(int32_t index) {
    const int32_t type = ControlTypeOfIndex(index);
    const int32_t count = BuildControlList();
    return std::find(controlList.begin(), controlList.begin() + count, type) !=
           controlList.begin() + count;
}

// The type from ControlTypeOfIndex always lies within 0..21, so FillControlCaps fills caps. The
// int64 limit is then cast down to int32.
int32_t CCameraBase::ControlMaxAt(int32_t index) const {
    ZLKControlCaps caps{};
    FillControlCaps(ControlTypeOfIndex(index), &caps);
    return static_cast<int32_t>(caps.maxValue);
}

int32_t CCameraBase::ControlMinAt(int32_t index) const {
    ZLKControlCaps caps{};
    FillControlCaps(ControlTypeOfIndex(index), &caps);
    return static_cast<int32_t>(caps.minValue);
}

// Only an autoSupported value of exactly 1 counts.
bool CCameraBase::ControlAutoSupportedAt(int32_t index) const {
    ZLKControlCaps caps{};
    FillControlCaps(ControlTypeOfIndex(index), &caps);
    return caps.autoSupported == 1;
}

// Whatever GetControlValue reports is passed on. The auto flag is true only when it reported 1.
int64_t CCameraBase::ControlValueAt(int32_t index, bool* autoValue) {
    int64_t value = 0;
    int32_t isAuto = 0;
    GetControlValue(ControlTypeOfIndex(index), &value, &isAuto);
    if (autoValue) {
        *autoValue = isAuto == 1;
    }
    return value;
}

// RGB24 and Y8 also require a colour model, the same rule FillCameraInfo uses for its format list.
bool CCameraBase::IsImageTypeSupported(int32_t imageType) const {
    const ZlkCapabilities& c = capabilities;
    switch (imageType) {
        case kZlkRaw8:
            return c.raw8;
        case kZlkRgb24:
            return c.colour && c.rgb24;
        case kZlkRaw16:
            return c.raw16;
        case kZlkY8:
            return c.colour && c.y8;
        default:
            return false;
    }
}

void CCameraBase::SetAutoParameters(int32_t maxGain, int32_t maxExpSec, int32_t targetBrightness) {
    autoGainMax = maxGain;
    autoExpMaxSec = maxExpSec;
    destBrightness = targetBrightness;
}

void CCameraBase::GetAutoParameters(int32_t* maxGain, int32_t* maxExpSec,
                                    int32_t* targetBrightness) const {
    if (maxGain) {
        *maxGain = autoGainMax;
    }
    if (maxExpSec) {
        *maxExpSec = autoExpMaxSec;
    }
    if (targetBrightness) {
        *targetBrightness = destBrightness;
    }
}

// While the cooler thread runs, the temperature it last stored in sensorTemp is returned instead
// of calling the model's GetTemperature.
float CCameraBase::ReadTemperature() {
    return coolerThreadRunning ? sensorTemp.load() : GetTemperature();
}

void CCameraBase::FillCameraInfo(ZLKCameraInfo* info) const {
    if (!info) {
        return;
    }
    copyText(info->name, longName);
    info->maxWidth = maxWidth;
    info->maxHeight = maxHeight;
    info->bayerPattern = bayerPattern;
    info->isColor = capabilities.colour ? 1 : 0;
    info->pixelSizeUm = pixelSizeUm;
    // At most 15 factors, so that the ending 0 always fits.
    constexpr size_t kMaxBins = std::size(ZLKCameraInfo{}.supportedBins) - 1;
    size_t bins = 0;
    // Copies factors up to the first 0 or the record's capacity. For example, {1, 2, 3, 4, 0, ...}
    // becomes 1, 2, 3, 4 followed by the terminating 0.
    while (bins < kMaxBins && bins < supportedBins.size() && supportedBins[bins] > 0) {
        info->supportedBins[bins] = supportedBins[bins];
        ++bins;
    }
    info->supportedBins[bins] = 0;
    // Formats are listed as raw8, RGB24, Y8, raw16, each only when offered, and the list is closed
    // with -1.
    size_t formats = 0;
    const auto addFormat = [&](bool offered, int32_t type) {
        if (offered) {
            info->supportedFormats[formats++] = type;
        }
    };
    addFormat(capabilities.raw8, kZlkRaw8);
    addFormat(capabilities.colour && capabilities.rgb24, kZlkRgb24);
    addFormat(capabilities.colour && capabilities.y8, kZlkY8);
    addFormat(capabilities.raw16, kZlkRaw16);
    info->supportedFormats[formats] = -1;
    info->mechanicalShutter = 0;
    info->st4Port = capabilities.st4 ? 1 : 0;
    info->isCooled = capabilities.cooler ? 1 : 0;
    info->usb3Host = usb3Host ? 1 : 0;
    info->usb3Camera = usb3Camera ? 1 : 0;
    info->electronsPerADU = electronsPerADU;
}

// Worked example: with maxWidth 1920, width 640 and bin 2, x = 701 is rounded to 700. Then 700 +
// 1280 exceeds 1920, so x becomes 640. The binned window size (bin times width or height) is what
// must fit within the sensor.
void CCameraBase::StoreStartPos(int32_t& x, int32_t& y) {
    const int32_t b = bin;
    x = std::max(x, 0) & ~1;
    y = std::max(y, 0) & ~1;
    if (y + b * height > maxHeight) {
        y = maxHeight - b * height;
    }
    if (x + b * width > maxWidth) {
        x = maxWidth - b * width;
    }
    // Stored before AdjustDarkBuff runs, because it maps the dark frame onto the origin held in
    // startX and startY.
    startX = x;
    startY = y;
    if (cutDark) {
        AdjustDarkBuff();
    }
}
