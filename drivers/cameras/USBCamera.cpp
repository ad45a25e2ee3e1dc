#include "drivers/cameras/USBCamera.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>

#include "image/FITSImage.h"
#include "support/Clock.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "support/ObjectDescription.h"
#include "support/TickLoop.h"

namespace {

constexpr auto kTickPeriod = std::chrono::seconds(1);
constexpr char kFailedToStart[] = "Failed to start exposure";
constexpr char kNoFrame[] = "no frame came from the camera";
constexpr char kFailedToAbort[] = "Failed to abort exposure";
constexpr PXBinning kSquare[] = {{1, 1}, {2, 2}, {4, 4}};

// start + length, held within the range of the type.
int64_t endOf(int64_t start, int64_t length) {
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    constexpr int64_t least = std::numeric_limits<int64_t>::min();
    if (length > 0 && start > most - length) {
        return most;
    }
    if (length < 0 && start < least - length) {
        return least;
    }
    return start + length;
}

// The part of the frame that lies on the sensor; the whole sensor when none does.
PXFrame cutToSensor(const PXFrame& frame, const PXResolution& sensor) {
    const int64_t left = std::clamp<int64_t>(frame.left, 0, sensor.width);
    const int64_t right = std::clamp<int64_t>(endOf(frame.left, frame.width), 0, sensor.width);
    const int64_t top = std::clamp<int64_t>(frame.top, 0, sensor.height);
    const int64_t bottom = std::clamp<int64_t>(endOf(frame.top, frame.height), 0, sensor.height);
    if (right <= left || bottom <= top) {
        return {0, 0, sensor.width, sensor.height};
    }
    return {left, top, right - left, bottom - top};
}

// The binning a frame of the whole sensor was read at: the one asked for when the
// frame has its size, else the sensor's size over the frame's (a camera that cannot
// bin that way reads unbinned).
PXBinning binningOfFrame(const FITSImage& image, const PXBinning& asked,
                         const PXResolution& sensor) {
    if (image.width() <= 0 || image.height() <= 0) {
        return asked;
    }
    if (asked.horizontal > 0 && asked.vertical > 0 &&
        sensor.width / asked.horizontal == image.width() &&
        sensor.height / asked.vertical == image.height()) {
        return asked;
    }
    return {std::max<int64_t>(1, sensor.width / image.width()),
            std::max<int64_t>(1, sensor.height / image.height())};
}

// Cuts a frame read whole at `binning` down to the subframe, divided by that
// binning, each rounded toward zero: the part of it on the frame, rows counted from
// the bottom as readoutRowOf counts them from the top. A subframe off the frame, or
// one that covers it, leaves the frame as it is.
void cutOut(FITSImage& image, const PXFrame& frame, const PXBinning& binning) {
    if (image.width() <= 0 || image.height() <= 0) {
        return;
    }
    const ImageRect rect{static_cast<double>(frame.left / binning.horizontal),
                         static_cast<double>(frame.top / binning.vertical),
                         static_cast<double>(frame.width / binning.horizontal),
                         static_cast<double>(frame.height / binning.vertical)};
    const bool whole = rect.x <= 0 && rect.y <= 0 && rect.x + rect.width >= image.width() &&
                       rect.y + rect.height >= image.height();
    if (!whole) {
        image.subframe(rect);
    }
}

}  // namespace

constinit const std::span<const PXBinning> USBCamera::kSquareBinnings(kSquare);

int USBCamera::protocolArgument(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

USBCamera::USBCamera(const Family& family, std::string name, USBDeviceHandle handle)
    : family_(family), name_(std::move(name)), handle_(std::move(handle)) {}

USBCamera::~USBCamera() {
    stopWorker();
    if (handle_ && handle_->target() == static_cast<USBCameraTarget*>(this)) {
        handle_->setTarget(nullptr);
    }
}

std::vector<PXBinning> USBCamera::supportedBinnings() const {
    return {family_.binnings.begin(), family_.binnings.end()};
}

PXBinning USBCamera::binning() const {
    std::lock_guard lock(mutex_);
    return family_.cutsFramesAfterReadout ? requestedBinning_ : lastBinning_;
}

void USBCamera::setBinning(PXBinning binning) {
    std::lock_guard lock(mutex_);
    requestedBinning_ = binning;
}

PXResolution USBCamera::resolution() const {
    std::lock_guard lock(mutex_);
    return resolution_;
}

PXPizelSize USBCamera::pixelSize() const {
    std::lock_guard lock(mutex_);
    return pixelSize_;
}

PXFrame USBCamera::frame() const {
    std::lock_guard lock(mutex_);
    return family_.cutsFramesAfterReadout ? requestedFrame_ : lastFrame_;
}

void USBCamera::setFrame(PXFrame frame) {
    std::lock_guard lock(mutex_);
    requestedFrame_ = frame;
}

bool USBCamera::hasShutter() const {
    std::lock_guard lock(mutex_);
    return hasShutter_;
}

bool USBCamera::hasGuiderPort() const {
    std::lock_guard lock(mutex_);
    return hasGuiderPort_;
}

USBDeviceHandle USBCamera::handle() const {
    std::lock_guard lock(mutex_);
    return handle_;
}

uint64_t USBCamera::connection() const {
    std::lock_guard lock(mutex_);
    return connection_;
}

bool USBCamera::isCurrent(uint64_t connection) const {
    std::lock_guard lock(mutex_);
    return connection == connection_;
}

std::shared_ptr<PXCameraDelegate> USBCamera::delegateOfLocked(uint64_t connection) const {
    return connection == connection_ ? delegate_.get() : nullptr;
}

std::shared_ptr<PXCameraDelegate> USBCamera::reporterOfLocked(uint64_t connection) {
    return reports_.reporterLocked(delegateOfLocked(connection));
}

void USBCamera::reportMade() {
    reports_.made(self());
}

void USBCamera::reportEndsUpTo(uint64_t connection, uint64_t exposure) {
    reportEndsOneByOne(
        self(),
        [this, connection, exposure]() -> std::shared_ptr<PXCameraDelegate> {
            std::lock_guard lock(mutex_);
            if (!delegateOfLocked(connection) || exposures_.takeOldestUpTo(exposure) == 0) {
                return nullptr;
            }
            return reporterOfLocked(connection);
        },
        [this] { reportMade(); });
}

void USBCamera::reportAborts(uint64_t connection) {
    reportEndsOneByOne(
        self(),
        [this, connection]() -> std::shared_ptr<PXCameraDelegate> {
            std::lock_guard lock(mutex_);
            if (!delegateOfLocked(connection) || exposures_.takeOldestAborted() == 0) {
                return nullptr;
            }
            if (!exposures_.isCounting()) {
                remainingTime_ = 0;
            }
            return reporterOfLocked(connection);
        },
        [this] { reportMade(); });
}

void USBCamera::endWithError(uint64_t connection, uint64_t exposure, const std::string& message) {
    // An unplugged device is reported by its removal alone, and what fails after
    // the end of its connection is no one's.
    const USBDeviceHandle device = handle();
    if (!device || device->gone() || !isCurrent(connection)) {
        return;
    }
    reportEndsUpTo(connection, exposure - 1);
    std::shared_ptr<PXCameraDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        if (connection != connection_) {
            return;
        }
        if (delegateOfLocked(connection) && exposures_.takeOwnEnd(exposure)) {
            delegate = reporterOfLocked(connection);
        }
    }
    if (!delegate) {
        // Its abort's report, or whatever else ended it, is its end.
        logMessage(message);
        return;
    }
    // The delegate shows the message and logs it.
    delegate->cameraNotificationError(self(), message, PXExposureEnded::yes);
    reportMade();
}

void USBCamera::reportRemaining(uint64_t connection, uint64_t exposure, double seconds) {
    std::shared_ptr<PXCameraDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        if (exposures_.isSettled(exposure)) {
            return;
        }
        delegate = reporterOfLocked(connection);
    }
    if (delegate) {
        delegate->cameraNotificationRemainingTime(self(), seconds);
        reportMade();
    }
}

bool USBCamera::connect(std::shared_ptr<PXCameraDelegate> delegate) {
    USBDeviceHandle handle;
    uint64_t current = 0;
    // A disconnection left to reports still under way is reported first, before
    // anything of this connection.
    reports_.connect(self(), [&] {
        // The delegate and the connection it hears from change together, so that a
        // start sees both or neither.
        delegate_.set(std::move(delegate));
        current = ++connection_;
        handle = handle_;
    });
    if (!handle) {
        return false;
    }
    // The close of an earlier connection may still wait for a readout to end: the
    // open follows it on the command queue, and the caller goes on at once.
    commands_.post(
        [camera = selfAs<USBCamera>(), handle, current] { camera->open(handle, current); });
    return true;
}

void USBCamera::open(const USBDeviceHandle& handle, uint64_t connection) {
    {
        std::lock_guard lock(mutex_);
        // Disconnected or removed since it was asked for: nothing to open for.
        if (connection != connection_ || !handle_) {
            return;
        }
        opening_ = connection;
    }
    bool opened = false;
    try {
        opened = openDevice(*handle);
    } catch (const std::exception& error) {
        logFormat("Camera open failed: %s", error.what());
    }
    std::jthread previous;
    {
        std::lock_guard lock(mutex_);
        opening_ = 0;
        if (!opened || connection != connection_ || !handle_) {
            return;
        }
        previous = std::move(worker_);
    }
    // The worker of a connection that was never disconnected.
    stopWorkerThread(previous);
    if (family_.hasWorker) {
        startWorker(connection);
    }
}

void USBCamera::disconnect() {
    USBDeviceHandle handle;
    // While another thread makes a report it took before (an end, the connected
    // report), the last of those threads reports the disconnection once its report
    // has returned, and this one does not wait for it.
    reports_.disconnect(self(), [&] {
        // Once the connection has ended here, no open reports it as connected.
        ++connection_;
        // The exposures in flight end with the connection, without their images.
        remainingTime_ = 0;
        const uint64_t ends = exposures_.takeAll();
        handle = handle_;
        // The worker may be inside a readout: it is asked to stop now and joined on
        // the command queue.
        worker_.request_stop();
        // The delegate goes with the connection, before the reports: what it calls
        // from them finds the camera disconnected (a start does nothing).
        return PXDisconnection{delegate_.take(), ends};
    });
    commands_.post([camera = selfAs<USBCamera>(), handle] {
        camera->stopWorker();
        if (handle) {
            camera->closeDevice(*handle);
        }
    });
}

void USBCamera::deviceRemoved() {
    USBDeviceHandle handle;
    {
        std::lock_guard lock(mutex_);
        remainingTime_ = 0;
        ++connection_;
        handle = std::move(handle_);
    }
    // The exposures in flight end with the device, without their images.
    reportEndsOneByOne(
        self(),
        [this]() -> std::shared_ptr<PXCameraDelegate> {
            std::lock_guard lock(mutex_);
            if (!delegate_.get() || exposures_.takeOldest() == 0) {
                return nullptr;
            }
            return reporterOfLocked(connection_);
        },
        [this] { reportMade(); });
    stopWorker();
}

void USBCamera::startWorker(uint64_t connection) {
    const std::weak_ptr<USBCamera> weak = selfAs<USBCamera>();
    std::lock_guard lock(mutex_);
    // Unless the connection has ended meanwhile, which would leave the worker
    // running with nothing to stop it.
    if (connection != connection_ || !handle_) {
        return;
    }
    worker_ = std::jthread(
        [weak, description = objectDescription(family_.className, this)](std::stop_token stop) {
            // The camera is held for each tick only, so that it can go between ticks.
            runTickLoop(description, kTickPeriod, stop, [&weak, &stop] {
                if (const auto camera = weak.lock()) {
                    camera->tick(stop);
                }
            });
        });
}

bool USBCamera::workerReportsAbortsLocked() const {
    return family_.hasWorker && handle_ && worker_.joinable() &&
           !worker_.get_stop_token().stop_requested();
}

void USBCamera::stopWorker() {
    std::jthread worker;
    {
        std::lock_guard lock(mutex_);
        worker = std::move(worker_);
    }
    stopWorkerThread(worker);
}

void USBCamera::startExposure(double duration, bool dark, bool /*preview*/) {
    uint64_t current = 0;
    uint64_t exposure = 0;
    bool reportsPendingAborts = false;
    {
        std::lock_guard lock(mutex_);
        // Not connected, or the disconnect under way has let the delegate go: there
        // is no one to report to, and nothing starts.
        if (!delegate_.get()) {
            return;
        }
        current = connection_;
        exposure = exposures_.start();
        reportsPendingAborts = family_.startReportsPendingAbort && handle_;
    }
    if (reportsPendingAborts) {
        reportAborts(current);
    }
    commands_.post([camera = selfAs<USBCamera>(), current, exposure, duration, dark] {
        camera->expose(current, exposure, duration, dark);
    });
}

void USBCamera::expose(uint64_t connection, uint64_t exposure, double duration, bool dark) {
    // Earlier exposures still in flight end first; one started after the device's
    // removal ends with them, without image, whatever its duration. An exposure
    // aborted before its block ran ends with the abort's report.
    reportEndsOneByOne(
        self(),
        [this, connection, exposure]() -> std::shared_ptr<PXCameraDelegate> {
            std::lock_guard lock(mutex_);
            if (!delegateOfLocked(connection) || exposures_.isSettled(exposure) ||
                exposures_.takeOldestUpTo(handle_ ? exposure - 1 : exposure) == 0) {
                return nullptr;
            }
            return reporterOfLocked(connection);
        },
        [this] { reportMade(); });
    USBDeviceHandle handle;
    PXBinning binning;
    {
        std::lock_guard lock(mutex_);
        if (connection != connection_ || exposures_.isSettled(exposure) || !handle_) {
            return;
        }
        handle = handle_;
        binning = requestedBinning_;
    }
    if (!std::isfinite(duration) || duration < 0) {
        endWithError(connection, exposure, kFailedToStart);
        return;
    }
    const bool readNow = duration < family_.readAtOnceBelow;
    if (!readNow && family_.refusal) {
        endWithError(connection, exposure, family_.refusal);
        return;
    }
    if ((!readNow || family_.startsShortExposures) &&
        !startDeviceExposure(*handle, dark, binning)) {
        endWithError(connection, exposure, kFailedToStart);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        duration_ = duration;
        remainingTime_ = readNow ? 0 : duration;
        exposures_.setCounted(readNow ? 0 : exposure);
    }
    using Remaining = Family::Remaining;
    if (!readNow) {
        if (family_.remaining == Remaining::afterTheCountedStart) {
            reportRemaining(connection, exposure, duration);
        }
        return;
    }
    if (family_.remaining == Remaining::beforeTheShortRead) {
        reportRemaining(connection, exposure, duration);
    }
    readAndReport(*handle, connection, exposure, duration, false);
}

void USBCamera::tick(const std::stop_token& stop) {
    enum class Step { reportAbort, reportRemaining, read };
    Step step = Step::read;
    double before = 0;
    double left = 0;
    Clock::Duration rest{};
    uint64_t current = 0;
    uint64_t exposure = 0;
    USBDeviceHandle handle;
    {
        std::lock_guard lock(mutex_);
        if (!delegate_.get()) {
            return;
        }
        current = connection_;
        handle = handle_;
        exposure = exposures_.counted();
        if (!exposures_.isCounting()) {
            // Nothing to count down: none was started, or it has ended.
            remainingTime_ = 0;
        }
        if (exposures_.abortInFlight()) {
            step = Step::reportAbort;
        } else if (!(remainingTime_ > 0)) {
            return;
        } else if (remainingTime_ < 1) {
            before = remainingTime_;
            rest = std::chrono::microseconds(static_cast<int64_t>(remainingTime_ * 1e6));
            remainingTime_ = 0;
        } else {
            before = remainingTime_;
            remainingTime_ -= 1;
            left = remainingTime_;
            step = left != 0 ? Step::reportRemaining : Step::read;
        }
    }
    if (step == Step::reportAbort) {
        reportAborts(current);
        return;
    }
    if (!handle) {
        return;
    }
    countdownTick(*handle, before);
    if (step == Step::reportRemaining) {
        reportRemaining(current, exposure, left);
        return;
    }
    if (rest > Clock::Duration::zero() && !currentClock()->sleepFor(rest, stop)) {
        return;
    }
    readAndReport(*handle, current, exposure, 0, true);
}

void USBCamera::readAndReport(USBDeviceContext& context, uint64_t connection, uint64_t exposure,
                              double duration, bool counted) {
    const ReadOutcome outcome = readFrame(context, connection, exposure, duration);
    if (outcome.skipped || outcome.frameCame) {
        return;
    }
    if (counted && family_.countedReadFailureLog) {
        logMessage(family_.countedReadFailureLog);
    }
    // A readout that says it delivered, yet brought no frame, ends the exposure too.
    const std::string reason = outcome.result ? kNoFrame : outcome.result.reason();
    endWithError(connection, exposure, unreadableFrameMessage(name_, reason));
}

USBCamera::ReadOutcome USBCamera::readFrame(USBDeviceContext& context, uint64_t connection,
                                            uint64_t exposure, double duration) {
    Readout readout;
    PXResolution sensor;
    const std::thread::id reader = std::this_thread::get_id();
    {
        std::lock_guard lock(mutex_);
        // Aborted (or ended) before its readout: nothing to read for it.
        if (exposures_.isSettled(exposure)) {
            return {.skipped = true, .frameCame = false, .result = {}};
        }
        sensor = resolution_;
        // Families that read the whole sensor keep the subframe to cut it out after.
        readout = {
            family_.cutsFramesAfterReadout ? requestedFrame_ : cutToSensor(requestedFrame_, sensor),
            requestedBinning_, connection, exposure};
        readouts_[reader] = readout;
    }
    const PXFrame read =
        family_.cutsFramesAfterReadout ? PXFrame{0, 0, sensor.width, sensor.height} : readout.frame;
    // The frame's top counts from the bottom edge of the sensor (see PXFrame), and
    // the protocols take the first row counted from the top edge: sensor height -
    // top - frame height. A top counted from the top edge, turned into a row
    // counted from the bottom, is that same number: the camera gets the same value.
    USBReadResult result =
        readDevice(context, read, readoutRowOf(read, sensor), readout.binning, duration);
    std::lock_guard lock(mutex_);
    const bool frameCame = readouts_[reader].frameCame;
    readouts_.erase(reader);
    return {.frameCame = frameCame, .result = std::move(result)};
}

void USBCamera::abortExposure() {
    USBDeviceHandle handle;
    uint64_t current = 0;
    bool reportsNow = false;
    {
        std::lock_guard lock(mutex_);
        handle = handle_;
        current = connection_;
        // Without a worker of the connection (in a family without one, after a
        // failed open, or once the device has gone) nothing would report it later.
        reportsNow = exposures_.abort() && !workerReportsAbortsLocked();
    }
    if (reportsNow) {
        reportAborts(current);
    }
    if (!handle) {
        return;
    }
    commands_.post([camera = selfAs<USBCamera>(), handle, current] {
        if (camera->abortDevice(*handle) || handle->gone()) {
            return;
        }
        std::shared_ptr<PXCameraDelegate> delegate;
        {
            std::lock_guard lock(camera->mutex_);
            delegate = camera->reporterOfLocked(current);
        }
        if (delegate) {
            // The abort still counts, and the exposure's end is reported as usual.
            delegate->cameraNotificationError(camera, kFailedToAbort, PXExposureEnded::no);
            camera->reportMade();
        }
    });
}

void USBCamera::guide(double ra, double dec) {
    const auto delegate = delegate_.get();
    if (!delegate) {
        return;
    }
    const uint64_t current = connection();
    const auto camera = selfAs<USBCamera>();
    runInBackground([camera, delegate, current, ra, dec] {
        const USBDeviceHandle handle = camera->handle();
        if (!handle || !camera->isCurrent(current)) {
            return;
        }
        delegate->guiderNotification(camera, true);
        camera->guideDevice(*handle, ra, dec);
        if (camera->isCurrent(current)) {
            delegate->guiderNotification(camera, false);
        }
    });
}

void USBCamera::params(const USBCameraParams& params) {
    if (!delegate_.get()) {
        return;
    }
    {
        // Only the open of the connection under way describes it.
        std::lock_guard lock(mutex_);
        if (opening_ != connection_) {
            return;
        }
    }
    logFormat("model        %lld", static_cast<long long>(params.model));
    logFormat("resolution   %lldx%lldx%lld", static_cast<long long>(params.width),
              static_cast<long long>(params.height), static_cast<long long>(params.bitsPerPixel));
    logFormat("pixel size   %3.1fx%3.1f", params.pixelWidth, params.pixelHeight);
    logFormat("color matrix 0x%04llx", static_cast<unsigned long long>(params.colorMatrix));
    if (const auto& capabilities = params.capabilities) {
        if (family_.logsGuidePortOnly) {
            logFormat("capabilities guiderPort=%d", capabilities->guiderPort);
        } else if (capabilities->filterWheel) {
            logFormat("capabilities guiderPort=%d cooler=%d shutter=%d filterWheel=%d",
                      capabilities->guiderPort, capabilities->cooler, capabilities->shutter,
                      *capabilities->filterWheel);
        } else {
            logFormat("capabilities guiderPort=%d cooler=%d shutter=%d", capabilities->guiderPort,
                      capabilities->cooler, capabilities->shutter);
        }
    }
    std::shared_ptr<PXCameraDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        if (opening_ != connection_ || !(delegate = delegate_.get())) {
            return;
        }
        resolution_ = {params.width, params.height};
        pixelSize_ = {params.pixelWidth, params.pixelHeight};
        lastFrame_ = requestedFrame_ = {0, 0, params.width, params.height};
        if (params.capabilities) {
            hasGuiderPort_ = params.capabilities->guiderPort;
            hasShutter_ = params.capabilities->shutter;
        }
        // A disconnect on another thread from now on leaves its reports to this
        // one, so that the disconnection follows the connected report.
        reports_.beginLocked();
    }
    // Every capability is stored before the camera controller reads them here.
    delegate->cameraNotificationConnected(self(), true);
    reportMade();
}

void USBCamera::remaining(double seconds) {
    std::shared_ptr<PXCameraDelegate> delegate;
    {
        // A readout whose connection has ended, or whose exposure has ended or
        // been aborted, reports nothing more.
        std::lock_guard lock(mutex_);
        const auto readout = readouts_.find(std::this_thread::get_id());
        if (readout != readouts_.end() && (readout->second.connection != connection_ ||
                                           exposures_.isSettled(readout->second.exposure))) {
            return;
        }
        delegate = reporterOfLocked(connection_);
    }
    if (delegate) {
        delegate->cameraNotificationRemainingTime(self(), seconds);
        reportMade();
    }
}

void USBCamera::image(std::shared_ptr<FITSImage> image) {
    // A readout without frame ends its exposure by the reason its read gives.
    if (!image) {
        return;
    }
    Readout taken;
    {
        std::lock_guard lock(mutex_);
        const auto readout = readouts_.find(std::this_thread::get_id());
        if (readout == readouts_.end() || readout->second.connection != connection_) {
            return;
        }
        readout->second.frameCame = true;
        taken = readout->second;
    }
    // Earlier exposures still in flight end first. The frame of an exposure that
    // has ended (by a disconnect from inside one of those reports, say) or been
    // aborted is no one's.
    reportEndsUpTo(taken.connection, taken.exposure - 1);
    std::shared_ptr<PXCameraDelegate> delegate;
    double duration = 0;
    PXResolution sensor;
    {
        std::lock_guard lock(mutex_);
        if (delegateOfLocked(taken.connection) && exposures_.takeOwnEnd(taken.exposure)) {
            delegate = reporterOfLocked(taken.connection);
            sensor = resolution_;
            lastFrame_ = taken.frame;
            lastBinning_ = taken.binning;
            duration = duration_;
        }
    }
    if (!delegate) {
        logFormat("%s: the frame of an exposure that has ended is dropped", name_.c_str());
        return;
    }
    // The cards give the binning the frame was read at, which binning() of the
    // families with one value of it need not be; the cut comes first, so that they
    // describe the frame delivered.
    PXBinning readAt = taken.binning;
    if (family_.cutsFramesAfterReadout) {
        readAt = binningOfFrame(*image, taken.binning, sensor);
        cutOut(*image, taken.frame, readAt);
    }
    addHeaders(*image, duration, readAt);
    delegate->cameraNotificationImage(self(), image);
    reportMade();
}
