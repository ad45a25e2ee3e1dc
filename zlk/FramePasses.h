#pragma once

#include <cstddef>
#include <cstdint>

// What the output passes that every frame output shares need to know of one
// frame, once it is in procBuf with its marker pixels restored: dark subtraction
// (8-bit), the 16-bit sample step and gamma, pixel repair, the software bin,
// the flip and the output type written to the caller's buffer
// (CCameraBase::RenderFrame).
struct FramePasses {
    // The region in output pixels.
    int32_t width = 0;
    int32_t height = 0;
    // The output type and raw output as the format was taken: the caller's
    // buffer was checked against them (CCameraBase::OutputBytes).
    int32_t outputType = 0;
    bool rawOutput = false;
    // The frame as it came: samples per row and rows.
    int32_t transferWidth = 0;
    int32_t transferHeight = 0;
    bool is16 = false;
    // Software bin factor; 1: none.
    int32_t softBin = 1;
    // The bin keeps the Bayer cells (colour frames not binned as mono).
    bool bayerBin = false;
    // Colour sensor: 8-bit, RGB24 and packed-YUV output demosaic the frame
    // (8-bit only unless raw output is asked for).
    bool colour = false;
    // Runs on the 16-bit samples before the gamma; null: none.
    void (*convert16)(uint16_t* samples, size_t count) = nullptr;
    // The 16-bit gamma table applies (gamma not 50).
    bool gamma16 = true;
    // Output type 3 widens each sample into a 32-bit word; else it writes
    // nothing.
    bool wide32 = true;
    // Mono output type 1 repeats each grey byte three times; else it writes
    // nothing.
    bool greyRgb24 = true;
};
