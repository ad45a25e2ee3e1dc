/*
 * Locked accessors for the last position read and the site coordinates; every one takes the same
 * mutex.
 */
#include "drivers/mounts/HandControllerTelescope.h"

double HandControllerTelescope::ra() const {
    std::lock_guard lock(mutex_);
    return ra_;
}

double HandControllerTelescope::dec() const {
    std::lock_guard lock(mutex_);
    return dec_;
}

// Right ascension and declination are written together under one lock.
void HandControllerTelescope::setPosition(double ra, double dec) {
    std::lock_guard lock(mutex_);
    ra_ = ra;
    dec_ = dec;
}

double HandControllerTelescope::latitude() const {
    std::lock_guard lock(mutex_);
    return latitude_;
}

void HandControllerTelescope::setLatitude(double latitude) {
    std::lock_guard lock(mutex_);
    latitude_ = latitude;
}

double HandControllerTelescope::longitude() const {
    std::lock_guard lock(mutex_);
    return longitude_;
}

void HandControllerTelescope::setLongitude(double longitude) {
    std::lock_guard lock(mutex_);
    longitude_ = longitude;
}
