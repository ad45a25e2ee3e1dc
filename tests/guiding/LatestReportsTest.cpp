// Reports that come faster than the main queue runs: one block waits, with
// each source's latest value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guiding/VPLatestReports.h"

TEST(LatestReportsTest, AFloodAsksForOneBlockThatGetsEachSourcesLatestValue) {
    VPLatestReports<std::string, int> reports;
    int blocks = 0;
    for (int value = 1; value <= 10000; ++value) {
        blocks += reports.record("selected", value);
    }
    // A late report of another source neither hides the first one's nor asks
    // for a second block.
    blocks += reports.record("previous", -1);
    blocks += reports.record("selected", 10001);
    EXPECT_EQ(blocks, 1);
    EXPECT_EQ(reports.take(), (std::vector<int>{10001, -1}));

    // Once taken, the next report asks for a new block; nothing is taken twice.
    EXPECT_EQ(reports.take(), std::vector<int>{});
    EXPECT_TRUE(reports.record("selected", 1));
    EXPECT_FALSE(reports.record("selected", 2));
    EXPECT_EQ(reports.take(), std::vector<int>{2});
}
