#pragma once

// The application's own INDI device as the camera controller sees it: it
// republishes the camera list, the selected camera, the binning, the guide state
// and the frame rate to the connected INDI clients. Every call comes on the main
// queue.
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
};

// Stands in while the application publishes no INDI device.
class VPNullServer final : public VPServerInterface {
  public:
    void defCamera() override {}
    void setCamera() override {}
    void setBinning() override {}
    void setGuide() override {}
    void setFPS(double) override {}
};
