#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "DriverAPI/PXDriver.h"

// The families of camera drivers, in the order the camera controller creates them.
enum class VPCameraDriverKind {
    Simulator,        // setting "useSimulator"
    StarlightXpress,  // setting "useSX"
    Zelkor,           // setting "useZLK"
    Atik,             // setting "useAtik" (four drivers)
    INDI,             // always created
};

// The setting that enables a family (default on), or none for a family that is
// always created.
std::optional<std::string_view> settingKeyOf(VPCameraDriverKind kind);

// Where each camera driver family plugs in. A factory creates the family's drivers
// with the given delegate and starts their discovery (a family may have several
// drivers, each created in order); the camera controller calls createDrivers once
// at start-up. Families without a factory are skipped.
class VPCameraDriverRegistry {
  public:
    using Drivers = std::vector<std::shared_ptr<PXCameraDriver>>;
    using Factory = std::function<Drivers(const std::shared_ptr<PXDriverDelegate>& delegate)>;

    void setFactory(VPCameraDriverKind kind, Factory factory);
    bool hasFactory(VPCameraDriverKind kind) const;

    // Creates, in family order, the drivers of every family whose setting is on.
    Drivers createDrivers(const std::shared_ptr<PXDriverDelegate>& delegate) const;

  private:
    static constexpr size_t kKinds = static_cast<size_t>(VPCameraDriverKind::INDI) + 1;
    std::array<Factory, kKinds> factories_;
};
