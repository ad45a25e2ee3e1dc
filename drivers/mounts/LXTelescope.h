#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "drivers/mounts/HandControllerMount.h"
#include "support/LXStream.h"

struct LXSlewAxis;

// A mount that speaks the LX200 hand-controller protocol (also its Autostar
// variant, and programs that emulate it) over a serial port or a TCP connection.
//
// connect opens the connection the settings name ("useRemoteLX" with "lxHost" and
// "lxPort", else the serial device "lxSerial"), identifies the controller with
// ":GVP#", optionally sends the site ("setSiteCoordinates", "latitude",
// "longitude") and starts a poll thread that reports the position once a second.
// Only a controller that answers "Autostar" takes guide pulses; pulses go out as
// timed-guide commands on the background queue.
//
// Threads and locks: connect and disconnect run on the caller's thread, which
// should not be the main thread: a silent controller makes connect wait the
// whole reply time-out ("serialTimeout") of each command. A disconnect, from any
// thread, ends whatever waits on the connection at once (see HandControllerMount).
// The poll runs on the mount's own thread, started by connect and stopped and
// joined by disconnect, a later connect and destruction. A recursive object lock
// keeps each exchange with the controller whole: a poll, a goto, a sync, a
// manual slew, stop, track, park, and a guide pulse including its wait (which a
// disconnect cuts short). Position reports go out from the poll thread while it
// holds that lock.
//
// The mount keeps two delegate references: the one of PXTelescope, which
// disconnect clears and which guide pulses use (a disconnected mount sends no
// pulses), and its own, which stays and which the poll, goto and sync use.
class LXTelescope final : public HandControllerMount<LXTelescope, LXStream> {
  public:
    LXTelescope() = default;

    // The product the controller named at the last connect, else "Meade LX/ETX".
    std::string name() const override;

    // True when a connection was opened; otherwise "Connection failed!" goes to
    // the delegate as an error. False, without a report, when the connect was
    // interrupted.
    bool connect(std::shared_ptr<PXTelescopeDelegate> delegate) override;
    // Stops the poll, closes the connection and reports the disconnection. Sends
    // nothing to the mount.
    void disconnect() override;

    void slewTo(double ra, double dec) override;
    void syncTo(double ra, double dec) override;
    // Signed speeds: 0 stops the axis; the whole part of the magnitude, held to
    // 1..4, selects the rate (shared by both axes).
    void slewRA(double speed) override;
    void slewDec(double speed) override;
    void stop() override;
    void track() override;
    void park() override;

    bool canGuide() const override;
    void guide(double ra, double dec) override;

  protected:
    void closeStream(LXStream& stream) override;

  private:
    void identify(LXStream& stream, const Refuse& refuse);
    void sendSite(LXStream& stream, const Refuse& refuse);
    void readPosition(LXStream& stream);
    void poll();
    void moveTo(double ra, double dec, bool sync);
    void slew(const LXSlewAxis& axis, double speed, double& runningSpeed);
    void writeAlone(std::string_view command);
    void pulse(const Session& session, double ra, double dec);

    // Keeps each command sequence on the stream whole; see the class comment.
    std::recursive_mutex commandLock_;

    // The fields below are read from any thread; each access is short.
    mutable std::mutex stateMutex_;
    std::optional<std::string> product_;
    bool canGuide_ = false;

    // Manual-slew state, under commandLock_.
    bool manualSlew_ = false;
    int currentSpeed_ = 0;
    double currentRASpeed_ = 0;
    double currentDecSpeed_ = 0;
};
