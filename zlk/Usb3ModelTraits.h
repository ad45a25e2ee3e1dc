#pragma once

#include "zlk/Usb3Capture.h"
#include "zlk/Usb3OutputTraits.h"

// Everything a USB 3 model's row says about its frames: how the capture routine
// reads them (Usb3Capture.h) and how the frame output turns them into images
// (Usb3OutputTraits.h). A model keeps one as a constant next to its description
// row; its hooks, where it has any, stand beside it.
//
// The two halves must agree on the frame's size: the capture reads, and the
// output takes from the queue, the transferred frame, output.transferFactor()
// times the region on each side. The model hands `output` to CCameraBase, and
// both read it from there (outputTraits).
struct Usb3ModelTraits {
    Usb3CaptureTraits capture;
    Usb3OutputTraits output;
};
