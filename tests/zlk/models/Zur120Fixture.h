#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/Clock.h"
#include "tests/testsupport/AdvancingClock.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/usbfake/FakeUsbEnvironment.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
#include "zlk/models/Camera120.h"

// ZUR120 cameras on fake USB 2 cameras. Nothing here runs a thread of its own, so
// the whole test runs on an AdvancingClock: pauses pass at once and the request
// time stamps show them exactly.
class Zur120Fixture : public testing::Test {
  public:
    // A 16-bit sensor register write as the camera saw it.
    struct Write {
        uint16_t reg;
        uint16_t value;
        bool operator==(const Write&) const = default;
        friend void PrintTo(const Write& w, std::ostream* out) {
            *out << std::hex << "0x" << w.reg << "=0x" << w.value;
        }
    };

  protected:
    Zur120Fixture() : manual_(currentClock()) {
        setCurrentClock(std::make_shared<AdvancingClock>());
    }
    ~Zur120Fixture() override {
        cameras.clear();
        setCurrentClock(manual_);
    }

    // Plugs in a fake camera and makes (and opens) a camera of the model on it.
    template <class Model>
    Model& make(uint16_t productId, bool openIt = true) {
        devices.emplace_back(
            std::make_unique<FakeZlkCamera>(usb, productId, FakeZlkFrameFormat::usb2Head));
        auto made = MakeCamera<Model>();
        if (openIt) {
            EXPECT_TRUE(made->OpenCamera(static_cast<int32_t>(devices.size())));
        }
        Model& camera = *made;
        cameras.emplace_back(made.release());
        return camera;
    }

    template <class Model>
    Model& ready(uint16_t productId) {
        Model& camera = make<Model>(productId);
        EXPECT_TRUE(camera.InitCamera());
        return camera;
    }

    FakeZlkCamera& fake(size_t index = 0) { return *devices.at(index); }
    size_t requestCount(size_t index = 0) { return fake(index).requests().size(); }

    // The sensor writes (0xA6) from the `from`-th request on.
    std::vector<Write> writes(size_t from = 0, size_t index = 0) {
        std::vector<Write> found;
        const std::vector<FakeZlkRequest> log = fake(index).requests();
        for (size_t i = from; i < log.size(); ++i) {
            if (log[i].request == 0xA6) {
                found.push_back({log[i].value, log[i].index});
            }
        }
        return found;
    }
    // The writes to `reg` only.
    std::vector<uint16_t> writesTo(uint16_t reg, size_t from = 0) {
        std::vector<uint16_t> values;
        for (const Write& w : writes(from)) {
            if (w.reg == reg) {
                values.push_back(w.value);
            }
        }
        return values;
    }

    TestEnvironment environment;
    // The environment's manual clock, put back at the end.
    std::shared_ptr<Clock> manual_;
    FakeUsbEnvironment usb;
    std::vector<std::unique_ptr<FakeZlkCamera>> devices;
    // Destroyed before the fake cameras.
    std::vector<CameraPtr> cameras;
};
