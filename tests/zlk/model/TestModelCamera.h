#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include <optional>
#include "zlk/CameraBase.h"

#include "zlk/Usb2Capture.h"
#include "zlk/Usb3Capture.h"
#include "zlk/Usb3OutputTraits.h"

// A small camera model for the tests of the camera object: a 64 x 48 sensor, mono
// or with a red-first Bayer cell, built the way every model is (a description
// row plus its sensor operations). Its sensor takes the exposure in units of
// 100 us and the gain as a 16-bit register; frames come on endpoint 0x81 with
// 16-bit marker words, sized by FPGA registers 4-5, 8-9 and 10. Without a device
// (not connected) the operations only store what they are given, so control and
// automatic-exposure tests need no USB.
//
// It records every SetExp, SetGain, SetWB and SetFPSPerc it is given; the records are
// guarded so that the automatic-exposure thread may add to them.

namespace zlk_test {

inline constexpr uint16_t kTestProduct = 0x1F40;
inline constexpr int32_t kTestWidth = 64;
inline constexpr int32_t kTestHeight = 48;
inline constexpr uint16_t kExposureRegister = 0x3012;
inline constexpr uint16_t kGainRegister = 0x3060;

inline constexpr ZlkControlLimits kTestLimits{
    .gainDefault = 20,
    .gainMax = 500,
    .gainMin = 0,
    .exposureDefault = 10000,
    .exposureMax = 2000000000,
    .exposureMin = 32,
    .gammaDefault = 50,
    .gammaMax = 100,
    .gammaMin = 1,
    .wbRedDefault = 52,
    .wbBlueDefault = 95,
    .wbMax = 99,
    .wbMin = 1,
    .bandwidthMin = 40,
    .bandwidthMax = 100,
};

inline constexpr ZlkModelInfo kTestMono{
    .longName = "Zelkor TEST64M",
    .shortName = "TEST64M",
    .productId = kTestProduct,
    .maxWidth = kTestWidth,
    .maxHeight = kTestHeight,
    .pixelSizeUm = 3.75,
    .bayerPattern = 0,
    .supportedBins = {1, 2, 3, 4},
    .capabilities = {.gain = true,
                     .exposure = true,
                     .gamma = true,
                     .bandwidth = true,
                     .raw8 = true,
                     .raw16 = true,
                     .st4 = true},
    .limits = kTestLimits,
    .electronsPerADU = 0.5f,
};

// The colour twin: the same sensor behind a red-first Bayer cell.
constexpr ZlkModelInfo colourTwin(ZlkModelInfo model) {
    model.longName = "Zelkor TEST64C";
    model.shortName = "TEST64C";
    model.capabilities.colour = true;
    model.capabilities.wbRed = true;
    model.capabilities.wbBlue = true;
    model.capabilities.rgb24 = true;
    model.capabilities.y8 = true;
    return model;
}

inline constexpr ZlkModelInfo kTestColour = colourTwin(kTestMono);

// A model's sensor at another size.
constexpr ZlkModelInfo resized(ZlkModelInfo model, int32_t width, int32_t height) {
    model.maxWidth = width;
    model.maxHeight = height;
    return model;
}

// A model under another USB product id.
constexpr ZlkModelInfo withProduct(ZlkModelInfo model, uint16_t productId) {
    model.productId = productId;
    return model;
}

// The test model's capture: the common USB 3 routine whose sensor needs no
// pauses to start streaming; a read that finds the camera gone reconnects it.
void reconnectWhenGone(CCameraBase& camera, UsbStatus status);
inline constexpr Usb3CaptureRow kTestCaptureRow{
    .traits = {.sensorStart = {{{6, 0}, {0, 0}}}},
    .hooks = {.stopStream = usb3StopStream,
              .startStream = usb3StartStream,
              .longExposure = usb3LongExposure,
              .transferError = reconnectWhenGone,
              .frameBytes = usb3FrameBytes,
              .passFrameTimeUs = usb3FieldFrameTimeUs},
};

// The same sensor behind a USB 2 controller: the USB 2 routine with the frame
// time the model keeps, and a clock choice that the tests count.
void countClockChoice(CCameraBase& camera);
constexpr Usb2CaptureHooks testUsb2Hooks() {
    Usb2CaptureHooks hooks = kUsb2DefaultHooks;
    hooks.frameTimeUs = usb2FieldFrameTimeUs;
    hooks.selectClock = countClockChoice;
    return hooks;
}
inline constexpr Usb2CaptureRow kTestUsb2Row{.traits = {}, .hooks = testUsb2Hooks()};

class TestModelCamera : public CCameraBase {
  public:
    // The frame time when the exposure is shorter.
    static constexpr int32_t kReadoutUs = 10000;

    // The output of the usual colour or mono row, as the model is.
    explicit TestModelCamera(const ZlkModelInfo& model = kTestMono);
    TestModelCamera(const ZlkModelInfo& model, const Usb3OutputTraits& output);
    ~TestModelCamera() override { StopThreads(); }

    bool InitCamera() override;
    bool SetResolution(int32_t width, int32_t height, int32_t bin, int32_t imgType) override;
    bool SetStartPos(int32_t x, int32_t y) override;
    bool SetGain(int32_t gain, bool autoGain) override;
    void SetWB(int32_t red, int32_t blue, bool autoWb) override;
    bool SetExp(uint64_t us, bool autoExp) override;
    bool GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) override;
    // Keeps the bandwidth within the model's range and records it.
    bool SetFPSPerc(int32_t percent, bool autoFps) override;

    // Bytes of the frame the camera sends now.
    size_t FrameBytes() const;

    // Records and knobs.
    std::vector<uint64_t> exposures() const;
    std::vector<std::pair<int32_t, bool>> gains() const;
    std::vector<std::pair<int32_t, int32_t>> whiteBalances() const;
    std::vector<int32_t> bandwidths() const;
    void failNextSetExp() {
        std::lock_guard lock(recordMutex_);
        failNextSetExp_ = true;
    }

    // Exposures from this long on are timed by the host (longExpMode); none
    // unless a test sets it.
    std::atomic<uint64_t> longExposureFromUs{~uint64_t{0}};

    // The capture routine: the USB 3 routine with captureRow.
    static void CaptureFrames(CCameraBase* camera);
    // The row the capture runs with; set it before a capture starts.
    Usb3CaptureRow captureRow = kTestCaptureRow;
    // Set: the capture is the USB 2 routine with this row instead.
    std::optional<Usb2CaptureRow> usb2Row;
    // Set: GetImage is the USB 2 frame output with these traits.
    const Usb2OutputTraits* usb2Output = nullptr;
    // Times the USB 2 routine ran the clock choice.
    std::atomic<int32_t> clockChoices{0};

  private:
    mutable std::mutex recordMutex_;
    std::vector<uint64_t> exposures_;
    std::vector<std::pair<int32_t, bool>> gains_;
    std::vector<std::pair<int32_t, int32_t>> whiteBalances_;
    std::vector<int32_t> bandwidths_;
    bool failNextSetExp_ = false;
};

}  // namespace zlk_test
