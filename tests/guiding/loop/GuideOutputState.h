#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "DriverAPI/PXDevice.h"

// The selected camera's connection and the guide outputs as the window shows
// them: the outputs listed, the one chosen, and whether it can pulse.
struct GuideOutputState {
    bool cameraConnected = false;
    std::vector<std::shared_ptr<PXDevice>> listed;
    std::shared_ptr<PXDevice> output;
    bool outputConnected = false;

    bool operator==(const GuideOutputState&) const = default;

    // A connected camera whose guide port is the one output listed, and chosen.
    static GuideOutputState chosen(const std::shared_ptr<PXDevice>& camera) {
        return {true, {camera}, camera, true};
    }
};

inline std::ostream& operator<<(std::ostream& out, const GuideOutputState& state) {
    out << (state.cameraConnected ? "camera connected" : "camera not connected") << ", outputs:";
    for (const auto& device : state.listed) {
        out << " " << (device ? device->name() : "none");
    }
    return out << ", output " << (state.output ? state.output->name() : "none")
               << (state.outputConnected ? " connected" : " not connected");
}
