/*
 * Passes the fixed BLOB flag and the options to INDIController; a null discovery leaves the
 * default discovery in the options.
 */
#include "app/VPINDIController.h"

namespace {

INDIController::Options withDiscovery(std::shared_ptr<ServiceDiscovery> discovery) {
    INDIController::Options options;
    if (discovery) {
        options.discovery = std::move(discovery);
    }
    return options;
}

}  // namespace

VPINDIController::VPINDIController(std::shared_ptr<ServiceDiscovery> discovery)
    : INDIController(true, withDiscovery(std::move(discovery))) {}
