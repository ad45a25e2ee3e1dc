// Master dark frames: their collection through the capture loop, their files and
// the Use Darks switch.
#include <utility>

#include "guiding/VPCameraController.h"
#include "guiding/VPDarkFiles.h"
#include "image/FITSImage.h"
#include "support/Log.h"
#include "support/Settings.h"

namespace {

// A copy of the frame's gray plane: showing a frame changes it (its subframe
// rectangle, its statistics), and the master dark is shared with the camera's
// thread.
std::shared_ptr<FITSImage> displayCopy(const FITSImage& frame) {
    const uint16_t* gray = frame.gray();
    if (gray == nullptr) {
        return nullptr;
    }
    return FITSImage::withPixels(frame.width(), frame.height(),
                                 FITSImage::Plane(gray, gray + frame.pixelCount()));
}

}  // namespace

void VPCameraController::makeDarks() {
    commitDurationEdit();
    abort_ = false;
    // The loop goes on in preview mode; the mode change posts the control update.
    calibration()->stopGuiding();
    darkCollection_.start();
    masterDark_.setCollecting(true);
    // What the loop runs from now on, said before its first dark frame.
    showStatus("Capturing dark frames - remaining counts %d",
               {static_cast<int64_t>(darkCollection_.remaining())});
    startUnlessRunning(false);
}

void VPCameraController::collectDark(const std::shared_ptr<FITSImage>& image) {
    // The exposure that was in flight when Make Darks was chosen is a light frame.
    if (!exposureIsDark_) {
        return;
    }
    const std::shared_ptr<FITSImage> master = darkCollection_.add(image);
    if (darkCollection_.collecting()) {
        showStatus(PXStatusRole::progress, "Capturing dark frames - remaining counts %d",
                   {static_cast<int64_t>(darkCollection_.remaining())});
        return;
    }
    masterDarkMade(master);
}

void VPCameraController::masterDarkMade(const std::shared_ptr<FITSImage>& master) {
    masterDark_.setCollecting(false);
    if (!master) {
        // Shown as well as logged: the countdown would otherwise stay on the
        // status line as if the collection were still going on.
        logMessage("The dark frames could not be averaged");
        showStatus(PXStatusRole::notice, "The dark frames could not be averaged");
        return;
    }
    masterDark_.setFrame(master);
    if (device_) {
        const std::optional<std::string> stem = currentDarkStem();
        const std::optional<std::string> path =
            stem ? saveDarkFrame(*master, darkFolder_, *stem) : std::nullopt;
        if (path) {
            Settings& settings = *standardDefaults();
            settings.setString(darkFrameKey(*stem), *path);
            settings.synchronize();
            showStatus(PXStatusRole::notice, "Master dark frame saved");
            QAction& useDarks = useDarksMenu();
            useDarks.setEnabled(true);
            useDarks.setChecked(true);
            masterDark_.setInUse(true);
        } else {
            showStatus(PXStatusRole::notice, "Failed to save master dark frame");
        }
    }
    if (const auto copy = displayCopy(*master)) {
        imageController()->view(copy);
    }
}

void VPCameraController::useDarks() {
    // The state is taken from the subtraction, not from the menu item, which Qt
    // may already have toggled by the time its action runs.
    const bool inUse = !masterDark_.inUse() && masterDark_.frame() != nullptr;
    useDarksMenu().setChecked(inUse);
    masterDark_.setInUse(inUse);
    Settings& settings = *standardDefaults();
    settings.setInteger("useDarkFrame", inUse ? 1 : 0);
    settings.synchronize();
}

std::optional<std::string> VPCameraController::currentDarkStem() const {
    if (!device_) {
        return std::nullopt;
    }
    const double duration = durationEntered().value_or(duration_);
    return darkFrameStem(device_->baseName(), binningPopup().currentIndex(), duration);
}

void VPCameraController::setDark() {
    std::string path;
    if (const auto stem = currentDarkStem()) {
        path = standardDefaults()->stringForKey(darkFrameKey(*stem), "");
    }
    // A stored path whose file is gone or unreadable leaves no master dark, though
    // the item is enabled.
    masterDark_.setFrame(path.empty() ? nullptr : FITSImage::withPath(path));
    onMainQueue([enabled = !path.empty()](VPCameraController& self) {
        self.useDarksMenu().setEnabled(enabled);
    });
}
