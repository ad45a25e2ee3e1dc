/*
 * Fills a driver registry with each camera family, the settings key that enables it and its shown
 * name. The four Atik families share the key useAtik, and the INDI entry has an empty key.
 */
#include "app/VPCameraDrivers.h"

#include "drivers/cameras/AtikCameraDrivers.h"
#include "drivers/cameras/SXCameraDriver.h"
#include "indi/client/INDIController.h"
#include "indi/devices/INDICameraDriver.h"
#include "simulators/SICameraDriver.h"
#include "zlk/device/ZLKCameraDriver.h"

VPDriverRegistry applicationCameraDrivers(std::shared_ptr<INDIController> indi) {
    VPDriverRegistry registry;
    registry.add<SICameraDriver>("useSimulator", "Camera Simulator");
    registry.add<SXCameraDriver>("useSX", "SX Camera Driver");
    registry.add<ZLKCameraDriver>("useZLK", "ZLK Camera Driver");
    registry.add<IC24CameraDriver>("useAtik", kIC24CameraDriverName);
    registry.add<QuickerCameraDriver>("useAtik", kQuickerCameraDriverName);
    registry.add<GPCameraDriver>("useAtik", kGPCameraDriverName);
    registry.add<SciCameraDriver>("useAtik", kSciCameraDriverName);
    if (indi) {
        // The factory holds the controller only weakly, so the registry does not keep it alive;
        // once the controller is gone the factory makes no driver.
        registry.add({"", "INDI Camera Driver",
                      [weak = std::weak_ptr<INDIController>(indi)](
                          const std::shared_ptr<PXDriverDelegate>& delegate) {
                          const auto indi = weak.lock();
                          if (!indi) {
                              return VPDriverRegistry::Drivers{};
                          }
                          auto driver = PXDriver::create<INDICameraDriver>(delegate);
                          // Each driver the factory makes is added to the controller's delegates
                          // as well as returned.
                          indi->addDelegate(driver);
                          return VPDriverRegistry::Drivers{driver};
                      }});
    }
    return registry;
}
