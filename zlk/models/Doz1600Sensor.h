#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "zlk/CameraBase.h"
#include "zlk/models/Doz1600Table.h"

// The 4656 x 3520 sensor's operating states and its stream, for every camera of
// the family. The sensor sleeps whenever it does not stream: it is powered up
// for a window change and at each stream start, put to sleep at each stop,
// held during a long exposure and woken before its frame is read.
//
// Registers are 16-bit sensor registers (CCameraFX3::WriteCameraRegister) and
// 8-bit FPGA registers. Each sequence takes the control lock for each group of
// writes and never holds it across a pause; pauses go through currentClock().

// One write of a sensor sequence and the pause after it.
struct Doz1600Step {
    uint16_t reg;
    uint16_t value;
    int32_t waitMs = 0;
};

inline constexpr std::array<Doz1600Step, 7> kDoz1600PowerUp{{
    {28, 0x0000},
    {0, 0x0053},
    {5, 0x1000},
    {17, 0x3C43, 10},
    {28, 0x0008},
    {6, 0x7C00},
    {0, 0x0173},
}};
inline constexpr std::array<Doz1600Step, 9> kDoz1600Wake{{
    {28, 0x0000},
    {0, 0x0053},
    {5, 0x1000},
    {17, 0x3C43, 1},
    {95, 0x000D},
    {97, 0x0000},
    {28, 0x0008},
    {6, 0x7C00},
    {0, 0x0173},
}};
inline constexpr std::array<Doz1600Step, 7> kDoz1600Sleep{{
    {95, 0x0007},
    {97, 0x0877},
    {5, 0x0000},
    {0, 0x0000},
    {6, 0x73FF},
    {17, 0x3C42},
    {28, 0x0001},
}};
inline constexpr std::array<Doz1600Step, 2> kDoz1600Hold{{
    {17, 0x3C40},
    {0, 0x0000},
}};

// FPGA stream register 0.
namespace doz1600 {
inline constexpr uint16_t kFpgaStream = 0;
inline constexpr uint8_t kStreamStop = 0x31;
inline constexpr uint8_t kStreamStopLong = 0xF1;
inline constexpr uint8_t kStreamStartLong = 0xE1;
inline constexpr uint8_t kStreamEnterLong = 0xA1;
// Set in the start values while the sensor bins (IsHardwareBin).
inline constexpr uint8_t kStreamBinnedBit = 0x02;
}  // namespace doz1600

// Writes `steps` in order, pausing after each as it says.
void RunDoz1600Steps(CCameraBase& camera, std::span<const Doz1600Step> steps);
// Writes table entries in order; a kDoz1600WaitRegister entry is a pause.
void SendDoz1600Table(CCameraBase& camera, std::span<const Doz1600TableEntry> entries);

void PowerUpSensor(CCameraBase& camera);
void WakeSensor(CCameraBase& camera);
void SleepSensor(CCameraBase& camera);
void HoldSensor(CCameraBase& camera);

// FPGA register 0's value that starts the stream in the camera's current mode:
// 0xE1 in long-exposure mode, else the FPGA run value; with bit 1 set while the
// sensor bins.
uint8_t Doz1600StreamStart(CCameraBase& camera);
// FPGA register 0's value that stops it: 0xF1 in long-exposure mode, else 0x31.
uint8_t Doz1600StreamStop(CCameraBase& camera);

// Powers the sensor up, applies the exposure, gain, offset and window start
// again (the camera's virtual setters), then starts the FPGA's stream.
void StartSensorStream(CCameraBase& camera);
// Stops the FPGA's stream and puts the sensor to sleep.
void StopSensorStream(CCameraBase& camera);
