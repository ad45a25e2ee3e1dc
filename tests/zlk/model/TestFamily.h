#pragma once

#include <atomic>
#include <cstdint>

#include "zlk/CameraBase.h"

namespace zlk_test {

// The smallest model family: written once over its base class, as every model
// family is, with no sensor behind it. Its InitCamera allocates and runs the
// base's InitCamera hook; its temperature is whatever the test sets, and each
// reading is counted. The other operations only store what they are given.
template <class Base>
class TestFamily : public Base {
  public:
    explicit TestFamily(const ZlkModelInfo& model) : Base(model) {}
    ~TestFamily() override { this->StopThreads(); }

    bool InitCamera() override {
        if (!this->PrepareInit()) {
            return false;
        }
        this->InitCameraHook();
        return true;
    }
    bool SetResolution(int32_t w, int32_t h, int32_t b, int32_t type) override {
        this->width = w;
        this->height = h;
        this->bin = b;
        this->outputImgType = type;
        return true;
    }
    bool SetStartPos(int32_t x, int32_t y) override {
        this->startX = x;
        this->startY = y;
        return true;
    }
    bool SetGain(int32_t value, bool isAuto) override {
        this->gain = value;
        this->autoGain = isAuto;
        return true;
    }
    void SetWB(int32_t red, int32_t blue, bool) override {
        this->wbRed = red;
        this->wbBlue = blue;
    }
    bool SetExp(uint64_t us, bool isAuto) override {
        this->exposureUs = us;
        this->autoExposure = isAuto;
        return true;
    }
    bool GetImage(uint8_t*, int32_t, int32_t) override { return false; }
    float GetTemperature() override {
        const float t = temperature;
        this->sensorTemp = t;
        ++temperatureReads;
        return t;
    }

    std::atomic<float> temperature{20.0f};
    std::atomic<int32_t> temperatureReads{0};
};

}  // namespace zlk_test
