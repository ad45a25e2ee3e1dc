#pragma once

// The application INDI server serving the one device it is given, published
// nowhere (no service discovery). init() it to listen on a loopback port.

#include <memory>
#include <utility>
#include <vector>

#include "indi/discovery/ServiceDiscovery.h"
#include "indi/protocol/INDIDevice.h"
#include "indi/server/INDIApplicationServer.h"

class OneDeviceServer final : public INDIApplicationServer {
  public:
    explicit OneDeviceServer(std::shared_ptr<INDIDevice> device)
        : INDIApplicationServer(discovery_), device_(std::move(device)) {}
    ~OneDeviceServer() override { stopServing(); }
    std::vector<std::shared_ptr<INDIDevice>> devices() const override { return {device_}; }

  private:
    NoServiceDiscovery discovery_;
    std::shared_ptr<INDIDevice> device_;
};
