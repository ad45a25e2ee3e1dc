#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/testsupport/TestEnvironment.h"
#include "tests/usbfake/FakeUsbEnvironment.h"
#include "tests/zlk/DebugCapture.h"
#include "tests/zlk/WatchedCapture.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
#include "tests/zlk/fake/FakeZlkModelRow.h"
#include "zlk/CameraBase.h"

// Camera models on fake cameras, on the test environment's manual clock,
// watched: advancing moves it only while the capture waits.
class ZlkModelFixture : public testing::Test {
  public:
    // A register write as the camera saw it.
    struct Write {
        enum Kind : char { sensor = 'S', fpga = 'F' };
        Kind kind;
        uint16_t reg;
        uint16_t value;
        bool operator==(const Write&) const = default;
        friend void PrintTo(const Write& w, std::ostream* out) {
            *out << static_cast<char>(w.kind) << std::hex << w.reg << "=" << std::dec << w.value;
        }
    };

  protected:
    ZlkModelFixture() { setCurrentClock(capture.clock()); }
    // However a failed test left the cameras, their threads stop without the
    // clock: no read of the fakes waits any more.
    ~ZlkModelFixture() override {
        for (const std::unique_ptr<FakeZlkCamera>& device : devices) {
            device->endWaits();
        }
        cameras.clear();
    }

    // The fake camera of a model whose FPGA times the frame: frames sized by FPGA
    // registers 4-5 and 8-9, leaving only while FPGA register 0 runs the stream.
    static constexpr FakeZlkModelRow kFakeRow{.streamRegisterGates = true};

    // Plugs in a fake camera (playing `fakeRow`) and opens a new camera of the
    // model on it (the instance-th of the product id).
    template <class Model>
    Model& open(uint16_t productId, int instance = 1, bool usb3Host = true,
                const FakeZlkModelRow& fakeRow = kFakeRow) {
        auto& fake = devices.emplace_back(std::make_unique<FakeZlkCamera>(
            usb, productId, FakeZlkFrameFormat::usb3Counter, fakeZlkRowPersonality(fakeRow)));
        fake->setReply(0xB4, {static_cast<uint8_t>(usb3Host ? 1 : 0)});
        auto made = MakeCamera<Model>();
        made->SetThreadLauncher(capture.launcher());
        EXPECT_TRUE(made->OpenCamera(instance));
        Model& camera = *made;
        cameras.emplace_back(made.release());
        return camera;
    }

    template <class Model>
    Model& openAndInit(uint16_t productId, const FakeZlkModelRow& fakeRow = kFakeRow) {
        Model& camera = open<Model>(productId, 1, true, fakeRow);
        EXPECT_TRUE(advancing([&] { return camera.InitCamera(); }));
        return camera;
    }

    FakeZlkCamera& fake(size_t index = 0) { return *devices.at(index); }

    // Runs `work` on its own thread until it is done, moving the clock on while
    // `work` is blocked and the capture (or, with none running, `work`) waits on
    // it.
    template <class Work>
    auto advancing(Work work) {
        return capture.advancing(std::move(work));
    }

    // The exposure status once a snap has left "working", waiting at most a
    // minute of the manual clock.
    int32_t snapOutcome(CCameraBase& camera) {
        using namespace std::chrono_literals;
        const auto deadline = environment.clock().now() + 60s;
        capture.advanceUntil([&] {
            return camera.ExposureStatus() != kExpWorking || environment.clock().now() >= deadline;
        });
        return camera.ExposureStatus();
    }

    // The sensor and FPGA writes of a fake camera, in order, from the
    // `from`-th request on.
    std::vector<Write> writes(size_t index = 0, size_t from = 0) {
        std::vector<Write> found;
        const std::vector<FakeZlkRequest> log = fake(index).requests();
        for (size_t i = from; i < log.size(); ++i) {
            if (log[i].request == 0xB6) {
                found.push_back({Write::sensor, log[i].value, log[i].index});
            } else if (log[i].request == 0xBD) {
                found.push_back({Write::fpga, log[i].value, log[i].index});
            }
        }
        return found;
    }
    size_t requestCount(size_t index = 0) { return fake(index).requests().size(); }
    // Whether the camera wrote `write` at or after its `from`-th request (a step
    // the capture thread takes, told apart from the same value left by an
    // earlier one).
    bool wroteSince(size_t from, const Write& write, size_t index = 0) {
        const std::vector<Write> found = writes(index, from);
        return std::find(found.begin(), found.end(), write) != found.end();
    }

    TestEnvironment environment;
    WatchedCapture capture{environment.clock()};
    FakeUsbEnvironment usb;
    std::vector<std::unique_ptr<FakeZlkCamera>> devices;
    // Destroyed before the fake cameras.
    std::vector<CameraPtr> cameras;
};

// Short forms for the tables of expected writes, and a look into the log.
namespace zlk_model_test {

constexpr ZlkModelFixture::Write S(uint16_t reg, uint16_t value) {
    return {ZlkModelFixture::Write::sensor, reg, value};
}
constexpr ZlkModelFixture::Write F(uint16_t reg, uint16_t value) {
    return {ZlkModelFixture::Write::fpga, reg, value};
}

// Whether a line of the log contains `text`.
inline bool logged(const DebugCapture& log, const std::string& text) {
    for (const std::string& line : log.lines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace zlk_model_test
