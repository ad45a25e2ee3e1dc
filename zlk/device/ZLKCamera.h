#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "DriverAPI/CameraAPI.h"
#include "zlk/device/ZLKCameraHelper.h"

// A Zelkor ZLK camera as the capture loop sees it. Every camera operation goes
// through ZLKCameraHelper with the camera's handle; the helper reports the sensor
// (params) and frames (image) back to this object.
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
// as the camera stays connected and no abort comes. An abort is reported by the
// next tick as a frame without image, and ends whatever the exposure would still
// have done. A refused or failed start (or video capture) is an error that ended
// the exposure; a failed abort is one that did not (the abort still counts). frame() and binning()
// describe the last frame delivered: the subframe and binning it was read at, not those set since
// for the next exposure.
//
// The worker runs from a successful connect to disconnect, unload or destruction,
// each of which stops and joins it; its sleeps, and the sleeps and reads of
// exposures, end at once when the connection ends. So do guide pulses, whose
// lines go off before disconnect closes the camera.
//
// Threads: connect, disconnect, the setters and abort run on the caller's thread,
// exposures and guide pulses on the background queue, ticks on the worker. One
// mutex guards the fields they share.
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
    // Stops the worker, reports the disconnection twice (the second time from the
    // base) and closes the camera.
    void disconnect() override;

    // A duration that is not a number, infinite or below 0 fails as a refused start.
    void startExposure(double duration, bool dark, bool preview) override;
    // Tells the camera to stop; the next tick reports the end of the exposure.
    void abortExposure() override;
    // Ends the running exposure (the next tick would report it) and stops the
    // worker: the camera is going away.
    void unload();
    // A pulse on both axes through the camera's ST4 port, on the background queue.
    // The end of the connection cuts it short.
    void guide(double ra, double dec) override;

    // ZLKCameraHelperDelegate
    void params(const ZLKCameraParams& params) override;
    void image(std::shared_ptr<FITSImage> image) override;

    // Forwards the seconds left of an exposure to the delegate.
    void remaining(double seconds);

  private:
    // One exposure as asked for; a failed read starts it again as it is.
    struct Request {
        double duration = 0;
        bool dark = false;
        bool preview = false;
        // The connection and the aborts counted when it was first asked for: a
        // change of either ends it and its retries.
        uint64_t connection = 0;
        uint64_t aborts = 0;
    };

    // The region to read in the helper's terms: unbinned pixels, rows counted
    // from the top.
    struct Region {
        int x = 0, y = 0, width = 0, height = 0, bin = 1;
    };

    void expose(const Request& request);
    // After a failed read: reports it and starts the exposure again.
    void readFailed(const Request& request);
    void tick(const std::stop_token& stop);
    // Whether the request is still wanted: same connection, no abort since.
    bool isCurrent(const Request& request) const;
    Region requestedRegion() const;
    // An error that ended the exposure, unless the request is no longer wanted.
    void reportFailure(const Request& request, const char* message);
    void endConnection();
    // Counts a pulse of the connection `stop` belongs to as running; false, with
    // nothing counted, once that connection has ended.
    bool beginPulse(const std::stop_token& stop);
    void endPulse();
    // Waits until no pulse runs (those of an ended connection end at once).
    void waitForPulses();
    void startWorker();
    void stopWorker();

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
    bool aborted_ = false;      // an abort waits to be reported
    std::vector<PXBinning> supportedBinnings_{{1, 1}};
    bool color_ = false;
    int mode_ = 3;  // the ZLKImageType of exposures: Y8, or RAW16 with "useRawZLK"
    bool hasGuiderPort_ = false;
    // Counted by connect, disconnect and unload; by abort, unload and removal.
    uint64_t connection_ = 0;
    uint64_t aborts_ = 0;
    // Ends the sleeps and reads of the exposures and the guide pulses of one
    // connection.
    std::stop_source exposureStop_;
    // Guide pulses between beginPulse and endPulse; pulsesEnded_ is told when the
    // count falls to 0.
    int pulsesRunning_ = 0;
    std::condition_variable pulsesEnded_;

    // Declared last so that it stops before the fields it uses go.
    std::jthread worker_;
};
