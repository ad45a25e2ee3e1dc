/*
 * Counts dark frames down from kFrames and averages them when the count reaches zero. Start and
 * stop each advance the run; restart only resets the count and the frames.
 */
#include "guiding/VPDarkCollection.h"

#include <utility>

#include "image/FITSImage.h"

void VPDarkCollection::start() {
    ++run_;
    restart();
}

void VPDarkCollection::restart() {
    remaining_ = kFrames;
    frames_.clear();
}

void VPDarkCollection::stop() {
    ++run_;
    remaining_ = 0;
    frames_.clear();
}

std::shared_ptr<FITSImage> VPDarkCollection::add(std::shared_ptr<const FITSImage> frame) {
    if (remaining_ <= 0 || !frame) {
        return nullptr;
    }
    // After 320 by 240 frames, a 640 by 480 frame restarts the count with itself first.
    if (!frames_.empty() && (frame->width() != frames_.front()->width() ||
                             frame->height() != frames_.front()->height())) {
        restart();
    }
    frames_.push_back(std::move(frame));
    if (--remaining_ > 0) {
        return nullptr;
    }
    const std::vector<std::shared_ptr<const FITSImage>> frames = std::exchange(frames_, {});
    return FITSImage::withImages(frames, true);
}
