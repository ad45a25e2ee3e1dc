#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "support/Clock.h"
#include "support/RunLoop.h"
#include "support/Settings.h"
#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/TemporaryDirectory.h"

// The folder of the shared test data (real sky images from outside the project),
// or an empty path when it is not there.
std::filesystem::path testDataDirectory();

// The build folder (for files the build generates).
std::filesystem::path buildDirectory();

// The source tree (for scripts the tests run). Not taken from __FILE__: a
// compiler cache may compile with relative paths, which the tests, running in
// folders of their own, cannot resolve.
std::filesystem::path sourceDirectory();

// Installs, for the life of the object, a manual clock, a run loop on it as the
// main queue, and standard defaults in a temporary folder. Destruction drains
// the background queue (see drainBackground).
class TestEnvironment {
  public:
    TestEnvironment();
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    ManualClock& clock() { return *clock_; }
    RunLoop& loop() { return *loop_; }
    Settings& settings() { return *settings_; }
    const TemporaryDirectory& folder() const { return folder_; }

    // Waits until the background queue is idle, for a fixture's teardown or a
    // test that a wait on the clock may hold up. After a failed check, when a
    // thread sleeps on the manual clock, the clock first moves a day on: a
    // one-off wait the test left behind (a guide pulse on the background queue)
    // then ends. Should the queue still not settle within `limit`, the test fails
    // and the clock moves on a day at a time until it does; a block that has not
    // ended `releaseLimit` after that stops the test program with the failure. The
    // test fails instead of hanging. True when the queue settled within the limit.
    bool drainBackground(std::chrono::milliseconds limit = kEventuallyLimit,
                         std::chrono::milliseconds releaseLimit = kEventuallyLimit);

  private:
    TemporaryDirectory folder_;
    std::shared_ptr<ManualClock> clock_;
    std::shared_ptr<RunLoop> loop_;
    std::shared_ptr<Settings> settings_;
    std::unique_ptr<RunLoop::Installation> installation_;
};
