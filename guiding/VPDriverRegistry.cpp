/*
 * Builds a controller's drivers by walking the registry's entries in order, skipping those without
 * a factory or with a setting switched off, and keeping only the non-null drivers each factory
 * returns.
 */
#include "guiding/VPDriverRegistry.h"

#include "support/Settings.h"

VPDriverRegistry::Drivers VPDriverRegistry::createDrivers(
    const std::shared_ptr<PXDriverDelegate>& delegate) const {
    Drivers drivers;
    for (const Entry& entry : entries_) {
        if (!entry.factory) {
            continue;
        }
        if (!entry.settingKey.empty() && !standardDefaults()->boolForKey(entry.settingKey, true)) {
            continue;
        }
        for (auto& driver : entry.factory(delegate)) {
            if (driver) {
                drivers.push_back(std::move(driver));
            }
        }
    }
    return drivers;
}
