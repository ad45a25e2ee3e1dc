#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/VPApplicationDelegate.h"
#include "app/VPCameraDrivers.h"
#include "app/VPMainInterface.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/indi/discovery/FakeServiceDiscovery.h"
#include "tests/indi/remote/RemoteClient.h"
#include "tests/testsupport/ChildProcess.h"
#include "tests/testsupport/TestEnvironment.h"
#include "ui_VPMainWindow.h"

// The application core offscreen with the simulated camera, its INDI server on a
// port of its own, and an observing client that has received every definition.
class RemoteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        interface = std::make_unique<VPMainInterface>(applicationCameraDrivers(),
                                                      VPDriverRegistry{}, nullptr, discovery);
        ASSERT_NE(interface->indiServer(), nullptr);
        ASSERT_GT(port(), 0);
    }

    void TearDown() override {
        observer.reset();
        interface->close();
        environment.drainBackground();
        environment.loop().runPending();
        interface.reset();
    }

    void launch() {
        VPApplicationDelegate(*interface).applicationDidFinishLaunching();
        environment.loop().runPending();
        environment.drainBackground();
        environment.loop().runPending();
    }

    int port() const { return interface->indiServer()->listeningPort(); }
    const Ui::VPMainWindow& ui() const { return interface->window().ui(); }
    RunLoop& loop() { return environment.loop(); }

    // A client that has asked for, and received, every property.
    std::unique_ptr<RemoteClient> definedClient() {
        auto client = std::make_unique<RemoteClient>(port());
        EXPECT_TRUE(client->send("<getProperties version='1.7'/>\n"));
        EXPECT_TRUE(client->runUntilVector(loop(), "defNumberVector", "CCD_INFO", ""));
        return client;
    }

    static bool toolsInstalled() {
        return !findProgram("indi_getprop").empty() && !findProgram("indi_setprop").empty();
    }

    // Runs indi_setprop on "VelmoPilot.property.item=value"; its exit code. The
    // tool waits up to the time-out for the property to be defined, and ends as
    // soon as it has set it.
    int setprop(const std::string& assignment, int timeoutSeconds = 30) const {
        const auto run =
            runProgram({"indi_setprop", "-h", "127.0.0.1", "-p", std::to_string(port()), "-t",
                        std::to_string(timeoutSeconds), assignment},
                       std::chrono::seconds(60));
        return run ? run->exitCode : -1;
    }

    // The lines indi_getprop prints for the pattern, sorted. It lists what
    // arrives within its own wait of two seconds, so it is asked again until it
    // prints the lines expected, or a generous limit passes: then the last
    // lines it printed.
    std::vector<std::string> getprop(const std::string& pattern,
                                     const std::vector<std::string>& expected) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<std::string> lines;
        do {
            const auto run = runProgram({"indi_getprop", "-h", "127.0.0.1", "-p",
                                         std::to_string(port()), "-t", "2", pattern},
                                        std::chrono::seconds(60));
            lines = run ? run->lines() : std::vector<std::string>();
            std::sort(lines.begin(), lines.end());
        } while (lines != expected && std::chrono::steady_clock::now() < deadline);
        return lines;
    }

    // Selects the simulated camera through the server and waits for its
    // connection to be published.
    void selectCamera() {
        observer = definedClient();
        const size_t before = observer->vectors().size();
        ASSERT_EQ(setprop("VelmoPilot.CAMERA.CCD Simulator=On"), 0);
        ASSERT_TRUE(observer->runUntilVector(loop(), "setNumberVector", "CCD_INFO", "Ok", before));
        ASSERT_TRUE(interface->cameraController()->cameraConnected());
        // Exposures of no time, so that the manual clock never holds one up.
        ui().durationCombo->setEditText("0");
    }

    // Sends a raw request and waits for the next message of that element and
    // name; its index.
    std::optional<size_t> request(const std::string& xml, const std::string& element,
                                  const std::string& name, const std::string& state = "") {
        const size_t before = observer->vectors().size();
        EXPECT_TRUE(observer->send(xml));
        return observer->runUntilVector(loop(), element, name, state, before);
    }

    TestEnvironment environment;
    LogCapture log;
    std::shared_ptr<FakeServiceDiscovery> discovery = std::make_shared<FakeServiceDiscovery>();
    std::unique_ptr<VPMainInterface> interface;
    std::unique_ptr<RemoteClient> observer;
};
