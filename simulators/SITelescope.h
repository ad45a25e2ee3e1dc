#pragma once

#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "DriverAPI/TelescopeAPI.h"

// A mount without hardware. It keeps its pointing in memory, moves it once a
// second during a goto or a manual slew, reports it to its delegate and takes
// guide pulses by waiting out their duration (the pointing does not change).
//
// While connected a tick thread runs one tick a second. Position reports from
// ticks reach the delegate on the main queue; those from connect and syncTo on
// the caller's thread. Guide pulses run on the background queue.
class SITelescope final : public PXTelescope, public PXGuider {
  public:
    // Port names the simulator claims.
    static const std::vector<std::string>& supportedPorts();

    SITelescope() = default;
    ~SITelescope() override;

    std::string name() const override { return "Telescope Simulator"; }

    double ra() const override;
    double dec() const override;
    double latitude() const override;
    void setLatitude(double latitude) override;
    double longitude() const override;
    void setLongitude(double longitude) override;

    bool connect(std::shared_ptr<PXTelescopeDelegate> delegate) override;
    void disconnect() override;

    void slewTo(double ra, double dec) override;
    void syncTo(double ra, double dec) override;
    void slewRA(double step) override;
    void slewDec(double step) override;
    void stop() override;
    void track() override;
    void park() override;

    bool canGuide() const override { return true; }
    void guide(double ra, double dec) override;

  private:
    struct Position {
        double ra;
        double dec;
    };

    void startGoto(double ra, double dec);
    void stopTicking();
    void runTicks(std::stop_token stop);
    void tick();
    void notifyPositionOnMainQueue();
    Position position() const;

    mutable std::mutex mutex_;
    double latitude_ = 0;
    double longitude_ = 0;
    double ra_ = 0;    // hours, kept in [0, 24]
    double dec_ = 90;  // degrees, kept in [-180, 180]
    double requestedRa_ = 0;
    double requestedDec_ = 0;
    bool gotoInProgress_ = false;
    double raSpeed_ = 0;   // hours per tick
    double decSpeed_ = 0;  // degrees per tick

    // Started by connect, stopped and joined by disconnect, a new connect and the
    // destructor. Declared last so that it goes before the fields it reads.
    std::jthread thread_;
};
