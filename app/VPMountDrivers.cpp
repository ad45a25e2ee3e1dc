/*
 * Assembles the registry of mount and guide-port driver families. Each entry pairs a settings key
 * and a display name with a factory that turns a driver delegate into that family's drivers. LX200
 * and NexStar are added by type, and EQMac and the USB ST4 adapter through lambdas. An INDI family
 * is added only when an INDI controller is given.
 */
#include "app/VPMountDrivers.h"

#include "drivers/mounts/CGUSBST4GuiderDriver.h"
#include "drivers/mounts/EQMacGuiderDriver.h"
#include "drivers/mounts/LXTelescopeDriver.h"
#include "drivers/mounts/NexStarTelescopeDriver.h"
#include "indi/client/INDIController.h"
#include "indi/devices/INDITelescopeDriver.h"
#include "indi/devices/VMClient.h"

namespace {

// The controller is held weakly, so the registry does not keep it alive; once it is gone this
// family makes no drivers. Otherwise the INDI telescope driver, given interface mask 4, joins the
// controller's delegates. The client is then wired to the same delegate and controller and
// initialized. Only the driver is returned.
VPDriverRegistry::Drivers createINDIGuideOutputs(
    const std::weak_ptr<INDIController>& weak, const std::shared_ptr<PXDriverDelegate>& delegate) {
    const auto indi = weak.lock();
    if (!indi) {
        return {};
    }
    auto driver = PXDriver::create<INDITelescopeDriver>(delegate);
    driver->setInterfaceMask(4);
    indi->addDelegate(driver);

    const auto client = std::make_shared<VMClient>();
    client->setGuiderController(delegate);
    client->setIndiController(indi);
    client->initialize();
    return {driver};
}

}  // namespace

VPDriverRegistry applicationMountDrivers(std::shared_ptr<INDIController> indi,
                                         VPMountDriverOptions options) {
    VPDriverRegistry registry;
    registry.add<LXTelescopeDriver>("useLX", "LX200 Telescope Driver");
    registry.add<NexStarTelescopeDriver>("useNexStar", "Celestron NexStar Telescope Driver");
    registry.add(
        {"useEQMac", "EQMac Guider Driver", [](const std::shared_ptr<PXDriverDelegate>& delegate) {
             return VPDriverRegistry::Drivers{createEQMacGuiderDriver(delegate)};
         }});
    // The two search paths are moved out of `options` into the lambda, so `options` must not be
    // read for them afterwards.
    registry.add({"useCGUSBST4", "CGUSB ST4 Guider Driver",
                  [search = ST4AdapterSearch{std::move(options.st4AdapterFolder),
                                             std::move(options.st4AdapterSysfs)}](
                      const std::shared_ptr<PXDriverDelegate>& delegate) {
                      return VPDriverRegistry::Drivers{
                          createCGUSBST4GuiderDriver(delegate, search)};
                  }});
    if (indi) {
        registry.add({"", "INDI Telescope Driver",
                      [weak = std::weak_ptr<INDIController>(indi)](
                          const std::shared_ptr<PXDriverDelegate>& delegate) {
                          return createINDIGuideOutputs(weak, delegate);
                      }});
    }
    return registry;
}
