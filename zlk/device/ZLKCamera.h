#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "DriverAPI/CameraAPI.h"
#include "DriverAPI/PXReportsUnderWay.h"
#include "zlk/device/ZLKCameraHelper.h"

// A Zelkor ZLK camera as the capture loop sees it. Every camera operation goes
// through ZLKCameraHelper with the camera's handle; the helper reports the sensor
// (params) and frames (image, unreadable) back to this object.
//
// Connecting opens the camera, which reports its sensor through params on the same
// thread; params sends the connected notification, connect then the gain and gamma
// ranges. A failed open sends nothing and returns false.
//
// Exposures run on the background queue. Settings read at each exposure:
// "useRawZLK" (16-bit raw frames instead of 8-bit luminance) and "useVideoZLK"
// (one frame through video capture, which returns with the frame; nothing is
// counted). Otherwise exposures under two seconds are slept on the background
// queue and read at once; longer ones are counted down by the worker, one tick a
// second, which reports the seconds left and reads the frame when nothing is left
// (the last fraction of a second is slept exactly). A failed read is reported as a
// status ("Failed to read pixels") and the same exposure starts again, for as long
// as the camera stays connected and no abort comes. frame() and binning()
// describe the last frame delivered: the subframe and binning it was read at, not
// those set since for the next exposure.
//
// One exposure, one end report: every startExposure ends in exactly one of a
// frame (cameraNotificationImage with an image), a report without an image (an
// abort), or a cameraNotificationError that says it ended the exposure (a refused
// or failed start or video capture; a frame that cannot become an image, "Frame
// from <name> could not be read: <reason>"; a device that went). Whatever the
// order of abort, read, error and a new start, the first of them to end the
// exposure reports; the others report nothing for it. An abort is reported by the
// next tick, unless the frame of the exposure is delivered first: that frame is
// then its one report; while no worker ticks (after a connect whose open failed)
// the abort reports at once. A frame is only delivered for the exposure that made it;
// one read for an exposure that has ended meanwhile is dropped. An abort with no
// exposure in flight reports nothing. A new exposure started while an earlier one
// has not reported ends that one first, without an image, before the start
// returns. Disconnect and unload (the camera's removal) end the exposure in
// flight with a report without an image; disconnect makes it before it reports
// the disconnection. A failed abort is an error that did not end
// the exposure (the abort still counts).
//
// Exposures take turns at the camera: one exposure's start, read or video capture
// waits for the read of the one before it, so an aborted exposure's late read
// never meets the next exposure's start.
//
// Reports are made without any of the camera's locks held (its own, the turn,
// the handle's delegate lock): a delegate may call the camera from inside any
// report, on the reporting thread or on another that it waits for (only unload,
// which waits for the worker, must be called on the worker's own thread from a
// report the worker makes). A frame that the helper delivers is reported once the
// read has let go of the turn and the helper has returned. Disconnect lets the
// delegate go before its reports: an exposure that the delegate starts from
// inside them starts nothing. One that it starts from inside the end report of an
// unload ends the same way, before the unload goes on. A disconnect on another
// thread while an end or a remaining time is being reported (one taken before the
// disconnect, by the worker too) leaves its reports to the reporting thread,
// which makes them after its own: nothing is reported after the disconnection,
// and the disconnect does not wait for the report. A connect made before that
// report returns reports the disconnection first.
//
// A camera whose device is gone (a ZLK call says so) stops: its exposure in
// flight ends with an error, nothing is started again, and the handler set with
// setDeviceGoneHandler runs once on the background queue (the driver removes the
// camera there).
//
// The worker runs from a successful connect to disconnect, unload or destruction,
// each of which stops it. Unload and the destruction wait for it; a disconnect
// (and a connect, which replaces the worker of a connection never disconnected)
// does not, since the worker may be making a report whose delegate waits for
// that call: the background queue joins it, and once told to stop it ticks no
// more. Its sleeps, and the sleeps and reads of exposures, end at once when the
// connection ends. So do guide pulses, whose lines go off before disconnect
// closes the camera.
//
// Threads: connect, disconnect, the setters and abort run on the caller's thread,
// exposures and guide pulses on the background queue, ticks on the worker. One
// mutex guards the fields they share; another the worker thread's start and stop.
class ZLKCamera final : public PXCamera, public ZLKCameraHelperDelegate {
  public:
    // Exposures from this many seconds on are counted down by the worker.
    static constexpr double kCountedFrom = 2;

    ZLKCamera(std::string name, std::shared_ptr<ZLKCameraHandle> handle);
    ~ZLKCamera() override;

    std::string name() const override { return name_; }
    const std::shared_ptr<ZLKCameraHandle>& handle() const { return handle_; }

    std::vector<PXBinning> supportedBinnings() const override;
    PXBinning binning() const override;
    void setBinning(PXBinning binning) override;
    bool hasColourBinning() const override { return true; }
    PXResolution resolution() const override;
    PXPizelSize pixelSize() const override;
    PXFrame frame() const override;
    void setFrame(PXFrame frame) override;
    bool canSubframe() const override { return true; }
    bool hasShutter() const override;
    bool hasGuiderPort() const override;
    bool isColor() const;

    // The camera's gain and gamma controls. A value that is not a number is
    // ignored; others are truncated to whole numbers.
    double gain() const override;
    void setGain(double gain) override;
    double gamma() const override;
    void setGamma(double gamma) override;

    bool connect(std::shared_ptr<PXCameraDelegate> delegate) override;
    // Tells the worker to stop (without waiting for it), lets the delegate go,
    // reports to it the end without an image of the exposure in flight and the
    // disconnection, once (after the reports under way on other threads, which
    // make them), and closes the camera.
    void disconnect() override;

    // A duration that is not a number, infinite or below 0 fails as a refused start.
    void startExposure(double duration, bool dark, bool preview) override;
    // Tells the camera to stop; the next tick reports the end of the exposure in
    // flight, unless its frame comes first. While no worker runs (a connect whose
    // open failed starts none) the abort reports that end itself, at once.
    void abortExposure() override;
    // Ends the running exposure with a report without an image and stops the
    // worker: the camera is going away.
    void unload();
    // Runs, once, on the background queue when a ZLK call says that the camera's
    // device is gone. Set before the camera is connected.
    void setDeviceGoneHandler(std::function<void()> handler);
    // A pulse on both axes through the camera's ST4 port, on the background queue.
    // The end of the connection cuts it short.
    void guide(double ra, double dec) override;

    // ZLKCameraHelperDelegate
    void params(const ZLKCameraParams& params) override;
    void image(std::shared_ptr<FITSImage> image) override;
    void unreadable(const std::string& reason) override;

    // Forwards the seconds left of an exposure to the delegate.
    void remaining(double seconds);

  private:
    // One exposure as asked for; a failed read starts it again as it is.
    struct Request {
        double duration = 0;
        bool dark = false;
        bool preview = false;
        // Which exposure it is (startExposure's count), and the connection it was
        // asked for on: it is wanted while it is the exposure in flight, not
        // aborted, on the same connection.
        uint64_t exposure = 0;
        uint64_t connection = 0;
    };

    // The region to read in the helper's terms: unbinned pixels, rows counted
    // from the top.
    struct Region {
        int x = 0, y = 0, width = 0, height = 0, bin = 1;
    };

    // The start of an exposure on the background queue: checks the duration,
    // then exposes.
    void begin(const Request& request);
    void expose(const Request& request);
    // Reads the exposure's frame, its turn at the camera taken, unless the
    // exposure has ended meanwhile; after a failed read, reports it and starts
    // the exposure again.
    void read(const Request& request, int mode, const std::stop_token& stop);
    // The end report that image() or unreadable() took for the frame just read,
    // taken out of frameReport_ by the reader with the turn still held.
    struct FrameReport {
        std::shared_ptr<PXCameraDelegate> delegate;
        std::shared_ptr<FITSImage> image;
        std::string unreadable;
    };
    // Makes that report, if any. Called by the reader with no lock held.
    void reportFrame(const std::optional<FrameReport>& report);
    // After the endConnection of an unload: reports the end of the exposure that
    // was in flight (`exposing`), and of any that the delegate starts from inside
    // that report, without image.
    void reportConnectionEnd(const std::shared_ptr<PXCameraDelegate>& delegate, bool exposing);
    void readFailed(const Request& request);
    void tick(const std::stop_token& stop);
    // Whether the request is still wanted: the exposure in flight, not aborted,
    // same connection.
    bool isCurrent(const Request& request) const;
    bool isCurrentLocked(const Request& request) const;
    // Takes the end of the exposure for the one report that may be made of it:
    // true when it was still in flight (it no longer is), the caller then counted
    // as its reporter (reports_). With mutex_ held.
    bool claimLocked(uint64_t exposure);
    Region requestedRegion() const;
    // An error that ended the exposure, unless it has ended already. A device
    // that is gone makes it the error of a frame that could not be read, and
    // stops the camera.
    void reportFailure(const Request& request, const char* message);
    // After a failed call: when the device is gone, runs the handler (once).
    bool checkGone();
    // Ends the connection and the exposure in flight: true when there was one,
    // whose end report the caller then makes.
    bool endConnectionLocked();
    // Counts a pulse of the connection `stop` belongs to as running; false, with
    // nothing counted, once that connection has ended.
    bool beginPulse(const std::stop_token& stop);
    void endPulse();
    // Waits until no pulse runs (those of an ended connection end at once).
    void waitForPulses();
    void startWorker();
    // Takes the worker out, which from now on leaves aborts to no tick.
    std::jthread takeWorker();
    // Stops the worker and waits for it (on its own thread: leaves the wait to
    // the background queue): for unload and the destruction.
    void stopWorker();
    // Tells the worker to stop and leaves the wait for it to the background
    // queue: for disconnect and connect, which do not wait for a report the
    // worker is making.
    void retireWorker();

    const std::string name_;
    const std::shared_ptr<ZLKCameraHandle> handle_;

    mutable std::mutex mutex_;
    PXBinning lastBinning_;
    PXBinning requestedBinning_;
    PXResolution resolution_;
    PXPizelSize pixelSize_;
    PXFrame lastFrame_;
    PXFrame requestedFrame_;
    // The subframe and binning the running exposure reads; a frame delivered
    // carries them, whatever was set since.
    PXFrame exposedFrame_;
    PXBinning exposedBinning_;
    bool hasShutter_ = false;
    bool dark_ = false;
    double minGain_ = 0, maxGain_ = 0, minGamma_ = 0, maxGamma_ = 0;
    double duration_ = 0;       // of the running exposure
    double remainingTime_ = 0;  // left to count down; 0 when nothing is pending
    Request counted_;           // the exposure the worker counts down
    // The exposure in flight: its count, 0 when none waits for its end report.
    uint64_t open_ = 0;
    uint64_t exposures_ = 0;  // startExposure's count
    bool aborted_ = false;    // the exposure in flight was aborted; the next tick reports it
    // The worker runs and will tick: set once it has started, cleared as it is
    // asked to stop.
    bool workerTicks_ = false;
    // The exposure whose frame the helper reads now (0: none): a frame or an
    // unreadable report belongs to it.
    uint64_t reading_ = 0;
    // The end report of the frame read, filled by image() or unreadable() while
    // the helper delivers it (under the handle's delegate lock and the turn) and
    // emptied by the reader before it lets go of the turn: the frame's image, or
    // the reason it could not be read.
    std::optional<FrameReport> frameReport_;
    // The device is gone; the handler has been run.
    bool gone_ = false;
    std::function<void()> goneHandler_;
    std::vector<PXBinning> supportedBinnings_{{1, 1}};
    bool color_ = false;
    int mode_ = 3;  // the ZLKImageType of exposures: Y8, or RAW16 with "useRawZLK"
    bool hasGuiderPort_ = false;
    // Counted by connect, disconnect and unload.
    uint64_t connection_ = 0;
    // The threads making end reports they have taken (an exposure claimed, or
    // ended by a start or an unload), once for each report, and the reports of a
    // disconnect made on another thread meanwhile, which the last of them makes
    // after its own: nothing follows the disconnection.
    PXReportsUnderWay reports_{mutex_};
    // Held by an exposure's start, read or video capture: they take turns.
    std::mutex turnMutex_;
    // Ends the sleeps and reads of the exposures and the guide pulses of one
    // connection.
    std::stop_source exposureStop_;
    // Guide pulses between beginPulse and endPulse; pulsesEnded_ is told when the
    // count falls to 0.
    int pulsesRunning_ = 0;
    std::condition_variable pulsesEnded_;

    // Held while the worker is started or taken out (never while it is waited
    // for): connect, disconnect, unload and the destruction may come at once from
    // different threads (a disconnect from inside a report, an unload when the
    // device is gone).
    std::mutex workerMutex_;
    // Declared last so that it stops before the fields it uses go.
    std::jthread worker_;
};
