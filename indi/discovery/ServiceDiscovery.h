#pragma once

#include <functional>
#include <memory>
#include <string>

#include "indi/discovery/ServiceRecord.h"

// Ends what it stands for (a browse, a resolution or a publication) when it
// goes: no event of it runs after that. Destroy it on the main thread.
class DiscoveryHandle {
  public:
    virtual ~DiscoveryHandle() = default;
};

// A service this application publishes; the network may rename it when its
// name is taken.
class ServicePublication : public DiscoveryHandle {
  public:
    // The service as published now (its current name); any thread.
    virtual ServiceRecord record() const = 0;
};

// Browsing, resolving and publishing network services (multicast DNS service
// discovery). Every event arrives on the main queue, as long as the handle that
// asked for it lives. Without a discovery daemon the calls still give handles,
// and their events never come.
class ServiceDiscovery {
  public:
    struct BrowseEvents {
        // A service appeared (name, type, domain; not yet resolved). A service
        // seen on several interfaces is reported once.
        std::function<void(const ServiceRecord&)> found;
        // It disappeared from the last interface it was seen on.
        std::function<void(const ServiceRecord&)> removed;
    };
    struct PublishEvents {
        // Published under this name (the one asked for, or a new one after a
        // collision).
        std::function<void(const std::string& name)> published;
        // The network refused it, with the reason.
        std::function<void(const std::string& reason)> failed;
    };

    virtual ~ServiceDiscovery() = default;

    // Browses for services of the type ("_indi._tcp") in the domain ("" for
    // the default domains).
    virtual std::unique_ptr<DiscoveryHandle> browse(const std::string& type,
                                                    const std::string& domain,
                                                    BrowseEvents events) = 0;
    // Resolves a service found by browsing to its host name, IPv4 address and
    // port. The event comes at most once; a resolution that fails, or never
    // completes, sends none.
    virtual std::unique_ptr<DiscoveryHandle> resolve(
        const ServiceRecord& service, std::function<void(const ServiceRecord&)> resolved) = 0;
    // Publishes a service of this computer's IPv4 addresses at the port, under
    // the name, type and domain ("" for the default domain) of the record,
    // until the publication goes.
    virtual std::shared_ptr<ServicePublication> publish(const ServiceRecord& service,
                                                        PublishEvents events) = 0;
};

// A discovery that finds nothing and publishes nothing: for tests and for
// builds without a network.
class NoServiceDiscovery final : public ServiceDiscovery {
  public:
    std::unique_ptr<DiscoveryHandle> browse(const std::string& type, const std::string& domain,
                                            BrowseEvents events) override;
    std::unique_ptr<DiscoveryHandle> resolve(
        const ServiceRecord& service, std::function<void(const ServiceRecord&)> resolved) override;
    std::shared_ptr<ServicePublication> publish(const ServiceRecord& service,
                                                PublishEvents events) override;
};
