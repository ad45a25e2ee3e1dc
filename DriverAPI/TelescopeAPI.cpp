/*
 * Gives PXTelescope its base behaviour. The port name sits behind its own mutex, so any thread may
 * read or replace it. connect and disconnect only fill or empty the delegate slot. Every mount
 * operation goes to abstractMethodCalled, so a concrete mount must override each one it supports.
 */
#include "DriverAPI/TelescopeAPI.h"

#include "DriverAPI/Abstract.h"

std::optional<std::string> PXTelescope::port() const {
    std::lock_guard lock(portMutex_);
    return port_;
}

void PXTelescope::setPort(std::optional<std::string> port) {
    std::lock_guard lock(portMutex_);
    port_ = std::move(port);
}

double PXTelescope::ra() const {
    abstractMethodCalled();
}
double PXTelescope::dec() const {
    abstractMethodCalled();
}
double PXTelescope::latitude() const {
    abstractMethodCalled();
}
void PXTelescope::setLatitude(double) {
    abstractMethodCalled();
}
double PXTelescope::longitude() const {
    abstractMethodCalled();
}
void PXTelescope::setLongitude(double) {
    abstractMethodCalled();
}
void PXTelescope::slewTo(double, double) {
    abstractMethodCalled();
}
void PXTelescope::syncTo(double, double) {
    abstractMethodCalled();
}
void PXTelescope::slewRA(double) {
    abstractMethodCalled();
}
void PXTelescope::slewDec(double) {
    abstractMethodCalled();
}
void PXTelescope::stop() {
    abstractMethodCalled();
}
void PXTelescope::track() {
    abstractMethodCalled();
}
void PXTelescope::park() {
    abstractMethodCalled();
}
void PXTelescope::guide(double, double) {
    abstractMethodCalled();
}

bool PXTelescope::connect(std::shared_ptr<PXTelescopeDelegate> delegate) {
    // The delegate stays in the slot until disconnect stores null. Nothing reaches the device
    // here, so true means only that the delegate was kept.
    delegate_.set(std::move(delegate));
    return true;
}

void PXTelescope::disconnect() {
    delegate_.set(nullptr);
}
