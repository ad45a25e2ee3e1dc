#pragma once

#include <memory>
#include <mutex>

#include "DriverAPI/DelegateSlot.h"
#include "DriverAPI/TelescopeAPI.h"

// Base of the mounts reached through a hand controller. It keeps the position
// last read from the mount (0 h, +90 degrees until the first reading) and the
// site; any thread may read and write them.
//
// Such a mount holds two delegate references: the one of PXTelescope, which
// disconnect notifies and clears, and its own (ownDelegate_), which connect sets
// alongside and which stays after disconnect. Each mount says which of its
// operations use which.
class HandControllerTelescope : public PXTelescope, public PXGuider {
  public:
    double ra() const override;
    double dec() const override;
    double latitude() const override;
    void setLatitude(double latitude) override;
    double longitude() const override;
    void setLongitude(double longitude) override;

  protected:
    // Stores a position read from the mount: right ascension in hours,
    // declination in degrees.
    void setPosition(double ra, double dec);

    DelegateSlot<PXTelescopeDelegate> ownDelegate_;

  private:
    mutable std::mutex mutex_;
    double ra_ = 0;
    double dec_ = 90;
    double latitude_ = 0;
    double longitude_ = 0;
};
