#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DriverAPI/CameraAPI.h"
#include "indi/devices/INDIAbortAnswers.h"
#include "indi/devices/INDIAnswerDeadline.h"
#include "indi/devices/INDIConnectionReports.h"
#include "support/Clock.h"

class FITSImage;
class INDIDevice;
class INDIItem;

// A CCD device of an INDI server, used as a guide camera. Every camera
// operation becomes new vectors of the device's standard CCD properties; the
// definitions and updates the INDI camera driver forwards (defined, updated)
// become the camera's state and the reports to its delegate. Frames arrive as
// FITS files, a BLOB the INDI client has written or a file a server on this
// machine writes into the upload folder (local upload mode); each is loaded,
// handed on and deleted. Exactly one report ends each exposure: its frame, no
// image, or an error that says it ended it (a frame that cannot be read:
// "Frame from <name> could not be read: <reason>").
//
// A frame is taken only for the exposure that can have made it: once the server
// has answered the exposure's request by putting "CCD_EXPOSURE" in state Busy
// (the first Busy since the request that cannot be an earlier exposure's
// countdown, below; its value is the time the device exposes, which may be less
// than asked), and no sooner than that time, or the time asked when less, after
// the request was sent (on the clock of Clock.h), less a tolerance for timers
// that end a little early: a tenth of that time, and never less than 20 ms. The
// server takes a request up only after it was sent and reports the exposure
// Busy before its frame, so the exposure's own frame meets both conditions; the
// second frame of an earlier exposure, which comes soon after the request, does
// not. A frame that does not, or that comes while no exposure is in flight (a
// server that pushes frames of its own accord, a second frame of an earlier
// exposure, one after the deadline), is deleted unread and never reaches the
// delegate. The first one dropped while an exposure is in flight is told to the
// delegate at once, as a status text saying what the server did ("Frame from
// <name> dropped: it came before the server reported the exposure busy", "...
// it came 0.50 seconds before the exposure could have ended"); the exposure
// goes on, and should no other frame come, its deadline says so ("No other
// frame from <name> ..."). Of the frames that come while no exposure is in
// flight, the first of each run is logged. So at most one frame of the camera
// is on its way to the capture loop at any time, and it is never one of an
// earlier exposure.
//
// An abort's answer (an update of "CCD_ABORT_EXPOSURE") ends only the
// exposure that was in flight when that abort was asked (INDIAbortAnswers.h):
// a late answer never ends the exposure started after it. The first abort
// asked for an exposure, when the server leaves it unanswered for 30 s, ends
// that exposure if it is still in flight, and the delegate is told why ("No
// answer from <name> 30 seconds after it was asked to abort the exposure").
//
// A start while an exposure is in flight ends that one first, without image;
// the device may still run it. A device that can abort is asked to, before the
// new request (unless it was asked already), and until it has answered that
// abort a Busy answer can be the ended exposure's countdown: the new exposure
// counts none, until that answer or the ended exposure's frame (dropped, and
// told) has come, or the abort has had its time. A device that cannot abort
// runs the exposure on and sends its frame, as it does after an abort that ends
// an exposure here at once: until that frame has come, or the ended exposure's
// deadline (below) has passed, the next exposure counts no Busy answer, and the
// first frame that comes is dropped as the ended exposure's (told: "... it came
// while the device, which cannot abort, still ran the exposure before"). A
// start that the delegate overtakes from the end report of the exposure it
// ends, by starting another or letting go of the camera, ends at once without
// image and asks nothing of the device.
//
// Subframes: the application counts `top` from the bottom edge of the sensor
// (PXValues.h), INDI devices count Y from the top; Y = height - top - height
// both ways.
//
// Threads. defined and updated run on the parser thread of the device's server,
// and so do the reports they cause, except the connection's, which reach the
// delegate on the main queue (connected 0.5 s after the server confirms,
// disconnected at once; INDIConnectionReports.h). The camera controller calls
// the operations on the main thread; guide runs on the background queue. An
// exposure whose frame does not come within exposureMargin seconds after its
// end fails on the main queue; a connect or a guide pulse that the server
// leaves unanswered is told to the delegate as a status text, on the main queue
// (INDIAnswerDeadline.h), and so is an abort's lapse (above). The camera logs
// none of the texts it tells the delegate: the delegate shows and logs them.
// The state is guarded by one mutex (the interface bits are atomic), never held
// while the delegate is called or a vector is sent: a delegate may call the
// camera back from any report, an end report included.
class INDICamera final : public PXCamera {
  public:
    explicit INDICamera(std::shared_ptr<INDIDevice> device);

    // The device's alias ("CCD Simulator [local]"), its INDI name, true.
    std::string name() const override;
    std::string baseName() const override;
    bool isINDI() const override { return true; }

    std::vector<PXBinning> supportedBinnings() const override;
    PXBinning binning() const override;
    // Kept for the next exposure and sent as "CCD_BINNING" at once.
    void setBinning(PXBinning binning) override;
    PXResolution resolution() const override;
    PXPizelSize pixelSize() const override;
    PXFrame frame() const override;
    // Kept for the next exposure and sent as "CCD_FRAME" at once.
    void setFrame(PXFrame frame) override;
    bool canSubframe() const override { return true; }
    double gain() const override;
    void setGain(double gain) override;
    double gamma() const override;
    void setGamma(double gamma) override;

    // Keeps the delegate and asks the server for the device's BLOBs, to load
    // the device's configuration, connect, and load it again. Connected is reported once
    // the server confirms. Always true.
    bool connect(std::shared_ptr<PXCameraDelegate> delegate) override;
    // Asks the server to disconnect and to send the device's BLOBs no more,
    // ends an exposure in flight with a report without image (and one that
    // the delegate starts from that report), reports connected false and
    // drops the delegate.
    void disconnect() override;
    // Ends the exposure in flight, if any, without image, and has the device
    // abort it (above); then sends the whole exposure request, every time:
    // upload mode (when the
    // device offers local upload), no compression (in the item the device
    // defined for it, when it did), frame type, subframe (the whole sensor
    // while none was set; none while the sensor's size is unknown), binning,
    // exposure time.
    void startExposure(double duration, bool dark, bool preview) override;
    // Asks the device to abort; its answer ends the exposure in flight, if
    // any, with no image. A device that cannot abort has it end at once.
    void abortExposure() override;
    // The driver interface has the guider bit (4).
    bool hasGuiderPort() const override;
    // On the background queue, with a delegate: guiding true, the timed-guide
    // vectors, guiding false (the pulse is not waited for).
    void guide(double ra, double dec) override;

    // The device's driver-interface bits, set by the camera driver.
    int64_t mask() const { return mask_; }
    void setMask(int64_t mask) { mask_ = mask; }

    const std::shared_ptr<INDIDevice>& device() const { return device_; }

    // A definition and an update of one of the device's items.
    void defined(const std::shared_ptr<INDIItem>& item);
    void updated(const std::shared_ptr<INDIItem>& item);

    // Seconds a frame may take to arrive after its exposure time has passed.
    static constexpr double exposureMargin = 30;
    // How much sooner than its exposure can have ended a frame is taken: a
    // share of the exposure's time, and at least so many seconds.
    static constexpr double earlyFrameShare = 0.1;
    static constexpr double earlyFrameSeconds = 0.02;

  private:
    std::shared_ptr<INDICamera> me() { return selfAs<INDICamera>(); }
    // What became of a frame that came: taken as the end of the exposure in
    // flight, or dropped, and why.
    enum class FrameVerdict { taken, stray, unanswered, early, earlier };
    struct FrameClaim {
        FrameVerdict verdict = FrameVerdict::stray;
        // For an early frame: the seconds before its exposure can have ended.
        double early = 0;
        // The first frame dropped while the exposure is in flight: told.
        bool tell = false;
    };

    // What a start did to the exposure in flight: ended it, unreported, and
    // the abort to ask the device for it (0: none).
    struct EndedForStart {
        bool ended = false;
        uint64_t abort = 0;
    };
    // Ends the exposure in flight, if any, for a new start, which the device
    // may still run (class comment). With mutex_ held.
    EndedForStart endForStartLocked();
    // The device runs the exposure in flight on, which ends here: its frame
    // is owed. With mutex_ held.
    void deviceRunsOnLocked();
    // Whether a frame is owed by an exposure ended here that the device ran
    // on, and can still come. With mutex_ held.
    bool earlierRunsLocked(Clock::TimePoint now);
    // Marks a new exposure of that many seconds in flight, requested now,
    // its deadline counting, and whether its frame comes as a file in the
    // upload folder; returns its number, and what became of an exposure
    // still in flight (one started meanwhile on another thread).
    std::pair<uint64_t, EndedForStart> beginExposure(bool localUpload, double duration);
    // Ends the exposure in flight; false when none is, and what ends it then
    // is not reported. The second with mutex_ held.
    bool endExposure();
    bool endExposureLocked();
    // Ends every exposure in flight with a report without image, one that the
    // delegate starts from such a report included.
    void endExposuresInFlight();
    // "CCD_EXPOSURE" in state Busy, with the seconds it shows: the first
    // since the request answers it.
    void exposureBusy(double seconds);
    // Ends the exposure in flight with a frame, as a BLOB or a file in the
    // upload folder, when the frame can be its own; otherwise the exposure
    // goes on, and the claim says why the frame is dropped.
    FrameClaim claimFrame(bool uploadedFile);
    // Starts the deadline of the exposure just requested: when no frame (nor
    // an abort) has come exposureMargin seconds after its end, the delegate
    // gets an error message and no image, on the main queue.
    void watchExposure(uint64_t exposure, double duration);
    void exposureOverdue(uint64_t exposure);
    // A frame from the server, as the path of its file, or none with the
    // reason it has none (it could not be received): the end of the exposure
    // in flight, handed to the delegate. A frame that cannot be the
    // exposure's own is dropped (claimFrame, dropFrame).
    void frameArrived(const std::shared_ptr<PXCameraDelegate>& delegate,
                      const std::optional<std::string>& path, const std::string& failure,
                      bool uploadedFile);
    // Ends the exposure with the error "Frame from <name> could not be read:
    // <reason>".
    void reportUnreadable(const std::shared_ptr<PXCameraDelegate>& delegate,
                          const std::string& reason);
    // Deletes the file of a frame that cannot be the exposure's own (a server
    // that sends frames of its own accord, a frame after its deadline, one of
    // an earlier exposure), unread. The first dropped while an exposure is in
    // flight is told to the delegate; the first of each run between two
    // exposures is logged.
    void dropFrame(const std::shared_ptr<PXCameraDelegate>& delegate,
                   const std::optional<std::string>& path, const FrameClaim& claim);
    // The frame file at the path: loaded, handed to the delegate (an error
    // when it cannot be loaded) and deleted.
    void deliverFile(const std::shared_ptr<PXCameraDelegate>& delegate, const std::string& path);
    void frameFileUpdated(const std::shared_ptr<PXCameraDelegate>& delegate, const INDIItem& item);
    // Sends "CCD_FRAME" for the requested frame, the whole sensor while none
    // with a size was requested, nothing while the sensor's size is unknown.
    void sendFrame(const PXFrame& requested, const PXResolution& resolution) const;
    // Takes a pixel size item's value when it is a size; false for other items.
    bool takePixelSize(const std::string& name, double value);

    // The deadlines of a connect and of the guide pulses
    // (INDIAnswerDeadline.h): when the server leaves one unanswered, the
    // delegate is told so.
    void watchConnect();
    void watchPulse(double seconds);
    void tellUnanswered(const std::string& text);
    // Asks the device to abort, for the abort so numbered (INDIAbortAnswers);
    // nothing for 0.
    void askAbort(uint64_t abort);
    // The deadline of the abort so numbered; none for 0.
    void watchAbort(uint64_t abort);
    // The abort numbered so has had its time: unanswered, it ends the
    // exposure it was asked for, if that is still in flight, and tells why.
    void abortLapsed(uint64_t abort);

    const std::shared_ptr<INDIDevice> device_;
    std::atomic<int64_t> mask_ = 0;
    INDIAnswerDeadline connectAnswer_;
    INDIAnswerDeadline pulseAnswer_;
    // The server's confirmations of the connection, reported on the main queue.
    INDIConnectionReports connectionReports_;

    mutable std::mutex mutex_;
    std::vector<PXBinning> supportedBinning_{PXBinning{}};
    PXBinning lastBinning_;
    PXBinning requestedBinning_;
    PXFrame lastFrame_;       // as the device counts
    PXFrame requestedFrame_;  // as the application counts
    double gain_ = 0;
    double gamma_ = 0;
    PXResolution resolution_;
    PXPizelSize pixelSize_;
    bool hasLocalUploadMode_ = false;
    bool localUploadModeUsed_ = false;
    bool hasAbort_ = false;
    // Which exposure the server's answer to an abort ends, and whether a
    // Busy answer can be the exposure in flight's.
    INDIAbortAnswers abortAnswers_;
    // The "CCD_COMPRESSION" item that turns compression off, as the device
    // defined it; empty while it has defined none.
    std::string noCompressionItem_;
    // The latest exposure requested; whether it is in flight (its frame, or
    // no image, is still to be reported: exactly one report ends it), and
    // whether its deadline still counts (an abort stops it).
    uint64_t exposure_ = 0;
    bool exposing_ = false;
    bool deadlineCounts_ = false;
    // When the latest exposure was requested, and for how long; the seconds
    // the device exposes, as its first Busy answer said (none until then).
    Clock::TimePoint requestedAt_{};
    double requestedSeconds_ = 0;
    std::optional<double> exposes_;
    // Frames owed by exposures ended here that the device ran on, until
    // their deadlines have passed.
    int earlierFrames_ = 0;
    Clock::TimePoint earlierRunOut_{};
    // A frame was dropped while the latest exposure was in flight, and told.
    bool frameDroppedInFlight_ = false;
    // A frame that no exposure asked for was dropped, and logged, since the
    // latest exposure began.
    bool strayFrameLogged_ = false;
};
