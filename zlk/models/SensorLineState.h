#pragma once

#include "zlk/CameraBase.h"

// What a USB 3 sensor camera keeps of its current readout, between its base
// (CCameraBase or CCameraCool) and its model: the readout's shortest line
// (`Length` wide) and whether the camera sits on a USB 2 host. The model sets
// both when it picks the readout; both are guarded by the control lock, which
// the getters take.
template <class Base, class Length>
class SensorLineState : public Base {
  public:
    SensorLineState(const ZlkModelInfo& info, const Usb3OutputTraits& output,
                    Length initialMinLineLength)
        : Base(info, output), minLineLength_(initialMinLineLength) {}

    Length MinLineLength() {
        auto lock = this->LockControls();
        return minLineLength_;
    }
    bool OnUsb2Host() {
        auto lock = this->LockControls();
        return usb2Host_;
    }

  protected:
    // Guarded by the control lock.
    Length minLineLength_;
    bool usb2Host_ = false;
};
