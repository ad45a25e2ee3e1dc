#include "indi/protocol/INDIUncompress.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

#include "indi/protocol/INDILimits.h"

namespace {

// Deflate gives at most 1032 bytes for each byte of its stream (a match of
// 258 bytes in two bits); the zlib wrapper's bytes give none.
constexpr size_t largestInflation = 1032;

}  // namespace

std::optional<std::vector<uint8_t>> indiUncompress(std::span<const uint8_t> compressed,
                                                   int32_t declaredSize) {
    if (declaredSize <= 0 || static_cast<size_t>(declaredSize) > indiBlobByteLimit ||
        compressed.size() > std::numeric_limits<uLong>::max()) {
        return std::nullopt;
    }
    // Room beyond what the data could ever inflate to is never needed: a
    // few bytes declaring a large size cost no more than they can fill.
    const size_t room =
        std::min(static_cast<size_t>(declaredSize), compressed.size() * largestInflation);
    try {
        std::vector<uint8_t> inflated(room);
        uLongf written = static_cast<uLongf>(inflated.size());
        if (::uncompress(inflated.data(), &written, compressed.data(),
                         static_cast<uLong>(compressed.size())) != Z_OK) {
            return std::nullopt;
        }
        inflated.resize(written);
        return inflated;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}
