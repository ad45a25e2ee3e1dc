#include "tests/testsupport/TestEnvironment.h"

#include <cstdlib>

#include "support/Dispatch.h"

std::filesystem::path testDataDirectory() {
    const char* folder = std::getenv("VP_TESTDATA_DIR");
    if (!folder || !std::filesystem::is_directory(folder)) {
        return {};
    }
    return folder;
}

std::filesystem::path buildDirectory() {
    const char* folder = std::getenv("VP_BUILD_DIR");
    return folder ? std::filesystem::path(folder) : std::filesystem::current_path();
}

TestEnvironment::TestEnvironment()
    : clock_(std::make_shared<ManualClock>()),
      loop_(std::make_shared<RunLoop>(clock_)),
      settings_(std::make_shared<Settings>(folder_ / "settings.json")) {
    setCurrentClock(clock_);
    setStandardDefaults(settings_);
    installation_ = std::make_unique<RunLoop::Installation>(loop_);
}

TestEnvironment::~TestEnvironment() {
    drainBackgroundQueue();
    installation_.reset();
    setStandardDefaults(nullptr);
    setCurrentClock(nullptr);
}
