#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "DriverAPI/CameraAPI.h"
#include "DriverAPI/PXExposureLedger.h"
#include "DriverAPI/PXReportsUnderWay.h"
#include "drivers/usb/USBDeviceContext.h"
#include "drivers/usb/USBReadResult.h"
#include "drivers/usb/USBTargets.h"
#include "support/SerialBackgroundQueue.h"

// The camera object shared by the USB camera families. Its family's driver makes
// one per device; it turns the camera operations into calls of the family's
// protocol (the hooks below) and the protocol's callbacks (params, remaining,
// image) into messages to its delegate.
//
// Connecting opens the device on the camera's command queue and returns at once;
// the protocol then reports the sensor through params on that queue, which sends
// the connected notification. A failed open sends nothing (the log says why), and
// a later connect may succeed; no worker runs for it.
//
// Exposures shorter than the family's threshold are started (or, in some
// families, only read) in one go on the command queue, the camera timing them.
// Longer ones are started there and counted down by the camera's worker thread,
// one tick a second, which reads the frame when nothing is left (the last
// fraction of a second is slept exactly). The worker runs from a successful open
// to disconnect, removal of the device or destruction, each of which stops and
// joins it.
//
// Every exposure ends in exactly one report (see PXCamera::startExposure). The
// camera numbers its exposures in the order they were started and knows which
// have ended; a frame is reported only for the exposure whose readout took it,
// and only while that exposure is in flight and not aborted. An abort is
// reported by the next tick (by the next start, in the families that say so) as a
// frame without image, or at once while no worker of the connection runs to
// report it (a family without one, an open that failed or has not yet run, the
// device's removal; the worker of a connection that has ended is stopping, and
// ticks no more); a readout under way for the aborted exposure goes on, and its
// frame is dropped. A block that finds its exposure aborted reads nothing. A new
// exposure whose block runs while an earlier one is still in flight (counted
// down, or aborted and not yet reported) ends that one first, without a frame, so
// that the ends keep the order of the starts.
//
// Errors say whether they ended the exposure: a refused or failed start, and a
// frame that could not be read ("Frame from <camera> could not be read:
// <reason>", the readout's frame without image not passed on), did; a failed
// abort did not (the abort still counts, and is reported as any abort is). An
// error that ends nothing (its exposure has ended or been aborted) is only
// logged; one reported is left to the delegate to log.
//
// Reports are made with no lock of the camera held, so that a delegate may call
// the camera back from any of them (start, abort, disconnect); the frame of a
// readout is reported from inside the protocol's read, which holds the device.
// Where one call has several ends to report, each is taken just before its report:
// a disconnect from inside one of them ends the rest itself, and nothing of the
// connection is reported after the disconnection. A disconnect on another thread
// while an end taken before it, the connected report or a remaining time is being
// reported leaves the disconnection's reports to the threads that make them, the
// last of which makes them once its report has returned (PXReportsUnderWay): the
// disconnect does not wait, and the end comes before the disconnection. A connect
// made before then reports that disconnection first.
//
// A change of binning or subframe applies to the next exposure; binning() and
// frame() describe the last frame delivered (the values set, in families that keep
// one of each). The subframe read is the requested one cut to the sensor, or the
// whole sensor when nothing of it lies on the sensor.
//
// Threads: the setters, connect, disconnect and abort are called on the caller's
// thread; guide pulses run on the background queue, ticks on the worker. What
// may wait for the device (which a readout holds for its whole length) runs on
// the camera's command queue, one after the other in the order asked for, so
// that the caller never waits: the open of a connect, exposure blocks, the abort
// command (the abort itself counts at once) and, after a disconnect, the end of
// the worker and the close; an open so follows the close of an earlier
// connection. One mutex guards the fields they share; the protocol's context
// mutex serialises the device. Disconnecting or removing the device ends the
// connection, and an exposure in flight with a report without image: what still
// runs for it reports nothing more to the delegate. Neither does a call that
// fails because the device has been unplugged: the removal tells.
class USBCamera : public PXCamera, public USBCameraTarget {
  public:
    // What tells a family apart besides its protocol hooks.
    struct Family {
        // How an exposure shorter than the threshold reports its time.
        enum class Remaining {
            byTheRead,             // only the read's own reports
            beforeTheShortRead,    // the duration, then the read's reports
            afterTheCountedStart,  // the duration once a counted exposure has started
        };

        const char* className;  // names the worker thread in log lines
        std::span<const PXBinning> binnings;
        // Exposures shorter than this many seconds are read at once.
        double readAtOnceBelow = 0;
        // Whether a short exposure is started before its read; if not, the read
        // alone exposes.
        bool startsShortExposures = true;
        Remaining remaining = Remaining::byTheRead;
        // Binning and subframe are one value each, which the getters return at once;
        // every readout takes the whole sensor at the binning and the subframe is cut
        // out of the frame afterwards (the part of it on the frame; a subframe off
        // the frame leaves it whole).
        bool cutsFramesAfterReadout = false;
        // The capability log line names the guide port only.
        bool logsGuidePortOnly = false;
        // An abort not yet reported by a tick is reported by the next startExposure
        // instead, as a frame without image at once; that exposure then starts as
        // any other.
        bool startReportsPendingAbort = false;
        // A failed read at the end of a countdown is also logged with this line.
        const char* countedReadFailureLog = nullptr;
        // Without a worker there are no counted exposures: durations from the
        // threshold on are refused with this message. An abort is then reported at
        // once.
        bool hasWorker = true;
        const char* refusal = nullptr;
    };

    // 1 x 1, 2 x 2 and 4 x 4: the binnings of most families.
    static const std::span<const PXBinning> kSquareBinnings;

    USBCamera(const Family& family, std::string name, USBDeviceHandle handle);
    ~USBCamera() override;

    std::string name() const override { return name_; }
    std::vector<PXBinning> supportedBinnings() const override;
    PXBinning binning() const override;
    void setBinning(PXBinning binning) override;
    PXResolution resolution() const override;
    PXPizelSize pixelSize() const override;
    PXFrame frame() const override;
    void setFrame(PXFrame frame) override;
    bool canSubframe() const override { return true; }
    bool hasShutter() const override;
    bool hasGuiderPort() const override;

    // Returns at once: true when the open has been queued, false once the device
    // has gone. The connected notification follows from the open.
    bool connect(std::shared_ptr<PXCameraDelegate> delegate) override;
    // Lets the delegate go, then reports to it the end without image of an
    // exposure in flight and the disconnection once, and returns (while another
    // thread makes a report it took before, the last such thread makes these
    // reports once its own has returned); the worker is stopped and the device
    // closed on the command queue, after whatever still uses it.
    void disconnect() override;

    // Without a delegate (not connected, or from the reports of a disconnect) it
    // does nothing. A duration that is not a number or below 0 fails as a refused
    // start, in the order of the starts.
    void startExposure(double duration, bool dark, bool preview) override;
    // Has the next tick report the abort of the exposure in flight (or reports it
    // at once while no worker runs), and tells the camera to stop once the command
    // queue gets to it; a failure is reported then.
    void abortExposure() override;
    void guide(double ra, double dec) override;

    // The device has been unplugged (called by the driver on the main thread): an
    // exposure in flight ends without image, the connection ends, the worker
    // stops, and the camera lets go of the device.
    void deviceRemoved();

    // USBCameraTarget
    void params(const USBCameraParams& params) override;
    void remaining(double seconds) override;
    void image(std::shared_ptr<FITSImage> image) override;

  protected:
    // An integer argument of a protocol routine; values beyond its range are held at
    // the limits, which the protocols refuse.
    static int protocolArgument(int64_t value);

    // The family's protocol, always with the device's context.
    virtual bool openDevice(USBDeviceContext& context) = 0;
    virtual bool startDeviceExposure(USBDeviceContext& context, bool dark,
                                     const PXBinning& binning) = 0;
    // Reads the frame (unbinned sensor pixels; `row` is its first row counted from
    // the top) and delivers it through image(); a failure says why. With a
    // duration above 0 the camera times the exposure first.
    virtual USBReadResult readDevice(USBDeviceContext& context, const PXFrame& frame, int64_t row,
                                     const PXBinning& binning, double duration) = 0;
    // Called by each tick of a counted exposure with the seconds left before it.
    virtual void countdownTick(USBDeviceContext& /*context*/, double /*remaining*/) {}
    virtual bool abortDevice(USBDeviceContext& context) = 0;
    // One pulse on both axes; returns when it is over.
    virtual void guideDevice(USBDeviceContext& context, double ra, double dec) = 0;
    virtual void closeDevice(USBDeviceContext& context) = 0;

  private:
    // A frame being read, for the image callback that arrives inside the read.
    struct Readout {
        PXFrame frame;
        PXBinning binning;
        uint64_t connection = 0;
        uint64_t exposure = 0;
        // A frame came: reported as the exposure's end, or dropped because the
        // exposure had ended or was aborted.
        bool frameCame = false;
    };
    struct ReadOutcome {
        // Not read: the exposure had ended or was aborted before its readout.
        bool skipped = false;
        bool frameCame = false;
        USBReadResult result;
    };

    USBDeviceHandle handle() const;
    uint64_t connection() const;
    bool isCurrent(uint64_t connection) const;
    // The delegate, while the connection is the current one; with the mutex held.
    std::shared_ptr<PXCameraDelegate> delegateOfLocked(uint64_t connection) const;
    // The same, the caller then counted as making a report to it (reports_), which
    // it ends with reportMade once the report has returned; with the mutex held.
    std::shared_ptr<PXCameraDelegate> reporterOfLocked(uint64_t connection);
    // A report taken with reporterOfLocked has returned: makes the disconnection's
    // reports left to it, when it was the last. Called without the mutex.
    void reportMade();
    // Reports, one at a time, the ends without image of the connection's exposures
    // in flight up to `exposure`; called without the mutex.
    void reportEndsUpTo(uint64_t connection, uint64_t exposure);
    // The same for the aborted exposures in flight.
    void reportAborts(uint64_t connection);
    // Ends the exposure with the error, unless it has ended or been aborted (its
    // abort report is its end then; the message is only logged), the connection
    // has ended or the device has gone (the removal tells).
    void endWithError(uint64_t connection, uint64_t exposure, const std::string& message);
    // The seconds left of the exposure, unless it has ended or been aborted.
    void reportRemaining(uint64_t connection, uint64_t exposure, double seconds);

    // The open of a connection, on the command queue; starts its worker.
    void open(const USBDeviceHandle& handle, uint64_t connection);
    void expose(uint64_t connection, uint64_t exposure, double duration, bool dark);
    void tick(const std::stop_token& stop);
    // Reads the exposure's frame; a readout that brings none ends the exposure
    // with the error of a frame that could not be read.
    void readAndReport(USBDeviceContext& context, uint64_t connection, uint64_t exposure,
                       double duration, bool counted);
    ReadOutcome readFrame(USBDeviceContext& context, uint64_t connection, uint64_t exposure,
                          double duration);
    // Starts the worker unless the connection has ended.
    void startWorker(uint64_t connection);
    // Whether a worker runs that will report an abort with its next tick: not one
    // asked to stop, which a connection that has ended leaves until the command
    // queue joins it. With the mutex held.
    bool workerReportsAbortsLocked() const;
    void stopWorker();

    const Family& family_;
    const std::string name_;
    // Device work that may wait for the device; see the class comment.
    SerialBackgroundQueue commands_;

    mutable std::mutex mutex_;
    USBDeviceHandle handle_;  // none once the device is removed
    PXBinning lastBinning_;
    PXBinning requestedBinning_;
    PXResolution resolution_;
    PXPizelSize pixelSize_;
    PXFrame lastFrame_;
    PXFrame requestedFrame_;
    bool hasGuiderPort_ = false;
    bool hasShutter_ = false;
    double duration_ = 0;
    double remainingTime_ = 0;  // left to count down; 0 when nothing is pending
    // The exposures in the order of startExposure; the counted one is the one the
    // worker counts down.
    PXExposureLedger exposures_;
    // Counts connections; connect, disconnect and removal each start a new one.
    uint64_t connection_ = 0;
    // The connection whose open is under way (0: none); params describes it only.
    uint64_t opening_ = 0;
    // The reports taken under the mutex and under way without it, and the
    // disconnection left to follow them.
    PXReportsUnderWay reports_{mutex_};
    std::map<std::thread::id, Readout> readouts_;

    // Set and taken under the mutex, joined without it. Declared last so that it
    // stops before the fields it uses go.
    std::jthread worker_;
};
