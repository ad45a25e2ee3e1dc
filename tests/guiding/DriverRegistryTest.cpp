#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guiding/VPCameraDriverRegistry.h"
#include "tests/guiding/FakeCameras.h"
#include "tests/testsupport/TestEnvironment.h"

namespace {

class NamedDriver : public PXCameraDriver {
  public:
    NamedDriver(std::shared_ptr<PXDriverDelegate> delegate, std::string name)
        : PXCameraDriver(std::move(delegate)), name_(std::move(name)) {}
    std::string name() const override { return name_; }

  private:
    std::string name_;
};

class SilentDelegate : public PXDriverDelegate {
  public:
    void driverNotificationDeviceAdded(const std::shared_ptr<PXDriver>&,
                                       const std::shared_ptr<PXDevice>&) override {}
    void driverNotificationDeviceRemoved(const std::shared_ptr<PXDriver>&,
                                         const std::shared_ptr<PXDevice>&) override {}
    void driverNotificationMessage(const std::shared_ptr<PXDriver>&, const std::string&) override {}
};

VPCameraDriverRegistry::Factory named(std::vector<std::string> names) {
    return [names](const std::shared_ptr<PXDriverDelegate>& delegate) {
        VPCameraDriverRegistry::Drivers drivers;
        for (const auto& name : names) {
            drivers.push_back(PXDriver::create<NamedDriver>(delegate, name));
        }
        return drivers;
    };
}

std::vector<std::string> namesOf(const VPCameraDriverRegistry::Drivers& drivers) {
    std::vector<std::string> names;
    for (const auto& driver : drivers) {
        names.push_back(driver->name());
    }
    return names;
}

// Every family registered, in an order other than the start-up order.
VPCameraDriverRegistry fullRegistry() {
    VPCameraDriverRegistry registry;
    registry.setFactory(VPCameraDriverKind::INDI, named({"INDI"}));
    registry.setFactory(VPCameraDriverKind::Atik, named({"IC24", "Quicker", "GP", "Sci"}));
    registry.setFactory(VPCameraDriverKind::Zelkor, named({"ZLK"}));
    registry.setFactory(VPCameraDriverKind::StarlightXpress, named({"SX"}));
    registry.setFactory(VPCameraDriverKind::Simulator, named({"Simulator"}));
    return registry;
}

}  // namespace

TEST(CameraDriverRegistry, CreatesTheEnabledFamiliesInStartUpOrder) {
    struct Case {
        const char* disabledKey;
        std::vector<std::string> drivers;
    };
    const Case cases[] = {
        {nullptr, {"Simulator", "SX", "ZLK", "IC24", "Quicker", "GP", "Sci", "INDI"}},
        {"useSimulator", {"SX", "ZLK", "IC24", "Quicker", "GP", "Sci", "INDI"}},
        {"useSX", {"Simulator", "ZLK", "IC24", "Quicker", "GP", "Sci", "INDI"}},
        {"useZLK", {"Simulator", "SX", "IC24", "Quicker", "GP", "Sci", "INDI"}},
        {"useAtik", {"Simulator", "SX", "ZLK", "INDI"}},
    };
    const auto delegate = std::make_shared<SilentDelegate>();
    for (const Case& c : cases) {
        TestEnvironment environment;
        if (c.disabledKey) {
            environment.settings().setBool(c.disabledKey, false);
        }
        EXPECT_EQ(namesOf(fullRegistry().createDrivers(delegate)), c.drivers)
            << (c.disabledKey ? c.disabledKey : "all on");
    }
}

TEST(CameraDriverRegistry, FamiliesWithoutAFactoryAreSkipped) {
    TestEnvironment environment;
    VPCameraDriverRegistry registry;
    registry.setFactory(VPCameraDriverKind::Zelkor, named({"ZLK"}));
    EXPECT_TRUE(registry.hasFactory(VPCameraDriverKind::Zelkor));
    EXPECT_FALSE(registry.hasFactory(VPCameraDriverKind::INDI));
    EXPECT_EQ(namesOf(registry.createDrivers(std::make_shared<SilentDelegate>())),
              (std::vector<std::string>{"ZLK"}));
}
