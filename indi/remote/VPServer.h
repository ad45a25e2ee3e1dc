#pragma once

#include <QComboBox>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guiding/VPCameraController.h"
#include "guiding/VPGuiderCalibration.h"
#include "guiding/VPGuiderController.h"
#include "guiding/VPPendingMessages.h"
#include "guiding/VPServerInterface.h"
#include "indi/discovery/ServiceDiscovery.h"
#include "indi/remote/VPServerDevice.h"
#include "indi/server/INDIApplicationServer.h"
#include "ui/PXStatusController.h"

// The controllers whose state the device mirrors and whose actions its clients
// call. Weak references, set once by the main window.
struct VPServerControllers {
    std::weak_ptr<PXStatusController> statusController;
    std::weak_ptr<VPCameraController> cameraController;
    std::weak_ptr<VPGuiderController> guiderController;
    std::weak_ptr<VPGuiderCalibration> calibration;
};

// The application's own INDI server and its one device, "VelmoPilot"
// (VPServerDevice.h), through which other programs choose the camera, its
// binning and the guide output, start, suspend, dither, resume, stop and abort
// guiding, and read the frame rate, the RMS errors and the sensor.
//
// Publishing. The controllers call the VPServerInterface operations whenever
// their state changes; each sets the properties from the controllers' state and
// broadcasts their def or set vectors (CAMERA, BINNING and GUIDER get new items,
// and a def vector, whenever their pop-up changes). Every change of the model
// and the building of its texts happen under the model lock, and the texts go to
// the sender in that order, so clients see the changes in the order they were
// made.
//
// Requests. A client's switch vector is carried out on the main queue by the
// controller actions the window's controls use: CAMERA, BINNING and GUIDER
// select the pop-up item whose title is the On item's name (a name that is no
// title selects nothing and only republishes the property; the name that
// several cameras or outputs share, which a client may have kept from before
// their items said which is which, is answered Alert with the titles to choose
// from); GUIDE runs the action of its On item, SUSPEND and RESUME included, and
// then broadcasts GUIDE Busy; a GUIDE item that the window's Guide button could
// not start either (no camera, guide output, calibration or guide star: see
// VPCameraController::guideRefusal) is refused with GUIDE Alert and a message
// saying why. The device name of a request is not compared. Other properties
// are read-only or unknown and get no answer.
//
// Threads. Publishers run on the main thread, except setFPS and setError, which
// may come from any thread. Requests arrive on the connections' threads and
// only post to the main queue; a client with too many requests waiting there
// is dropped.
//
// Log. The lines about clients (a client dropped or refused, a read that
// failed) are the status controller's to log, as those of the one peer
// kRemoteClientsPeer that all clients share, within its budget: they wait for
// the main queue within clientLineBytes (beyond, the oldest give way and are
// counted in a line of their own); without the status controller they go to
// the log as they stand.
class VPServer final : public INDIApplicationServer,
                       public VPServerInterface,
                       public std::enable_shared_from_this<VPServer> {
  public:
    // Builds the device; the server listens once start() succeeds. The discovery
    // (none: no publication) publishes the service and is kept alive by the
    // server.
    static std::shared_ptr<VPServer> create(std::shared_ptr<ServiceDiscovery> discovery);
    ~VPServer() override;

    // Listens on a port the system assigns, published as "VelmoPilot". False
    // when the listener cannot be set up. Main thread, once.
    bool start();
    // Connects the controllers; the publishers and requests need them.
    void setControllers(VPServerControllers controllers);
    // Stops serving: every connection ends and requests still queued for the
    // main thread are dropped. Main thread.
    void close();

    std::vector<std::shared_ptr<INDIDevice>> devices() const override;
    // Hands the request to the main queue; false when the client has
    // INDIConnection::maxWaitingRequests requests waiting there already.
    bool newSwitchVector(INDIConnection& from, const std::string& device,
                         const std::string& property, const INDISwitchRequest& values,
                         const std::optional<std::string>& message) override;

    // Any thread: the line waits for the main queue (see above).
    void logClientLine(std::string_view line) override;

    // VPServerInterface
    void defCamera() override;
    void setCamera() override;
    void setBinning() override;
    void setGuide() override;
    void setFPS(double fps) override;
    void defGuider() override;
    void setGuider() override;
    void setError(double ra, double dec) override;
    // Labels RA_ERROR and DEC_ERROR with the unit of the errors (VPErrorScale, from
    // the settings); when that changes it, broadcasts STATS's def vector.
    void setErrorUnit() override;
    // CCD_INFO from the current camera's sensor; the last step of setCamera.
    void setCCDInfo();

    // The model, for tests; read it under modelLock().
    const VPServerDevice& model() const { return *model_; }

    // Public for std::make_shared only: use create().
    struct Token {};
    VPServer(Token, std::shared_ptr<ServiceDiscovery> discovery);

    // What the lines about clients waiting for the main queue may hold.
    static constexpr size_t clientLineBytes = 64 * 1024;

  private:
    // Logs the lines about clients that wait; main thread.
    void logClientLines();
    // The main-thread half of a switch request.
    void switchRequested(const std::string& device, const std::string& property,
                         const INDISwitchRequest& values,
                         const std::optional<std::string>& message);
    // The items whose devices carry a requested name, and what those devices
    // are ("cameras", "guide outputs").
    struct SharedName {
        std::vector<std::string> titles;
        std::string_view devices;
    };
    // Selects the pop-up item titled `name` and runs the action; a name that is
    // no title selects nothing and republishes the property as it stands. A
    // name that several devices share, whose items therefore say which is which
    // (VPDevicePopupList), is refused: the property goes Alert with a message,
    // shown on the status line too, that names the items to choose from.
    void selectRequested(QComboBox& popup, const std::optional<std::string>& name,
                         INDISwitchProperty& property, const std::function<void()>& action,
                         const SharedName& shared = {});
    // The refusal: "X" names 2 cameras: choose "X #1" or "X #2". It names at
    // most sharedNameTitles of them ("... or one of 3 more").
    static constexpr size_t sharedNameTitles = 4;
    static std::string sharedNameText(const std::string& name, const SharedName& shared);
    void guideRequested(const std::optional<std::string>& name,
                        const std::optional<std::string>& message);
    // Answers a GUIDE request that cannot be carried out: GUIDE Alert with the
    // message, which the status line shows too.
    void refuseGuide(const std::string& message);

    // Gives the property one item per title of the pop-up, the selected one On,
    // and broadcasts its definition.
    void defineItems(INDISwitchProperty& property, const QComboBox& popup);
    // Sets the property's state and turns On only the selected item; broadcasts it.
    void publishChoice(INDISwitchProperty& property, INDIState state, int selected);
    // Hands the property's def or set vector to every client (model lock held).
    void broadcastDefinition(const INDIProperty& property);
    void broadcastValues(const INDIProperty& property);

    std::shared_ptr<ServiceDiscovery> discovery_;
    std::unique_ptr<VPServerDevice> model_;
    VPServerControllers controllers_;
    std::atomic<bool> closed_{false};
    VPPendingMessages clientLines_{clientLineBytes};
};
