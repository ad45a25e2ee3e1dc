#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <limits>
#include <string>
#include <vector>

#include "indi/protocol/INDIUncompress.h"
#include "tests/indi/protocol/RecordingParserDelegate.h"
#include "tests/testsupport/StreamPeers.h"

namespace {

// The most memory the process has held so far, in bytes.
size_t peakMemory() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<size_t>(usage.ru_maxrss) * 1024;
}

// Headroom for the sanitizers' bookkeeping; far below what any unbounded
// buffer would take before the peer gave up.
constexpr size_t modestGrowth = size_t{96} << 20;

struct Flood {
    const char* name;
    std::string opening;
    std::string repeated;  // sent again and again until the parser hangs up
    std::string finish;
    size_t starts = 0;
};

}  // namespace

TEST(INDIParserLimits, EndlessOrDeepInputEndsTheParseWithoutGrowingMemory) {
    const std::vector<Flood> floods = {
        {"elements nested without end", "", "<a>", "xml elements nested too deeply", 32},
        {"an endless attribute list", "<a", " x='1' y='2'", "too many xml attributes"},
        {"an endless comment", "<!--", "comment ", "xml token too long"},
        {"an endless name", "<a", "a", "xml token too long"},
        {"an endless attribute value", "<a x='", "value ", "xml token too long"},
        {"endless text", "<oneText>", "text ", "xml token too long", 1},
        {"an endless declaration", "<!DOCTYPE", "<<", "xml token too long"},
    };
    for (const Flood& flood : floods) {
        SCOPED_TRACE(flood.name);
        const size_t before = peakMemory();
        const auto parsed = parseFromWriter([&](int descriptor) {
            std::string chunk;
            while (chunk.size() < 8192) {
                chunk += flood.repeated;
            }
            if (sendBytes(descriptor, flood.opening)) {
                while (sendBytes(descriptor, chunk)) {
                }
            }
        });
        EXPECT_EQ(parsed->finish(), flood.finish);
        EXPECT_EQ(parsed->events.size(), flood.starts);
        EXPECT_LT(peakMemory() - before, modestGrowth);
    }
}

TEST(INDIParserLimits, BlobTextMayBeLargerThanOtherTextUpToItsOwnLimit) {
    INDILimits limits;
    limits.tokenBytes = 1000;
    limits.blobTextBytes = 5000;
    const auto within = parseFromWriter(
        [](int descriptor) {
            sendBytes(descriptor, "<oneBLOB size='9'>" + std::string(5000, 'A') + "</oneBLOB>");
        },
        limits);
    ASSERT_EQ(within->events.size(), 3u);
    EXPECT_EQ(within->events[1].size(), std::string("text ").size() + 5000);

    const auto beyond = parseFromWriter(
        [](int descriptor) {
            sendBytes(descriptor, "<oneBLOB>" + std::string(5001, 'A') + "</oneBLOB>");
        },
        limits);
    EXPECT_EQ(beyond->finish(), "xml token too long");

    // Only the text directly inside oneBLOB has the larger limit.
    const auto elsewhere = parseFromWriter(
        [](int descriptor) {
            sendBytes(descriptor,
                      "<setBLOBVector><oneBLOB/>" + std::string(1001, 'A') + "</setBLOBVector>");
        },
        limits);
    EXPECT_EQ(elsewhere->finish(), "xml token too long");
}

TEST(INDIUncompress, InflatesWithinTheDeclaredSizeAndRejectsEverythingElse) {
    std::string original;
    for (int line = 0; line < 2000; ++line) {
        original += "SIMPLE  =                    T / line " + std::to_string(line) + "\n";
    }
    std::vector<uint8_t> packed(::compressBound(original.size()));
    uLongf packedSize = packed.size();
    ASSERT_EQ(::compress(packed.data(), &packedSize,
                         reinterpret_cast<const Bytef*>(original.data()), original.size()),
              Z_OK);
    packed.resize(packedSize);
    const std::vector<uint8_t> expected(original.begin(), original.end());
    const auto size = static_cast<int32_t>(original.size());

    EXPECT_EQ(indiUncompress(packed, size), expected);
    EXPECT_EQ(indiUncompress(packed, size + 1000), expected) << "room to spare is fine";

    const size_t before = peakMemory();
    struct Rejected {
        const char* name;
        std::vector<uint8_t> data;
        int32_t declared;
    };
    const std::vector<Rejected> rejected = {
        {"declared smaller than the content", packed, size - 1},
        {"not zlib data", expected, size},
        {"cut short", std::vector<uint8_t>(packed.begin(), packed.end() - 4), size},
        {"nothing", {}, size},
        {"a declared size of zero", packed, 0},
        {"a negative declared size", packed, -5},
        {"a declared size of 2 GiB", packed, std::numeric_limits<int32_t>::max()},
    };
    for (const Rejected& each : rejected) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(indiUncompress(each.data, each.declared), std::nullopt);
    }
    EXPECT_LT(peakMemory() - before, modestGrowth);
}
