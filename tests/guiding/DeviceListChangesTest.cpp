// Devices added and removed by drivers, waiting to be applied to the list in
// one go: what a take hands over, whatever a driver announces.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "guiding/VPDeviceListChanges.h"

namespace {

struct Device {};

// "+a" adds device a, "-a" removes it; "|" applies what waits (a take).
// Returns what the takes handed over, in the same notation.
std::string replay(const std::vector<std::string>& steps) {
    VPDeviceListChanges<Device> changes;
    const std::shared_ptr<Device> devices[] = {std::make_shared<Device>(),
                                               std::make_shared<Device>()};
    const auto name = [&](const std::shared_ptr<Device>& device) {
        return device == devices[0] ? "a" : "b";
    };
    std::string handed;
    for (const std::string& step : steps) {
        if (step == "|") {
            for (const auto& change : changes.take()) {
                handed += (change.added ? "+" : "-") + std::string(name(change.device));
            }
            handed += "|";
        } else {
            changes.record(devices[step[1] - 'a'], step[0] == '+');
        }
    }
    return handed;
}

}  // namespace

TEST(DeviceListChangesTest, WhatWaitsLeavesTheListAsTheLastChangeOfEachDevice) {
    const struct {
        const char* what;
        std::vector<std::string> steps;
        std::string handed;
    } cases[] = {
        {"added", {"+a", "|"}, "+a|"},
        {"added and removed before a take", {"+a", "-a", "|"}, "|"},
        {"announced twice, then removed before a take", {"+a", "+a", "-a", "|"}, "|"},
        {"announced twice", {"+a", "+a", "|"}, "+a|"},
        {"listed, announced again, then removed", {"+a", "|", "+a", "-a", "|"}, "+a|-a|"},
        {"listed, removed and added again", {"+a", "|", "-a", "+a", "|"}, "+a|-a+a|"},
        {"listed, removed, added and removed again",
         {"+a", "|", "-a", "+a", "+a", "-a", "|"},
         "+a|-a|"},
        {"removed without being listed", {"-a", "|"}, "|"},
        {"two devices keep their order", {"+b", "+a", "-b", "|"}, "+a|"},
    };
    for (const auto& [what, steps, handed] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(replay(steps), handed);
    }
}
