#pragma once

#include "tests/zlk/fake/FakeZlkState.h"

// The pattern a fake camera fills its pixels with unless a test sets another: a
// ramp that differs from frame to frame.
void fakeZlkRamp(uint32_t number, std::span<uint8_t> bytes);

// Frame `number` as the camera sends it: `bytes` bytes of pattern with the
// format's markers (a counter of number & 0xFFFF), changed as the script says.
std::vector<uint8_t> buildFakeZlkFrame(FakeZlkFrameFormat format, const FakeZlkPattern& pattern,
                                       uint32_t number, size_t bytes,
                                       const FakeZlkFrameScript& script = {});

// The frame size now: the test's, the personality's, or from the FPGA registers.
size_t fakeZlkFrameBytes(const FakeZlkState& state, const FakeZlkPersonality& personality);

// Hands out the next frame to a read of the image endpoint, or says when to ask
// again: frames leave while the stream runs and is not stalled, one for each end
// of a long exposure while frames wait for one, each after its delay.
FakeUsbSupply supplyFakeZlkFrame(FakeZlkState& state, const FakeZlkPersonality& personality,
                                 Clock::TimePoint now);
