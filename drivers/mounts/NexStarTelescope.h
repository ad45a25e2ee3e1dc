#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "drivers/mounts/HandControllerMount.h"
#include "drivers/mounts/NexStarProtocol.h"
#include "support/NexStarStream.h"

// A mount with a Celestron NexStar or SkyWatcher SynScan hand controller, over a
// serial port or a TCP connection.
//
// connect opens the connection the settings name ("useRemoteNexStar" with
// "nexStarHost" and "nexStarPort", else the serial device "nexStarSerial"),
// checks the link with an echo, learns the maker and firmware version, reads the
// model where the firmware answers it, and accepts only an aligned mount. What a
// connect learns never carries over to the next one. The firmware version
// decides what the mount takes (see NexStarFirmware): guide pulses, manual slews
// and motor stops pass through to the motor controllers as eight-byte messages;
// goto and sync use the 16-bit position commands. While connected, a poll
// thread reports the position once a second.
//
// Threads: connect and disconnect run on the caller's thread, which should not
// be the main thread: a silent controller makes connect wait the whole reply
// time-out ("serialTimeout") of each command. A disconnect, from any thread,
// ends whatever waits on the connection at once (see HandControllerMount). The
// poll runs on the mount's own thread, started by connect and stopped and joined
// by disconnect, the next connect and destruction; guide pulses run on the
// background queue, and a disconnect cuts their wait short. There is no mount
// lock: each exchange holds the stream's own lock, so exchanges never interleave
// within one command, though a poll may fall between the two messages of a
// pulse. What the threads share (position, firmware, model) sits behind a small
// state lock.
//
// The mount keeps two delegate references: the one of PXTelescope, which
// disconnect notifies and clears, and its own, which every other operation uses
// and which stays after disconnect (without a connection nothing is sent).
class NexStarTelescope final : public HandControllerMount<NexStarTelescope, NexStarStream> {
  public:
    NexStarTelescope() = default;

    // The model name ("CGEM DX", "AZ-EQ5", ...), the maker's name for another
    // model, "NexStar" before the first connect learnt the maker.
    std::string name() const override;

    // True when the mount answered and is aligned. Failures go to the delegate
    // as errors: "Connection failed!" (no connection could be opened), "Invalid
    // echo response!", "Mount is not aligned!"; a failed connect leaves no
    // connection open. False, without a report, when the connect was
    // interrupted.
    bool connect(std::shared_ptr<PXTelescopeDelegate> delegate) override;
    // Stops the poll, closes the connection and reports the disconnection. Sends
    // nothing to the mount.
    void disconnect() override;

    // Goto, announced as "slew to <ra> <dec>" (hours and degrees as d:mm:ss.ss).
    void slewTo(double ra, double dec) override;
    // Sync, announced as "sync to <ra> <dec>", where the firmware allows it.
    void syncTo(double ra, double dec) override;
    // Signed speeds: 0 stops the motor; the whole part of the magnitude selects
    // the rate, speeds of 5 and above the fastest.
    void slewRA(double speed) override;
    void slewDec(double speed) override;
    // Cancels a goto and, where the firmware allows, stops both motors.
    void stop() override;
    // Does nothing: the mount keeps tracking on its own.
    void track() override;
    // Refused: the protocol has no park.
    void park() override;

    // The firmware of the last connect takes guide pulses.
    bool canGuide() const override;
    // One pulse per axis at once, on the background queue; guiderNotification
    // true before, false after the longer pulse. Pulses are held to 2.55 s. A
    // firmware without pulse guiding gets the error message and false at once.
    void guide(double ra, double dec) override;

    // The firmware gates: a Celestron version above major.minor; a SkyWatcher
    // version of exactly that major with a higher minor.
    bool checkCelestronVersionMajor(int64_t major, int64_t minor) const;
    bool checkSkyWatcherVersionMajor(int64_t major, int64_t minor) const;

  private:
    NexStarFirmware firmware() const;
    void forgetController();
    bool handshake(NexStarStream& stream, const Refuse& refuse);
    void readModel(NexStarStream& stream);

    void poll();
    // The own delegate and the connection, or nothing when either is missing.
    struct Link {
        std::shared_ptr<PXTelescopeDelegate> delegate;
        std::shared_ptr<const Session> session;
        NexStarStream& stream() const { return *session->stream; }
    };
    std::optional<Link> link() const;
    void moveTo(double ra, double dec, bool sync);
    void slew(int motor, double speed);
    void pulse(const Link& link, double ra, double dec);

    mutable std::mutex stateMutex_;
    NexStarFirmware firmware_;
    std::optional<int64_t> product_;
};
