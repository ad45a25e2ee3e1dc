#pragma once

// The application's own INDI device as the camera and guider controllers see it:
// it republishes the camera list, the selected camera, the binning, the guide
// state, the frame rate, the RMS errors and the guide outputs to the connected INDI
// clients. Every call comes on the main queue, except setFPS and setError, which
// may come from any thread.
class VPServerInterface {
  public:
    virtual ~VPServerInterface() = default;

    // Rebuilds the CAMERA property from the camera pop-up; after every change of
    // the camera list.
    virtual void defCamera() = 0;
    // Publishes the selected camera, its binnings and its sensor data.
    virtual void setCamera() = 0;
    // Publishes the selected binning.
    virtual void setBinning() = 0;
    // Publishes the guide, dither and abort states; the last step of updateControls.
    virtual void setGuide() = 0;
    // Publishes the frame rate of the capture loop, in frames per second.
    virtual void setFPS(double fps) = 0;
    // Rebuilds the GUIDER property from the guider pop-up; after every change of
    // the list of guide outputs.
    virtual void defGuider() = 0;
    // Publishes the selected guide output and whether it is usable.
    virtual void setGuider() = 0;
    // Publishes the RA and Dec RMS guiding errors, in the error unit; after every guiding
    // step that measured one.
    virtual void setError(double ra, double dec) = 0;
    // Publishes the unit of those errors (VPErrorScale, from the settings); after
    // every change of the image scale.
    virtual void setErrorUnit() = 0;
};

// Stands in while the application publishes no INDI device.
class VPNullServer final : public VPServerInterface {
  public:
    void defCamera() override {}
    void setCamera() override {}
    void setBinning() override {}
    void setGuide() override {}
    void setFPS(double) override {}
    void defGuider() override {}
    void setGuider() override {}
    void setError(double, double) override {}
    void setErrorUnit() override {}
};
