#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "DriverAPI/CameraAPI.h"
#include "DriverAPI/PXExposureLedger.h"
#include "DriverAPI/PXReportsUnderWay.h"
#include "image/FITSImage.h"
#include "support/SerialBackgroundQueue.h"

// A guide camera without hardware. Its frames are a base frame (Mono.fits, or
// Mono_2x2.fits at 2 x 2 binning) shifted by the simulated guiding error and
// painted with five stars or the sun; its ST4 guide port moves that error. The
// sky itself does not drift.
//
// Exposures shorter than a second run on the background queue, one after the
// other in the order they were started; longer ones are counted down by the
// camera's worker thread, one tick a second, which runs from connect to
// disconnect. A disconnect tells it to stop without waiting for it, as it may be
// making a report whose delegate waits for the disconnect; once told, it ticks no
// more, and the background queue joins it. Frames are rendered under the render
// lock, one at a time.
//
// Every exposure ends in exactly one report (see PXCamera::startExposure): the
// camera numbers its exposures in the order they were started and knows which
// have ended. An abort is reported by the next tick, or by the end of the short
// exposure it aborted, whichever comes first; the other then reports nothing. An
// exposure started while an earlier one is still in flight ends that one first,
// without a frame. A frame that cannot be rendered ends its exposure with the
// error "Frame from CCD Simulator could not be read: <reason>". Reports are made
// with no lock of the camera held, so that a delegate may call the camera back
// from any of them. Where one call has several ends to report, each is taken just
// before its report: a disconnect from inside one of them ends the rest itself,
// and nothing follows the disconnection. A disconnect on another thread while an
// end taken before it (a short exposure's frame, rendered after its end is taken,
// or one the worker reports) or a remaining time is being reported leaves the
// disconnection to the threads making those reports, the last of which reports
// it once its own has returned (PXReportsUnderWay): the end comes first, and the
// disconnect does not wait. A connect made before then reports that
// disconnection first.
class SICamera final : public PXCamera {
  public:
    // The camera, or nothing when its base frame Mono.fits cannot be found or read.
    static std::shared_ptr<SICamera> create();

    // Prefer create(); the base frame defines the sensor size.
    explicit SICamera(std::shared_ptr<const FITSImage> baseFrame);
    ~SICamera() override;

    std::string name() const override { return "CCD Simulator"; }

    std::vector<PXBinning> supportedBinnings() const override;
    PXBinning binning() const override;
    void setBinning(PXBinning binning) override;
    PXResolution resolution() const override { return resolution_; }
    PXPizelSize pixelSize() const override { return {4.54, 4.54}; }
    PXFrame frame() const override;
    void setFrame(PXFrame frame) override;
    bool canSubframe() const override { return true; }
    bool hasShutter() const override { return false; }
    bool hasGuiderPort() const override { return true; }

    bool connect(std::shared_ptr<PXCameraDelegate> delegate) override;
    // Tells the worker to stop (without waiting for it) and lets the delegate go,
    // then reports to it the end without image of each exposure in flight and the
    // disconnection, once (after the reports under way on other threads, which
    // make them; see above).
    void disconnect() override;

    // Without a delegate (not connected, or from the reports of a disconnect) it
    // does nothing. Durations must be finite and not negative; any other is
    // reported as a failed exposure. preview is ignored.
    void startExposure(double duration, bool dark, bool preview) override;
    // Ends the exposure in flight with no image; ignored when none is in flight.
    void abortExposure() override;

    void guide(double ra, double dec) override;

    // The field rotation in radians and the pixels of movement per second of
    // guide pulse, read from the settings when the camera is made.
    double rotation() const { return rotation_; }
    double raSpeed() const { return raSpeed_; }
    double decSpeed() const { return decSpeed_; }

  private:
    // What one frame is rendered from, taken from the shared fields at once.
    struct FrameRequest {
        PXBinning binning;
        PXFrame frame;
        double raOffset = 0;
        double decOffset = 0;
        bool dark = false;
        double duration = 0;
    };
    // A rendered frame, or why there is none.
    struct Rendered {
        std::shared_ptr<FITSImage> image;
        std::string failure;
    };

    void runShortExposure(uint64_t exposure, double duration, bool dark);
    // The delegate, the caller then counted as making a report to it (reports_),
    // which it ends with reportMade once the report has returned; with the mutex
    // held.
    std::shared_ptr<PXCameraDelegate> reporterLocked();
    // A report taken with reporterLocked has returned: makes the disconnection's
    // reports left to it, when it was the last. Called without the mutex.
    void reportMade();
    // The seconds left of the exposure, unless it has ended.
    void reportRemaining(uint64_t exposure, double seconds);
    // Reports, one at a time, the ends without image of the exposures in flight up
    // to `exposure`; called without the mutex.
    void reportEndsUpTo(uint64_t exposure);
    // Takes the worker out, under the lock; it is stopped without the lock.
    std::jthread takeWorker();
    // Stops the worker and waits for it (on its own thread: leaves the wait to
    // the background queue): for the destruction.
    void stopWorker();
    void tick(std::stop_token stop);
    // Reports the end of an exposure whose end the caller has taken: its frame, or
    // the error of a frame that could not be rendered.
    void reportFrame(const std::shared_ptr<PXCameraDelegate>& delegate, const Rendered& rendered);
    // With the mutex held: records the requested subframe and binning as those of
    // the frame delivered and gives what the frame is rendered from.
    FrameRequest takeRequestLocked(bool dark);
    Rendered render(const FrameRequest& request);
    std::shared_ptr<const FITSImage> baseFrame(int64_t binning);
    void reportFailedStart(uint64_t exposure);

    const PXResolution resolution_;
    const double rotation_;
    const double raSpeed_;
    const double decSpeed_;

    // The shared fields, used by the caller's thread, the background queue and
    // the worker.
    mutable std::mutex mutex_;
    PXBinning lastBinning_;
    PXBinning requestedBinning_;
    PXFrame lastFrame_;
    PXFrame requestedFrame_;
    double duration_ = 0;
    double remainingTime_ = 0;
    // The exposures in the order of startExposure; the counted one is the long
    // exposure the worker counts down, dark_ whether it is a dark frame.
    PXExposureLedger exposures_;
    // The reports taken under the mutex and under way without it, and the
    // disconnection left to follow them.
    PXReportsUnderWay reports_{mutex_};
    bool dark_ = false;
    double raOffset_ = 0;
    double decOffset_ = 0;

    // The render lock; it also guards the cached base frames, loaded once.
    std::mutex renderMutex_;
    std::shared_ptr<const FITSImage> unbinnedBase_;
    std::shared_ptr<const FITSImage> binnedBase_;
    bool binnedBaseLooked_ = false;

    // Short exposures, one at a time in the order they were started.
    SerialBackgroundQueue shortExposures_;

    // Started by connect, stopped and joined by disconnect, a new connect and the
    // destructor; changed under the mutex and joined without it. Declared last so
    // that it goes before the fields it reads.
    std::jthread worker_;
};
