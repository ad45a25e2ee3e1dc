#pragma once

#include "tests/zlk/fake/FakeZlkState.h"

// Answers a vendor request on the control endpoint the way a ZLK camera's
// controller does, changing the state: register reads and writes, commands,
// replies, the controller RAM, the EEPROMs and the flash. A request in the wrong
// direction, with the wrong data length, out of range or unknown stalls and is
// noted among the violations.
UsbTransfer answerFakeZlkRequest(FakeZlkState& state, FakeZlkPersonality& personality,
                                 const FakeUsbRequest& request, Clock::TimePoint now);

// Whether frames wait for a long exposure to end now.
bool fakeZlkLongExposure(const FakeZlkState& state, const FakeZlkPersonality& personality);
