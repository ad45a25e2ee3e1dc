#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tests/zlk/models/ModeSensorFixture.h"
#include "zlk/models/Ver071Family.h"

// Cameras of the large cooled colour family (Ver071Row.h) on fake cameras whose
// FPGA register 0 gates the stream and flags long exposures.
class LargeColourFixture : public ModeSensorFixture {
  protected:
    static constexpr FakeZlkModelRow kFake{.streamRegisterGates = true,
                                           .longExposureByRegisterOnly = true};

    // A camera of row R, initialised and set to the full frame as the camera
    // library does after InitCamera. Every fake of a test plays the same model.
    template <const Ver071Row& R>
    Ver071Family<R>& camera(int32_t type = kOutput8Bit, bool usb3Host = true) {
        auto& cam = open<Ver071Family<R>>(R.info.productId, static_cast<int>(devices.size()) + 1,
                                          usb3Host, kFake);
        EXPECT_TRUE(advancing([&] { return cam.InitCamera(); }));
        EXPECT_TRUE(cam.SetResolution(R.info.maxWidth, R.info.maxHeight, 1, type));
        return cam;
    }

    // Whether `set` went out whole and in order, one write after the other.
    static bool sentWhole(const std::vector<W>& seen, std::span<const SensorRegisterEntry> set) {
        const std::vector<W> expected = tableWrites(set, set.size());
        return std::search(seen.begin(), seen.end(), expected.begin(), expected.end()) !=
               seen.end();
    }

    static size_t indexOf(const std::vector<W>& seen, W write, size_t from = 0) {
        return static_cast<size_t>(
            std::find(seen.begin() + static_cast<std::ptrdiff_t>(from), seen.end(), write) -
            seen.begin());
    }

    // The time of the first write `write` of the first fake camera from request
    // `from` on.
    Clock::TimePoint timeOf(W write, size_t from = 0) {
        const std::vector<FakeZlkRequest> log = fake().requests();
        for (size_t i = from; i < log.size(); ++i) {
            const bool sensor = log[i].request == 0xB6 && write.kind == W::sensor;
            const bool fpga = log[i].request == 0xBD && write.kind == W::fpga;
            if ((sensor || fpga) && log[i].value == write.reg && log[i].index == write.value) {
                return log[i].time;
            }
        }
        ADD_FAILURE() << "no write " << static_cast<char>(write.kind) << std::hex << write.reg;
        return {};
    }

    // A host-timed long exposure of `us` as a snap: the row's short line before
    // the trigger, the sensor's mode read `lead` after it and held open, the
    // camera's line length back before the trigger falls, `held` after it rose.
    template <const Ver071Row& R>
    void expectLongExposure(Ver071Family<R>& cam, uint64_t us, std::chrono::milliseconds lead,
                            std::chrono::milliseconds held) {
        SCOPED_TRACE(us);
        fake().withState([](FakeZlkState& state) { state.sensor8[0x8200] = 0x04; });
        ASSERT_TRUE(cam.SetExp(us, false));
        const uint16_t line = cam.lineLength;
        const uint16_t shortLine = R.longExposure.lineLength;
        const size_t from = requestCount();
        ASSERT_TRUE(cam.StartCapture(true));
        EXPECT_EQ(snapOutcome(cam), kExpSuccess);
        const std::vector<W> seen = writes(0, from);
        const size_t shortAt = indexOf(seen, F(19, shortLine & 0xFF));
        const size_t trigger = indexOf(seen, F(11, 1));
        const size_t open = indexOf(seen, S(0x200, 0x06), trigger);
        const size_t restored = indexOf(seen, F(19, line & 0xFF), trigger);
        const size_t released = indexOf(seen, F(11, 0), trigger);
        ASSERT_LT(released, seen.size());
        EXPECT_EQ(seen.at(shortAt + 1), F(20, shortLine >> 8));
        EXPECT_LT(shortAt, trigger);
        EXPECT_LT(trigger, open);
        EXPECT_LT(open, restored);
        EXPECT_EQ(seen.at(restored + 1), F(20, line >> 8));
        EXPECT_LT(restored, released);
        EXPECT_EQ(indexOf(seen, S(0x200, 0x04), open), restored + 3);
        const Clock::TimePoint rose = timeOf(F(11, 1), from);
        EXPECT_EQ(timeOf(S(0x200, 0x06), from) - rose, lead);
        EXPECT_EQ(timeOf(F(11, 0), from) - rose, held);
    }
};
