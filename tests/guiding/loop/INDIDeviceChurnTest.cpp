// An INDI server that defines and deletes devices again and again, a script on
// a loopback socket, against the real INDI client, the INDI camera and mount
// drivers and the camera and guide-output controllers: what waits on the main
// queue, and what the application's own INDI device publishes, per burst.
#include <string>

#include "support/PeerLogBudget.h"
#include "tests/guiding/loop/INDIScriptFixture.h"

namespace {

// The devices named prefix0, prefix1, ... defined, then deleted.
std::string churn(const std::string& prefix, int devices) {
    std::string script;
    for (int index = 0; index < devices; ++index) {
        script += defineDevice(prefix + std::to_string(index));
    }
    for (int index = 0; index < devices; ++index) {
        script += deleteDevice(prefix + std::to_string(index));
    }
    return script;
}

class INDIDeviceChurnTest : public INDIScriptTest {};

}  // namespace

TEST_F(INDIDeviceChurnTest, EachBurstOfDevicesCostsOneListUpdateWhateverItsSize) {
    connect();
    play("");
    run();
    const size_t idle = environment.loop().pendingCount();
    server->calls.clear();

    // Three rounds of 300 devices come and go, then 40 stay.
    std::string burst = churn("A", 300) + churn("B", 300) + churn("C", 300);
    for (int index = 0; index < 40; ++index) {
        burst += defineDevice("Kept" + std::to_string(index));
    }
    play(burst);
    // One block for each list waits on the main queue.
    EXPECT_LE(environment.loop().pendingCount(), idle + 2);
    run();
    EXPECT_EQ(cameraPopup.count(), 41);
    EXPECT_EQ(guiderPanel.popup.count(), 41);
    EXPECT_EQ(published("defCamera"), 1u);
    EXPECT_EQ(published("defGuider"), 1u);
    // The status line shows the last of them once its hold has passed.
    passStatusHold();
    EXPECT_TRUE(statusLine().ends_with("detected")) << statusLine();

    // The next burst takes them away and brings others: one update again.
    std::string next = churn("D", 300);
    for (int index = 0; index < 40; ++index) {
        next += deleteDevice("Kept" + std::to_string(index));
    }
    for (int index = 0; index < 10; ++index) {
        next += defineDevice("New" + std::to_string(index));
    }
    play(next);
    EXPECT_LE(environment.loop().pendingCount(), idle + 2);
    run();
    EXPECT_EQ(cameraPopup.count(), 11);
    EXPECT_EQ(guiderPanel.popup.count(), 11);
    EXPECT_EQ(published("defCamera"), 2u);
    EXPECT_EQ(published("defGuider"), 2u);
    passStatusHold();
    EXPECT_TRUE(statusLine().ends_with("detected")) << statusLine();
}

TEST_F(INDIDeviceChurnTest, AFloodOfDeviceMessagesWaitsWithinItsBound) {
    connect();
    play(defineDevice("Chatty"));
    run();
    const size_t idle = environment.loop().pendingCount();
    log.clear();

    // Far more than may wait: the oldest give way, the last is shown.
    constexpr int messages = 5000;
    const std::string padding(100, 'x');
    std::string flood;
    for (int index = 0; index < messages; ++index) {
        flood +=
            "<message device='Chatty' message='" + padding + " " + std::to_string(index) + "'/>\n";
    }
    play(flood);
    EXPECT_LE(environment.loop().pendingCount(), idle + 2);
    run();
    passStatusHold();
    EXPECT_TRUE(statusLine().ends_with(std::to_string(messages - 1))) << statusLine();
    EXPECT_TRUE(log.contains("driver messages were not shown"));
    // The log took the budget of each driver that passed the texts on, in the
    // second they came in, and counted the rest.
    size_t bytes = 0;
    for (const std::string& line : log.lines()) {
        if (line.starts_with(padding)) {
            bytes += line.size();
        }
    }
    EXPECT_GT(bytes, 0u);
    EXPECT_LE(bytes, 2 * PeerLogBudget::bytesPerSecond);
    EXPECT_TRUE(log.contains("INDI Camera Driver: ... and "));
    EXPECT_TRUE(log.contains("INDI Telescope Driver: ... and "));
}
