/*
 * Keeps one optional driver factory per camera family, in an array indexed by the family's enum
 * value, and builds drivers from them. createDrivers walks the families in enum order. It skips a
 * family that has no factory or whose setting is stored off, and keeps every non-null driver a
 * factory returns.
 */
#include "guiding/VPCameraDriverRegistry.h"

#include <utility>

#include "support/Settings.h"

std::optional<std::string_view> settingKeyOf(VPCameraDriverKind kind) {
    switch (kind) {
        case VPCameraDriverKind::Simulator:
            return "useSimulator";
        case VPCameraDriverKind::StarlightXpress:
            return "useSX";
        case VPCameraDriverKind::Zelkor:
            return "useZLK";
        case VPCameraDriverKind::Atik:
            return "useAtik";
        case VPCameraDriverKind::INDI:
            return std::nullopt;
    }
    return std::nullopt;
}

void VPCameraDriverRegistry::setFactory(VPCameraDriverKind kind, Factory factory) {
    factories_[static_cast<size_t>(kind)] = std::move(factory);
}

bool VPCameraDriverRegistry::hasFactory(VPCameraDriverKind kind) const {
    return static_cast<bool>(factories_[static_cast<size_t>(kind)]);
}

VPCameraDriverRegistry::Drivers VPCameraDriverRegistry::createDrivers(
    const std::shared_ptr<PXDriverDelegate>& delegate) const {
    Drivers drivers;
    for (size_t index = 0; index < kKinds; ++index) {
        const auto kind = static_cast<VPCameraDriverKind>(index);
        const Factory& factory = factories_[index];
        if (!factory) {
            continue;
        }
        const auto key = settingKeyOf(kind);
        // A family whose setting was never stored counts as enabled; INDI has no key, so it is
        // never skipped here.
        if (key && !standardDefaults()->boolForKey(*key, true)) {
            continue;
        }
        for (auto& driver : factory(delegate)) {
            if (driver) {
                drivers.push_back(std::move(driver));
            }
        }
    }
    return drivers;
}
