#include "indi/devices/INDICamera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "image/FITSImage.h"
#include "indi/client/INDIBLOBFolder.h"
#include "indi/devices/INDIAnswerDeadline.h"
#include "indi/devices/INDIFrame.h"
#include "indi/devices/INDIItemValues.h"
#include "indi/devices/INDITimedGuide.h"
#include "indi/devices/INDIUploadFolder.h"
#include "indi/protocol/INDIDevice.h"
#include "support/Clock.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "support/Settings.h"

namespace {

// The BLOB vector of the main chip's frames, and its item: the only BLOBs the
// camera asks for (CCD drivers define others, such as a guide head's).
constexpr std::string_view frameProperty = "CCD1";
constexpr std::string_view frameItem = "CCD1.CCD1";

// The binnings offered for the largest factor the device accepts.
std::vector<PXBinning> binningsUpTo(int64_t largest) {
    std::vector<PXBinning> binnings{{1, 1}};
    if (largest >= 2) {
        binnings.push_back({2, 2});
    }
    if (largest >= 4) {
        binnings.push_back({4, 4});
    }
    return binnings;
}

// Sets the field of the frame that a "CCD_FRAME" item names; false for any other item.
bool setFrameField(PXFrame& frame, const std::string& name, int64_t value) {
    if (name == "CCD_FRAME.X") {
        frame.left = value;
    } else if (name == "CCD_FRAME.Y") {
        frame.top = value;
    } else if (name == "CCD_FRAME.WIDTH") {
        frame.width = value;
    } else if (name == "CCD_FRAME.HEIGHT") {
        frame.height = value;
    } else {
        return false;
    }
    return true;
}

// The subframe's Y as the other side counts it (the formula is its own inverse).
int64_t flippedTop(const PXFrame& frame, const PXResolution& resolution) {
    return readoutRowOf(frame, resolution);
}

// The frame to ask the device for: the one requested, or the whole sensor
// while none with a size was requested; none while the sensor's size is not
// known either (the device keeps its own).
std::optional<PXFrame> frameToRequest(const PXFrame& requested, const PXResolution& resolution) {
    if (requested.width > 0 && requested.height > 0) {
        return requested;
    }
    if (resolution.width > 0 && resolution.height > 0) {
        return PXFrame{0, 0, resolution.width, resolution.height};
    }
    return std::nullopt;
}

// The item of "CCD_COMPRESSION" that turns compression off: INDI_DISABLED in
// current drivers, CCD_RAW in older ones.
bool isNoCompressionItem(const std::string& fullName) {
    return fullName == "CCD_COMPRESSION.INDI_DISABLED" || fullName == "CCD_COMPRESSION.CCD_RAW";
}

// The frame a server sent: its file, or none for that reason.
INDIFrameFile frameFile(const std::optional<std::string>& path, std::string failure) {
    return path ? INDIFrameFile(*path) : INDIFrameFile::none(std::move(failure));
}

bool switchIsOn(const std::shared_ptr<INDIItem>& item) {
    const auto* on = itemAs<INDISwitchItem>(item);
    return on && on->value();
}

// Seconds in messages, to the hundredth.
std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

}  // namespace

INDICamera::INDICamera(std::shared_ptr<INDIDevice> device) : device_(std::move(device)) {}

std::string INDICamera::name() const {
    return device_->alias();
}

std::string INDICamera::baseName() const {
    return device_->name();
}

std::vector<PXBinning> INDICamera::supportedBinnings() const {
    std::lock_guard lock(mutex_);
    return supportedBinning_;
}

PXBinning INDICamera::binning() const {
    std::lock_guard lock(mutex_);
    return lastBinning_;
}

void INDICamera::setBinning(PXBinning binning) {
    {
        std::lock_guard lock(mutex_);
        requestedBinning_ = binning;
    }
    device_->newNumberVector("CCD_BINNING", {{"HOR_BIN", static_cast<double>(binning.horizontal)},
                                             {"VER_BIN", static_cast<double>(binning.vertical)}});
}

PXResolution INDICamera::resolution() const {
    std::lock_guard lock(mutex_);
    return resolution_;
}

PXPizelSize INDICamera::pixelSize() const {
    std::lock_guard lock(mutex_);
    return pixelSize_;
}

PXFrame INDICamera::frame() const {
    std::lock_guard lock(mutex_);
    PXFrame frame = lastFrame_;
    frame.top = flippedTop(lastFrame_, resolution_);
    return frame;
}

void INDICamera::setFrame(PXFrame frame) {
    PXResolution resolution;
    {
        std::lock_guard lock(mutex_);
        requestedFrame_ = frame;
        resolution = resolution_;
    }
    sendFrame(frame, resolution);
}

void INDICamera::sendFrame(const PXFrame& requested, const PXResolution& resolution) const {
    const auto frame = frameToRequest(requested, resolution);
    if (!frame) {
        return;
    }
    device_->newNumberVector("CCD_FRAME",
                             {{"X", static_cast<double>(frame->left)},
                              {"Y", static_cast<double>(flippedTop(*frame, resolution))},
                              {"WIDTH", static_cast<double>(frame->width)},
                              {"HEIGHT", static_cast<double>(frame->height)}});
}

double INDICamera::gain() const {
    std::lock_guard lock(mutex_);
    return gain_;
}

void INDICamera::setGain(double gain) {
    device_->newNumberVector("CCD_GAIN", {{"GAIN", gain}});
}

double INDICamera::gamma() const {
    std::lock_guard lock(mutex_);
    return gamma_;
}

void INDICamera::setGamma(double gamma) {
    device_->newNumberVector("CCD_GAMMA", {{"GAMMA", gamma}});
}

bool INDICamera::connect(std::shared_ptr<PXCameraDelegate> delegate) {
    // A disconnection left to reports still under way is reported first, before
    // anything of this connection.
    reports_.connect(self(), [&] { PXCamera::connect(std::move(delegate)); });
    hold_.take();
    // Only the camera in use gets its frames sent: a large frame of another
    // device, or of this one's other chips, never crosses the connection.
    device_->requestBLOBs(frameProperty, true);
    device_->newSwitchVector("CONFIG_PROCESS", {{"CONFIG_LOAD", true}});
    // Awaited before it is asked for: the server may answer before this
    // thread goes on.
    watchConnect();
    device_->newSwitchVector("CONNECTION", {{"CONNECT", true}});
    device_->newSwitchVector("CONFIG_PROCESS", {{"CONFIG_LOAD", true}});
    return true;
}

void INDICamera::disconnect() {
    hold_.release([this] { device_->newSwitchVector("CONNECTION", {{"DISCONNECT", true}}); });
    device_->requestBLOBs(frameProperty, false);
    connectAnswer_.cancel();
    pulseAnswer_.cancel();
    // An exposure in flight ends now, without its image: a frame the server
    // still sends for it, or pushes after a new connection, is not taken for a
    // new one. Nothing the device was asked before is waited for.
    endExposuresInFlight();
    // While the parser thread makes a report it took before (a frame that is
    // being loaded, say), the last of those reports is followed by the
    // disconnection, and this thread does not wait for it.
    reports_.disconnect(self(), [this] {
        // The delegate goes before the report: what it calls from it finds the
        // camera disconnected.
        return PXDisconnection{delegate_.take()};
    });
}

std::shared_ptr<PXCameraDelegate> INDICamera::reporterLocked() {
    return reports_.reporterLocked(delegate_.get());
}

std::shared_ptr<PXCameraDelegate> INDICamera::reporter() {
    std::lock_guard lock(mutex_);
    return reporterLocked();
}

void INDICamera::reportMade() {
    reports_.made(self());
}

void INDICamera::endExposuresInFlight() {
    const auto delegate = delegate_.get();
    const auto letGo = [this] {
        std::lock_guard lock(mutex_);
        return frames_.letGo();
    };
    while (letGo()) {
        if (!delegate) {
            return;
        }
        delegate->cameraNotificationImage(me(), nullptr);
    }
}

void INDICamera::startExposure(double duration, bool dark, bool /*preview*/) {
    // One exposure at a time: the one in flight ends first, and the device is
    // asked to abort it, before anything of the new request is sent.
    const auto delegate = delegate_.get();
    uint64_t exposure = 0;
    INDIFrameRule::Ended ended;
    {
        std::lock_guard lock(mutex_);
        exposure = frames_.exposure();
        ended = frames_.endForStart(currentClock()->now(), hasAbort_);
    }
    askAbort(ended.abort);
    if (ended.ended && delegate) {
        delegate->cameraNotificationImage(me(), nullptr);
        // The delegate started another exposure from that report, or let go
        // of the camera: that is what was asked last, and this start ends at
        // once, asking nothing of the device.
        bool overtaken = delegate_.get() != delegate;
        if (!overtaken) {
            std::lock_guard lock(mutex_);
            overtaken = frames_.exposure() != exposure;
        }
        if (overtaken) {
            delegate->cameraNotificationImage(me(), nullptr);
            return;
        }
    }
    bool localUpload = false;
    bool offersLocalUpload = false;
    PXFrame frame;
    PXResolution resolution;
    PXBinning binning;
    std::string noCompression;
    {
        std::lock_guard lock(mutex_);
        noCompression = noCompressionItem_;
        offersLocalUpload = hasLocalUploadMode_;
        frame = requestedFrame_;
        resolution = resolution_;
        binning = requestedBinning_;
    }
    if (offersLocalUpload) {
        const auto folder = indiUploadFolder();
        localUpload =
            standardDefaults()->boolForKey("useINDILocalUploadMode", true) && folder->valid();
        if (localUpload) {
            device_->newSwitchVector("UPLOAD_MODE", {{"UPLOAD_LOCAL", true}});
            // The device object's address tells this camera's files from those of
            // other cameras alive at the same time.
            const auto prefix = std::to_string(reinterpret_cast<uintptr_t>(device_.get()));
            device_->newTextVector("UPLOAD_SETTINGS",
                                   {{"UPLOAD_DIR", folder->path()}, {"UPLOAD_PREFIX", prefix}});
        } else {
            device_->newSwitchVector("UPLOAD_MODE", {{"UPLOAD_CLIENT", true}});
        }
    }
    if (!noCompression.empty()) {
        device_->newSwitchVector("CCD_COMPRESSION", {{noCompression, true}});
    }
    device_->newSwitchVector("CCD_FRAME_TYPE", {{dark ? "FRAME_DARK" : "FRAME_LIGHT", true}});
    sendFrame(frame, resolution);
    device_->newNumberVector("CCD_BINNING", {{"HOR_BIN", static_cast<double>(binning.horizontal)},
                                             {"VER_BIN", static_cast<double>(binning.vertical)}});
    // In flight before it is asked for: a server may answer with the frame
    // before this thread goes on.
    INDIFrameRule::Begun begun;
    {
        std::lock_guard lock(mutex_);
        begun = frames_.begin(currentClock()->now(), duration, localUpload, hasAbort_);
    }
    const auto& replaced = begun.replaced;
    // One started meanwhile (from a report on another thread) has ended: the
    // device is asked to abort it before this request.
    askAbort(replaced.abort);
    if (replaced.ended) {
        if (const auto current = delegate_.get()) {
            current->cameraNotificationImage(me(), nullptr);
        }
    }
    device_->newNumberVector("CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", duration}});
    watchExposure(begun.exposure, begun.deadline);
}

void INDICamera::watchExposure(uint64_t exposure, Clock::TimePoint deadline) {
    const std::weak_ptr<INDICamera> weak = me();
    runOnMainQueueAfter(
        [weak, exposure, deadline] {
            if (const auto self = weak.lock()) {
                self->exposureOverdue(exposure, deadline);
            }
        },
        std::max(0.0, std::chrono::duration<double>(deadline - currentClock()->now()).count()));
}

void INDICamera::exposureOverdue(uint64_t exposure, Clock::TimePoint deadline) {
    INDIFrameRule::Overdue overdue;
    {
        std::lock_guard lock(mutex_);
        overdue = frames_.overdue(exposure, deadline);
    }
    if (!overdue.ends) {
        return;
    }
    const auto delegate = delegate_.get();
    if (!delegate) {
        return;
    }
    if (overdue.held) {
        // No other frame came: the one held back was the exposure's own. One
        // whose header put it before the request is told now, as what it is
        // (the delegate shows and logs it); any other was told when it was
        // held back.
        if (overdue.beganBefore) {
            delegate->deviceNotification(
                me(), false,
                "Frame from " + name() + " began " + secondsText(*overdue.beganBefore) +
                    " s before the exposure was asked for: an earlier exposure's, taken as no "
                    "other came");
        } else {
            logMessage(device_->alias() + ": the frame held back is taken: no other came");
        }
        deliverFrame(delegate, std::move(*overdue.held));
        return;
    }
    const std::string message = "No frame from " + device_->alias() + " " +
                                std::to_string(static_cast<int>(exposureMargin)) +
                                " seconds after the exposure should have ended";
    // The delegate shows and logs it. The frame report that follows ends the
    // exposure.
    delegate->cameraNotificationError(me(), message, PXExposureEnded::no);
    delegate->cameraNotificationImage(me(), nullptr);
}

void INDICamera::frameArrived(INDIFrameFile file, bool uploadedFile) {
    using Verdict = INDIFrameRule::Verdict;
    INDIFrameRule::Frame frame;
    std::shared_ptr<PXCameraDelegate> delegate;
    // Only a frame that can be the exposure in flight's is read, here on the
    // parser thread and without the lock: the rule decides on it by what it
    // is, its header included. Any other goes unread.
    bool decided = false;
    {
        std::lock_guard lock(mutex_);
        if (!frames_.mayTake(uploadedFile)) {
            frame = frames_.frame(currentClock()->now(), uploadedFile,
                                  INDIFrame::none("it was not read"));
            decided = true;
        }
    }
    if (!decided) {
        INDIFrame read = INDIFrame::load(std::move(file));
        std::lock_guard lock(mutex_);
        frame = frames_.frame(currentClock()->now(), uploadedFile, std::move(read));
        // What the frame ends or tells goes to the delegate of the connection
        // it was taken in: a disconnect meanwhile is reported after it.
        if (frame.verdict == Verdict::taken || frame.verdict == Verdict::aborted || frame.tell) {
            delegate = reporterLocked();
        }
    }
    if (frame.waitUntil) {
        watchExposure(frame.exposure, *frame.waitUntil);
    }
    logDropped(frame);
    if (frame.verdict == Verdict::taken) {
        // Without a delegate, the camera was let go of since the frame came:
        // nobody is told, and the frame goes.
        if (delegate) {
            deliverFrame(delegate, std::move(*frame.frame));
        }
    } else if (frame.verdict == Verdict::aborted) {
        if (delegate) {
            delegate->cameraNotificationImage(me(), nullptr);
        }
    } else if (frame.tell && delegate) {
        tellHeldBack(delegate, frame);
    }
    if (delegate) {
        reportMade();
    }
}

void INDICamera::reportUnreadable(const std::shared_ptr<PXCameraDelegate>& delegate,
                                  const std::string& reason) {
    // The delegate shows and logs it; no frame report follows.
    delegate->cameraNotificationError(me(), unreadableFrameMessage(name(), reason),
                                      PXExposureEnded::yes);
}

void INDICamera::logDropped(const INDIFrameRule::Frame& frame) const {
    using Log = INDIFrameRule::Log;
    if (frame.log == Log::aborted) {
        logMessage(device_->alias() + ": the frame of the aborted exposure is dropped");
    } else if (frame.log == Log::stray) {
        logMessage(device_->alias() +
                   ": frames that no exposure asked for are dropped until the next exposure");
    } else if (frame.log == Log::begunBefore) {
        logMessage(device_->alias() + ": a frame that began " + secondsText(frame.beganBefore) +
                   " s before the exposure in flight was asked for is an earlier exposure's");
    }
}

void INDICamera::tellHeldBack(const std::shared_ptr<PXCameraDelegate>& delegate,
                              const INDIFrameRule::Frame& frame) {
    using Held = INDIFrameRule::Held;
    // What is seen of the frame, and what is known of an earlier exposure
    // that may have made it, at once. The delegate shows and logs it.
    std::string known;
    switch (frame.why) {
        case Held::ranOn:
            known = ", while the exposure before may still send its frame";
            break;
        case Held::readOut:
            known =
                ", while the exposure before, aborted in its read-out, may still send its frame";
            break;
        case Held::aborting:
            known = ", before the server answered the abort of the exposure before";
            break;
        case Held::beforeBusy:
            known = ", before the server reported the exposure busy";
            break;
        case Held::early:
        case Held::begunBefore:
            break;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", frame.seconds);
    // The exposure waits on for another frame, for a while.
    delegate->deviceNotification(me(), false,
                                 "Frame from " + name() + " came " + secondsText(frame.after) +
                                     " s after the request for a " + seconds + " s exposure" +
                                     known + ": held back");
}

void INDICamera::abortExposure() {
    const auto delegate = delegate_.get();
    bool hasAbort = false;
    INDIFrameRule::Ended ended;
    {
        std::lock_guard lock(mutex_);
        hasAbort = hasAbort_;
        // Counted before it is asked: the server may answer before this
        // thread goes on. A device that cannot abort has it end here at once.
        ended = frames_.abortAsked(currentClock()->now(), hasAbort, delegate != nullptr);
    }
    if (hasAbort) {
        watchAbort(ended.abort);
        device_->newSwitchVector("CCD_ABORT_EXPOSURE", {{"ABORT", true}});
    } else if (ended.ended) {
        delegate->cameraNotificationImage(me(), nullptr);
    }
}

void INDICamera::askAbort(uint64_t abort) {
    if (abort != 0) {
        watchAbort(abort);
        device_->newSwitchVector("CCD_ABORT_EXPOSURE", {{"ABORT", true}});
    }
}

void INDICamera::watchAbort(uint64_t abort) {
    if (abort == 0) {
        return;
    }
    const std::weak_ptr<INDICamera> weak = me();
    runOnMainQueueAfter(
        [weak, abort] {
            if (const auto self = weak.lock()) {
                self->abortLapsed(abort);
            }
        },
        indiRequestAnswerSeconds);
}

void INDICamera::abortLapsed(uint64_t abort) {
    const auto delegate = delegate_.get();
    bool ended = false;
    {
        std::lock_guard lock(mutex_);
        ended = frames_.abortLapsed(abort, delegate != nullptr);
    }
    if (ended) {
        // The delegate shows and logs it; the report that follows ends the
        // exposure.
        delegate->deviceNotification(me(), false, indiNoAbortAnswerText(name()));
        delegate->cameraNotificationImage(me(), nullptr);
    }
}

bool INDICamera::hasGuiderPort() const {
    return (mask() & 4) != 0;
}

void INDICamera::guide(double ra, double dec) {
    const std::weak_ptr<INDICamera> weak = me();
    guideInBackground(
        me(), [self = me()] { return self->delegate(); }, device_, ra, dec,
        [weak](double seconds) {
            if (const auto self = weak.lock()) {
                self->watchPulse(seconds);
            }
        });
}

void INDICamera::watchConnect() {
    const std::weak_ptr<INDICamera> weak = me();
    connectAnswer_.requested(indiRequestAnswerSeconds, [weak] {
        if (const auto self = weak.lock()) {
            self->tellUnanswered(indiNoConnectAnswerText(self->name()));
        }
    });
}

void INDICamera::watchPulse(double seconds) {
    const std::weak_ptr<INDICamera> weak = me();
    pulseAnswer_.requested(seconds + indiPulseAnswerSeconds, [weak] {
        if (const auto self = weak.lock()) {
            self->tellUnanswered(indiNoPulseAnswerText(self->name()));
        }
    });
}

void INDICamera::tellUnanswered(const std::string& text) {
    const auto delegate = delegate_.get();
    // The delegate shows and logs it.
    if (delegate) {
        delegate->deviceNotification(me(), false, text);
    }
}

void INDICamera::defined(const std::shared_ptr<INDIItem>& item) {
    logItem("INDICamera.defined ", *item);
    const std::string& name = item->fullName();
    if (name == "UPLOAD_MODE.UPLOAD_LOCAL") {
        const bool local = device_->isLocal();
        bool known = false;
        {
            std::lock_guard lock(mutex_);
            known = std::exchange(hasLocalUploadMode_, local);
        }
        // Said once, however often the server defines the item again.
        if (local && !known) {
            logMessage(device_->alias() + " can use local upload mode");
        }
        return;
    }
    if (name == "CCD_ABORT_EXPOSURE.ABORT") {
        std::lock_guard lock(mutex_);
        hasAbort_ = true;
        return;
    }
    if (isNoCompressionItem(name)) {
        std::lock_guard lock(mutex_);
        // The current name wins over the older one, whichever comes first.
        if (noCompressionItem_ != "INDI_DISABLED") {
            noCompressionItem_ = item->name();
        }
        return;
    }
    const auto* number = itemAs<INDINumberItem>(item);
    if (!number) {
        return;
    }
    const double value = number->value();
    if (name == "CCD_GAIN.GAIN" || name == "CCD_GAMMA.GAMMA") {
        // Ranges reach the delegate only here, and only once it is connected.
        const bool isGain = name == "CCD_GAIN.GAIN";
        std::shared_ptr<PXCameraDelegate> delegate;
        {
            std::lock_guard lock(mutex_);
            delegate = reporterLocked();
            if (delegate) {
                (isGain ? gain_ : gamma_) = value;
            }
        }
        if (!delegate) {
            return;
        }
        if (isGain) {
            delegate->cameraNotificationGain(me(), true, value, number->min(), number->max());
        } else {
            delegate->cameraNotificationGamma(me(), true, value, number->min(), number->max());
        }
        reportMade();
        return;
    }
    if (takePixelSize(name, value)) {
        return;
    }
    const auto whole = wholeNumber(value);
    if (!whole) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (name == "CCD_BINNING.HOR_BIN" || name == "CCD_BINNING.VER_BIN") {
        const auto largest = wholeNumber(number->max());
        if (!largest) {
            return;
        }
        supportedBinning_ = binningsUpTo(*largest);
        const bool horizontal = name == "CCD_BINNING.HOR_BIN";
        (horizontal ? lastBinning_.horizontal : lastBinning_.vertical) = *whole;
        (horizontal ? requestedBinning_.horizontal : requestedBinning_.vertical) = *whole;
    } else if (name == "CCD_INFO.CCD_MAX_X") {
        resolution_.width = *whole;
        if (lastFrame_.width == 0) {
            lastFrame_.left = requestedFrame_.left = 0;
            lastFrame_.width = requestedFrame_.width = *whole;
        }
    } else if (name == "CCD_INFO.CCD_MAX_Y") {
        resolution_.height = *whole;
        if (lastFrame_.height == 0) {
            lastFrame_.top = requestedFrame_.top = 0;
            lastFrame_.height = requestedFrame_.height = *whole;
        }
    } else {
        setFrameField(lastFrame_, name, *whole);
    }
}

void INDICamera::updated(const std::shared_ptr<INDIItem>& item) {
    logItem("INDICamera.updated ", *item);
    const std::string& name = item->fullName();
    // Whatever the server says of a request answers it.
    if (name.starts_with("CONNECTION.")) {
        connectAnswer_.answered();
    } else if (isTimedGuideItem(name)) {
        pulseAnswer_.answered();
    }
    const INDIState state = stateOf(*item);
    const auto delegate = delegate_.get();
    if (name == "CONNECTION.CONNECT" || name == "CONNECTION.DISCONNECT") {
        const auto confirmed =
            delegate ? hold_.confirmation(item->name(), switchIsOn(item), state) : std::nullopt;
        if (!confirmed) {
            return;
        }
        // However often the server confirms, one report of each kind waits,
        // and only the state confirmed last is told. It goes to the delegate
        // of the connection in being when it runs, on the main queue, where
        // connect and disconnect run: once the camera was let go, to none, as
        // the disconnect has told the end of the connection already.
        connectionReports_.confirmed(*confirmed, [self = me()](bool connected) {
            if (const auto current = self->delegate()) {
                current->cameraNotificationConnected(self, connected);
            }
        });
        return;
    }
    if (name == frameItem) {
        if (const auto* blob = itemAs<INDIBLOBItem>(item); blob && delegate) {
            frameArrived(frameFile(blob->value(), blob->failure() ? blob->failure()->text
                                                                  : "no content came with it"),
                         false);
        }
        return;
    }
    if (name == "CCD_FILE_PATH.FILE_PATH") {
        if (delegate && state == INDIState::OK) {
            frameFileUpdated(*item);
        }
        return;
    }
    if (name == "CCD_ABORT_EXPOSURE.ABORT") {
        // Ends the exposure in flight when it answers an abort asked for it:
        // an answer to an earlier abort, or one that a server repeats, ends
        // nothing. One in state Alert says the device runs the exposure on.
        std::shared_ptr<PXCameraDelegate> ending;
        {
            std::lock_guard lock(mutex_);
            if (frames_.abortAnswered(currentClock()->now(), state == INDIState::ALERT,
                                      delegate_.get() != nullptr)) {
                ending = reporterLocked();
            }
        }
        if (ending) {
            ending->cameraNotificationImage(me(), nullptr);
            reportMade();
        }
        return;
    }
    const auto* number = itemAs<INDINumberItem>(item);
    if (!number) {
        return;
    }
    if (name == "CCD_TEMPERATURE.CCD_TEMPERATURE_VALUE") {
        if (const auto reporting = reporter()) {
            reporting->cameraNotificationTemperature(me(), number->value(), std::nullopt);
            reportMade();
        }
        return;
    }
    if (name == "CCD_EXPOSURE.CCD_EXPOSURE_VALUE") {
        if (state != INDIState::BUSY) {
            return;
        }
        std::shared_ptr<PXCameraDelegate> counting;
        {
            std::lock_guard lock(mutex_);
            frames_.busy(currentClock()->now(), number->value());
            counting = reporterLocked();
        }
        if (counting) {
            counting->cameraNotificationRemainingTime(me(), number->value());
            reportMade();
        }
        return;
    }
    if (takePixelSize(name, number->value())) {
        return;
    }
    const auto whole = wholeNumber(number->value());
    if (!whole) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (setFrameField(lastFrame_, name, *whole)) {
        return;
    }
    if (name == "CCD_INFO.CCD_MAX_X") {
        resolution_.width = lastFrame_.width = *whole;
    } else if (name == "CCD_INFO.CCD_MAX_Y") {
        resolution_.height = lastFrame_.height = *whole;
    } else if (name == "CCD_BINNING.HOR_BIN") {
        lastBinning_.horizontal = *whole;
    } else if (name == "CCD_BINNING.VER_BIN") {
        lastBinning_.vertical = *whole;
    }
}

bool INDICamera::takePixelSize(const std::string& name, double value) {
    if (name != "CCD_INFO.CCD_PIXEL_SIZE_X" && name != "CCD_INFO.CCD_PIXEL_SIZE_Y") {
        return false;
    }
    // Drivers define the size as 0 until they know it: only a size is taken.
    if (std::isfinite(value) && value > 0) {
        std::lock_guard lock(mutex_);
        (name.back() == 'X' ? pixelSize_.width : pixelSize_.height) = value;
    }
    return true;
}

void INDICamera::frameFileUpdated(const INDIItem& item) {
    // Only a file the server wrote into this process's upload folder is read and
    // deleted: the path comes from the server, and anything else it names may be
    // a file of the user's. One file answers an exposure made in local upload
    // mode; any other is nobody's (and would fill the folder).
    frameArrived(frameFile(uploadedFilePath(item.valueText(), indiUploadFolder()->path()),
                           "the file the server named is not one it wrote into the upload folder"),
                 true);
}

void INDICamera::deliverFrame(const std::shared_ptr<PXCameraDelegate>& delegate, INDIFrame frame) {
    if (!frame.image) {
        reportUnreadable(delegate, frame.failure);
        return;
    }
    delegate->cameraNotificationImage(me(), std::move(frame.image));
}
