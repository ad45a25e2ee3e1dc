#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DriverAPI/PXDriver.h"

// The driver families a controller creates at start-up, as data: each entry names
// the setting that enables it (default on; empty for a family that is always
// created), a display name, and a factory that creates the family's drivers with
// the controller as their delegate. The camera and guider controllers each get one,
// filled by the application's composition root in the order of creation.
class VPDriverRegistry {
  public:
    using Drivers = std::vector<std::shared_ptr<PXDriver>>;
    using Factory = std::function<Drivers(const std::shared_ptr<PXDriverDelegate>& delegate)>;

    struct Entry {
        std::string settingKey;
        std::string name;
        Factory factory;
    };

    void add(Entry entry) { entries_.push_back(std::move(entry)); }

    // A family of one driver of this class, made with PXDriver::create.
    template <class Driver>
    void add(std::string settingKey, std::string name) {
        add({std::move(settingKey), std::move(name),
             [](const std::shared_ptr<PXDriverDelegate>& delegate) {
                 return Drivers{PXDriver::create<Driver>(delegate)};
             }});
    }

    const std::vector<Entry>& entries() const { return entries_; }

    // Creates, in the order of the entries, the drivers of every family whose
    // setting is on (or absent).
    Drivers createDrivers(const std::shared_ptr<PXDriverDelegate>& delegate) const;

  private:
    std::vector<Entry> entries_;
};
