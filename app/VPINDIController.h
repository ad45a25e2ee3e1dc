#pragma once

#include <memory>

#include "indi/client/INDIController.h"
#include "indi/discovery/ServiceDiscovery.h"

// The application's one INDI controller: it asks every server for BLOBs and
// finds servers through the discovery given (Avahi in the application).
class VPINDIController final : public INDIController {
  public:
    explicit VPINDIController(std::shared_ptr<ServiceDiscovery> discovery);
};
