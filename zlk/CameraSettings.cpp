/*
 * Saves and loads the camera's settings as named values under "software\" plus the model's short
 * name in the settings file, each under the config registry lock. Writer stores four-byte values
 * and single bytes; Reader reads each value over the member's current contents, so a missing or
 * unreadable value leaves the member as it was. After reading, LoadSetting clamps the values to
 * their controls' ranges, may switch debug printing on, and, when CutDark is set, resets the frame
 * to the full size with bin 1 and loads the dark frame from the stored path.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include "zlk/CameraBase.h"
#include "zlk/ConfigRegistry.h"
#include "zlk/DebugPrint.h"

// The camera's settings in the library's settings file, one element per model.
// Values are the members' bytes in memory order; loading copies what was stored
// over the low bytes of the member and then keeps each value within its
// control's range.

namespace {

constexpr const char* kFileName = "ZLKconfig.xml";
// Upper limit of a loaded exposure, 100000 us (0.1 s), unless the camera's minimum exposure is
// higher.
constexpr uint64_t kLoadedExposureMaxUs = 100000;

class Writer {
  public:
    explicit Writer(RegNode node) : node_(node) {}
    // memcpy gives the value's bytes in host memory order.
    void int32(const char* key, int32_t value) const {
        uint8_t bytes[4];
        std::memcpy(bytes, &value, 4);
        RegWriteValue(node_, key, kRegTypeInt32, bytes, 4);
    }
    // Only the low 8 bits are kept: -1 is stored as 0xFF, which signedByte reads back as -1.
    void byte(const char* key, int32_t value) const {
        const auto b = static_cast<uint8_t>(value);
        RegWriteValue(node_, key, kRegTypeBytes, &b, 1);
    }

  private:
    RegNode node_;
};

class Reader {
  public:
    explicit Reader(RegNode node) : node_(node) {}
    // The stored bytes over the low bytes of `value`.
    bool int32(const char* key, int32_t& value) const {
        uint8_t bytes[4];
        std::memcpy(bytes, &value, 4);
        int32_t type = 0;
        int32_t length = 0;
        if (!RegReadValue(node_, key, &type, bytes, 4, &length)) {
            return false;
        }
        std::memcpy(&value, bytes, 4);
        return true;
    }
    // For atomic members: the current value is loaded for the read and stored back only when the
    // read succeeds.
    template <class Atomic>
    void int32(const char* key, Atomic& member) const {
        int32_t value = static_cast<int32_t>(member.load());
        if (int32(key, value)) {
            member = value;
        }
    }
    bool byte(const char* key, uint8_t& value) const {
        int32_t type = 0;
        int32_t length = 0;
        return RegReadValue(node_, key, &type, &value, 1, &length);
    }
    // Any nonzero stored byte reads as true.
    template <class Member>
    void flag(const char* key, Member& member) const {
        uint8_t value = 0;
        if (byte(key, value)) {
            member = value != 0;
        }
    }
    // Round trip through int8_t: a stored 0xFE gives -2.
    template <class Member>
    void signedByte(const char* key, Member& member) const {
        uint8_t value = static_cast<uint8_t>(static_cast<int8_t>(member));
        if (byte(key, value)) {
            member = static_cast<int8_t>(value);
        }
    }

  private:
    RegNode node_;
};

}  // namespace

namespace {

// A short name of ABC gives the key "software\ABC".
std::string settingsKeyOf(const char* shortName) {
    return std::string("software\\") + shortName;
}

}  // namespace

void CCameraBase::SaveSetting() {
    const std::string key = settingsKeyOf(shortName);
    // The lock guard lives until the method returns, covering every write and RegCloseKey.
    const auto sequence = LockConfigRegistry();
    RegNode node = nullptr;
    // An existing key is opened; it is created only when opening fails, and if both fail nothing
    // is written.
    if (!RegOpenKey(kFileName, key.c_str(), &node) &&
        !RegCreateKey(kFileName, key.c_str(), &node)) {
        DebugPrintf("SaveSetting", "cannot open the settings\n");
        RegCloseKey();
        return;
    }
    const Writer w(node);
    // Only the low 32 bits of the 64-bit exposure are stored; LoadSetting keeps the current high
    // 32 bits.
    w.int32("Exposure", static_cast<int32_t>(exposureUs.load() & 0xFFFFFFFFu));
    w.int32("Gain", gain);
    w.int32("Gamma", gamma);
    w.int32("Brightness", brightness);
    w.int32("Fclk", cmosClock);
    // Which key gets bandwidthPercent depends on the host; LoadSetting reads the USB3 key into
    // bandwidthUsb3 and the USB2 key into bandwidthPercent.
    w.int32(usb3Host ? "FPSPercentageUSB3" : "FPSPercentageUSB2", bandwidthPercent);
    // The float cooling power is truncated to a whole percent.
    w.int32("CoolPowerPctg", static_cast<int32_t>(coolPowerPercent));
    w.int32("TargetTemp", targetTemp);
    w.int32("OverCLKPerc", overClockPercent);
    w.int32("Pattern", pattern);
    w.byte("LibusbLogLever", libusbLogLevel);
    w.byte("AutoBL", autoBlackLevel);
    w.byte("OO", phaseOO);
    w.byte("EE", phaseEE);
    w.byte("OE", phaseOE);
    w.byte("EO", phaseEO);
    w.byte("DebugPrint", debugPrint);
    w.int32("AutoGainMax", autoGainMax);
    w.int32("AutoExpMax", autoExpMaxSec);
    w.int32("DestBrightness", destBrightness);
    w.byte("FlipRow", flipRow);
    w.byte("FlipColumn", flipColumn);
    w.int32("WB_Red", wbRed);
    w.int32("WB_Blue", wbBlue);
    w.byte("AutoExp", autoExposure);
    w.byte("AutoGain", autoGain);
    w.byte("AutoFPS", autoBandwidth);
    w.byte("RawOutput", rawOutput);
    w.byte("HighSpeed", highSpeed);
    w.byte("AutoWB", autoWhiteBalance);
    w.byte("TimeMark", timeMark);
    w.byte("HPC", hpcEnabled);
    w.byte("HardwareBin", hardwareBin);
    w.byte("CutDark", cutDark);
    // Length capped at size - 1; no terminator is stored.
    const size_t pathLength = strnlen(bmpPath.data(), bmpPath.size() - 1);
    RegWriteValue(node, "BMPPATH", kRegTypeBytes, reinterpret_cast<const uint8_t*>(bmpPath.data()),
                  static_cast<int32_t>(pathLength));
    RegCloseKey();
    DebugPrintf("SaveSetting", "save REG\n");
}

void CCameraBase::LoadSetting() {
    const std::string key = settingsKeyOf(shortName);
    {
        const auto sequence = LockConfigRegistry();
        RegNode node = nullptr;
        if (RegOpenKey(kFileName, key.c_str(), &node)) {
            const Reader r(node);
            int32_t exposureLow = static_cast<int32_t>(exposureUs.load() & 0xFFFFFFFFu);
            if (r.int32("Exposure", exposureLow)) {
                exposureUs = (exposureUs.load() & ~uint64_t{0xFFFFFFFFu}) |
                             static_cast<uint32_t>(exposureLow);
            }
            r.int32("Gain", gain);
            r.int32("Gamma", gamma);
            r.int32("Brightness", brightness);
            int32_t clock = cmosClock;
            // A stored clock of zero or less is ignored and the current clock kept.
            if (r.int32("Fclk", clock) && clock > 0) {
                cmosClock = clock;
            }
            r.int32("FPSPercentageUSB3", bandwidthUsb3);
            r.int32("FPSPercentageUSB2", bandwidthPercent);
            int32_t power = static_cast<int32_t>(coolPowerPercent);
            if (r.int32("CoolPowerPctg", power)) {
                coolPowerPercent = static_cast<float>(power);
            }
            r.int32("TargetTemp", targetTemp);
            r.int32("OverCLKPerc", overClockPercent);
            r.int32("Pattern", pattern);
            r.signedByte("LibusbLogLever", libusbLogLevel);
            r.flag("AutoBL", autoBlackLevel);
            r.signedByte("OO", phaseOO);
            r.signedByte("EE", phaseEE);
            r.signedByte("OE", phaseOE);
            r.signedByte("EO", phaseEO);
            r.flag("DebugPrint", debugPrint);
            r.int32("AutoGainMax", autoGainMax);
            r.int32("AutoExpMax", autoExpMaxSec);
            r.int32("DestBrightness", destBrightness);
            r.flag("FlipRow", flipRow);
            r.flag("FlipColumn", flipColumn);
            r.int32("WB_Red", wbRed);
            r.int32("WB_Blue", wbBlue);
            r.flag("AutoExp", autoExposure);
            r.flag("AutoGain", autoGain);
            r.flag("AutoFPS", autoBandwidth);
            r.flag("RawOutput", rawOutput);
            r.flag("HighSpeed", highSpeed);
            r.flag("AutoWB", autoWhiteBalance);
            r.flag("TimeMark", timeMark);
            r.flag("HPC", hpcEnabled);
            r.flag("HardwareBin", hardwareBin);
            r.flag("CutDark", cutDark);
            // Zeroed buffer, read into at most 255 bytes; the terminator goes after the bytes
            // read, so a 12-byte path gets path[12] = 0.
            std::array<char, 256> path{};
            int32_t type = 0;
            int32_t length = 0;
            if (RegReadValue(node, "BMPPATH", &type, reinterpret_cast<uint8_t*>(path.data()),
                             static_cast<int32_t>(path.size() - 1), &length)) {
                path[static_cast<size_t>(std::min<int32_t>(length, path.size() - 1))] = '\0';
                bmpPath = path;
            }
            // Runs after every value is read, so stored values outside a control's range are
            // brought inside it.
            ClampLoadedSettings();
            // The setting can switch debug printing on but never switches it off once on.
            if (!DebugEnabled()) {
                SetDebugEnabled(debugPrint);
            }
            RegCloseKey();
            DebugPrintf("LoadSetting", "LoadSetting:\n exp:%llu\n gain:%d\n",
                        static_cast<unsigned long long>(exposureUs.load()), gain.load());
        }
    }
    // Runs after the lock is released and whether or not the key opened, using cutDark as it
    // stands then.
    if (cutDark) {
        width = maxWidth;
        height = maxHeight;
        bin = 1;
        LoadBMPFromFile(bmpPath.data());
    }
}

// Each control's range comes from FillControlCaps; a control whose caps cannot be filled, or whose
// max is below its min, is left as it is. Values compare as int64 so the clamp cannot overflow,
// and both bandwidth values use the one bandwidth range.
void CCameraBase::ClampLoadedSettings() {
    auto clampTo = [this](int32_t type, auto& member) {
        ZLKControlCaps caps{};
        if (!FillControlCaps(type, &caps) || caps.maxValue < caps.minValue) {
            return;
        }
        const int64_t value = member;
        member = static_cast<int32_t>(std::clamp(value, caps.minValue, caps.maxValue));
    };
    clampTo(kCtrlGain, gain);
    clampTo(kCtrlGamma, gamma);
    clampTo(kCtrlBrightness, brightness);
    clampTo(kCtrlWbRed, wbRed);
    clampTo(kCtrlWbBlue, wbBlue);
    clampTo(kCtrlBandwidth, bandwidthPercent);
    clampTo(kCtrlBandwidth, bandwidthUsb3);
    clampTo(kCtrlOverClock, overClockPercent);
    clampTo(kCtrlTargetTemp, targetTemp);
    clampTo(kCtrlPatternAdjust, pattern);
    clampTo(kCtrlAutoMaxGain, autoGainMax);
    clampTo(kCtrlAutoMaxExp, autoExpMaxSec);
    clampTo(kCtrlAutoTargetBrightness, destBrightness);
    coolPowerPercent = std::clamp(coolPowerPercent.load(), 0.0f, 100.0f);
    // A negative minimum counts as 0; with a minimum of 32 the exposure ends in 32..100000, and
    // with a minimum of 200000 it is pinned to 200000.
    const uint64_t lowest = static_cast<uint64_t>(std::max(limits.exposureMin, 0));
    exposureUs = std::clamp(exposureUs.load(), lowest, std::max(lowest, kLoadedExposureMaxUs));
}
