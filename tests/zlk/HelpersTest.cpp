/*
 * Checks that GetTimeMs follows the test environment's clock and truncates to whole milliseconds
 * instead of rounding.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "tests/testsupport/TestEnvironment.h"
#include "zlk/Helpers.h"

namespace {

using namespace std::chrono_literals;

TEST(GetTimeMs, CountsWholeMillisecondsOfTheCurrentClock) {
    TestEnvironment environment;
    const uint64_t start = GetTimeMs();
    environment.clock().advance(1500ms + 999us);
    EXPECT_EQ(GetTimeMs() - start, 1500u);
}

}  // namespace
