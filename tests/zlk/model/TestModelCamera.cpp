/*
 * The test camera model's sensor operations, over CCameraBase's common state. Each setter clamps
 * into the model's limits, stores the result on the base, and writes to the device only while fx3
 * is connected, so without a device the calls only store. SetGain, SetWB, SetExp and SetFPSPerc
 * also append to records under recordMutex_, and the getters return copies taken under that lock.
 * Capture and GetImage use the USB 2 routines when usb2Row or usb2Output is set, and the USB 3
 * ones otherwise.
 */
#include "tests/zlk/model/TestModelCamera.h"

#include <algorithm>

namespace zlk_test {

// The transfer-error hook of kTestCaptureRow: every error is logged, but a reconnect happens only
// when the device is gone and a handle is still open.
void reconnectWhenGone(CCameraBase& camera, UsbStatus status) {
    usb3LogTransferError(camera, status);
    if (status == UsbStatus::gone && camera.fx3.handle) {
        camera.ReConnectCamera();
    }
}

TestModelCamera::TestModelCamera(const ZlkModelInfo& model)
    : TestModelCamera(model, usb3CommonOutput(model.capabilities.colour)) {}

TestModelCamera::TestModelCamera(const ZlkModelInfo& model, const Usb3OutputTraits& output)
    : CCameraBase(model, output) {
    // Starts at the full sensor size with the limits' defaults, so InitCamera's SetResolution has
    // a whole window to re-send.
    width = maxWidth;
    height = maxHeight;
    gain = limits.gainDefault;
    gamma = limits.gammaDefault;
    exposureUs = static_cast<uint64_t>(limits.exposureDefault);
    wbRed = limits.wbRedDefault;
    wbBlue = limits.wbBlueDefault;
    bandwidthPercent = 80;
    bandwidthUsb3 = 80;
}

bool TestModelCamera::InitCamera() {
    if (!PrepareInit()) {
        return false;
    }
    // Capture threads started later run CaptureFrames; the stored window is then re-sent to the
    // FPGA if connected.
    workingFunc = &TestModelCamera::CaptureFrames;
    if (!SetResolution(width, height, bin, outputImgType)) {
        return false;
    }
    ApplyControls();
    SetHPCStates(true);
    return true;
}

size_t TestModelCamera::FrameBytes() const {
    return usb3FrameBytes(*this);
}

bool TestModelCamera::SetResolution(int32_t w, int32_t h, int32_t b, int32_t imgType) {
    // Sizes must be even and fit the sensor once binned: on the 64-wide sensor, width 64 at bin 2
    // fails (128 > 64), while 32 passes.
    if (w <= 0 || h <= 0 || b <= 0 || w * b > maxWidth || h * b > maxHeight || imgType < 0 ||
        imgType > kOutputRaw16 || w % 2 != 0 || h % 2 != 0) {
        return false;
    }
    width = w;
    height = h;
    bin = b;
    outputImgType = imgType;
    output16Bit = imgType == kOutputWide32 || imgType == kOutputRaw16;
    if (!fx3.connected) {
        return true;
    }
    // FPGA register 1 is set to 1 before the size writes and back to 0 after them. Every write is
    // attempted even after one fails, and ok keeps any failure.
    const int32_t factor = outputTraits.transferFactor(b, hardwareBin);
    const auto sentWidth = static_cast<uint16_t>(w * factor);
    const auto sentHeight = static_cast<uint16_t>(h * factor);
    bool ok = fx3.WriteFPGAReg(1, 1);
    ok = fx3.WriteFPGAReg(4, sentWidth & 0xFF) && ok;
    ok = fx3.WriteFPGAReg(5, sentWidth >> 8) && ok;
    ok = fx3.WriteFPGAReg(8, sentHeight & 0xFF) && ok;
    ok = fx3.WriteFPGAReg(9, sentHeight >> 8) && ok;
    ok = fx3.WriteFPGAReg(10, output16Bit ? 0x11 : 0x01) && ok;
    ok = fx3.WriteFPGAReg(1, 0) && ok;
    // Recentres the binned window: width 32 at bin 1 gives x = (64 - 32) / 2 = 16.
    return SetStartPos((maxWidth - w * b) / 2, (maxHeight - h * b) / 2) && ok;
}

bool TestModelCamera::SetStartPos(int32_t x, int32_t y) {
    // Clamped so the window fits, then made even: x = 17 with width 32 at bin 1 stays 17 in 0..32,
    // then becomes 16.
    startX = std::clamp(x, 0, maxWidth - width * bin) & ~1;
    startY = std::clamp(y, 0, maxHeight - height * bin) & ~1;
    if (cutDark) {
        AdjustDarkBuff();
    }
    if (hpcEnabled) {
        AdjustHPCTable();
    }
    return true;
}

bool TestModelCamera::SetGain(int32_t value, bool isAuto) {
    {
        std::lock_guard lock(recordMutex_);
        // Recorded before clamping, so the record keeps the value that was asked for.
        gains_.emplace_back(value, isAuto);
    }
    gain = std::clamp(value, limits.gainMin, limits.gainMax);
    autoGain = isAuto;
    if (!fx3.connected) {
        return true;
    }
    return fx3.WriteCameraRegister(kGainRegister, static_cast<uint16_t>(gain.load()));
}

void TestModelCamera::SetWB(int32_t red, int32_t blue, bool isAuto) {
    {
        std::lock_guard lock(recordMutex_);
        whiteBalances_.emplace_back(red, blue);
    }
    wbRed = std::clamp(red, limits.wbMin, limits.wbMax);
    wbBlue = std::clamp(blue, limits.wbMin, limits.wbMax);
    autoWhiteBalance = isAuto;
    imageProc.CalcWBLut(wbRed, wbBlue);
}

bool TestModelCamera::SetExp(uint64_t us, bool isAuto) {
    {
        std::lock_guard lock(recordMutex_);
        exposures_.push_back(us);
        // The failure flag is used once: the request is still recorded, but nothing is stored.
        if (failNextSetExp_) {
            failNextSetExp_ = false;
            return false;
        }
    }
    const uint64_t clamped = std::clamp<uint64_t>(us, static_cast<uint64_t>(limits.exposureMin),
                                                  static_cast<uint64_t>(limits.exposureMax));
    exposureUs = clamped;
    autoExposure = isAuto;
    // With the default threshold of all ones, this is never true. The frame time is at least
    // kReadoutUs (5000 gives 10000), and the register counts 100 us units (33000 gives 330).
    longExpMode = clamped >= longExposureFromUs;
    frameTimeUs = static_cast<int32_t>(std::max<uint64_t>(clamped, kReadoutUs));
    exposureReg = static_cast<int32_t>(clamped / 100);
    if (!fx3.connected) {
        return true;
    }
    return fx3.WriteCameraRegister(kExposureRegister, static_cast<uint16_t>(exposureReg.load()));
}

bool TestModelCamera::GetImage(uint8_t* buffer, int32_t length, int32_t waitMs) {
    if (usb2Output) {
        return OutputUsb2Frame(buffer, length, waitMs, *usb2Output);
    }
    return OutputFrame(buffer, length, waitMs);
}

std::vector<uint64_t> TestModelCamera::exposures() const {
    std::lock_guard lock(recordMutex_);
    return exposures_;
}

std::vector<std::pair<int32_t, bool>> TestModelCamera::gains() const {
    std::lock_guard lock(recordMutex_);
    return gains_;
}

std::vector<std::pair<int32_t, int32_t>> TestModelCamera::whiteBalances() const {
    std::lock_guard lock(recordMutex_);
    return whiteBalances_;
}

std::vector<int32_t> TestModelCamera::bandwidths() const {
    std::lock_guard lock(recordMutex_);
    return bandwidths_;
}

bool TestModelCamera::SetFPSPerc(int32_t percent, bool autoFps) {
    // Unlike the other records, the bandwidth is recorded after clamping: a request of 30 is
    // recorded as 40.
    const int32_t clamped = std::clamp(percent, limits.bandwidthMin, limits.bandwidthMax);
    {
        std::lock_guard lock(recordMutex_);
        bandwidths_.push_back(clamped);
    }
    bandwidthPercent = clamped;
    autoBandwidth = autoFps;
    return true;
}

void countClockChoice(CCameraBase& camera) {
    // The cast holds only when the USB 2 routine runs on a TestModelCamera.
    ++static_cast<TestModelCamera&>(camera).clockChoices;
}

void TestModelCamera::CaptureFrames(CCameraBase* base) {
    auto& camera = static_cast<TestModelCamera&>(*base);
    // A set usb2Row takes precedence over captureRow.
    if (camera.usb2Row) {
        RunUsb2Capture(camera, *camera.usb2Row);
        return;
    }
    RunUsb3Capture(camera, camera.captureRow);
}

}  // namespace zlk_test
