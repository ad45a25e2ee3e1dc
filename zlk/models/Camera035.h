#pragma once

#include <cstdint>

#include "zlk/models/Zlk035Camera.h"
#include "zlk/models/Zlk035Row.h"

// The ZLK035 camera family, written once over its row (Zlk035Row.h): the mono
// REZ035AZ and the colour VED035ER and DOR030IV. No firmware is downloaded.
//
// Registers: 16-bit sensor registers at small addresses through the controller
// (CCameraFX3::WriteCameraRegister): 1 column start, 2 row start, 3 rows, 4
// columns, 5 row blanking, 0x0B exposure in rows, 0x0C restart, 0x35 analog gain,
// 0x80 the second gain range. The pixel clock is chosen by controller commands
// (0xA3 24 MHz, 0xA4 48 MHz) only when the row's clock is one of them.
//
// White balance: the colour rows balance in software through the image
// processor's tables (CImageProc::CalcWBLut, 50 neutral); the mono row only
// stores the automatic flag.
//
// Threads: each setter holds the control lock around its writes; SetResolution
// changes the window through CCameraBase::Reconfigure, so a running capture (a
// snap too) is stopped and restarted in its own mode around it.
template <const Zlk035Row& Row>
class Zlk035Family final : public Zlk035Camera {
  public:
    Zlk035Family();
    ~Zlk035Family() override;

    bool InitCamera() override;
    bool SetResolution(int32_t width, int32_t height, int32_t bin, int32_t imgType) override;
    // At the full sensor, true without a change; otherwise even, clamped into
    // the sensor.
    bool SetStartPos(int32_t x, int32_t y) override;
    // Gain 0..100 (0 acts as 1) to index 1..60 of the two gain tables.
    bool SetGain(int32_t gain, bool autoGain) override;
    void SetWB(int32_t red, int32_t blue, bool autoWb) override;
    bool SetExp(uint64_t us, bool autoExp) override;
    bool GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) override;

    // The window registers; false when not connected.
    bool ApplyROI();
};

using CCamera035M = Zlk035Family<kRez035AZ>;
using CCamera035C = Zlk035Family<kVed035ER>;
using CCamera030C = Zlk035Family<kDor030IV>;

// Compiled once, in Camera035.cpp.
extern template class Zlk035Family<kRez035AZ>;
extern template class Zlk035Family<kVed035ER>;
extern template class Zlk035Family<kDor030IV>;
