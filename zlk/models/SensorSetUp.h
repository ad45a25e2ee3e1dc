#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "support/Clock.h"
#include "zlk/CameraBase.h"
#include "zlk/CameraFX3.h"

// Steps the USB 3 sensor models share.

// Writes a sensor set-up table in order, each value as an 8-bit sensor register,
// except the entry at waitEntry: its value is a pause in milliseconds.
template <class Table>
void WriteSensorTable(CCameraFX3& fx3, const Table& table, size_t waitEntry) {
    for (size_t i = 0; i < table.size(); ++i) {
        if (i == waitEntry) {
            currentClock()->sleepFor(std::chrono::milliseconds(table[i].value));
        } else {
            fx3.WriteSensorReg(table[i].reg, static_cast<uint8_t>(table[i].value & 0xFF));
        }
    }
}

// Places the window's start for a window of bin x width by bin x height: a
// negative value becomes 0, x is cut to a multiple of 4 and y of 2 (towards 0),
// and the start moves back until the window lies on the sensor. Stores it and
// moves the dark frame and the hot-pixel table with it. The caller holds the
// control lock and writes the start to the sensor.
inline void PlaceWindowStart(CCameraBase& camera, int32_t& x, int32_t& y) {
    const int32_t b = camera.bin;
    x = std::max(x, 0) & ~3;
    y = std::max(y, 0) & ~1;
    if (y + b * camera.height > camera.maxHeight) {
        y = camera.maxHeight - b * camera.height;
    }
    if (x + b * camera.width > camera.maxWidth) {
        x = camera.maxWidth - b * camera.width;
    }
    camera.startX = x;
    camera.startY = y;
    if (camera.cutDark) {
        camera.AdjustDarkBuff();
    }
    if (camera.hpcEnabled) {
        camera.AdjustHPCTable();
    }
}
