/*
 * Resolves the project's folders from environment variables, falling back to build-time values. It
 * also sets up and tears down the manual clock, run loop and settings that a test uses, in an
 * order the process-wide settings depend on.
 */
#include "tests/testsupport/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

// A folder named by the environment, else the one the build configured.
std::filesystem::path configuredFolder(const char* variable, const char* built) {
    const char* folder = std::getenv(variable);
    // A variable that is set but empty counts as unset.
    return folder && *folder ? folder : built;
}

}  // namespace

std::filesystem::path testDataDirectory() {
    const auto folder = configuredFolder("VP_TESTDATA_DIR", VP_TESTDATA_DIR);
    std::error_code error;
    // The error_code overload turns a missing or unreadable folder into false instead of throwing,
    // and the caller then gets an empty path.
    return std::filesystem::is_directory(folder, error) ? folder : std::filesystem::path();
}

std::filesystem::path buildDirectory() {
    return configuredFolder("VP_BUILD_DIR", VP_BUILD_DIR);
}

std::filesystem::path sourceDirectory() {
    return configuredFolder("VP_SOURCE_DIR", VP_SOURCE_DIR);
}

// folder_ is declared before settings_, so it is constructed first and the settings file path
// already names the temporary folder.
TestEnvironment::TestEnvironment()
    : clock_(std::make_shared<ManualClock>()),
      loop_(std::make_shared<RunLoop>(clock_)),
      settings_(std::make_shared<Settings>(folder_ / "settings.json")) {
    setCurrentClock(clock_);
    setStandardDefaults(settings_);
    // The loop is installed last, once the clock and the defaults are set.
    installation_ = std::make_unique<RunLoop::Installation>(loop_);
}

TestEnvironment::~TestEnvironment() {
    // Draining comes first, while the clock and loop are still installed, so background work still
    // finds them; the globals are then cleared in the reverse order of setup.
    drainBackground();
    installation_.reset();
    setStandardDefaults(nullptr);
    setCurrentClock(nullptr);
}

bool TestEnvironment::drainBackground(std::chrono::milliseconds limit,
                                      std::chrono::milliseconds releaseLimit) {
    const auto release = [this] { clock_->advance(std::chrono::hours(24)); };
    // After a failed check, a thread still sleeping on the manual clock would keep the queue busy;
    // moving the clock a day on ends that wait before draining starts.
    if (::testing::Test::HasFailure() && clock_->sleeperCount() > 0) {
        release();
    }
    return drainsOrRelease(release,
                           "the background queue did not settle: a block still waits, on the "
                           "clock or elsewhere",
                           limit, releaseLimit);
}
