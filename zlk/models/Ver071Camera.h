#pragma once

#include <cstdint>

#include "zlk/CameraCool.h"
#include "zlk/models/SensorLineState.h"
#include "zlk/models/Ver071Row.h"

// What every camera of the large cooled colour family keeps of its own, between
// the cooled base and the family template (Ver071Family.h): its row, the
// readout last chosen (its shortest line, in SensorLineState, and its stream
// value for sensor register 0x200), the host flag copy and the last frame-rate
// report. Per camera, so that one camera's readout never changes another's
// timing. The capture hooks reach the camera through this class.
class Ver071Camera : public SensorLineState<CCameraCool, int32_t> {
  public:
    explicit Ver071Camera(const Ver071Row& row)
        : SensorLineState(row.info, row.traits.output, row.normal.minLineLength), row_(row) {}

    const Ver071Row& Row() const { return row_; }

    // The sensor's standby and run (the current readout's value, after 10 ms the
    // FPGA's stream: 161 in long-exposure mode, else the run value); the FPGA's
    // stop first.
    void StopSensorStream();
    void StartSensorStream();

    // The last frame-rate report: frames a second and MB a second.
    float MaxFps() {
        auto lock = LockControls();
        return maxFps_;
    }
    float DataRateMBs() {
        auto lock = LockControls();
        return dataRateMBs_;
    }

  protected:
    // Guarded by the control lock.
    uint8_t streamValue_ = 4;
    float maxFps_ = 0;
    float dataRateMBs_ = 0;

  private:
    const Ver071Row& row_;
};
