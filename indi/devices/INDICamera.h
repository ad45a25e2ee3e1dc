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
#include "DriverAPI/PXReportsUnderWay.h"
#include "indi/devices/INDIAnswerDeadline.h"
#include "indi/devices/INDIConnectionHold.h"
#include "indi/devices/INDIConnectionReports.h"
#include "indi/devices/INDIFrameFile.h"
#include "indi/devices/INDIFrameRule.h"
#include "support/Clock.h"

class FITSImage;
class INDIDevice;
class INDIItem;

// A CCD device of an INDI server, used as a guide camera. Every camera
// operation becomes new vectors of the device's standard CCD properties; the
// definitions and updates the INDI camera driver forwards (defined, updated)
// become the camera's state and the reports to its delegate. Frames arrive as
// FITS files, a BLOB the INDI client has written or a file a server on this
// machine writes into the upload folder (local upload mode). One that can be
// the exposure in flight's is loaded as it comes, its file deleted, and its
// header read for when its exposure began (INDIFrame.h); any other (one that
// comes while no exposure is in flight: a server that pushes frames of its own
// accord, a second frame of an earlier exposure, one after the deadline) is
// deleted unread and never reaches the delegate; the first of each run is
// logged, and the first after an abort as the aborted exposure's. Exactly one
// report ends each exposure: its frame, no image, or an error that says it
// ended it (a frame that cannot be read: "Frame from <name> could not be read:
// <reason>").
//
// Which frame, Busy answer and abort answer belong to which exposure is the
// frame rule's to decide (INDIFrameRule.h): by the frame's DATE-OBS once the
// device's clock is known from several frames, else by the order of the
// messages. A frame the rule takes ends the exposure at once. One it holds back
// is kept in memory, and the first of each exposure is told to the delegate as
// what is seen: when it came, and what is known ("Frame from <name> came 2.10 s
// after the request for a 2 s exposure, while the exposure before may still
// send its frame: held back"; "..., while the exposure before, aborted in its
// read-out, may still send its frame", "..., before the server answered the
// abort of the exposure before", "..., before the server reported the exposure
// busy"; an early one says no more than when it came), or only logged when its
// header puts it before the request ("<name>: a frame that began 0.35 s before
// the exposure in flight was asked for is an earlier exposure's"). Should no
// other frame come in the wait the rule sets, the one held back ends the
// exposure after all (logged, or told when its header had put it before:
// "Frame from <name> began 0.35 s before the exposure was asked for: an
// earlier exposure's, taken as no other came"). So a wrong guess costs
// seconds, never the loop, and at most one frame of the camera is on its way
// to the capture loop at any time. A frame of an exposure asked to abort that
// the rule does not take ends it without image, untold (the user asked for
// none).
//
// An abort's answer (an update of "CCD_ABORT_EXPOSURE") ends only the
// exposure that was in flight when that abort was asked (INDIAbortAnswers.h):
// a late answer never ends the exposure started after it; one in state Alert
// ends it all the same, and the device may run it on. The first abort asked
// for an exposure is waited for until its answer, or until the exposure's
// frame has come; when the server leaves it unanswered for 30 s, it ends that
// exposure if it is still in flight, and the delegate is told why ("No answer
// from <name> 30 seconds after it was asked to abort the exposure"). An
// exposure whose frame has not come 30 s after its time, and none held back,
// fails ("No frame from <name> 30 seconds after the exposure should have
// ended"). A start while an exposure is in flight ends that one first, without
// image, and asks the device to abort it (unless it was asked already) before
// the new request. A start that the delegate overtakes from the end report of
// the exposure it ends, by starting another or letting go of the camera, ends
// at once without image and asks nothing of the device.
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
// end (or the shorter wait above) ends on the main queue, with the frame held
// back, if any; a connect or a guide pulse that the
// server leaves unanswered is told to the delegate as a status text, on the main queue
// (INDIAnswerDeadline.h), and so is an abort's lapse (above). A connection's
// report on the main queue goes to the delegate the camera has when it runs:
// none once the camera was let go. A report the parser thread took under the
// camera's lock (a frame, which may take long to load, an abort's answer, a
// remaining time, a temperature) comes before a disconnection made while that
// thread makes it: the disconnect does not wait, and leaves the disconnection
// to that thread, which makes it once its report has returned
// (PXReportsUnderWay); a connect made before then reports it first. The camera logs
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
    // the server confirms. Always true. The device's connection may be shared
    // with its guide output (INDIConnectionHold.h).
    bool connect(std::shared_ptr<PXCameraDelegate> delegate) override;
    // Asks the server to disconnect (unless the device's guide output still
    // holds the connection) and to send the device's BLOBs no more,
    // ends an exposure in flight with a report without image (and one that
    // the delegate starts from that report), drops the delegate and reports
    // connected false to it, and returns: while the parser thread makes a
    // report it took before (a frame, say), that thread reports the
    // disconnection once its report has returned (above).
    void disconnect() override;
    // Ends the exposure in flight, if any, without image, and has the device
    // abort it (above); then sends the whole exposure request, every time:
    // upload mode (when the
    // device offers local upload), no compression (in the item the device
    // defined for it, when it did), frame type, subframe (the whole sensor
    // while none was set; none while the sensor's size is unknown), binning,
    // exposure time.
    void startExposure(double duration, bool dark, bool preview) override;
    // Asks the device to abort; its answer (or the lapse of that abort) ends
    // the exposure in flight, if any, with no image, unless its frame comes
    // first. A device that cannot abort has it end at once.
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
    static constexpr double exposureMargin = INDIFrameRule::margin;

  private:
    std::shared_ptr<INDICamera> me() { return selfAs<INDICamera>(); }
    // Ends every exposure in flight with a report without image, one that the
    // delegate starts from such a report included; nothing asked of the
    // device before is waited for any more.
    void endExposuresInFlight();
    // Watches a deadline of the exposure so numbered (INDIFrameRule): should
    // it still be the exposure's when it comes, with no frame taken nor abort
    // come, the exposure ends on the main queue: with the frame held back, or
    // with an error message and no image.
    void watchExposure(uint64_t exposure, Clock::TimePoint deadline);
    void exposureOverdue(uint64_t exposure, Clock::TimePoint deadline);
    // A frame from the server, as its file, or none with the reason it has
    // none (it could not be received): the end of the exposure in flight,
    // handed to the delegate, when the frame rule takes it; otherwise held
    // back or dropped, and told or logged as the rule says.
    void frameArrived(INDIFrameFile file, bool uploadedFile);
    // Ends the exposure with the error "Frame from <name> could not be read:
    // <reason>".
    void reportUnreadable(const std::shared_ptr<PXCameraDelegate>& delegate,
                          const std::string& reason);
    // Logs a frame dropped, or held back by its header, as the rule says.
    void logDropped(const INDIFrameRule::Frame& frame) const;
    // Tells the delegate of a frame held back.
    void tellHeldBack(const std::shared_ptr<PXCameraDelegate>& delegate,
                      const INDIFrameRule::Frame& frame);
    // The frame's image handed to the delegate; an error when it has none
    // (it could not be received or read).
    void deliverFrame(const std::shared_ptr<PXCameraDelegate>& delegate, INDIFrame frame);
    void frameFileUpdated(const INDIItem& item);
    // Sends "CCD_FRAME" for the requested frame, the whole sensor while none
    // with a size was requested, nothing while the sensor's size is unknown.
    void sendFrame(const PXFrame& requested, const PXResolution& resolution) const;
    // The delegate, the caller then counted as making a report to it
    // (reports_), which it ends with reportMade once the report has
    // returned; with the mutex held (reporterLocked) or not (reporter).
    std::shared_ptr<PXCameraDelegate> reporterLocked();
    std::shared_ptr<PXCameraDelegate> reporter();
    // A report taken with reporter has returned: makes the disconnection's
    // reports left to it, when it was the last. Called without the mutex.
    void reportMade();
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
    // This camera's share of the device's connection.
    INDIConnectionHold hold_{device_};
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
    bool hasAbort_ = false;
    // Which frame, Busy answer and abort answer belong to which exposure,
    // and the exposure in flight.
    INDIFrameRule frames_;
    // The reports the parser thread has taken under the mutex and makes
    // without it, and the disconnection left to follow them.
    PXReportsUnderWay reports_{mutex_};
    // The "CCD_COMPRESSION" item that turns compression off, as the device
    // defined it; empty while it has defined none.
    std::string noCompressionItem_;
};
