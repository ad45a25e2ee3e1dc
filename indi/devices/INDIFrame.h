#pragma once

#include <memory>
#include <string>

#include "indi/devices/INDIFrameHeader.h"

class FITSImage;
class INDIFrameFile;

// A frame an INDI camera's server sent, read: its image and what its header
// says of its exposure, or the reason it has no image (it could not be
// received or read). Loading reads the file once and deletes it, so a frame
// held back while another is awaited is kept here, in memory, one at a time.
struct INDIFrame {
    std::shared_ptr<FITSImage> image;
    std::string failure;
    INDIFrameHeader header;

    // The primary HDU of exactly the frame's file (no part of its name is read
    // as a selector); the file is gone afterwards. A frame without a file, or
    // one that cannot be read, has no image, and the reason.
    static INDIFrame load(INDIFrameFile file);
    // A frame without image, for that reason.
    static INDIFrame none(std::string reason);
};
