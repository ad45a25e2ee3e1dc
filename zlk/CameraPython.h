#pragma once

#include <cstdint>
#include <span>

#include "zlk/CameraBase.h"

// The base of the two VUV031 models. Their sensor is programmed through 16-bit
// registers, mostly bit fields, in a fixed power-up order, and reads out under a
// program uploaded into registers 384 onwards (a normal and a HighSpeed
// variant). This class holds those sequences as data; it adds no state and no
// virtual operation.
//
// Known registers: 192 bit 0 readout running, bits 2-3 set in HighSpeed mode; 200
// frame period, 201 exposure, 204 and 205 gain, 128 black level; 256-258 the
// readout window; 384 onwards the readout program, with the start indices of its
// blocks (words counted from 384) in 216, 219, 220 (bits 0-6 and 8-14), 221 and
// 222.
//
// The models' order: InitCamera runs InitRegs1, waits 10 ms, InitRegs2-4,
// SensorPowerUp and LoadReadoutRegs; a HighSpeed switch runs SensorStop, one of
// the uploads and SensorStart; CloseCamera runs SensorPowerDown. Every sequence
// runs to its end: a failed transfer is passed over (on a camera that is not
// connected every step does nothing). Each returns the result of its last
// transfer.
class CCameraPython : public CCameraBase {
  public:
    // One step of a sequence: bits lo..hi of the register set to the value, or
    // the whole register written when lo is kWholeRegister.
    struct RegisterStep {
        uint16_t reg;
        uint8_t lo;
        uint8_t hi;
        uint16_t value;
    };
    static constexpr uint8_t kWholeRegister = 0xFF;
    static constexpr uint16_t kProgramRegister = 384;

    using CCameraBase::CCameraBase;

    bool InitRegs1();
    bool InitRegs2();
    bool InitRegs3();
    bool InitRegs4();
    bool SensorPowerUp();
    bool SensorPowerDown();
    bool SensorStart();
    bool SensorStop();
    bool LoadReadoutRegs();
    bool LoadReadoutRegsHighSpeed();

    // Runs the steps in order.
    bool RunSteps(std::span<const RegisterStep> steps);

  private:
    bool LoadReadoutProgram(bool highSpeed);
};
