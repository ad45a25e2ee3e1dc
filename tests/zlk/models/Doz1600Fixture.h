#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "tests/zlk/ConfigFolder.h"
#include "tests/zlk/models/ModelFixture.h"
#include "zlk/models/Camera1600.h"

// Where a test's settings go: a folder of its own, made before its cameras and
// removed after them.
struct Doz1600Settings {
    ConfigFolder settings;
};

// DOZ1600 cameras on fake cameras whose FPGA sizes and gates the frames.
class Doz1600Fixture : private Doz1600Settings, public ZlkModelFixture {
  protected:
    // A camera of the model on a new fake, opened and set up.
    template <class Model>
    Model& ready(uint16_t productId, bool usb3Host = true) {
        const int instance = ++instances_[productId];
        Model& camera = open<Model>(productId, instance, usb3Host);
        EXPECT_TRUE(advancing([&] { return camera.InitCamera(); }));
        return camera;
    }
    CCamera1600C& colour(bool usb3Host = true) {
        return ready<CCamera1600C>(doz1600::kProductColour, usb3Host);
    }
    CCamera1600M& mono(bool usb3Host = true) {
        return ready<CCamera1600M>(doz1600::kProductMono, usb3Host);
    }

    // The 16-bit sensor (0xA6) and FPGA (0xBD) writes of a fake, in order, from
    // the `from`-th request on.
    std::vector<Write> sensorAndFpga(size_t index = 0, size_t from = 0) {
        std::vector<Write> found;
        const std::vector<FakeZlkRequest> log = fake(index).requests();
        for (size_t i = from; i < log.size(); ++i) {
            if (log[i].request == 0xA6) {
                found.push_back({Write::sensor, log[i].value, log[i].index});
            } else if (log[i].request == 0xBD) {
                found.push_back({Write::fpga, log[i].value, log[i].index});
            }
        }
        return found;
    }
    // The values written to one register of a kind, in order.
    std::vector<uint16_t> writesTo(Write::Kind kind, uint16_t reg, size_t index = 0,
                                   size_t from = 0) {
        std::vector<uint16_t> values;
        for (const Write& w : sensorAndFpga(index, from)) {
            if (w.kind == kind && w.reg == reg) {
                values.push_back(w.value);
            }
        }
        return values;
    }
    uint16_t lastWrite(Write::Kind kind, uint16_t reg, size_t index = 0) {
        const std::vector<uint16_t> values = writesTo(kind, reg, index);
        EXPECT_FALSE(values.empty()) << static_cast<char>(kind) << reg;
        return values.empty() ? 0 : values.back();
    }

    // Starts video, reads one image of `bytes` and stops again.
    bool videoFrame(CCameraBase& camera, size_t bytes) {
        std::vector<uint8_t> image(bytes);
        if (!camera.StartCapture(false)) {
            return false;
        }
        const bool got = advancing([&] {
            return camera.GetImage(image.data(), static_cast<int32_t>(image.size()), 5000);
        });
        advancing([&] { return camera.StopCapture(); });
        return got;
    }

  private:
    std::map<uint16_t, int> instances_;
};
