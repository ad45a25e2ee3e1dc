#pragma once

#include <cstdint>

#include "zlk/CameraBase.h"
#include "zlk/CameraCool.h"
#include "zlk/models/Rid174Row.h"

// The RID174 cameras (Rid174Row.h), written once over the base class
// (CCameraBase, or CCameraCool for a cooled twin) and the row. Every operation
// reads the controller's generation (rid174::generationOf the stored firmware
// version) when it runs.
//
// Timing: a line lasts lineLength x 1000 / clock us; a frame is the sensor's
// rows plus 38 lines; an exposure longer than the frame stretches it (VMAX), a
// shorter one starts later in it (SHS). Exposures from the generation's
// threshold on are long exposures: the line length follows the generation's
// ladder, the sensor-timed generation slows its clock, and the host times the
// exposure (the capture's long-exposure hook); leaving the mode restores the
// line length this camera had when it entered.
//
// The sensor always reads the unbinned window (bin x width by bin x height);
// the frame output bins in software. A HardwareBin flag from the settings is
// cleared when they are loaded.
//
// Threads: the setters run on the caller's thread, the automatic-exposure thread
// (SetExp, SetGain, SetWB) and the capture thread (SetFPSPerc); each holds the
// control lock around its writes. The ADC's shortest line, the host flag copy
// and the saved line length are this camera's own, guarded by the control lock.
template <class Base, const Rid174Row& Row>
class Rid174Family final : public Base {
  public:
    Rid174Family();
    ~Rid174Family() override;

    // Opens as the base does; the exposure control's maximum then follows the
    // controller's generation (ExposureMaxUs).
    bool OpenCamera(int32_t instance) override;
    bool InitCamera() override;
    bool SetResolution(int32_t width, int32_t height, int32_t bin, int32_t imgType) override;
    bool SetStartPos(int32_t x, int32_t y) override;
    bool SetGain(int32_t gain, bool autoGain) override;
    bool SetBrightness(int32_t offset) override;
    bool SetHighSpeedMode(bool on) override;
    // False, changing nothing, below the generation's clock (long exposures of
    // the sensor-timed generation).
    bool SetFPSPerc(int32_t percent, bool autoFps) override;
    // Mono rows: does nothing.
    void SetWB(int32_t red, int32_t blue, bool autoWb) override;
    bool SetExp(uint64_t us, bool autoExp) override;
    bool GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) override;
    // The sensor's reading (12 bits two's complement, 1/16 C); the last good one
    // when the camera's answer fails or reads 0.
    float GetTemperature() override;

    // Sets the clock (kHz) and programs the sensor's for the known ones; false
    // when the camera is not connected.
    bool SetCMOSClk(int32_t kHz);
    // The generation's clock.
    void SelectCMOSClk();
    // The ADC mode and the output mode for the depth and HighSpeed; takes the
    // host flag.
    void SetBitDepth(bool sixteenBit);
    // Programs the window and the transferred size.
    void Cam_SetResolution();

    const rid174::Rid174Generation& Generation() const;
    // The longest exposure: the row's, cut to what the generation's frame length
    // holds.
    uint64_t ExposureMaxUs() const;
    int32_t MinLineLength();
    bool Usb3HostCopy();
    uint16_t SavedLineLength();

  private:
    int32_t Rows() const { return this->bin * this->height; }
    int32_t Columns() const { return this->bin * this->width; }
    // Writes the line length where the generation keeps it, inside its hold.
    void WriteLineLength(uint16_t length);
    void CalcMaxFPS();

    // Guarded by the control lock.
    int32_t minLineLength_ = rid174::kFpgaTiming.minLineNormal;
    bool usb3HostCopy_ = true;
    uint16_t savedLineLength_ = 0;
};
