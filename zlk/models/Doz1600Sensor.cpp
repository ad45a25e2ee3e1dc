/*
 * Drives the 4656 x 3520 sensor through its operating states and starts and stops its stream.
 * RunDoz1600Steps and SendDoz1600Table write register sequences in groups. Each group is written
 * under one hold of the camera's control lock, and the lock is released before each pause. The
 * power-state functions each run one fixed step array. StartSensorStream and StopSensorStream
 * combine those states with a write of FPGA stream register 0, whose value is chosen from the
 * long-exposure and binning state.
 */
#include "zlk/models/Doz1600Sensor.h"

#include <chrono>

#include "support/Clock.h"

namespace doz1600_sensor {

void pauseMs(int32_t ms) {
    currentClock()->sleepFor(std::chrono::milliseconds(ms));
}

}  // namespace doz1600_sensor

// Writes are batched until a step carries a nonzero wait, and the pause is then taken outside the
// lock. For kDoz1600PowerUp, the first four steps are written, the 10 ms pause follows, then the
// last three are written.
void RunDoz1600Steps(CCameraBase& camera, std::span<const Doz1600Step> steps) {
    size_t next = 0;
    while (next < steps.size()) {
        int32_t waitMs = 0;
        {
            auto lock = camera.LockControls();
            // A negative waitMs also ends the group, but no pause follows because only a positive
            // wait sleeps.
            while (next < steps.size() && waitMs == 0) {
                camera.fx3.WriteCameraRegister(steps[next].reg, steps[next].value);
                waitMs = steps[next].waitMs;
                ++next;
            }
        }
        if (waitMs > 0) {
            doz1600_sensor::pauseMs(waitMs);
        }
    }
}

void SendDoz1600Table(CCameraBase& camera, std::span<const Doz1600TableEntry> entries) {
    size_t next = 0;
    while (next < entries.size()) {
        {
            auto lock = camera.LockControls();
            // A wait entry is never written to the sensor. Its value is the pause length in
            // milliseconds, and the entry is skipped after the pause.
            while (next < entries.size() && entries[next].reg != kDoz1600WaitRegister) {
                camera.fx3.WriteCameraRegister(entries[next].reg, entries[next].value);
                ++next;
            }
        }
        if (next < entries.size()) {
            doz1600_sensor::pauseMs(entries[next].value);
            ++next;
        }
    }
}

void PowerUpSensor(CCameraBase& camera) {
    RunDoz1600Steps(camera, kDoz1600PowerUp);
}

void WakeSensor(CCameraBase& camera) {
    RunDoz1600Steps(camera, kDoz1600Wake);
}

void SleepSensor(CCameraBase& camera) {
    RunDoz1600Steps(camera, kDoz1600Sleep);
}

void HoldSensor(CCameraBase& camera) {
    RunDoz1600Steps(camera, kDoz1600Hold);
}

uint8_t Doz1600StreamStart(CCameraBase& camera) {
    const uint8_t binned = camera.IsHardwareBin() ? doz1600::kStreamBinnedBit : 0;
    // In long-exposure mode the fixed long start value replaces the run value, which is taken from
    // the low byte of fpgaReg0Base.
    const uint8_t run = camera.longExpMode ? doz1600::kStreamStartLong
                                           : static_cast<uint8_t>(camera.fpgaReg0Base.load());
    return static_cast<uint8_t>(run | binned);
}

uint8_t Doz1600StreamStop(CCameraBase& camera) {
    return camera.longExpMode ? doz1600::kStreamStopLong : doz1600::kStreamStop;
}

void StartSensorStream(CCameraBase& camera) {
    // The power-up, with its pause, runs before this function takes the lock, so the lock is not
    // held across the sleep.
    PowerUpSensor(camera);
    // Each value is read and applied under the same hold of the lock: a setter
    // the application calls meanwhile lands before or after them all, never
    // between a value's reading and its write, where it would be undone.
    auto lock = camera.LockControls();
    camera.SetExp(camera.exposureUs, camera.autoExposure);
    camera.SetGain(camera.gain, camera.autoGain);
    camera.SetBrightness(camera.brightness);
    camera.SetStartPos(camera.startX, camera.startY);
    camera.fx3.WriteFPGAReg(doz1600::kFpgaStream, Doz1600StreamStart(camera));
}

void StopSensorStream(CCameraBase& camera) {
    {
        auto lock = camera.LockControls();
        camera.fx3.WriteFPGAReg(doz1600::kFpgaStream, Doz1600StreamStop(camera));
    }
    // The stream is stopped, and the lock released, before the sleep sequence is sent.
    SleepSensor(camera);
}
