#pragma once

#include <memory>

#include "simulators/SICameraDriver.h"
#include "tests/guiding/loop/LoopFixture.h"

// The capture loop with the camera simulator's driver, its camera selected and
// connected.
class SimulatorLoopTest : public LoopTest {
  protected:
    void startSimulator() {
        start([this](const std::shared_ptr<PXDriverDelegate>& delegate) {
            simulator = PXDriver::create<SICameraDriver>(delegate);
            return VPDriverRegistry::Drivers{simulator};
        });
        ASSERT_TRUE(simulator && simulator->camera()) << "the simulator's base frame is missing";
        select(1);
        ASSERT_TRUE(controller->cameraConnected());
    }

    std::shared_ptr<SICameraDriver> simulator;
};
