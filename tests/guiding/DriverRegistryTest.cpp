/*
 * Checks that a driver registry builds drivers only from the families whose setting key is not
 * turned off, in the order the families were added. Each family's factory gets the delegate and
 * returns its drivers, and the null entries in that list are dropped. A family with an empty key,
 * INDI here, is created in every case. The template form of add makes a one-class family that is
 * switched by its key.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guiding/VPDriverRegistry.h"
#include "tests/guiding/FakeCameras.h"
#include "tests/testsupport/TestEnvironment.h"

namespace {

// Takes its name per instance, so that one class can stand for every driver in the families.
class NamedDriver : public PXCameraDriver {
  public:
    NamedDriver(std::shared_ptr<PXDriverDelegate> delegate, std::string name)
        : PXCameraDriver(std::move(delegate)), name_(std::move(name)) {}
    std::string name() const override { return name_; }

  private:
    std::string name_;
};

// Ignores every driver report, since these tests only read the drivers' names.
class SilentDelegate : public PXDriverDelegate {
  public:
    void driverNotificationDeviceAdded(const std::shared_ptr<PXDriver>&,
                                       const std::shared_ptr<PXDevice>&) override {}
    void driverNotificationDeviceRemoved(const std::shared_ptr<PXDriver>&,
                                         const std::shared_ptr<PXDevice>&) override {}
    void driverNotificationMessage(const std::shared_ptr<PXDriver>&, const std::string&) override {}
};

// Each call makes one driver per name, then adds a null entry.
VPDriverRegistry::Factory named(std::vector<std::string> names) {
    return [names](const std::shared_ptr<PXDriverDelegate>& delegate) {
        VPDriverRegistry::Drivers drivers;
        for (const auto& name : names) {
            drivers.push_back(PXDriver::create<NamedDriver>(delegate, name));
        }
        // A family may fail to make a driver; the gap is skipped.
        drivers.push_back(nullptr);
        return drivers;
    };
}

std::vector<std::string> namesOf(const VPDriverRegistry::Drivers& drivers) {
    std::vector<std::string> names;
    for (const auto& driver : drivers) {
        // Every driver is dereferenced, so these tests rely on createDrivers leaving out the nulls
        // that the factories add.
        names.push_back(driver->name());
    }
    return names;
}

// The camera families in their start-up order.
VPDriverRegistry cameraFamilies() {
    VPDriverRegistry registry;
    registry.add({"useSimulator", "Simulator", named({"Simulator"})});
    registry.add({"useSX", "SX", named({"SX"})});
    registry.add({"useZLK", "ZLK", named({"ZLK"})});
    // One key switches all four of these drivers together.
    registry.add({"useAtik", "Atik", named({"IC24", "Quicker", "GP", "Sci"})});
    registry.add({"", "INDI", named({"INDI"})});
    return registry;
}

}  // namespace

TEST(DriverRegistry, CreatesTheEnabledFamiliesInTheOrderOfTheirEntries) {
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
        // A new environment for each case, so that the key turned off in one case is still on in
        // the next.
        TestEnvironment environment;
        if (c.disabledKey) {
            environment.settings().setBool(c.disabledKey, false);
        }
        // The all-on case shows that a key never set counts as enabled.
        EXPECT_EQ(namesOf(cameraFamilies().createDrivers(delegate)), c.drivers)
            << (c.disabledKey ? c.disabledKey : "all on");
    }
}

class OneDriver : public PXTelescopeDriver {
  public:
    using PXTelescopeDriver::PXTelescopeDriver;
    std::string name() const override { return "One Driver"; }
};

TEST(DriverRegistry, AFamilyOfOneDriverClassIsOneCall) {
    TestEnvironment environment;
    VPDriverRegistry registry;
    // One call makes a family holding a single OneDriver.
    registry.add<OneDriver>("useOne", "One");
    ASSERT_EQ(registry.entries().size(), 1u);
    EXPECT_EQ(registry.entries()[0].settingKey, "useOne");
    EXPECT_EQ(namesOf(registry.createDrivers(std::make_shared<SilentDelegate>())),
              (std::vector<std::string>{"One Driver"}));
    environment.settings().setBool("useOne", false);
    // With its key turned off, the family creates no drivers.
    EXPECT_TRUE(registry.createDrivers(std::make_shared<SilentDelegate>()).empty());
}
