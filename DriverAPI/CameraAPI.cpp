/*
 * Gives PXCamera its default behaviour. Each operation a camera must provide stops the program
 * through abstractMethodCalled, while connect and disconnect only manage the delegate slot.
 */
#include "DriverAPI/CameraAPI.h"

#include "DriverAPI/Abstract.h"

std::string unreadableFrameMessage(const std::string& camera, const std::string& reason) {
    return "Frame from " + camera + " could not be read: " + reason;
}

// The stubs return no value because abstractMethodCalled never returns.
std::vector<PXBinning> PXCamera::supportedBinnings() const {
    abstractMethodCalled();
}
PXBinning PXCamera::binning() const {
    abstractMethodCalled();
}
void PXCamera::setBinning(PXBinning) {
    abstractMethodCalled();
}
PXResolution PXCamera::resolution() const {
    abstractMethodCalled();
}
PXPizelSize PXCamera::pixelSize() const {
    abstractMethodCalled();
}
PXFrame PXCamera::frame() const {
    abstractMethodCalled();
}
void PXCamera::setFrame(PXFrame) {
    abstractMethodCalled();
}
double PXCamera::gain() const {
    abstractMethodCalled();
}
void PXCamera::setGain(double) {
    abstractMethodCalled();
}
double PXCamera::gamma() const {
    abstractMethodCalled();
}
void PXCamera::setGamma(double) {
    abstractMethodCalled();
}
void PXCamera::startExposure(double, bool, bool) {
    abstractMethodCalled();
}
void PXCamera::abortExposure() {
    abstractMethodCalled();
}
void PXCamera::guide(double, double) {
    abstractMethodCalled();
}
void PXCamera::moveIn() {
    abstractMethodCalled();
}
void PXCamera::moveIn(int64_t) {
    abstractMethodCalled();
}
void PXCamera::stop() {
    abstractMethodCalled();
}
void PXCamera::moveOut(int64_t) {
    abstractMethodCalled();
}
void PXCamera::moveOut() {
    abstractMethodCalled();
}

// Only keeps the delegate; replacing one already set sends no disconnection to the old one.
bool PXCamera::connect(std::shared_ptr<PXCameraDelegate> delegate) {
    delegate_.set(std::move(delegate));
    return true;
}

void PXCamera::disconnect() {
    // The strong copy keeps the delegate alive through the report even if another thread clears
    // the slot meanwhile.
    if (const auto delegate = delegate_.get()) {
        delegate->cameraNotificationConnected(self(), false);
    }
    // Cleared after the report, so a second disconnect finds the slot empty and reports nothing.
    delegate_.set(nullptr);
}
