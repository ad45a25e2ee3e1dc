#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>

#include "zlk/CameraBase.h"

// The base of the cooled models: drives the thermoelectric cooler. A power in
// percent becomes a cooler current and that current a drive value (request 0xB2;
// a lower value drives harder) through a table of measured points. A temperature
// thread reads the sensor temperature every 1.8 s and, while the cooler is on,
// steps a PID controller towards the target every ~3.6 s. The fan (bit 7 of
// FPGA register 25 set = fan off) runs while the power is above 0 on controller
// firmware 0x30 and later; bit 6 of the same register is the anti-dew heater.
//
// A model family is written once as a template over its base class: over
// CCameraBase it is the plain model, over CCameraCool its cooled twin, whose
// InitCamera hook (called by the family once the sensor is programmed) starts
// the cooler switched off: thread running, power 0, controller reset with the
// target from the settings.
//
// Threads: the temperature thread (started through the camera's thread
// launcher, owned; stopped and joined by
// StopAutoTempThr, CloseCamera, StopThreads and the destructor, waiting at most
// one 10 ms slice and one transfer) and the caller's. The controller state and the
// drive values are guarded by one cooler mutex, so a step never interleaves with
// a reset or a power change; register 25 changes under the transport's
// read-modify-write lock. The model's GetTemperature runs on the temperature
// thread too. Cooled models call StopThreads in their destructor, like every
// model.
class CCameraCool : public CCameraBase {
  public:
    struct CoolerPoint {
        int32_t driveValue;
        double currentA;
    };
    // Row 0 is "off".
    static constexpr std::array<CoolerPoint, 12> kCoolerTable{{{255, 0.00},
                                                               {220, 0.10},
                                                               {200, 0.19},
                                                               {180, 0.31},
                                                               {160, 0.45},
                                                               {140, 0.62},
                                                               {120, 0.81},
                                                               {100, 1.03},
                                                               {80, 1.29},
                                                               {60, 1.55},
                                                               {50, 1.69},
                                                               {40, 1.83}}};
    static constexpr int32_t kTargetMinC = -40;
    static constexpr int32_t kTargetMaxC = 30;
    // The fan and heater register and its bits.
    static constexpr uint16_t kFanHeaterRegister = 25;
    static constexpr uint8_t kFanOffBit = 0x80;
    static constexpr uint8_t kHeaterOnBit = 0x40;
    // Controller firmware from which the fan can be switched.
    static constexpr uint8_t kFanFirmware = 0x30;

    CCameraCool(const ZlkModelInfo& model, bool hasAntiDewHeater);
    // The heater flag from the model's row.
    explicit CCameraCool(const ZlkModelInfo& model);
    // With the frame output of the model's row (CCameraBase); the heater flag from
    // the row.
    CCameraCool(const ZlkModelInfo& model, const Usb3OutputTraits& output);
    CCameraCool(const ZlkModelInfo& model, bool hasAntiDewHeater, const Usb3OutputTraits& output);
    ~CCameraCool() override;

    // Limits the drive to the table row (1..11) nearest to `driveValue` (the first
    // of equally near rows). A value no row is nearer to than the "off" row keeps
    // the limits as they were.
    void InitCooling(int32_t driveValue);
    // Sets the cooler power (clamped to the table's range and 0..100) and returns
    // the percentage set. The drive value goes out only when it differs from the
    // last one the camera took.
    float SetPowerPerc(float percent);
    // Switches the controller on or off with a target (clamped to -40..30 C,
    // truncated) and resets it.
    void InitAutoTemp(bool on, float targetC);
    void StartAutoTempThr();
    // Stops and joins the temperature thread, then sets the power to 0; nothing
    // when it does not run.
    void StopAutoTempThr();
    // One controller step with the temperature in degrees Celsius.
    void AutoTemp(float temperature);
    // The drive value for a cooler current, within the current limits.
    int32_t DaFromCurrent(double amps) const;

    void CloseCamera() override;
    void StopThreads() override;
    // Target temperature (16), cooler on (17), fan (19) and anti-dew heater (21)
    // here, 0; the power (15) cannot be set: the base answers 3.
    int32_t SetControlValue(int32_t type, int64_t value, bool autoValue) override;
    int32_t GetControlValue(int32_t type, int64_t* value, int32_t* autoValue) override;

    // The controller and drive state, for tests.
    struct CoolerState {
        float daMin, daMax, currentMax, currentMin;
        uint32_t da;
        int32_t lastDa;
        uint32_t lastTimeMs;
        float lastTemp, pidError, pidLastError, kp, ki, kd, pidOutput, pidIntegral;
    };
    CoolerState Cooler() const;
    bool TemperatureThreadRunning() const { return coolerThreadRunning; }

  protected:
    // The cooler start of a cooled model's InitCamera.
    void InitCameraHook() override;

  private:
    // With coolerMutex_ held.
    float SetPowerLocked(float percent);
    // The drive value for a power, and the power clamped to what the cooler takes.
    int32_t DaForPowerLocked(float percent, float* clamped) const;
    void ResetPidLocked();
    int32_t DaFromCurrentLocked(double amps) const;
    // Sets or clears bits of register 25; false when the transfer failed.
    bool UpdateFanHeater(uint8_t mask, bool set);
    bool FanSwitchable() const;
    void AutoTempFunc(std::stop_token stop);
    // Sleeps `slices` slices of 10 ms; false as soon as the thread is to stop.
    bool SleepSlices(int slices, std::stop_token stop);

    mutable std::mutex coolerMutex_;
    float daMin_;
    float daMax_;
    float currentMax_;
    float currentMin_;
    uint32_t da_ = 0;
    int32_t lastDa_ = -1;
    uint32_t lastTimeMs_ = 0;
    float lastTemp_ = -100.0f;
    float pidError_ = 0;
    float pidLastError_ = -200.0f;
    float kp_ = 0.2f;
    float ki_ = 0.0f;
    float kd_ = 0.6f;
    float pidOutput_ = 0;
    float pidIntegral_ = 0;

    // Guards starting and stopping the temperature thread.
    std::mutex threadMutex_;
    // Started through the camera's thread launcher; its stop ends its sleeps.
    std::thread autoTempThread_;
    std::stop_source autoTempStop_;
};
