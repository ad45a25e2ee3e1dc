/*
 * Gives NoServiceDiscovery its three calls. Each returns a handle that ends nothing, and every
 * event callback is dropped unused, so none of them ever runs.
 */
#include "indi/discovery/ServiceDiscovery.h"

namespace {

class Unpublished final : public ServicePublication {
  public:
    explicit Unpublished(ServiceRecord record) : record_(std::move(record)) {}
    // Returns the record as it was passed to publish, name included; nothing here ever renames it.
    ServiceRecord record() const override { return record_; }

  private:
    const ServiceRecord record_;
};

}  // namespace

std::unique_ptr<DiscoveryHandle> NoServiceDiscovery::browse(const std::string&, const std::string&,
                                                            BrowseEvents) {
    return std::make_unique<DiscoveryHandle>();
}

std::unique_ptr<DiscoveryHandle> NoServiceDiscovery::resolve(
    const ServiceRecord&, std::function<void(const ServiceRecord&)>) {
    return std::make_unique<DiscoveryHandle>();
}

std::shared_ptr<ServicePublication> NoServiceDiscovery::publish(const ServiceRecord& service,
                                                                PublishEvents) {
    // The publish events are discarded, so published never fires.
    return std::make_shared<Unpublished>(service);
}
