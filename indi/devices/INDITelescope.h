#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "DriverAPI/TelescopeAPI.h"
#include "indi/devices/INDIAnswerDeadline.h"
#include "indi/devices/INDIConnectionHold.h"
#include "indi/devices/INDIConnectionReports.h"

class INDIDevice;
class INDIItem;

// A telescope mount of an INDI server, used as a mount and guide output. The
// mount operations become new vectors of the device's standard telescope
// properties; the definitions and updates the INDI mount driver forwards
// (defined, updated) become its position, park state and the track rates it
// knows. Once the server confirms the connection it is sent the site and the
// optics from the settings (only those the user has set: the mount keeps its
// own otherwise), unparked and set tracking.
//
// Threads. defined and updated run on the parser thread of the device's
// server; the connection set-up, the report of the connection's end
// (INDIConnectionReports.h) and the position reports run on the main queue. connect and disconnect
// come from the main thread, guide runs on the background queue. A connect or a guide pulse that
// the server leaves unanswered is told to the delegate as a status text, on the main queue
// (INDIAnswerDeadline.h). The state is guarded by one mutex (the interface bits are atomic), never
// held while the delegate is called or a vector is sent.
class INDITelescope final : public PXTelescope, public PXGuider {
  public:
    // The "TELESCOPE_SLEW_RATE" items of the manual speeds 1 to 4.
    static constexpr std::array<const char*, 4> SPEEDS = {"SLEW_GUIDE", "SLEW_CENTERING",
                                                          "SLEW_FIND", "SLEW_MAX"};

    explicit INDITelescope(std::shared_ptr<INDIDevice> device);

    // The device's alias, its INDI name, true.
    std::string name() const override;
    std::string baseName() const override;
    bool isINDI() const override { return true; }

    double ra() const override;
    double dec() const override;

    // Asks the server to load the configuration, sets the port from the
    // setting "devicePort" when it is not empty, keeps the delegate, asks the
    // server to connect and to load the configuration again. Always true. The
    // device's connection may be shared with its camera (INDIConnectionHold.h).
    bool connect(std::shared_ptr<PXTelescopeDelegate> delegate) override;
    // Asks the server to disconnect (unless the device's camera still holds
    // the connection) and drops the delegate without a report.
    void disconnect() override;

    void slewTo(double ra, double dec) override;
    void syncTo(double ra, double dec) override;
    // Manual motion: 0 stops the axis; otherwise the whole part of the speed's
    // magnitude, held to 1..4, picks the rate and the sign the direction. A
    // speed that is not a number sends nothing.
    void slewRA(double speed) override;
    void slewDec(double speed) override;
    // Aborts the motion; afterwards every known track rate counts as off.
    void stop() override;
    // Selects the rate of the setting "trackingMode" ("sidereal", "lunar",
    // "solar") when the device knows it and it is not on already.
    void track() override;
    // Unparks a mount that reports itself parked, parks any other.
    void park() override;

    // The driver interface has the guider bit (4).
    bool canGuide() const override;
    // On the background queue, with a delegate: guiding true, the timed-guide
    // vectors, guiding false (the pulse is not waited for).
    void guide(double ra, double dec) override;

    // The device's driver-interface bits, set by the mount driver.
    int64_t mask() const { return mask_; }
    void setMask(int64_t mask) { mask_ = mask; }

    const std::shared_ptr<INDIDevice>& device() const { return device_; }
    // The track rates seen so far with their last switch value.
    std::map<std::string, bool> tracking() const;
    bool parked() const;

    // A definition and an update of one of the device's items.
    void defined(const std::shared_ptr<INDIItem>& item);
    void updated(const std::shared_ptr<INDIItem>& item);

  private:
    std::shared_ptr<INDITelescope> me() { return selfAs<INDITelescope>(); }
    void slewAxis(const char* property, const char* positive, const char* negative, double speed);
    void goTo(const char* mode, double ra, double dec);
    // On the main queue, once the server has confirmed the connection.
    void setUpConnection(const std::shared_ptr<PXTelescopeDelegate>& delegate);

    // The deadlines of a connect and of the guide pulses (INDIAnswerDeadline.h):
    // when the server leaves one unanswered, the delegate is told so.
    void watchConnect();
    void watchPulse(double seconds);
    void tellUnanswered(const std::string& text);

    const std::shared_ptr<INDIDevice> device_;
    std::atomic<int64_t> mask_ = 0;
    // This mount's share of the device's connection.
    INDIConnectionHold hold_{device_};
    INDIAnswerDeadline connectAnswer_;
    INDIAnswerDeadline pulseAnswer_;

    mutable std::mutex mutex_;
    double ra_ = 0;
    double dec_ = 0;
    // Position values on their way to the main queue, and whether a report
    // of them waits there.
    std::optional<double> pendingRA_;
    std::optional<double> pendingDec_;
    bool positionPending_ = false;
    // The server's confirmations of the connection: the set-up and the
    // report of its end, on the main queue.
    INDIConnectionReports connectionReports_;
    bool parked_ = false;
    std::map<std::string, bool> tracking_;
};
