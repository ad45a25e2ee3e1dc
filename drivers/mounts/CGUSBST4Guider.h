#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "DriverAPI/TelescopeAPI.h"
#include "drivers/mounts/ST4AdapterPort.h"
#include "support/LXStream.h"

// A guide port on a USB-to-ST4 adapter: a USB modem serial device that answers
// the byte 0x06 with "A" and takes LX200-style timed guide commands, ":Mg<d><ms>#"
// with d 0 north, 1 south, 2 west, 3 east and the milliseconds right-aligned in
// at least four characters. The adapter times each pulse and sends no reply.
//
// The adapter is the first USB modem that answers the handshake, among the modems
// with the USB ids that the setting kST4AdapterIdsKey names, or every modem when
// it names none; a mount's serial port is never tried, and no modem at all while
// the setting holds what is not a list of ids (see ST4AdapterPort.h).
//
// connect may wait up to three seconds for the handshake: callers keep it off
// the main thread. disconnect and interrupt() end a handshake or a pulse under
// way at once (interrupt() also the handshakes of connects that begin before the
// next disconnect has completed). Pulses run on the background queue, one at a
// time, and wait out each axis on the current clock. The stream is closed only
// between writes.
class CGUSBST4Guider final : public PXTelescope, public PXGuider {
  public:
    explicit CGUSBST4Guider(ST4AdapterSearch search = {});

    std::string name() const override { return "CGUSB ST4"; }

    // Keeps the delegate, closes an earlier connection, then tries the ports that
    // may be the adapter in turn: opens one and sends 0x06 up to three times,
    // waiting a second each time for "A". Reports connected on the first answer,
    // or the error "Can't connect to CGUSB ST4: " followed by why (no port to try,
    // or each port tried and what became of it), having closed what it opened. An
    // interrupted connect fails without a report.
    bool connect(std::shared_ptr<PXTelescopeDelegate> delegate) override;
    // Reports the disconnection, drops the delegate and closes the port.
    void disconnect() override;
    void interrupt() override;

    bool canGuide() const override { return true; }
    // Runs guidePulse on the background queue and returns at once.
    void guide(double ra, double dec) override;

    // The pulse itself, for callers already on the background queue (who call it
    // instead of guide, never as well). Only while connected: reports guiding,
    // pulses Dec and then RA, each followed by its wait (which the end of the
    // connection cuts short), and reports the end. An axis shorter than a
    // microsecond or not finite sends nothing; lengths are held to
    // kLongestGuidePulseMicroseconds. A failed write is logged.
    void guidePulse(double ra, double dec);

    // The port the last connect tried last (the adapter's, once connected).
    std::optional<std::string> portName() const;

  private:
    std::shared_ptr<CGUSBST4Guider> me() { return selfAs<CGUSBST4Guider>(); }
    // The stop of the current connection's waits; none while disconnected.
    std::optional<std::stop_token> connection() const;
    // Stops the connection and the handshake under way. With the mutex held.
    void stopLocked();
    void closeStream();
    void pulseAxis(double seconds, std::string_view axis, char positive, char negative,
                   const std::stop_token& stop);

    const ST4AdapterSearch search_;

    // Connect and disconnect take turns.
    std::mutex sequence_;
    // Guards the fields below; held for each write and for closing, so that a
    // write never reaches a descriptor that has been closed meanwhile.
    mutable std::mutex mutex_;
    std::shared_ptr<LXStream> stream_;
    // The port of a handshake under way.
    std::shared_ptr<LXStream> handshaking_;
    std::stop_source stop_;
    std::optional<std::string> portName_;
    // interrupt() calls made, and those that a completed disconnect has answered.
    uint64_t interruptsRequested_ = 0;
    uint64_t interruptsSettled_ = 0;
};
