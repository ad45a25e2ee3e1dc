#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "tests/testsupport/TestEnvironment.h"
#include "tests/usbfake/FakeUsbEnvironment.h"
#include "tests/zlk/fake/FakeZlkCamera.h"
#include "tests/zlk/fake/FakeZlkModelRow.h"
#include "zlk/CameraBase.h"

// Camera models on fake cameras, on the test environment's manual clock.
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

    // Runs `work` on its own thread and moves the manual clock on in 10 ms steps
    // until it is done.
    template <class Work>
    auto advancing(Work work) {
        using namespace std::chrono_literals;
        auto done = std::async(std::launch::async, std::move(work));
        while (done.wait_for(1ms) != std::future_status::ready) {
            environment.clock().advance(10ms);
        }
        return done.get();
    }

    // The exposure status once a snap has left "working", waiting at most a
    // minute of the manual clock.
    int32_t snapOutcome(CCameraBase& camera) {
        using namespace std::chrono_literals;
        return advancing([&] {
            const auto deadline = environment.clock().now() + 60s;
            while (camera.ExposureStatus() == kExpWorking && environment.clock().now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
            return camera.ExposureStatus();
        });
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

    TestEnvironment environment;
    FakeUsbEnvironment usb;
    std::vector<std::unique_ptr<FakeZlkCamera>> devices;
    // Destroyed before the fake cameras.
    std::vector<CameraPtr> cameras;
};
