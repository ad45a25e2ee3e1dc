#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DriverAPI/DelegateSlot.h"
#include "DriverAPI/PXDelegates.h"
#include "DriverAPI/PXDevice.h"
#include "DriverAPI/PXValues.h"

class FITSImage;

// The text of the error that ends an exposure whose frame could not be read or
// decoded: "Frame from <camera> could not be read: <reason>".
std::string unreadableFrameMessage(const std::string& camera, const std::string& reason);

// The interface through which the capture loop drives every guide camera. The
// operations marked abstract stop the program with "Abstract method called" when
// a camera does not provide them.
class PXCamera : public PXDevice, public PXGuider {
  public:
    // Replaces the frame's header cards by the 19 standard cards of a camera frame
    // (size, scaling, pixel size through this camera's pixelSize(), the binning the
    // frame was read at, its name, the UTC time now and the observation start
    // `duration` seconds earlier). Called on the camera's thread just before the
    // frame is delivered. Defined in CameraHeaders.cpp.
    void addHeaders(FITSImage& image, double duration, const PXBinning& binning) const;
    // The same with the binning of binning(), for cameras whose binning() is that of
    // the frame being delivered.
    void addHeaders(FITSImage& image, double duration) const;

    // Binnings offered in the binning menu, in menu order. Abstract.
    virtual std::vector<PXBinning> supportedBinnings() const;
    // The binning of the last frame delivered. Abstract.
    virtual PXBinning binning() const;
    // Records the binning for the next exposure. Abstract.
    virtual void setBinning(PXBinning binning);
    virtual bool hasColourBinning() const { return false; }
    // Sensor size in unbinned pixels. Abstract.
    virtual PXResolution resolution() const;
    // Unbinned pixel size in microns. Abstract.
    virtual PXPizelSize pixelSize() const;
    // The subframe of the last frame delivered, in unbinned pixels. Abstract.
    virtual PXFrame frame() const;
    // Records the subframe for the next exposure. Abstract.
    virtual void setFrame(PXFrame frame);
    virtual bool canSubframe() const { return false; }
    virtual bool hasShutter() const { return false; }
    // Abstract; cameras that report gain (gamma) enabled provide them.
    virtual double gain() const;
    virtual void setGain(double gain);
    virtual double gamma() const;
    virtual void setGamma(double gamma);

    // Keeps the delegate and returns true. A camera then opens its device and
    // reports cameraNotificationConnected(true) on success, from connect itself or
    // later from another thread; callers wait for that report, not for connect.
    virtual bool connect(std::shared_ptr<PXCameraDelegate> delegate);
    // Reports cameraNotificationConnected(false) to the delegate, if one is set,
    // and clears it. A second disconnect sends nothing.
    virtual void disconnect();

    // Starts one exposure and returns at once. Every exposure started ends in
    // exactly one end report, whatever the order of abort, readout, disconnection
    // and errors:
    //  - cameraNotificationImage with its frame, or with none when it failed or
    //    was aborted;
    //  - or cameraNotificationError with PXExposureEnded::yes, and nothing after it
    //    for this exposure: a refused or failed start, and a frame that could not
    //    be read or decoded (the text unreadableFrameMessage gives).
    // An error with PXExposureEnded::no is no end report: the end still follows.
    // A frame is only reported for the exposure that took it: the late frame of an
    // exposure that has already ended (aborted) is dropped, never taken as the end
    // of a later one. A caller that waits for each end before the next start gets
    // the ends in the order of the starts. Disconnecting, or the device's
    // removal, ends the exposure in flight with a frame report without image,
    // before the disconnection is reported. The camera reports with no lock of its
    // own held, so that a delegate may call it back (start, abort, disconnect) from
    // any report. Abstract.
    virtual void startExposure(double duration, bool dark, bool preview);
    // Ends the exposure in flight early. Its one end report is a frame report
    // without image (unless an error ended it first), or the frame of a readout
    // that was under way, never both: a camera that reports no image drops that
    // readout's late frame. Without an exposure in flight an abort reports
    // nothing. Abstract.
    virtual void abortExposure();

    virtual bool hasGuiderPort() const { return false; }
    // One pulse through the ST4 port, on the background queue. Abstract.
    void guide(double ra, double dec) override;

    // Focuser-style operations that no camera implements and nothing calls.
    virtual double speed() const { return 0; }
    virtual void setSpeed(double /*speed*/) {}
    virtual void moveIn();
    virtual void moveIn(int64_t steps);
    virtual void stop();
    virtual void moveOut(int64_t steps);
    virtual void moveOut();

    std::shared_ptr<PXCameraDelegate> delegate() const { return delegate_.get(); }

  protected:
    std::shared_ptr<PXCamera> self() { return selfAs<PXCamera>(); }

    DelegateSlot<PXCameraDelegate> delegate_;
};
