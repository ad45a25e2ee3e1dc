#include "drivers/mounts/CGUSBST4Guider.h"

#include <chrono>

#include "drivers/mounts/GuidePulseLength.h"
#include "drivers/mounts/ST4AdapterPort.h"
#include "support/Clock.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "support/StringFormat.h"

namespace {

constexpr int kHandshakeTries = 3;
constexpr int kHandshakeTimeoutSeconds = 1;

bool answersHandshake(LXStream& stream) {
    for (int attempt = 0; attempt < kHandshakeTries; ++attempt) {
        stream.writeByte(0x06);
        if (stream.read(1, kHandshakeTimeoutSeconds) == "A") {
            return true;
        }
    }
    return false;
}

}  // namespace

CGUSBST4Guider::CGUSBST4Guider(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::optional<std::string> CGUSBST4Guider::portName() const {
    std::lock_guard lock(mutex_);
    return portName_;
}

bool CGUSBST4Guider::connected() const {
    std::lock_guard lock(mutex_);
    return stream_ != nullptr;
}

bool CGUSBST4Guider::connect(std::shared_ptr<PXTelescopeDelegate> delegate) {
    PXTelescope::connect(delegate);
    // An earlier connection ends here, which also frees its port for this one.
    closeStream();

    const std::optional<std::filesystem::path> port = findST4AdapterPort(folder_);
    {
        std::lock_guard lock(mutex_);
        portName_ = port ? std::optional(port->string()) : std::nullopt;
    }
    std::unique_ptr<LXStream> stream = port ? LXStream::initWithTTY(port->string()) : nullptr;
    if (stream && answersHandshake(*stream)) {
        {
            std::lock_guard lock(mutex_);
            stream_ = std::move(stream);
        }
        if (delegate) {
            delegate->telescopeNotificationConnected(me(), true);
        }
        return true;
    }
    if (stream) {
        stream->close();
    }
    if (delegate) {
        delegate->deviceNotification(me(), true, "Can't connect to CGUSBST4");
    }
    return false;
}

void CGUSBST4Guider::disconnect() {
    if (const auto delegate = delegate_.take()) {
        delegate->telescopeNotificationConnected(me(), false);
    }
    closeStream();
}

void CGUSBST4Guider::closeStream() {
    std::lock_guard lock(mutex_);
    if (stream_) {
        stream_->close();
        stream_.reset();
    }
}

void CGUSBST4Guider::guide(double ra, double dec) {
    runInBackground([self = me(), ra, dec] { self->guidePulse(ra, dec); });
}

void CGUSBST4Guider::guidePulse(double ra, double dec) {
    const auto delegate = delegate_.get();
    if (!delegate || !connected()) {
        return;
    }
    delegate->guiderNotification(me(), true);
    // The adapter pulses one axis at a time.
    pulseAxis(dec, "Dec", '0', '1');
    pulseAxis(ra, "RA", '2', '3');
    delegate->guiderNotification(me(), false);
}

void CGUSBST4Guider::pulseAxis(double seconds, std::string_view axis, char positive,
                               char negative) {
    const uint32_t microseconds = guidePulseMicroseconds(seconds, axis);
    if (microseconds == 0) {
        return;
    }
    const std::string command =
        stringPrintf(":Mg%c%4u#", seconds > 0 ? positive : negative, unsigned(microseconds / 1000));
    {
        std::lock_guard lock(mutex_);
        if (!stream_ || !stream_->write(command)) {
            logMessage("Guide pulse " + command + " was not sent");
        }
    }
    currentClock()->sleepFor(std::chrono::microseconds(microseconds));
}
