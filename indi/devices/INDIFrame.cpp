/*
 * Turns a received frame file into an image with its header's exposure data, or a failure reason,
 * and deletes the file once it is read.
 */
#include "indi/devices/INDIFrame.h"

#include <utility>

#include "image/FITSImage.h"
#include "indi/devices/INDIFrameFile.h"

INDIFrame INDIFrame::load(INDIFrameFile file) {
    INDIFrame frame;
    if (!file.path()) {
        frame.failure = file.failure();
        return frame;
    }
    frame.image = FITSImage::withPath(*file.path(), 0, frame.failure);
    // Whoever gets the frame finds no file of it left behind.
    file.remove();
    // The header is parsed only when an image came back; a failed read leaves the default header.
    if (frame.image) {
        frame.header = INDIFrameHeader::fromCards(frame.image->header());
    }
    return frame;
}

INDIFrame INDIFrame::none(std::string reason) {
    INDIFrame frame;
    frame.failure = std::move(reason);
    return frame;
}
