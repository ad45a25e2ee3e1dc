#pragma once

#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "DriverAPI/TelescopeAPI.h"

// A guide port that hands each pulse to the EQMac application, which moves the
// mount (see EQMacLink.h). It only guides; the motion operations are the base
// class's.
//
// Pulses run on the background queue; the exchange with EQMac blocks that thread
// until EQMac answers, and the pulse then waits out its length on the current
// clock, unless the guide port is disconnected (or interrupted) meanwhile.
class EQMacGuider final : public PXTelescope, public PXGuider {
  public:
    std::string name() const override { return "EQMac"; }

    // Keeps the delegate and checks that EQMac answers with a mount: reports
    // connected, or the error "Can't connect to EQMac" (the delegate stays).
    bool connect(std::shared_ptr<PXTelescopeDelegate> delegate) override;
    // Reports the disconnection and drops the delegate.
    void disconnect() override;
    // Ends the wait of a pulse under way.
    void interrupt() override;

    bool canGuide() const override { return true; }
    // Runs guidePulse on the background queue and returns at once.
    void guide(double ra, double dec) override;

    // The pulse itself, for callers already on the background queue (who call it
    // instead of guide, never as well). Only with a delegate: reports guiding,
    // sends the pulse to EQMac (a pulse that cannot be sent is logged), waits the
    // longer axis and reports the end. An axis that is not finite is sent as 0,
    // lengths are held to kLongestGuidePulseSeconds; with neither axis finite
    // nothing is sent.
    void guidePulse(double ra, double dec);

  private:
    std::shared_ptr<EQMacGuider> me() { return selfAs<EQMacGuider>(); }
    std::stop_token pulseStop() const;

    mutable std::mutex mutex_;
    // Ends the waits of the pulses of the current connection.
    std::stop_source stop_;
};
