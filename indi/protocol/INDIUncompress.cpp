#include "indi/protocol/INDIUncompress.h"

#include <zlib.h>

#include <limits>
#include <new>

#include "indi/protocol/INDILimits.h"

std::optional<std::vector<uint8_t>> indiUncompress(std::span<const uint8_t> compressed,
                                                   int32_t declaredSize) {
    if (declaredSize <= 0 || static_cast<size_t>(declaredSize) > indiBlobByteLimit ||
        compressed.size() > std::numeric_limits<uLong>::max()) {
        return std::nullopt;
    }
    try {
        std::vector<uint8_t> inflated(static_cast<size_t>(declaredSize));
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
