/*
 * Checks how fits::sampleRuns cuts the samples of a grid of width, height, planes and tile height
 * into runs of first sample and count, given a preferred size and a limit. The first test compares
 * whole run lists for hand-picked grids, and the second sweeps many sizes and checks what must
 * hold for any grid. Runs cover the samples plane after plane, and tiles are rows of tiles within
 * one plane.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "image/FITSSampleRuns.h"

using fits::SampleGrid;
using fits::SampleRun;

TEST(FITSSampleRuns, RunsEndWhereRowsOfTilesEnd) {
    struct Case {
        const char* name;
        SampleGrid grid;
        int64_t preferred;
        int64_t limit;
        std::vector<SampleRun> expected;
    };
    // Worked case: in {10, 10, 1, 4}, a row of tiles is 4 x 10 = 40 samples. Two rows (80) fit the
    // preferred 90 and three do not, so the first run is 80 and the last 2-row tile gives 20.
    const Case cases[] = {
        {"all planes within the preferred size", {4, 3, 3, 1}, 36, 100, {{0, 36}}},
        {"rows: as many as fit", {10, 25, 1, 1}, 100, 1000, {{0, 100}, {100, 100}, {200, 50}}},
        {"rows of tiles: whole ones only", {10, 10, 1, 4}, 90, 1000, {{0, 80}, {80, 20}}},
        {"one tile a plane, above the preferred size",
         {10, 10, 2, 10},
         30,
         1000,
         {{0, 100}, {100, 100}}},
        {"a tile taller than the image", {10, 10, 1, 50}, 30, 1000, {{0, 100}}},
        {"a row of tiles above the limit: as many rows as fit the limit",
         {10, 10, 1, 10},
         20,
         50,
         {{0, 50}, {50, 50}}},
        {"a row above the limit: pieces of the limit",
         {100, 1, 1, 1},
         10,
         30,
         {{0, 30}, {30, 30}, {60, 30}, {90, 10}}},
        {"the preferred size above the limit", {10, 4, 1, 1}, 1000, 20, {{0, 20}, {20, 20}}},
        {"an empty grid", {0, 10, 1, 1}, 100, 100, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Equality compares the whole vector, so the order and the number of runs matter as well
        // as their sizes.
        EXPECT_EQ(fits::sampleRuns(test.grid, test.preferred, test.limit), test.expected);
    }
}

// Whatever the sizes: the runs read every sample once, in order, none above the
// limit, and each tile (a row of tiles of one plane) lies in one run while a row
// of tiles fits the limit, so the library decodes it once; above the limit, the
// runs that cut tiles are as long as the limit allows.
TEST(FITSSampleRuns, EachTileLiesInOneRun) {
    for (const int64_t width : {1, 7, 37}) {
        for (const int64_t height : {1, 5, 23}) {
            for (const int64_t planes : {1, 3}) {
                for (const int64_t tileHeight : {1, 2, 8, 30}) {
                    for (const int64_t limit : {1, 40, 300, 100000}) {
                        const SampleGrid grid{width, height, planes, tileHeight};
                        SCOPED_TRACE(testing::Message()
                                     << width << " x " << height << " x " << planes << ", tiles of "
                                     << tileHeight << " rows, limit " << limit);
                        // The preferred size is fixed at 64 and only the limit varies, so the
                        // sweep tests limits on both sides of the preferred size.
                        const auto runs = fits::sampleRuns(grid, 64, limit);
                        int64_t next = 0;
                        std::vector<int> runOfSample;
                        for (size_t index = 0; index < runs.size(); ++index) {
                            // Each run must start where the last one ended, so no sample is
                            // skipped or read twice.
                            ASSERT_EQ(runs[index].first, next);
                            ASSERT_GE(runs[index].count, 1);
                            ASSERT_LE(runs[index].count, limit);
                            next += runs[index].count;
                            // runOfSample records, for each sample, the index of the run that
                            // reads it.
                            runOfSample.insert(runOfSample.end(), runs[index].count,
                                               static_cast<int>(index));
                        }
                        ASSERT_EQ(next, width * height * planes);
                        // A tile taller than the image covers the whole plane: with a height of 5
                        // and tiles of 30 rows, tileRows is 5.
                        const int64_t tileRows = std::min(tileHeight, height);
                        if (tileRows * width > limit) {
                            // Tiles cut by runs: as few runs as the limit allows.
                            for (const auto& run : runs) {
                                const int64_t end = run.first + run.count;
                                if (end % (width * height) != 0) {
                                    // Runs that end inside a plane must be longer than the limit
                                    // less one row. With width 37 and limit 40, such a run must
                                    // hold more than 3 samples.
                                    ASSERT_GT(run.count, limit - std::min(width, limit));
                                }
                            }
                            continue;
                        }
                        for (int64_t sample = 0; sample < next; ++sample) {
                            const int64_t plane = sample / (width * height);
                            // Example: with width 7, height 5 and tileRows 2, sample 20 lies in
                            // tile row 20 / 7 / 2 = 1, so tileStart is 14. Both samples must share
                            // a run.
                            const int64_t tileRow = sample % (width * height) / width / tileRows;
                            const int64_t tileStart =
                                plane * width * height + tileRow * tileRows * width;
                            ASSERT_EQ(runOfSample[static_cast<size_t>(sample)],
                                      runOfSample[static_cast<size_t>(tileStart)])
                                << "sample " << sample;
                        }
                    }
                }
            }
        }
    }
}
