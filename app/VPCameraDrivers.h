#pragma once

#include <memory>

#include "guiding/VPDriverRegistry.h"

class INDIController;

// The camera driver families this application is built with, in the order the
// camera controller creates them. With an INDI controller, the INDI camera
// driver comes last, always made, and joins that controller's delegates.
VPDriverRegistry applicationCameraDrivers(std::shared_ptr<INDIController> indi = nullptr);
