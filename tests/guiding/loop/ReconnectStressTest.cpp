// Random orderings of what the user does around a camera chosen again while its
// guide port is the guide output, with each kind of camera over its fake: the
// camera chosen again, its port chosen, Preview, Abort, the test clock moved on
// (the camera's worker then ticks on its own thread while the next steps run),
// the queues run, and the disconnection of a connection ended earlier delivered
// once more, late. The port chosen while the camera is connected stays the guide
// output until the camera is chosen again, whatever comes late; every few steps
// the loop is stopped, which needs each exposure it started to end, and the port
// chosen then stays chosen through every late disconnection.
//
// The steps come from a fixed seed for each kind, and a failure lists them;
// which thread runs first still varies from run to run, and what is checked
// holds in every order.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/guiding/loop/DeviceCameraLoopFixture.h"
#include "tests/testsupport/RunQueues.h"

using namespace std::chrono_literals;

namespace {

enum class StressStep { chooseCamera, choosePort, preview, abort, passTime, settle, late };
constexpr int kStressStepKinds = 7;

const char* stressStepName(StressStep step) {
    switch (step) {
        case StressStep::chooseCamera:
            return "camera chosen again";
        case StressStep::choosePort:
            return "port chosen";
        case StressStep::preview:
            return "Preview";
        case StressStep::abort:
            return "Abort";
        case StressStep::passTime:
            return "a second passes";
        case StressStep::settle:
            return "queues run";
        case StressStep::late:
            return "a late disconnection";
    }
    return "?";
}

}  // namespace

class ReconnectStressTest : public DeviceCameraLoopTest,
                            public testing::WithParamInterface<std::string> {
  protected:
    // Moves the test clock on a second at a time, running the queues between,
    // until the condition holds; false once the queues' limit has passed.
    bool passTimeUntil(const std::function<bool()>& condition) {
        return runQueuesUntil(environment.loop(), [this, &condition] {
            if (condition()) {
                return true;
            }
            environment.clock().advance(1s);
            return false;
        });
    }

    std::string trail() const {
        std::string text = "steps:";
        for (const std::string& step : steps_) {
            text += " " + step + ";";
        }
        return text;
    }

    std::vector<std::string> steps_;
};

TEST_P(ReconnectStressTest, ThePortChosenForTheConnectionStaysTheGuideOutputInAnyOrder) {
    constexpr int kRounds = 4;
    constexpr int kStepsPerRound = 25;
    const std::string kind = GetParam();
    ASSERT_NO_FATAL_FAILURE(startCamera(kind));
    const auto camera = controller->device();
    // Exposures that every kind's worker counts down on the test clock (the
    // duration stays the camera's when it is chosen again).
    durationCombo.setEditText("2");
    controller->durationChanged();
    std::mt19937 random(static_cast<uint32_t>(std::hash<std::string>{}(kind)&0xffff));
    // The delegates of the connections that have ended, which may still report.
    std::vector<std::shared_ptr<PXCameraDelegate>> ended;
    bool portChosen = false;
    for (int round = 0; round < kRounds; ++round) {
        for (int step = 0; step < kStepsPerRound; ++step) {
            const auto next = static_cast<StressStep>(random() % kStressStepKinds);
            steps_.push_back(stressStepName(next));
            switch (next) {
                case StressStep::chooseCamera:
                    if (const auto delegate = camera->delegate()) {
                        ended.push_back(delegate);
                    }
                    select(1);
                    portChosen = false;
                    break;
                case StressStep::choosePort: {
                    settle();
                    const auto listed = guider->devices();
                    if (controller->cameraConnected() &&
                        std::find(listed.begin(), listed.end(), camera) != listed.end()) {
                        selectGuider(camera);
                        portChosen = true;
                    }
                    break;
                }
                case StressStep::preview:
                    controller->previewAction();
                    break;
                case StressStep::abort:
                    controller->abort();
                    break;
                case StressStep::passTime:
                    environment.clock().advance(1s);
                    break;
                case StressStep::settle:
                    settle();
                    break;
                case StressStep::late:
                    if (!ended.empty()) {
                        ended[random() % ended.size()]->cameraNotificationConnected(camera, false);
                    }
                    break;
            }
            if (portChosen && controller->cameraConnected()) {
                ASSERT_EQ(guider->device(), camera) << "the guide output chosen went; " << trail();
            }
        }
        // The loop stops once the exposure it waits for has ended.
        controller->abort();
        ASSERT_TRUE(passTimeUntil([this] { return !controller->capturing(); }))
            << "an exposure did not end; " << trail();
        settle();
        ASSERT_TRUE(controller->cameraConnected()) << trail();
        selectGuider(camera);
        settle();
        log.clear();
        for (const auto& delegate : ended) {
            delegate->cameraNotificationConnected(camera, false);
        }
        settle();
        ASSERT_EQ(guideOutputState(), GuideOutputState::chosen(camera)) << trail();
        EXPECT_FALSE(saysGuideOutputReset()) << trail();
        portChosen = true;
    }
}

INSTANTIATE_TEST_SUITE_P(Cameras, ReconnectStressTest, testing::ValuesIn(deviceCameraKinds()),
                         deviceCameraTestName);
