#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "DriverAPI/PXDelegates.h"
#include "DriverAPI/TelescopeAPI.h"
#include "indi/client/INDIClientDelegate.h"
#include "indi/devices/INDIAnswerDeadline.h"

class INDIController;

// Guiding through the sibling telescope application: its INDI device
// "VelmoMount" lights "CAN_GUIDE" Ok when it can take a pulse. The client then
// offers itself to the guider controller as the guide output "VelmoMount" and
// sends each pulse as the number vector "GUIDE" (RA and DEC in whole
// milliseconds, signed). The application acknowledges a pulse by lighting
// CAN_GUIDE Ok again: the Ok that follows a pulse of the client's, while the
// client is the current output (connected to its delegate), ends that pulse
// with the end-of-pulse report (guiding false) to the delegate, which carries
// the capture loop on as for any mount. Any other Ok reports nothing. It
// withdraws the output when the light turns Idle, when the server's connection
// ends or when the device is removed; a pulse still unacknowledged then is
// reported to the mount delegate as an error, so that the loop does not wait
// for an Ok that cannot come. A pulse left without any word from the
// application (its light unchanged) for 10 seconds after it should have ended
// is told to the delegate as a status text, on the main queue: the
// application may have stopped while its connection stays up.
//
// Threads. The INDI notifications come on a parser thread under the INDI
// controller's lock; the announcements go to the guider controller, which
// handles them on the main queue; the end of a pulse is reported on the parser
// thread. guide runs on the guider controller's background queue. The device
// and the outstanding pulse are read and replaced under a mutex; a pulse keeps
// the device it read until it is sent.
class VMClient final : public PXTelescope, public PXGuider, public INDIClientDelegate {
  public:
    // The name of the sibling application's device, and of this guide output.
    static constexpr const char* deviceName = "VelmoMount";

    std::string name() const override { return deviceName; }

    // The guider controller, to which the client offers and withdraws itself
    // (as its driver delegate, with no driver). Set before initialize; a missing
    // one is skipped with a log line.
    void setGuiderController(std::weak_ptr<PXDriverDelegate> guiderController);
    void setIndiController(std::weak_ptr<INDIController> indiController);
    // Joins the INDI controller's delegates; once, at start-up, before the
    // controller connects anything.
    void initialize();

    // Keeps the delegate and reports connected at once; always true.
    bool connect(std::shared_ptr<PXTelescopeDelegate> delegate) override;
    // Drops the delegate without a report, and with it a pulse still outstanding:
    // its acknowledgement no longer ends anything.
    void disconnect() override;
    bool canGuide() const override { return true; }
    // Sends the pulse to the device the client is offered for; nothing without
    // one. No start-of-pulse report; the device's next CAN_GUIDE Ok ends it.
    void guide(double ra, double dec) override;

    // The device while the client is offered as a guide output.
    std::shared_ptr<INDIDevice> device() const;

    // INDIClientDelegate: item definitions and updates, the removal of the device
    // and the end of its server's connection act; the rest does nothing.
    void connected(const std::shared_ptr<INDIClient>&) override {}
    void message(const std::shared_ptr<INDIDevice>&, const std::string&) override {}
    void added(const std::shared_ptr<INDIDevice>&) override {}
    void added(const std::shared_ptr<INDIGroup>&) override {}
    void defined(const std::shared_ptr<INDIProperty>&) override {}
    void defined(const std::shared_ptr<INDIItem>& item) override { itemReported(item); }
    void updated(const std::shared_ptr<INDIItem>& item) override { itemReported(item); }
    void updated(const std::shared_ptr<INDIProperty>&) override {}
    void removed(const std::shared_ptr<INDIDevice>& device) override;
    void removed(const std::shared_ptr<INDIGroup>&) override {}
    void removed(const std::shared_ptr<INDIProperty>&) override {}
    void disconnected(const std::shared_ptr<INDIClient>& client,
                      const std::string& message) override;

  private:
    std::shared_ptr<VMClient> me() { return selfAs<VMClient>(); }
    void itemReported(const std::shared_ptr<INDIItem>& item);
    // Withdraws the output when the device given (any, when null) is the one the
    // client is offered for.
    void withdraw(const std::shared_ptr<INDIDevice>& device);
    // A pulse's deadline passed with no word from the application.
    void pulseOverdue();

    std::weak_ptr<PXDriverDelegate> guiderController_;
    std::weak_ptr<INDIController> indiController_;

    mutable std::mutex mutex_;
    std::shared_ptr<INDIDevice> device_;
    // A pulse was sent and its acknowledgement is still to come.
    bool pulseOutstanding_ = false;
    // The acknowledgement's deadline: a pulse the application leaves
    // unanswered is told to the delegate as a status text.
    INDIAnswerDeadline pulseAnswer_;
};
