#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/Clock.h"
#include "tests/zlk/DebugCapture.h"
#include "tests/zlk/models/ModelFixture.h"

// Cameras of the mode-register sensors on fake cameras: register reads by
// width, and the set-up recorded on an exact clock.
class ModeSensorFixture : public ZlkModelFixture {
  protected:
    using W = ZlkModelFixture::Write;

    static constexpr W S(uint16_t reg, uint16_t value) { return {W::sensor, reg, value}; }
    static constexpr W F(uint16_t reg, uint16_t value) { return {W::fpga, reg, value}; }

    static bool logged(const DebugCapture& log, const std::string& text) {
        for (const std::string& line : log.lines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    int32_t sensorWide(uint16_t reg, int bytes, size_t index = 0) {
        int32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value |= fake(index).sensorRegister8(static_cast<uint16_t>(reg + i)) << (8 * i);
        }
        return value;
    }
    int32_t fpgaWide(uint16_t reg, int bytes, size_t index = 0) {
        int32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value |= fake(index).fpgaRegister(static_cast<uint16_t>(reg + i)) << (8 * i);
        }
        return value;
    }

    // InitCamera on the watched clock, which never steps past the end of a pause
    // (every pause as long as asked), and the writes it made. The clock stays the
    // watched one: the frame-queue thread InitCamera starts waits where the
    // stepping sees it.
    std::vector<W> initWrites(CCameraBase& camera, size_t index = 0) {
        const size_t before = requestCount(index);
        EXPECT_TRUE(advancing([&] { return camera.InitCamera(); }));
        return writes(index, before);
    }

    // The writes of `table` but its wait entry, as InitCamera sends them.
    template <class Table>
    static std::vector<W> tableWrites(const Table& table, size_t waitEntry) {
        std::vector<W> expected;
        for (size_t i = 0; i < table.size(); ++i) {
            if (i != waitEntry) {
                expected.push_back(S(table[i].reg, table[i].value));
            }
        }
        return expected;
    }

    static std::vector<W> head(const std::vector<W>& seen, size_t count) {
        return {seen.begin(),
                seen.begin() + static_cast<std::ptrdiff_t>(std::min(count, seen.size()))};
    }
};
