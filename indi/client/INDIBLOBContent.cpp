#include "indi/client/INDIBLOBContent.h"

#include <cmath>

#include "indi/client/Base64.h"
#include "indi/client/INDIBLOBFolder.h"
#include "indi/protocol/INDILimits.h"
#include "indi/protocol/INDIUncompress.h"
#include "support/NumberText.h"

namespace {

constexpr std::string_view compressedSuffix = ".z";
// Room for the other parts in a name that stays well below NAME_MAX.
constexpr size_t longestDevicePart = 120;
constexpr size_t longestFormatPart = 40;

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

int64_t blobDeclaredSize(std::string_view text) {
    const double value = std::trunc(leadingDouble(text));
    // 2^63 is the first double above the range.
    if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0) {
        return -1;
    }
    return static_cast<int64_t>(value);
}

std::optional<std::string> storeBLOBContent(INDIBLOBFolder& folder, std::string_view prefix,
                                            std::string_view device, std::string_view format,
                                            int64_t declaredSize, std::span<char> text) {
    const bool compressed = endsWith(format, compressedSuffix);
    if (compressed) {
        format.remove_suffix(compressedSuffix.size());
        if (declaredSize <= 0 || static_cast<uint64_t>(declaredSize) > indiBlobByteLimit) {
            return std::nullopt;
        }
    }
    const std::string_view base64(text.data(), text.size());
    const auto size = base64DecodedSize(base64);
    // The bytes take the place of their text, which is never shorter.
    const std::span<uint8_t> bytes(reinterpret_cast<uint8_t*>(text.data()), size.value_or(0));
    if (!size || !base64Decode(base64, bytes)) {
        return std::nullopt;
    }
    const std::string name = std::string(prefix) + safeFileName(device, longestDevicePart) +
                             safeFileName(format, longestFormatPart);
    if (!compressed) {
        return folder.write(name, bytes);
    }
    const auto inflated = indiUncompress(bytes, static_cast<int32_t>(declaredSize));
    if (!inflated) {
        return std::nullopt;
    }
    return folder.write(name, *inflated);
}
