/*
 * Drives the sibling application's device as a guide output. itemReported watches its CAN_GUIDE
 * light to offer the client, end pulses and withdraw it. guide sends GUIDE and arms pulseAnswer_.
 * device_ and pulseOutstanding_ are shared between the parser thread and guide's background
 * thread, so they are touched only under mutex_, and every delegate or controller call is made
 * after the lock is released.
 */
#include "indi/devices/VMClient.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "indi/client/INDIClient.h"
#include "indi/client/INDIController.h"
#include "indi/devices/INDIItemValues.h"
#include "indi/protocol/INDIDevice.h"
#include "support/Log.h"

void VMClient::setGuiderController(std::weak_ptr<PXDriverDelegate> guiderController) {
    guiderController_ = std::move(guiderController);
}

void VMClient::setIndiController(std::weak_ptr<INDIController> indiController) {
    indiController_ = std::move(indiController);
}

void VMClient::initialize() {
    if (const auto indi = indiController_.lock()) {
        indi->addDelegate(me());
    } else {
        // Without a controller no item is ever reported, so the client is never offered.
        logMessage("VelmoMount guide client: no INDI controller");
    }
}

bool VMClient::connect(std::shared_ptr<PXTelescopeDelegate> delegate) {
    PXTelescope::connect(delegate);
    if (delegate) {
        delegate->telescopeNotificationConnected(me(), true);
    }
    return true;
}

void VMClient::disconnect() {
    PXTelescope::disconnect();
    // With the flag cleared, a later Ok ends nothing and no overdue text follows.
    pulseAnswer_.cancel();
    std::lock_guard lock(mutex_);
    pulseOutstanding_ = false;
}

std::shared_ptr<INDIDevice> VMClient::device() const {
    std::lock_guard lock(mutex_);
    return device_;
}

namespace {

// Milliseconds, halves away from zero; what is no finite number is sent as 0.
double roundedMilliseconds(double seconds) {
    const double milliseconds = std::round(seconds * 1000);
    // A NaN or infinite input, or a product that overflows, becomes 0 ms.
    return std::isfinite(milliseconds) ? milliseconds : 0;
}

}  // namespace

void VMClient::guide(double ra, double dec) {
    std::shared_ptr<INDIDevice> device;
    {
        std::lock_guard lock(mutex_);
        device = device_;
        if (device) {
            // Set before the send, even for a 0 ms pulse, so the next CAN_GUIDE Ok counts as its
            // acknowledgement.
            pulseOutstanding_ = true;
        }
    }
    if (!device) {
        return;
    }
    const double raMilliseconds = roundedMilliseconds(ra);
    const double decMilliseconds = roundedMilliseconds(dec);
    // Taken from the rounded values: ra 0.3 s and dec -1.2 s give 1200 ms, so pulseOverdue is due
    // 1.2 s plus indiPulseAnswerSeconds later.
    const double seconds = std::max(std::abs(raMilliseconds), std::abs(decMilliseconds)) / 1000;
    // The deadline keeps only a weak pointer, so a pending deadline does not keep the client
    // alive.
    const std::weak_ptr<VMClient> weak = me();
    // Awaited before it goes out: the application's light may answer first.
    pulseAnswer_.requested(seconds + indiPulseAnswerSeconds, [weak] {
        if (const auto self = weak.lock()) {
            self->pulseOverdue();
        }
    });
    device->newNumberVector("GUIDE", {{"RA", raMilliseconds}, {"DEC", decMilliseconds}});
}

void VMClient::pulseOverdue() {
    {
        std::lock_guard lock(mutex_);
        // An Ok, a withdrawal or a disconnect since the pulse clears the flag, so a late deadline
        // says nothing.
        if (!pulseOutstanding_) {
            return;
        }
    }
    const auto delegate = delegate_.get();
    if (!delegate) {
        return;
    }
    // The delegate shows and logs it.
    delegate->deviceNotification(me(), false, indiNoPulseAnswerText(deviceName));
}

void VMClient::itemReported(const std::shared_ptr<INDIItem>& item) {
    const auto device = deviceOf(*item);
    if (!device || device->name() != deviceName || item->fullName() != "CAN_GUIDE.CAN_GUIDE") {
        return;
    }
    const auto* light = itemAs<INDILightItem>(item);
    if (!light) {
        return;
    }
    // Whatever the light says, the application is there.
    pulseAnswer_.answered();
    // Idle withdraws whatever device is offered (null matches any); states other than Idle and Ok
    // change nothing further.
    if (light->value() == INDIState::IDLE) {
        withdraw(nullptr);
        return;
    }
    if (light->value() != INDIState::OK) {
        return;
    }
    bool offered = false;
    bool pulseEnded = false;
    {
        std::lock_guard lock(mutex_);
        offered = device_ != nullptr;
        if (!offered) {
            device_ = device;
        }
        // The first Ok only stores and offers the device; it still clears the flag, so that Ok
        // never ends a pulse.
        pulseEnded = std::exchange(pulseOutstanding_, false);
    }
    if (!offered) {
        if (const auto guider = guiderController_.lock()) {
            guider->driverNotificationDeviceAdded(nullptr, me());
        }
        return;
    }
    // Only the acknowledgement of a pulse of the current output carries the loop
    // on; an Ok while idle, or while another output is chosen, starts nothing.
    const auto delegate = delegate_.get();
    if (pulseEnded && delegate) {
        delegate->guiderNotification(me(), false);
    }
}

void VMClient::removed(const std::shared_ptr<INDIDevice>& device) {
    withdraw(device);
}

void VMClient::disconnected(const std::shared_ptr<INDIClient>& client, const std::string&) {
    const auto device = this->device();
    // Only the end of the connection the offered device came through withdraws it.
    if (device && device->client().get() == static_cast<INDIWriter*>(client.get())) {
        withdraw(device);
    }
}

void VMClient::withdraw(const std::shared_ptr<INDIDevice>& device) {
    bool pulseLost = false;
    {
        std::lock_guard lock(mutex_);
        // Nothing offered, or a different device removed, leaves the offer in place.
        if (!device_ || (device && device != device_)) {
            return;
        }
        device_.reset();
        pulseLost = std::exchange(pulseOutstanding_, false);
    }
    pulseAnswer_.cancel();
    // The error comes first: the guider controller ends the pulse with it while
    // the client is still its output.
    const auto delegate = delegate_.get();
    if (pulseLost && delegate) {
        delegate->deviceNotification(me(), true, "VelmoMount stopped before the guide pulse ended");
    }
    if (const auto guider = guiderController_.lock()) {
        guider->driverNotificationDeviceRemoved(nullptr, me());
    }
}
