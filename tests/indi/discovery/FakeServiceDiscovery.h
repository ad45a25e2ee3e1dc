/*
 * Replaces network service discovery in tests: browse and resolve only record what was asked,
 * together with a shared live flag, and the test later drives them through announce, withdraw and
 * answer. Each event is posted to the main queue and the flag is checked again when it runs, so
 * destroying a handle in between drops the event. Publish only wraps the record and never calls
 * its events. Entries are never removed; dead ones stay in the lists and are skipped.
 */
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "indi/discovery/ServiceDiscovery.h"
#include "support/Dispatch.h"

// Stands in for the network's service discovery: the test announces, resolves
// and withdraws services; every event goes through the main queue, as the real
// one's do, and only while its handle lives.
class FakeServiceDiscovery final : public ServiceDiscovery {
  public:
    std::unique_ptr<DiscoveryHandle> browse(const std::string& type, const std::string& domain,
                                            BrowseEvents events) override {
        auto handle = std::make_unique<Handle>();
        browses_.push_back({type, domain, std::move(events), handle->live});
        return handle;
    }

    std::unique_ptr<DiscoveryHandle> resolve(
        const ServiceRecord& service, std::function<void(const ServiceRecord&)> resolved) override {
        auto handle = std::make_unique<Handle>();
        resolutions_.push_back({service.key(), std::move(resolved), handle->live});
        return handle;
    }

    std::shared_ptr<ServicePublication> publish(const ServiceRecord& service,
                                                PublishEvents) override {
        return std::make_shared<Publication>(service);
    }

    // The types browsed for by live browses, in order.
    std::vector<std::string> browsedTypes() const {
        std::vector<std::string> types;
        for (const auto& browse : browses_) {
            // Entries whose handle was destroyed stay in browses_ but are left out here; each kept
            // entry reads like _indi._tcp in "local.".
            if (*browse.live) {
                types.push_back(browse.type + " in \"" + browse.domain + "\"");
            }
        }
        return types;
    }

    void announce(const ServiceRecord& service) { postToBrowses(service, true); }
    void withdraw(const ServiceRecord& service) { postToBrowses(service, false); }

    // Live resolutions asked for the service.
    size_t resolutionsOf(const ServiceKey& key) const {
        return static_cast<size_t>(
            std::count_if(resolutions_.begin(), resolutions_.end(),
                          [&](const auto& asked) { return *asked.live && asked.key == key; }));
    }
    // Answers the live resolutions of the service; false when there is none.
    bool answer(const ServiceRecord& resolved) {
        bool answered = false;
        for (const auto& asked : resolutions_) {
            if (*asked.live && asked.key == resolved.key()) {
                answered = true;
                // The captured copy of asked holds its own share of the live flag, so the check
                // inside still works after the vector grows or the handle is gone.
                runOnMainQueue([asked, resolved] {
                    if (*asked.live) {
                        asked.resolved(resolved);
                    }
                });
            }
        }
        return answered;
    }

  private:
    using Live = std::shared_ptr<bool>;
    struct Handle final : DiscoveryHandle {
        // Clearing the shared flag, rather than erasing entries, is what silences both pending and
        // later events for this handle.
        ~Handle() override { *live = false; }
        Live live = std::make_shared<bool>(true);
    };
    struct Publication final : ServicePublication {
        explicit Publication(ServiceRecord record) : record_(std::move(record)) {}
        ServiceRecord record() const override { return record_; }
        ServiceRecord record_;
    };
    struct Browse {
        std::string type;
        std::string domain;
        BrowseEvents events;
        Live live;
    };
    struct Resolution {
        ServiceKey key;
        std::function<void(const ServiceRecord&)> resolved;
        Live live;
    };

    void postToBrowses(const ServiceRecord& service, bool found) {
        for (const auto& browse : browses_) {
            // Browses match on type only; the domain given to browse is never compared.
            if (*browse.live && browse.type == service.type) {
                runOnMainQueue([browse, service, found] {
                    if (*browse.live) {
                        (found ? browse.events.found : browse.events.removed)(service);
                    }
                });
            }
        }
    }

    // Both lists only grow for the fake's whole life.
    std::vector<Browse> browses_;
    std::vector<Resolution> resolutions_;
};
