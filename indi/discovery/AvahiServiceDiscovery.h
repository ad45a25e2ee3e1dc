#pragma once

#include <functional>
#include <memory>
#include <string>

#include "indi/discovery/ServiceDiscovery.h"

// Service discovery through the Avahi daemon (libavahi-client over D-Bus).
//
// One client on an event thread of its own, which this object starts and, when
// it goes, stops and joins; the daemon's answers are handed to the main queue.
// Browsing and publishing are IPv4 only, as are the addresses resolution gives.
// Avahi's domain "local" becomes "local.".
//
// Without a daemon (or without D-Bus) it logs once and carries on: browses and
// publications wait, and start when a daemon appears. When the daemon goes
// away, every service found so far is reported removed; browsing and
// publishing start again when it is back.
class AvahiServiceDiscovery final : public ServiceDiscovery {
  public:
    AvahiServiceDiscovery();
    ~AvahiServiceDiscovery() override;
    AvahiServiceDiscovery(const AvahiServiceDiscovery&) = delete;
    AvahiServiceDiscovery& operator=(const AvahiServiceDiscovery&) = delete;

    std::unique_ptr<DiscoveryHandle> browse(const std::string& type, const std::string& domain,
                                            BrowseEvents events) override;
    std::unique_ptr<DiscoveryHandle> resolve(
        const ServiceRecord& service, std::function<void(const ServiceRecord&)> resolved) override;
    std::shared_ptr<ServicePublication> publish(const ServiceRecord& service,
                                                PublishEvents events) override;

    class Core;

  private:
    // Shared with the handles, which may outlive this object.
    std::shared_ptr<Core> core_;
};
