#pragma once

#include "DriverAPI/PXValues.h"
#include "image/Geometry.h"

// The camera subframe for a rectangle drawn on the displayed frame. The rectangle
// is in pixels of that frame (origin bottom left), which was read out at `binning`
// from the subframe `current`; each of its values is truncated toward zero and
// multiplied by the binning. The result lies inside the sensor: left and top are
// clamped into it, and width and height to at least one pixel and at most what
// remains of the sensor beyond left and top.
PXFrame subframeForSelection(const ImageRect& drawn, PXBinning binning, PXFrame current,
                             PXResolution sensor);
