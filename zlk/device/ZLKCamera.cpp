#include "zlk/device/ZLKCamera.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "image/FITSImage.h"
#include "support/Clock.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "support/ObjectDescription.h"
#include "support/Settings.h"
#include "support/TickLoop.h"

namespace {

constexpr auto kTickPeriod = std::chrono::seconds(1);
constexpr int kGainControl = 0;
constexpr int kGammaControl = 2;
constexpr int kRaw16 = 2;
constexpr int kY8 = 3;
constexpr char kFailedToStart[] = "Failed to start exposure";
constexpr char kFailedToCapture[] = "Failed to capture frame";
constexpr char kFailedToRead[] = "Failed to read pixels";
constexpr char kFailedToAbort[] = "Failed to abort exposure";
constexpr char kUnplugged[] = "the camera was unplugged";

// An argument of the helper, held within the range of int.
int helperArgument(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

// A control value: truncated toward zero and held within the range of long; none
// for a value that is not a number.
bool controlValue(double value, long& result) {
    if (std::isnan(value)) {
        return false;
    }
    constexpr double most = static_cast<double>(std::numeric_limits<long>::max());
    constexpr double least = static_cast<double>(std::numeric_limits<long>::min());
    if (value >= most) {
        result = std::numeric_limits<long>::max();
    } else if (value <= least) {
        result = std::numeric_limits<long>::min();
    } else {
        result = static_cast<long>(value);
    }
    return true;
}

// A range limit as the camera reports it: the low 16 bits, unsigned.
double rangeLimit(long value) {
    return static_cast<double>(static_cast<uint16_t>(value));
}

}  // namespace

ZLKCamera::ZLKCamera(std::string name, std::shared_ptr<ZLKCameraHandle> handle)
    : name_(std::move(name)), handle_(std::move(handle)) {}

ZLKCamera::~ZLKCamera() {
    exposureStop_.request_stop();
    stopWorker();
    // A camera still open is closed with its object; the helper then forgets it.
    if (handle_->delegate() == this) {
        ZLKCameraHelper::close(*handle_);
    }
}

std::vector<PXBinning> ZLKCamera::supportedBinnings() const {
    std::lock_guard lock(mutex_);
    return supportedBinnings_;
}

PXBinning ZLKCamera::binning() const {
    std::lock_guard lock(mutex_);
    return lastBinning_;
}

void ZLKCamera::setBinning(PXBinning binning) {
    std::lock_guard lock(mutex_);
    requestedBinning_ = binning;
}

PXResolution ZLKCamera::resolution() const {
    std::lock_guard lock(mutex_);
    return resolution_;
}

PXPizelSize ZLKCamera::pixelSize() const {
    std::lock_guard lock(mutex_);
    return pixelSize_;
}

PXFrame ZLKCamera::frame() const {
    std::lock_guard lock(mutex_);
    return lastFrame_;
}

void ZLKCamera::setFrame(PXFrame frame) {
    std::lock_guard lock(mutex_);
    requestedFrame_ = frame;
}

bool ZLKCamera::hasShutter() const {
    std::lock_guard lock(mutex_);
    return hasShutter_;
}

bool ZLKCamera::hasGuiderPort() const {
    std::lock_guard lock(mutex_);
    return hasGuiderPort_;
}

bool ZLKCamera::isColor() const {
    std::lock_guard lock(mutex_);
    return color_;
}

double ZLKCamera::gain() const {
    return static_cast<double>(ZLKCameraHelper::get(*handle_, kGainControl));
}

void ZLKCamera::setGain(double gain) {
    long value = 0;
    if (controlValue(gain, value)) {
        ZLKCameraHelper::set(*handle_, kGainControl, value);
    }
}

double ZLKCamera::gamma() const {
    return static_cast<double>(ZLKCameraHelper::get(*handle_, kGammaControl));
}

void ZLKCamera::setGamma(double gamma) {
    long value = 0;
    if (controlValue(gamma, value)) {
        ZLKCameraHelper::set(*handle_, kGammaControl, value);
    }
}

bool ZLKCamera::connect(std::shared_ptr<PXCameraDelegate> delegate) {
    // A disconnection left to an end report still out is reported first, before
    // anything of this connection.
    reports_.connect(self(), [&] {
        // The delegate and the connection it hears from change together, so that a
        // start sees both or neither.
        PXCamera::connect(delegate);
        ++connection_;
        exposureStop_ = std::stop_source();
    });
    if (!ZLKCameraHelper::open(*handle_, this)) {
        return false;
    }
    if (delegate) {
        double minGain = 0, maxGain = 0, minGamma = 0, maxGamma = 0;
        {
            std::lock_guard lock(mutex_);
            minGain = minGain_;
            maxGain = maxGain_;
            minGamma = minGamma_;
            maxGamma = maxGamma_;
        }
        delegate->cameraNotificationGain(self(), true, gain(), minGain, maxGain);
        delegate->cameraNotificationGamma(self(), true, gamma(), minGamma, maxGamma);
    }
    // The worker of a connection that was never disconnected stops; it is not
    // waited for, as a disconnect does not wait for it.
    retireWorker();
    startWorker();
    return true;
}

void ZLKCamera::disconnect() {
    // The worker is told to stop, not waited for: it may be making a report whose
    // delegate waits for this disconnect. It starts nothing more, and the
    // background queue joins it.
    retireWorker();
    // While another thread makes an end report that it took before (the worker
    // among them), the last of those threads reports the disconnection once its
    // report has returned, and this one does not wait for it.
    reports_.disconnect(self(), [this] {
        const bool exposing = endConnectionLocked();
        // The delegate goes with the connection, before the reports: a start from
        // them finds the camera disconnected and starts nothing.
        return PXDisconnection{delegate_.take(), exposing ? 1u : 0u};
    });
    // A pulse under way switches its lines off while the camera can still hear it.
    waitForPulses();
    ZLKCameraHelper::close(*handle_);
}

bool ZLKCamera::endConnectionLocked() {
    ++connection_;
    exposureStop_.request_stop();
    remainingTime_ = 0;
    aborted_ = false;
    return std::exchange(open_, 0) != 0;
}

void ZLKCamera::unload() {
    std::shared_ptr<PXCameraDelegate> delegate;
    bool exposing = false;
    {
        // The end and the delegate to report it to are taken together: a disconnect
        // on another thread meanwhile finds nothing in flight, and leaves its
        // reports to follow this one's.
        std::lock_guard lock(mutex_);
        exposing = endConnectionLocked();
        if (exposing) {
            reports_.beginLocked();
        }
        delegate = delegate_.get();
    }
    reportConnectionEnd(delegate, exposing);
    stopWorker();
}

void ZLKCamera::reportConnectionEnd(const std::shared_ptr<PXCameraDelegate>& delegate,
                                    bool exposing) {
    // An exposure started from inside the report is in flight on the connection
    // that ends: it ends the same way.
    while (exposing) {
        if (delegate) {
            delegate->cameraNotificationImage(self(), nullptr);
        }
        reports_.made(self());
        std::lock_guard lock(mutex_);
        exposing = endConnectionLocked();
        if (exposing) {
            reports_.beginLocked();
        }
    }
}

void ZLKCamera::setDeviceGoneHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    goneHandler_ = std::move(handler);
}

bool ZLKCamera::checkGone() {
    if (!handle_->gone()) {
        return false;
    }
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        if (std::exchange(gone_, true)) {
            return true;
        }
        handler = goneHandler_;
    }
    logFormat("%s: the camera is gone", name_.c_str());
    if (handler) {
        runInBackground(std::move(handler));
    }
    return true;
}

void ZLKCamera::startWorker() {
    const std::weak_ptr<ZLKCamera> weak = selfAs<ZLKCamera>();
    std::lock_guard lock(workerMutex_);
    worker_ = std::jthread(
        [weak, description = objectDescription("ZLKCamera", this)](std::stop_token stop) {
            // The camera is held for each tick only, so that it can go between ticks.
            runTickLoop(description, kTickPeriod, stop, [&weak, &stop] {
                if (const auto camera = weak.lock()) {
                    camera->tick(stop);
                }
            });
        });
    std::lock_guard ticking(mutex_);
    workerTicks_ = true;
}

std::jthread ZLKCamera::takeWorker() {
    std::lock_guard lock(workerMutex_);
    // From now on an abort is reported at once: the worker may not tick again.
    std::lock_guard ticking(mutex_);
    workerTicks_ = false;
    return std::move(worker_);
}

void ZLKCamera::stopWorker() {
    // Joined without the lock: a disconnect from inside a report the worker
    // makes meanwhile only finds no worker left to stop. On the worker's own
    // thread the join is left to the background queue.
    std::jthread worker = takeWorker();
    stopWorkerThread(worker);
}

void ZLKCamera::retireWorker() {
    std::jthread worker = takeWorker();
    retireWorkerThread(worker);
}

void ZLKCamera::startExposure(double duration, bool dark, bool preview) {
    std::shared_ptr<PXCameraDelegate> delegate;
    Request request{duration, dark, preview};
    bool earlierOpen = false;
    {
        std::lock_guard lock(mutex_);
        // Not connected, or the disconnect under way has let the delegate go: there
        // is no one to report to, and nothing starts.
        if (!(delegate = delegate_.get())) {
            return;
        }
        request.exposure = ++exposures_;
        request.connection = connection_;
        // From now on nothing reports the earlier exposure but this start.
        earlierOpen = open_ != 0;
        if (earlierOpen) {
            reports_.beginLocked();
        }
        open_ = request.exposure;
        aborted_ = false;
        remainingTime_ = 0;
    }
    // The earlier exposure ends first, without image.
    if (earlierOpen) {
        delegate->cameraNotificationImage(self(), nullptr);
        reports_.made(self());
    }
    const auto camera = selfAs<ZLKCamera>();
    runInBackground([camera, request] { camera->begin(request); });
}

void ZLKCamera::begin(const Request& request) {
    if (!std::isfinite(request.duration) || request.duration < 0) {
        reportFailure(request, kFailedToStart);
        return;
    }
    expose(request);
}

bool ZLKCamera::isCurrentLocked(const Request& request) const {
    return request.connection == connection_ && request.exposure == open_ && !aborted_;
}

bool ZLKCamera::isCurrent(const Request& request) const {
    std::lock_guard lock(mutex_);
    return isCurrentLocked(request);
}

bool ZLKCamera::claimLocked(uint64_t exposure) {
    if (exposure == 0 || exposure != open_) {
        return false;
    }
    open_ = 0;
    aborted_ = false;
    remainingTime_ = 0;
    // The caller makes the end report, and calls reports_.made once it has.
    reports_.beginLocked();
    return true;
}

void ZLKCamera::reportFailure(const Request& request, const char* message) {
    const bool gone = handle_->gone();
    std::shared_ptr<PXCameraDelegate> delegate;
    bool claimed = false;
    {
        std::lock_guard lock(mutex_);
        // Aborted meanwhile: the abort's own report ends it.
        claimed = isCurrentLocked(request) && claimLocked(request.exposure);
        delegate = delegate_.get();
    }
    if (claimed && delegate) {
        // A frame that could not come because the camera went says so.
        const bool frameLost = gone && std::string_view(message) != kFailedToStart;
        const std::string text =
            frameLost ? unreadableFrameMessage(name_, kUnplugged) : std::string(message);
        delegate->cameraNotificationError(self(), text, PXExposureEnded::yes);
    }
    if (claimed) {
        reports_.made(self());
    }
    // Only now: the removal that follows ends the exposure without a word.
    if (gone) {
        checkGone();
    }
}

ZLKCamera::Region ZLKCamera::requestedRegion() const {
    // The frame's rows count from the bottom of the sensor, the camera's from the top.
    return {helperArgument(requestedFrame_.left),
            helperArgument(readoutRowOf(requestedFrame_, resolution_)),
            helperArgument(requestedFrame_.width), helperArgument(requestedFrame_.height),
            helperArgument(requestedBinning_.horizontal)};
}

void ZLKCamera::expose(const Request& request) {
    if (!delegate_.get()) {
        return;
    }
    const auto defaults = standardDefaults();
    const int mode = defaults->boolForKey("useRawZLK", false) ? kRaw16 : kY8;
    const bool video = defaults->boolForKey("useVideoZLK", false);
    // The exposure before this one may still be read: its frame is taken, or
    // given up, before this one starts.
    std::unique_lock turn(turnMutex_);
    Region region;
    std::stop_token stop;
    bool gone = false;
    {
        std::lock_guard lock(mutex_);
        // An abort, a newer exposure or the end of the connection ends it here.
        if (!isCurrentLocked(request)) {
            return;
        }
        gone = gone_;
        mode_ = mode;
        region = requestedRegion();
        exposedFrame_ = requestedFrame_;
        exposedBinning_ = requestedBinning_;
        stop = exposureStop_.get_token();
        if (video && !gone) {
            // For the frame's header cards; nothing is counted.
            duration_ = request.duration;
            reading_ = request.exposure;
        }
    }
    if (gone) {
        // Nothing is asked of a camera that is gone.
        turn.unlock();
        reportFailure(request, kFailedToStart);
        return;
    }
    if (video) {
        const bool captured =
            ZLKCameraHelper::captureSingleFrame(*handle_, request.duration, region.x, region.y,
                                                region.width, region.height, region.bin, mode);
        std::optional<FrameReport> report;
        {
            std::lock_guard lock(mutex_);
            reading_ = 0;
            report = std::exchange(frameReport_, std::nullopt);
        }
        turn.unlock();
        reportFrame(report);
        if (!captured) {
            reportFailure(request, kFailedToCapture);
        }
        return;
    }
    const bool started =
        ZLKCameraHelper::startExposure(*handle_, request.duration, request.dark, region.x, region.y,
                                       region.width, region.height, region.bin, mode);
    turn.unlock();
    if (!started) {
        reportFailure(request, kFailedToStart);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (!isCurrentLocked(request)) {
            return;
        }
        duration_ = request.duration;
        dark_ = request.dark;
        if (request.duration >= kCountedFrom) {
            // The worker's ticks take over.
            remainingTime_ = request.duration;
            counted_ = request;
            // A read that fails starts the counted exposure again, without preview.
            counted_.preview = false;
            return;
        }
        remainingTime_ = 0;
    }
    const Clock::Duration exposure = secondsToDuration(request.duration);
    if (exposure > Clock::Duration::zero() && !currentClock()->sleepFor(exposure, stop)) {
        return;
    }
    read(request, mode, stop);
}

void ZLKCamera::read(const Request& request, int mode, const std::stop_token& stop) {
    std::unique_lock turn(turnMutex_);
    {
        std::lock_guard lock(mutex_);
        // Aborted or ended meanwhile: its frame is not read.
        if (!isCurrentLocked(request)) {
            return;
        }
        reading_ = request.exposure;
    }
    const bool read = ZLKCameraHelper::readPixels(*handle_, mode, stop);
    std::optional<FrameReport> report;
    {
        // The frame's end report is taken with the turn still held: the next
        // exposure's read, which may begin as soon as the turn is let go, finds
        // the slot empty.
        std::lock_guard lock(mutex_);
        reading_ = 0;
        report = std::exchange(frameReport_, std::nullopt);
    }
    turn.unlock();
    reportFrame(report);
    if (!read && !stop.stop_requested()) {
        readFailed(request);
    }
}

void ZLKCamera::readFailed(const Request& request) {
    if (handle_->gone()) {
        // Nothing more can come of it.
        reportFailure(request, kFailedToRead);
        return;
    }
    const auto delegate = delegate_.get();
    if (!delegate || !isCurrent(request)) {
        return;
    }
    delegate->deviceNotification(self(), false, kFailedToRead);
    if (!delegate_.get()) {
        return;
    }
    const auto camera = selfAs<ZLKCamera>();
    runInBackground([camera, request] { camera->expose(request); });
}

void ZLKCamera::tick(const std::stop_token& stop) {
    std::shared_ptr<PXCameraDelegate> delegate;
    bool reportAbort = false;
    double left = 0;
    Clock::Duration rest{};
    int mode = kY8;
    Request request;
    {
        std::lock_guard lock(mutex_);
        // A worker told to stop (a disconnect or a connect does so without
        // waiting for it) ticks no more: a later connection has a worker of its own.
        if (stop.stop_requested() || !(delegate = delegate_.get())) {
            return;
        }
        if (aborted_) {
            // The abort ends the exposure in flight, unless its frame came first.
            reportAbort = claimLocked(open_);
            aborted_ = false;
            remainingTime_ = 0;
            if (!reportAbort) {
                return;
            }
        } else if (!(remainingTime_ > 0)) {
            return;
        } else if (remainingTime_ < 1) {
            rest = secondsToDuration(remainingTime_);
            remainingTime_ = 0;
        } else {
            remainingTime_ -= 1;
        }
        left = remainingTime_;
        mode = mode_;
        request = counted_;
    }
    if (reportAbort) {
        delegate->cameraNotificationImage(self(), nullptr);
        reports_.made(self());
        return;
    }
    if (rest > Clock::Duration::zero() && !currentClock()->sleepFor(rest, stop)) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Aborted while the last fraction passed (the next tick reports it), or
        // ended. The remaining time is a report under way: a disconnect meanwhile
        // leaves the disconnection to follow it.
        if (!isCurrentLocked(request) || !(delegate = reports_.reporterLocked(delegate_.get()))) {
            return;
        }
    }
    delegate->cameraNotificationRemainingTime(self(), left);
    reports_.made(self());
    if (left > 0) {
        return;
    }
    read(request, mode, stop);
}

void ZLKCamera::abortExposure() {
    if (!ZLKCameraHelper::abortExposure(*handle_)) {
        checkGone();
        // The abort still counts: the next tick reports the exposure's end.
        if (const auto delegate = delegate_.get()) {
            delegate->cameraNotificationError(self(), kFailedToAbort, PXExposureEnded::no);
        }
    }
    std::shared_ptr<PXCameraDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        // With nothing in flight there is nothing to report.
        if (open_ == 0) {
            return;
        }
        if (workerTicks_) {
            aborted_ = true;
            return;
        }
        // No tick is left to report it (a connect whose open failed starts no
        // worker): it ends here.
        claimLocked(open_);
        delegate = delegate_.get();
    }
    if (delegate) {
        delegate->cameraNotificationImage(self(), nullptr);
    }
    reports_.made(self());
}

void ZLKCamera::guide(double ra, double dec) {
    const auto delegate = delegate_.get();
    if (!delegate) {
        return;
    }
    std::stop_token stop;
    {
        std::lock_guard lock(mutex_);
        stop = exposureStop_.get_token();
    }
    const auto camera = selfAs<ZLKCamera>();
    runInBackground([camera, delegate, ra, dec, stop] {
        delegate->guiderNotification(camera, true);
        if (camera->beginPulse(stop)) {
            if (!ZLKCameraHelper::guide(*camera->handle_, ra, dec, stop)) {
                camera->checkGone();
            }
            camera->endPulse();
        }
        delegate->guiderNotification(camera, false);
    });
}

bool ZLKCamera::beginPulse(const std::stop_token& stop) {
    std::lock_guard lock(mutex_);
    if (stop.stop_requested()) {
        return false;
    }
    ++pulsesRunning_;
    return true;
}

void ZLKCamera::endPulse() {
    std::lock_guard lock(mutex_);
    if (--pulsesRunning_ == 0) {
        pulsesEnded_.notify_all();
    }
}

void ZLKCamera::waitForPulses() {
    std::unique_lock lock(mutex_);
    pulsesEnded_.wait(lock, [this] { return pulsesRunning_ == 0; });
}

void ZLKCamera::params(const ZLKCameraParams& params) {
    const auto delegate = delegate_.get();
    if (!delegate) {
        return;
    }
    logFormat("model        %d", params.params);
    logFormat("resolution   %dx%dx%d", params.width, params.height, params.bitsPerPixel);
    logFormat("pixel size   %3.1fx%3.1f", params.pixelWidth, params.pixelHeight);
    logFormat("color matrix 0x%04x", static_cast<unsigned>(params.colorMatrix));
    logFormat("binnings     %zu", params.binnings.size());
    logFormat("modes        %zu", params.modes.size());
    logFormat("gain         %ld - %ld", params.minGain, params.maxGain);
    logFormat("gamma        %ld - %ld", params.minGamma, params.maxGamma);
    logFormat("capabilities guiderPort=%d cooler=%d shutter=%d", params.guiderPort, params.cooler,
              params.shutter);
    {
        std::lock_guard lock(mutex_);
        resolution_ = {params.width, params.height};
        pixelSize_ = {params.pixelWidth, params.pixelHeight};
        lastFrame_ = requestedFrame_ = exposedFrame_ = {0, 0, params.width, params.height};
        hasShutter_ = params.shutter;
        // A camera that lists no bin factor still reads unbinned frames.
        if (!params.binnings.empty()) {
            supportedBinnings_.clear();
            for (const int bin : params.binnings) {
                supportedBinnings_.push_back({bin, bin});
            }
        }
        minGain_ = rangeLimit(params.minGain);
        maxGain_ = rangeLimit(params.maxGain);
        minGamma_ = rangeLimit(params.minGamma);
        maxGamma_ = rangeLimit(params.maxGamma);
        color_ = params.colorMatrix != -1;
        hasGuiderPort_ = params.guiderPort;
    }
    // Every capability is stored before the camera controller reads them here.
    delegate->cameraNotificationConnected(self(), true);
}

void ZLKCamera::image(std::shared_ptr<FITSImage> image) {
    if (!image) {
        unreadable("no image came with it");
        return;
    }
    std::shared_ptr<PXCameraDelegate> delegate;
    double duration = 0;
    PXBinning binning;
    {
        std::lock_guard lock(mutex_);
        // Only the exposure that made the frame, while it is in flight, takes it.
        if (!(delegate = delegate_.get()) || !claimLocked(reading_)) {
            return;
        }
        lastFrame_ = exposedFrame_;
        lastBinning_ = binning = exposedBinning_;
        duration = duration_;
    }
    addHeaders(*image, duration, binning);
    std::lock_guard lock(mutex_);
    frameReport_ = FrameReport{delegate, std::move(image), {}};
}

void ZLKCamera::unreadable(const std::string& reason) {
    std::lock_guard lock(mutex_);
    const auto delegate = delegate_.get();
    if (delegate && claimLocked(reading_)) {
        frameReport_ = FrameReport{delegate, nullptr, unreadableFrameMessage(name_, reason)};
    }
}

void ZLKCamera::reportFrame(const std::optional<FrameReport>& report) {
    if (!report) {
        return;
    }
    if (report->image) {
        report->delegate->cameraNotificationImage(self(), report->image);
    } else {
        report->delegate->cameraNotificationError(self(), report->unreadable, PXExposureEnded::yes);
    }
    reports_.made(self());
}

void ZLKCamera::remaining(double seconds) {
    if (const auto delegate = delegate_.get()) {
        delegate->cameraNotificationRemainingTime(self(), seconds);
    }
}
