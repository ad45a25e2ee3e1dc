#pragma once

#include "support/RunLoop.h"
#include "ui/PXStatusPacing.h"

// Lets the status line's hold (PXStatusPacing) pass on the test clock, running
// what falls due meanwhile: the line then shows the latest text that waited.
inline void passStatusHold(RunLoop& loop) {
    loop.runFor(PXStatusPacing::holdTime);
}
