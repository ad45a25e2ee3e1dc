#include "simulators/SICamera.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "simulators/SimulatorResources.h"
#include "support/Clock.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "support/ObjectDescription.h"
#include "support/Settings.h"
#include "support/TickLoop.h"

namespace {

constexpr auto kTickPeriod = std::chrono::seconds(1);
constexpr auto kReadoutTime = std::chrono::milliseconds(100);
constexpr char kUnbinnedBaseFrame[] = "Mono.fits";
constexpr char kBinnedBaseFrame[] = "Mono_2x2.fits";

std::shared_ptr<const FITSImage> loadBaseFrame(const char* fileName) {
    const auto path = simulatorResourcePath(fileName);
    if (!path) {
        logFormat("Camera simulator: base frame %s not found", fileName);
        return nullptr;
    }
    auto image = FITSImage::withPath(path->string());
    if (!image || !image->gray()) {
        logFormat("Camera simulator: cannot read the base frame %s", path->c_str());
        return nullptr;
    }
    return image;
}

PXResolution resolutionOf(const std::shared_ptr<const FITSImage>& image) {
    return image ? PXResolution{image->width(), image->height()} : PXResolution{};
}

}  // namespace

std::shared_ptr<SICamera> SICamera::create() {
    auto base = loadBaseFrame(kUnbinnedBaseFrame);
    if (!base) {
        return nullptr;
    }
    return std::make_shared<SICamera>(std::move(base));
}

SICamera::SICamera(std::shared_ptr<const FITSImage> baseFrame)
    : resolution_(resolutionOf(baseFrame)),
      rotation_(standardDefaults()->doubleForKey("ccdSimulatorRotation", 25) * std::numbers::pi /
                180),
      raSpeed_(standardDefaults()->doubleForKey("ccdSimulatorRASpeed", 1)),
      decSpeed_(standardDefaults()->doubleForKey("ccdSimulatorDecSpeed", -1)),
      lastFrame_{0, 0, resolution_.width, resolution_.height},
      requestedFrame_(lastFrame_),
      unbinnedBase_(std::move(baseFrame)) {
    // The generator that dithering draws from starts from a known state.
    srand48(0);
}

SICamera::~SICamera() {
    stopWorker();
}

std::vector<PXBinning> SICamera::supportedBinnings() const {
    static const std::vector<PXBinning> binnings{{1, 1}, {2, 2}};
    return binnings;
}

PXBinning SICamera::binning() const {
    std::lock_guard lock(mutex_);
    return lastBinning_;
}

void SICamera::setBinning(PXBinning binning) {
    std::lock_guard lock(mutex_);
    requestedBinning_ = binning;
}

PXFrame SICamera::frame() const {
    std::lock_guard lock(mutex_);
    return lastFrame_;
}

void SICamera::setFrame(PXFrame frame) {
    std::lock_guard lock(mutex_);
    requestedFrame_ = frame;
}

bool SICamera::connect(std::shared_ptr<PXCameraDelegate> delegate) {
    // A disconnection left to reports still under way is reported first, before
    // anything of this connection.
    reports_.connect(self(), [&] { PXCamera::connect(std::move(delegate)); });
    std::jthread previous;
    {
        // The worker changes under the lock: a disconnect may come at once from a
        // report on another thread. The one it replaces (of a connection never
        // disconnected) is told to stop and not waited for, as a disconnect does.
        std::lock_guard lock(mutex_);
        previous = std::move(worker_);
        worker_ =
            std::jthread([weak = std::weak_ptr<SICamera>(selfAs<SICamera>()),
                          description = objectDescription("SICamera", this)](std::stop_token stop) {
                // The camera is held for each tick only, so that it can go between
                // ticks, and the worker outlive it while the background queue joins it.
                runTickLoop(description, kTickPeriod, stop, [&weak, &stop] {
                    if (const auto camera = weak.lock()) {
                        camera->tick(stop);
                    }
                });
            });
    }
    retireWorkerThread(previous);
    std::shared_ptr<PXCameraDelegate> reporter;
    {
        // Unless a disconnect on another thread has ended the connection already.
        std::lock_guard lock(mutex_);
        reporter = reporterLocked();
    }
    if (reporter) {
        reporter->cameraNotificationConnected(self(), true);
        reportMade();
    }
    return true;
}

void SICamera::disconnect() {
    {
        // The worker is told to stop, not waited for: it may be making a report
        // whose delegate waits for this disconnect. The background queue joins it.
        std::jthread worker = takeWorker();
        retireWorkerThread(worker);
    }
    // While another thread makes a report it took before (a short exposure's end,
    // or the worker's), the last of those threads reports the disconnection once
    // its report has returned, and this one does not wait for it.
    reports_.disconnect(self(), [this] {
        // The exposures in flight end with the connection, without their images.
        const uint64_t ends = exposures_.takeAll();
        remainingTime_ = 0;
        // The delegate goes before the reports: what it calls from them finds the
        // camera disconnected (a start does nothing).
        return PXDisconnection{delegate_.take(), ends};
    });
}

std::shared_ptr<PXCameraDelegate> SICamera::reporterLocked() {
    return reports_.reporterLocked(delegate_.get());
}

void SICamera::reportMade() {
    reports_.made(self());
}

void SICamera::reportRemaining(uint64_t exposure, double seconds) {
    std::shared_ptr<PXCameraDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        if (exposures_.hasEnded(exposure)) {
            return;
        }
        delegate = reporterLocked();
    }
    if (delegate) {
        delegate->cameraNotificationRemainingTime(self(), seconds);
        reportMade();
    }
}

std::jthread SICamera::takeWorker() {
    std::lock_guard lock(mutex_);
    return std::move(worker_);
}

void SICamera::stopWorker() {
    // Taken under the lock, joined without it: a disconnect may come at once from
    // a report on another thread, and a tick that the join waits for may need the
    // lock. Also stopped from the worker's own report to the delegate, when the
    // last reference to the camera is dropped there: the worker touches nothing of
    // the camera after the report.
    std::jthread worker = takeWorker();
    stopWorkerThread(worker);
}

void SICamera::reportEndsUpTo(uint64_t exposure) {
    reportEndsOneByOne(
        self(),
        [this, exposure]() -> std::shared_ptr<PXCameraDelegate> {
            std::lock_guard lock(mutex_);
            if (!delegate_.get() || exposures_.takeOldestUpTo(exposure) == 0) {
                return nullptr;
            }
            return reporterLocked();
        },
        [this] { reportMade(); });
}

void SICamera::reportFrame(const std::shared_ptr<PXCameraDelegate>& delegate,
                           const Rendered& rendered) {
    if (rendered.image) {
        delegate->cameraNotificationImage(self(), rendered.image);
        return;
    }
    // The delegate shows the message and logs it.
    delegate->cameraNotificationError(self(), unreadableFrameMessage(name(), rendered.failure),
                                      PXExposureEnded::yes);
}

void SICamera::startExposure(double duration, bool dark, bool /*preview*/) {
    uint64_t exposure = 0;
    bool counted = false;
    {
        std::lock_guard lock(mutex_);
        // Not connected, or the disconnect under way has let the delegate go: there
        // is no one to report to, and nothing starts.
        if (!delegate_.get()) {
            return;
        }
        exposure = exposures_.start();
        counted = std::isfinite(duration) && duration >= 1;
        if (counted) {
            dark_ = dark;
            exposures_.setCounted(exposure);
            duration_ = duration;
            remainingTime_ = duration;
        }
    }
    if (counted) {
        // The worker counts one exposure: those still in flight end here.
        reportEndsUpTo(exposure - 1);
    }
    if (!std::isfinite(duration) || duration < 0) {
        reportFailedStart(exposure);
    } else if (duration < 1) {
        shortExposures_.post([me = std::static_pointer_cast<SICamera>(self()), exposure, duration,
                              dark] { me->runShortExposure(exposure, duration, dark); });
    }
}

void SICamera::reportFailedStart(uint64_t exposure) {
    const auto me = std::static_pointer_cast<SICamera>(self());
    runInBackground([me, exposure] {
        me->reportEndsUpTo(exposure - 1);
        std::shared_ptr<PXCameraDelegate> delegate;
        {
            std::lock_guard lock(me->mutex_);
            if (!me->delegate_.get() || !me->exposures_.takeEndOf(exposure)) {
                return;
            }
            delegate = me->reporterLocked();
        }
        // The frame report that follows ends the exposure.
        delegate->cameraNotificationError(me, "Failed to start exposure", PXExposureEnded::no);
        delegate->cameraNotificationImage(me, nullptr);
        me->reportMade();
    });
}

void SICamera::abortExposure() {
    std::lock_guard lock(mutex_);
    exposures_.abort();
}

void SICamera::runShortExposure(uint64_t exposure, double duration, bool dark) {
    // Earlier exposures still in flight end first.
    reportEndsUpTo(exposure - 1);
    std::shared_ptr<PXCameraDelegate> delegate;
    bool abortedBefore = false;
    FrameRequest request;
    {
        std::lock_guard lock(mutex_);
        if (!delegate_.get() || exposures_.hasEnded(exposure)) {
            return;
        }
        // Aborted before it began, it ends at once.
        abortedBefore = exposures_.wasAborted(exposure);
        if (abortedBefore) {
            if (!exposures_.takeEndOf(exposure)) {
                return;
            }
            delegate = reporterLocked();
        } else {
            duration_ = duration;
            request = takeRequestLocked(dark);
        }
    }
    const auto me = self();
    if (abortedBefore) {
        delegate->cameraNotificationImage(me, nullptr);
        reportMade();
        return;
    }
    reportRemaining(exposure, duration);
    currentClock()->sleepFor(secondsToDuration(duration));
    reportRemaining(exposure, 0);
    bool aborted = false;
    {
        std::lock_guard lock(mutex_);
        // Ended meanwhile by a tick's abort report, a later start or a disconnect.
        aborted = exposures_.wasAborted(exposure);
        if (!delegate_.get() || !exposures_.takeEndOf(exposure)) {
            return;
        }
        delegate = reporterLocked();
        request.raOffset = raOffset_;
        request.decOffset = decOffset_;
    }
    if (aborted) {
        delegate->cameraNotificationImage(me, nullptr);
    } else {
        // The frame is rendered after its end was taken: a disconnect meanwhile
        // leaves its reports to follow this one.
        reportFrame(delegate, render(request));
    }
    reportMade();
}

SICamera::FrameRequest SICamera::takeRequestLocked(bool dark) {
    lastFrame_ = requestedFrame_;
    lastBinning_ = requestedBinning_;
    return {requestedBinning_, requestedFrame_, raOffset_, decOffset_, dark, duration_};
}

void SICamera::tick(std::stop_token stop) {
    std::shared_ptr<PXCameraDelegate> delegate;
    uint64_t exposure = 0;
    double remaining = 0;
    bool dark = false;
    bool reportsAborts = false;
    {
        std::lock_guard lock(mutex_);
        // A worker told to stop (a disconnect or a connect does so without
        // waiting for it) ticks no more: a later connection has a worker of its own.
        if (stop.stop_requested()) {
            return;
        }
        exposure = exposures_.counted();
        if (!exposures_.isCounting()) {
            remainingTime_ = 0;
        }
        if (!(delegate = delegate_.get())) {
            return;
        }
        reportsAborts = exposures_.abortInFlight();
        if (!reportsAborts) {
            if (!(remainingTime_ > 0)) {
                return;
            }
            remainingTime_ = std::max(remainingTime_ - 1, 0.0);
            remaining = remainingTime_;
            dark = dark_;
            delegate = reporterLocked();
        }
    }
    const auto me = self();
    if (reportsAborts) {
        reportEndsOneByOne(
            me,
            [this]() -> std::shared_ptr<PXCameraDelegate> {
                std::lock_guard lock(mutex_);
                if (!delegate_.get() || exposures_.takeOldestAborted() == 0) {
                    return nullptr;
                }
                if (!exposures_.isCounting()) {
                    remainingTime_ = 0;
                }
                return reporterLocked();
            },
            [this] { reportMade(); });
        return;
    }
    delegate->cameraNotificationRemainingTime(me, remaining);
    reportMade();
    if (remaining > 0 || !currentClock()->sleepFor(kReadoutTime, stop)) {
        return;
    }
    reportEndsUpTo(exposure - 1);
    FrameRequest request;
    {
        std::lock_guard lock(mutex_);
        // Aborted during the readout: the next tick reports it. Ended: nothing.
        if (!delegate_.get() || !exposures_.takeOwnEnd(exposure)) {
            return;
        }
        delegate = reporterLocked();
        request = takeRequestLocked(dark);
    }
    reportFrame(delegate, render(request));
    reportMade();
}

std::shared_ptr<const FITSImage> SICamera::baseFrame(int64_t binning) {
    if (binning == 1) {
        return unbinnedBase_;
    }
    if (!binnedBaseLooked_) {
        binnedBase_ = loadBaseFrame(kBinnedBaseFrame);
        binnedBaseLooked_ = true;
    }
    return binnedBase_;
}

SICamera::Rendered SICamera::render(const FrameRequest& request) {
    std::lock_guard lock(renderMutex_);
    // A binning below 1 is no binning.
    const int64_t bin = std::max<int64_t>(request.binning.horizontal, 1);
    const auto base = baseFrame(bin);
    if (!base) {
        return {nullptr, std::string("the base frame ") +
                             (bin == 1 ? kUnbinnedBaseFrame : kBinnedBaseFrame) +
                             " cannot be read"};
    }
    // The frame starts as a blank plane, which gives the constructor's statistics
    // nothing to do, and then takes the cached base frame's samples: its
    // statistics are computed when the noise is added.
    auto image =
        FITSImage::withPixels(base->width(), base->height(), FITSImage::Plane(base->pixelCount()));
    if (!image) {
        return {nullptr, "the frame could not be built"};
    }
    std::copy_n(base->gray(), base->pixelCount(), image->gray());
    const double cosine = std::cos(rotation_);
    const double sine = std::sin(rotation_);
    image->scrollXY(-(request.raOffset * cosine - request.decOffset * sine),
                    -(request.decOffset * cosine + request.raOffset * sine));
    if (standardDefaults()->boolForKey("solarGuidingMode", false)) {
        image->randomSun(standardDefaults()->boolForKey("eclipseSimulation", false));
    } else {
        image->randomStars();
    }
    const PXFrame& frame = request.frame;
    const ImageRect cut{static_cast<double>(frame.left / bin), static_cast<double>(frame.top / bin),
                        static_cast<double>(frame.width / bin),
                        static_cast<double>(frame.height / bin)};
    const bool wholeFrame = cut == ImageRect{0, 0, static_cast<double>(image->width()),
                                             static_cast<double>(image->height())};
    if (!wholeFrame && !image->subframe(cut)) {
        return {nullptr, "the requested subframe lies outside the sensor"};
    }
    image->randomNoise(request.dark);
    addHeaders(*image, request.duration);
    return {image, {}};
}

void SICamera::guide(double ra, double dec) {
    const auto me = std::static_pointer_cast<SICamera>(self());
    runInBackground([me, ra, dec] {
        const auto delegate = me->delegate_.get();
        if (delegate) {
            delegate->guiderNotification(me, true);
        }
        {
            // A pulse takes no time; a duration that is not a number moves nothing.
            std::lock_guard lock(me->mutex_);
            if (std::isfinite(ra)) {
                me->raOffset_ += ra * me->raSpeed_;
            }
            if (std::isfinite(dec)) {
                me->decOffset_ += dec * me->decSpeed_;
            }
        }
        if (delegate) {
            delegate->guiderNotification(me, false);
        }
    });
}
