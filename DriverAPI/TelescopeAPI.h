#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "DriverAPI/DelegateSlot.h"
#include "DriverAPI/PXDelegates.h"
#include "DriverAPI/PXDevice.h"

// The interface of every device that moves the telescope or takes guide pulses
// for it. Right ascension is in hours, declination in degrees, durations in
// seconds. Each concrete mount class also derives from PXGuider. The operations
// marked abstract stop the program with "Abstract method called" when a mount does
// not provide them.
class PXTelescope : public PXDevice {
  public:
    std::optional<std::string> port() const;
    void setPort(std::optional<std::string> port);

    virtual double ra() const;                    // abstract
    virtual double dec() const;                   // abstract
    virtual double latitude() const;              // abstract
    virtual void setLatitude(double latitude);    // abstract
    virtual double longitude() const;             // abstract
    virtual void setLongitude(double longitude);  // abstract

    // Keeps the delegate and returns true; sends nothing.
    virtual bool connect(std::shared_ptr<PXTelescopeDelegate> delegate);
    // Drops the delegate; sends nothing. Mounts report their disconnection themselves.
    virtual void disconnect();
    // Ends at once whatever the mount is waiting for on its connection (a connect
    // under way, a position query, a guide pulse), as if each wait had run out,
    // and has the waits that follow end at once too, until the next disconnect
    // has completed. For a caller that lets go of the mount and runs the
    // disconnect itself on another thread, after any connect still under way:
    // neither then waits on the device. Any thread; never blocks. The base does
    // nothing.
    virtual void interrupt() {}

    virtual void slewTo(double ra, double dec);  // abstract
    virtual void syncTo(double ra, double dec);  // abstract
    // A signed speed step: 0 stops the axis, the sign gives the direction, the
    // magnitude selects one of the mount's rates. Abstract.
    virtual void slewRA(double speed);
    virtual void slewDec(double speed);
    virtual void stop();   // abstract
    virtual void track();  // abstract
    virtual void park();   // abstract

    virtual bool canGuide() const { return false; }
    // One guide pulse per axis: positive RA west, positive Dec north. Abstract.
    virtual void guide(double ra, double dec);

    std::shared_ptr<PXTelescopeDelegate> delegate() const { return delegate_.get(); }

  protected:
    std::shared_ptr<PXTelescope> self() { return selfAs<PXTelescope>(); }

    DelegateSlot<PXTelescopeDelegate> delegate_;

  private:
    mutable std::mutex portMutex_;
    std::optional<std::string> port_;
};
