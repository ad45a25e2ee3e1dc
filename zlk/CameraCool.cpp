/*
 * Runs a cooled camera's thermoelectric cooler: a power percentage becomes a cooler current, and
 * that current becomes a drive value by interpolating in kCoolerTable; the drive value is sent by
 * vendor request only when it changes. A temperature thread wakes in 10 ms slices, reads the
 * temperature and calls AutoTemp, a PID step that moves the stored power towards the target.
 * Controller state, drive limits and the last drive value are shared between the caller's thread
 * and that thread under coolerMutex_, while starting and stopping the thread is serialised by
 * threadMutex_. The control getters and setters expose target, on/off, power, fan and heater, and
 * pass other controls to CCameraBase.
 */
#include "zlk/CameraCool.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include "support/Clock.h"
#include "zlk/DebugPrint.h"
#include "zlk/Helpers.h"
#include "zlk/VendorRequests.h"

namespace {

// Marks that there is no previous error, so the first PID step after a reset has no derivative
// term.
constexpr float kNoLastError = -200.0f;
// A rate at or above this magnitude between two samples is treated as a bad reading, not a real
// change.
constexpr float kGlitchRateCPerS = 2.0f;
constexpr float kFastCoolingRateCPerS = -0.2f;
constexpr float kSettledErrorC = 0.4f;
constexpr float kKp = 0.2f;
constexpr float kKi = 0.0f;
constexpr float kKd = 0.6f;
constexpr auto kSlice = std::chrono::milliseconds(10);

// Clamps to kTargetMinC..kTargetMaxC, then truncates toward zero: -12.7 gives -12, and 35 gives
// 30.
float ClampTarget(float targetC) {
    return std::trunc(std::clamp(targetC, static_cast<float>(CCameraCool::kTargetMinC),
                                 static_cast<float>(CCameraCool::kTargetMaxC)));
}

}  // namespace

// The frame output comes from usb3CommonOutput for the model's colour flag.
CCameraCool::CCameraCool(const ZlkModelInfo& model, bool hasAntiDewHeater)
    : CCameraCool(model, hasAntiDewHeater, usb3CommonOutput(model.capabilities.colour)) {}

CCameraCool::CCameraCool(const ZlkModelInfo& model, const Usb3OutputTraits& output)
    : CCameraCool(model, model.capabilities.antiDewHeater, output) {}

CCameraCool::CCameraCool(const ZlkModelInfo& model, bool hasAntiDewHeater,
                         const Usb3OutputTraits& output)
    : CCameraBase(model, output) {
    // The limits start from the whole table: drive 40..255 and current 0..1.83 A. InitCooling may
    // later narrow daMin_ and currentMax_.
    const auto [lowDa, highDa] = std::minmax_element(
        kCoolerTable.begin(), kCoolerTable.end(),
        [](const CoolerPoint& a, const CoolerPoint& b) { return a.driveValue < b.driveValue; });
    const auto [lowCurrent, highCurrent] = std::minmax_element(
        kCoolerTable.begin(), kCoolerTable.end(),
        [](const CoolerPoint& a, const CoolerPoint& b) { return a.currentA < b.currentA; });
    daMin_ = static_cast<float>(lowDa->driveValue);
    daMax_ = static_cast<float>(highDa->driveValue);
    currentMax_ = static_cast<float>(highCurrent->currentA);
    currentMin_ = static_cast<float>(lowCurrent->currentA);
    coolerOn = false;
    capabilities.cooler = true;
    capabilities.antiDewHeater = hasAntiDewHeater;
}

CCameraCool::CCameraCool(const ZlkModelInfo& model)
    : CCameraCool(model, model.capabilities.antiDewHeater) {}

// Stops the temperature thread before the members it uses are destroyed.
CCameraCool::~CCameraCool() {
    DebugPrintf("~CCameraCool", "~CCameraCool\n");
    StopAutoTempThr();
}

void CCameraCool::StopThreads() {
    StopAutoTempThr();
    CCameraBase::StopThreads();
}

void CCameraCool::CloseCamera() {
    StopAutoTempThr();
    closeCam();
}

// Order matters: the thread is started, the power is set to 0 (fan off where switchable), and then
// the controller is left off with the stored target.
void CCameraCool::InitCameraHook() {
    StartAutoTempThr();
    SetPowerPerc(0);
    InitAutoTemp(false, static_cast<float>(targetTemp.load()));
}

// Ties keep the earlier row because only a strictly smaller distance replaces it. For 100 this
// gives daMin_ 100 and currentMax_ 1.03. For 240, row 0 (distance 15) beats row 1 (distance 20),
// so nothing changes.
void CCameraCool::InitCooling(int32_t driveValue) {
    std::lock_guard lock(coolerMutex_);
    // Row 0 ("off") is never chosen, but a row must be nearer than it.
    int32_t nearest = std::abs(kCoolerTable[0].driveValue - driveValue);
    const CoolerPoint* chosen = nullptr;
    for (size_t row = 1; row < kCoolerTable.size(); ++row) {
        const int32_t distance = std::abs(kCoolerTable[row].driveValue - driveValue);
        if (distance < nearest) {
            nearest = distance;
            chosen = &kCoolerTable[row];
        }
    }
    if (chosen) {
        daMin_ = static_cast<float>(chosen->driveValue);
        currentMax_ = static_cast<float>(chosen->currentA);
    }
    DebugPrintf("InitCooling", "DA_Min:%.2f, I_Max:%.2f\n", static_cast<double>(daMin_),
                static_cast<double>(currentMax_));
}

int32_t CCameraCool::DaFromCurrent(double amps) const {
    std::lock_guard lock(coolerMutex_);
    return DaFromCurrentLocked(amps);
}

// A current inside a pair of adjacent rows is interpolated linearly: 0.5 A lies between 0.45 A
// (160) and 0.62 A (140), giving 160 - 5.88 = 154.12, truncated to 154. A current outside the
// table takes the nearest row's drive value, e.g. 2.0 A gives 40. Both paths clamp to
// daMin_..daMax_.
int32_t CCameraCool::DaFromCurrentLocked(double amps) const {
    const auto clampDa = [this](double value) {
        const double low = std::trunc(std::max(static_cast<double>(daMin_), value));
        return static_cast<int32_t>(std::trunc(std::min(static_cast<double>(daMax_), low)));
    };
    for (size_t k = 1; k < kCoolerTable.size(); ++k) {
        const CoolerPoint& lower = kCoolerTable[k - 1];
        const CoolerPoint& upper = kCoolerTable[k];
        const double a = lower.currentA;
        const double b = upper.currentA;
        const float halfWidth = std::fabs(static_cast<float>((b - a) / 2));
        const float offCentre = std::fabs(static_cast<float>(amps - (a + b) / 2));
        if (halfWidth >= offCentre) {
            const double value =
                (amps - a) * (upper.driveValue - lower.driveValue) / (b - a) + lower.driveValue;
            return clampDa(std::trunc(value));
        }
    }
    const CoolerPoint* nearest = &kCoolerTable[0];
    for (const CoolerPoint& point : kCoolerTable) {
        if (std::fabs(point.currentA - amps) < std::fabs(nearest->currentA - amps)) {
            nearest = &point;
        }
    }
    return clampDa(nearest->driveValue);
}

bool CCameraCool::FanSwitchable() const {
    return capabilities.cooler && fx3.fwVersion >= kFanFirmware;
}

bool CCameraCool::UpdateFanHeater(uint8_t mask, bool set) {
    return fx3.UpdateFPGARegBits(kFanHeaterRegister, mask, set ? mask : 0);
}

// The lower bound is currentMin_ as a share of currentMax_. Example: 50 % of 1.83 A is 0.915 A,
// which interpolates between 120 and 100 to drive value 110.
int32_t CCameraCool::DaForPowerLocked(float percent, float* clamped) const {
    const float lowest = currentMin_ * 100.0f / currentMax_;
    const float p = std::min(100.0f, std::max(lowest, percent));
    *clamped = p;
    return DaFromCurrentLocked(static_cast<double>(currentMax_ * p / 100.0f));
}

float CCameraCool::SetPowerPerc(float percent) {
    std::lock_guard lock(coolerMutex_);
    return SetPowerLocked(percent);
}

// The fan-off bit is set when the power is not above 0, so the fan runs only while the cooler is
// driven. The stored coolPowerPercent is the clamped value, not the request.
float CCameraCool::SetPowerLocked(float percent) {
    if (FanSwitchable()) {
        UpdateFanHeater(kFanOffBit, !(percent > 0));
    }
    float p = 0;
    const int32_t da = DaForPowerLocked(percent, &p);
    DebugPrintf("SetPowerPerc", "fIPerc%.2f iDA%d \n", static_cast<double>(p), da);
    if (da != lastDa_) {
        da_ = static_cast<uint32_t>(da);
        DebugPrintf("SetDA", "Set DA %d \n", da);
        // Remembered only once the camera took it, so that a failed value goes
        // out again with the next power change.
        if (fx3.VendorRequest(zlk_request::kCoolerDrive, static_cast<uint16_t>(da), 0, false,
                              nullptr, 0)) {
            lastDa_ = da;
        }
    }
    coolPowerPercent = p;
    return p;
}

void CCameraCool::ResetPidLocked() {
    pidError_ = 0;
    pidLastError_ = kNoLastError;
    pidOutput_ = 0;
    pidIntegral_ = 0;
    kp_ = kKp;
    ki_ = kKi;
    kd_ = kKd;
    DebugPrintf("PID_init", "p%.2f d%.2f\n", static_cast<double>(kKp), static_cast<double>(kKd));
}

void CCameraCool::InitAutoTemp(bool on, float targetC) {
    std::lock_guard lock(coolerMutex_);
    coolerOn = on;
    targetTemp = static_cast<int32_t>(ClampTarget(targetC));
    ResetPidLocked();
}

// Non-finite readings are dropped before the lock, so they never become the rate baseline.
void CCameraCool::AutoTemp(float temperature) {
    if (!std::isfinite(temperature)) {
        return;
    }
    std::lock_guard lock(coolerMutex_);
    const auto now = static_cast<uint32_t>(GetTimeMs());
    float rate = 0;
    // A zero lastTimeMs_ or lastTemp_ means no usable earlier sample, so the first reading gives
    // no rate.
    if (lastTimeMs_ != 0 && lastTemp_ != 0) {
        const auto elapsed = static_cast<int32_t>(now - lastTimeMs_);
        rate = (temperature - lastTemp_) * 1000.0f / static_cast<float>(elapsed);
        DebugPrintf("AutoTemp", "fPreTemp%.2f, now_temp%.2f, deltaMs %d, %.2fC/S\n",
                    static_cast<double>(lastTemp_), static_cast<double>(temperature), elapsed,
                    static_cast<double>(rate));
        if (std::fabs(rate) >= kGlitchRateCPerS) {
            return;  // a glitch: the next step measures against the same sample
        }
    }
    // The baseline is updated even while the cooler is off, so a later switch-on measures the rate
    // against a recent sample.
    lastTimeMs_ = now;
    lastTemp_ = temperature;
    if (!coolerOn) {
        return;
    }
    // A negative error means the sensor is warmer than the target.
    const float error = static_cast<float>(targetTemp.load()) - temperature;
    pidError_ = error;
    if (rate < kFastCoolingRateCPerS && error < 0) {
        return;  // still too warm, but already cooling fast
    }
    pidIntegral_ += error;
    const float p = kp_ * error;
    const float i = ki_ * pidIntegral_;
    const float d = pidLastError_ != kNoLastError ? (error - pidLastError_) * kd_ : 0.0f;
    // The output is subtracted from the power: target -10 C at -5 C gives p = -1, and with a last
    // error of -4.5 d = -0.3, so the output is -1.3 and the power rises by 1.3.
    pidOutput_ = p + i + d;
    DebugPrintf("AutoTemp", "T%.2f p%.2f i%.2f d%.2f cur%.2f\n", static_cast<double>(temperature),
                static_cast<double>(p), static_cast<double>(i), static_cast<double>(d),
                static_cast<double>(pidOutput_));
    pidLastError_ = error;
    // Near the target, or with no output, the output is applied once without walking.
    if (pidOutput_ == 0 || std::fabs(error) <= kSettledErrorC) {
        SetPowerLocked(coolPowerPercent - pidOutput_);
        return;
    }
    // Small power changes often give the same drive value: walk on until the
    // drive value changes or the power is at its end, and set that power. The walk
    // also ends when the output is too small to move the power at all.
    const auto before = static_cast<int32_t>(da_);
    const float start = coolPowerPercent;
    float power = start;
    for (;;) {
        // Stops when the power is already at the end the output pushes towards.
        if ((power >= 100 && pidOutput_ <= 0) || (power <= 0 && pidOutput_ >= 0)) {
            break;
        }
        const float next = power - pidOutput_;
        if (next == power) {
            break;
        }
        power = next;
        float clamped = 0;
        // Example: from 50 % (drive 110) with output -1.3, the first step to 51.3 % gives 108, so
        // the walk stops there. da_ is the last value attempted, whether or not the camera took
        // it.
        if (DaForPowerLocked(power, &clamped) != before) {
            break;
        }
    }
    if (power != start) {
        SetPowerLocked(power);
    }
}

// The flag is set before launching, so a second concurrent start returns early. A fresh
// stop_source keeps an earlier stop request from ending the new thread.
void CCameraCool::StartAutoTempThr() {
    std::lock_guard lock(threadMutex_);
    if (coolerThreadRunning) {
        return;
    }
    coolerThreadRunning = true;
    try {
        autoTempStop_ = std::stop_source();
        autoTempThread_ =
            LaunchThread([this, stop = autoTempStop_.get_token()] { AutoTempFunc(stop); });
    } catch (const std::system_error&) {
        DebugPrintf("StartAutoTempThr", "temperature thread not started\n");
        coolerThreadRunning = false;
    }
}

// The join happens under threadMutex_ only, because the thread's AutoTemp takes coolerMutex_. The
// power is set to 0 after the join, so a last controller step cannot raise it again.
void CCameraCool::StopAutoTempThr() {
    {
        std::lock_guard lock(threadMutex_);
        if (!coolerThreadRunning) {
            return;
        }
        coolerThreadRunning = false;
        DebugPrintf("StopAutoTempThr", "AutoTempThr bf wait\n");
        autoTempStop_.request_stop();
        if (autoTempThread_.joinable()) {
            currentClock()->join(autoTempThread_);
        }
        DebugPrintf("StopAutoTempThr", "AutoTempThr af wait\n");
    }
    SetPowerPerc(0);
}

// Each sleep is ended early by the stop token, and the running flag is checked after every slice.
bool CCameraCool::SleepSlices(int slices, std::stop_token stop) {
    for (int i = 0; i < slices; ++i) {
        currentClock()->sleepFor(kSlice, stop);
        if (!coolerThreadRunning || stop.stop_requested()) {
            return false;
        }
    }
    return true;
}

// Each round waits 200 ms, steps the controller with the current sensorTemp, waits 200 ms, reads
// the temperature, waits 1790 ms, reads again and waits 1590 ms. That gives one controller step
// per 358 slices, about 3.6 s.
void CCameraCool::AutoTempFunc(std::stop_token stop) {
    DebugPrintf("AutoTempFunc", "Thread AutoTemp start!\n");
    bool running = SleepSlices(20, stop);
    while (running && coolerThreadRunning) {
        AutoTemp(sensorTemp);
        running = SleepSlices(20, stop);
        if (!running) {
            break;
        }
        GetTemperature();
        running = SleepSlices(159 + 20, stop);
        if (!running) {
            break;
        }
        GetTemperature();
        running = SleepSlices(159, stop);
    }
    DebugPrintf("AutoTempFunc", "Thread AutoTemp Exit!\n");
}

int32_t CCameraCool::SetControlValue(int32_t type, int64_t value, bool autoValue) {
    switch (type) {
        case kCtrlTargetTemp: {
            std::lock_guard lock(coolerMutex_);
            // The value is clamped as int64_t before narrowing, so out-of-range values cannot
            // wrap. Every target change resets the PID state.
            targetTemp = static_cast<int32_t>(std::clamp<int64_t>(value, kTargetMinC, kTargetMaxC));
            ResetPidLocked();
            return 0;
        }
        case kCtrlCoolerOn: {
            std::lock_guard lock(coolerMutex_);
            coolerOn = value > 0;
            // Switching on or off also clamps the stored target and resets the controller.
            // Switching off drives the power to 0.
            targetTemp = std::clamp(targetTemp.load(), kTargetMinC, kTargetMaxC);
            ResetPidLocked();
            if (value <= 0) {
                SetPowerLocked(0);
            }
            return 0;
        }
        // The fan is changed only on firmware that supports it, but 0 is returned either way.
        case kCtrlFanOn:
            if (FanSwitchable()) {
                UpdateFanHeater(kFanOffBit, value <= 0);
            }
            return 0;
        case kCtrlAntiDewHeater:
            // The heater bit is written whatever the heater capability says, and the transfer
            // result is not checked.
            UpdateFanHeater(kHeaterOnBit, value > 0);
            return 0;
        default:
            return CCameraBase::SetControlValue(type, value, autoValue);
    }
}

int32_t CCameraCool::GetControlValue(int32_t type, int64_t* value, int32_t* autoValue) {
    int64_t out = 0;
    switch (type) {
        case kCtrlCoolerPower:
            // The power is truncated toward zero, so 51.3 % reads as 51.
            out = static_cast<int64_t>(std::trunc(coolPowerPercent.load()));
            break;
        case kCtrlTargetTemp:
            out = targetTemp;
            break;
        case kCtrlCoolerOn:
            out = coolerOn ? 1 : 0;
            break;
        case kCtrlFanOn:
        case kCtrlAntiDewHeater: {
            uint8_t bits = 0;
            fx3.ReadFPGAReg(kFanHeaterRegister, &bits);
            out = type == kCtrlFanOn ? ((bits & kFanOffBit) == 0 ? 1 : 0)
                                     : ((bits & kHeaterOnBit) != 0 ? 1 : 0);
            // autoValue is written only for fan and heater; the other local controls leave it
            // untouched.
            if (autoValue) {
                *autoValue = 0;
            }
            break;
        }
        default:
            return CCameraBase::GetControlValue(type, value, autoValue);
    }
    if (value) {
        *value = out;
    }
    return 0;
}

// Copies every field under one lock, so the snapshot is never a mix of two controller steps.
CCameraCool::CoolerState CCameraCool::Cooler() const {
    std::lock_guard lock(coolerMutex_);
    return {daMin_,  daMax_,      currentMax_, currentMin_, da_,
            lastDa_, lastTimeMs_, lastTemp_,   pidError_,   pidLastError_,
            kp_,     ki_,         kd_,         pidOutput_,  pidIntegral_};
}
