#include "indi/client/INDIBLOBContent.h"

#include <cmath>

#include "indi/client/Base64.h"
#include "indi/protocol/INDIUncompress.h"
#include "support/NumberText.h"

namespace {

constexpr std::string_view compressedSuffix = ".z";
// Room for the other parts in a name that stays well below NAME_MAX.
constexpr size_t longestDevicePart = 120;
constexpr size_t longestFormatPart = 40;

}  // namespace

int64_t blobDeclaredSize(std::string_view text) {
    const double value = std::trunc(leadingDouble(text));
    // 2^63 is the first double above the range.
    if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0) {
        return -1;
    }
    return static_cast<int64_t>(value);
}

bool isCompressedBLOBFormat(std::string_view format) {
    return format.ends_with(compressedSuffix);
}

std::string blobFileName(std::string_view prefix, std::string_view device,
                         std::string_view format) {
    if (isCompressedBLOBFormat(format)) {
        format.remove_suffix(compressedSuffix.size());
    }
    return std::string(prefix) + safeFileName(device, longestDevicePart) +
           safeFileName(format, longestFormatPart);
}

INDIBLOBReceiver::INDIBLOBReceiver(INDIBLOBFolder& folder, std::string_view name, bool compressed,
                                   int64_t declaredSize) {
    if (compressed) {
        inflater_ = std::make_unique<INDIInflater>(
            declaredSize,
            [this](std::span<const uint8_t> bytes) { return writer_->append(bytes); });
        // A size no inflate accepts loses the content before anything is made.
        if (!inflater_->inflate({})) {
            failed_ = true;
            return;
        }
    }
    writer_ = folder.create(name);
    failed_ = !writer_;
}

INDIBLOBReceiver::~INDIBLOBReceiver() = default;

bool INDIBLOBReceiver::append(std::string_view piece) {
    if (failed_) {
        return false;
    }
    text_.append(piece);
    if (text_.size() == 0) {
        return true;
    }
    if (padded_) {
        return lose();
    }
    const size_t whole = text_.size() / 4 * 4;
    if (whole == 0) {
        return true;
    }
    const std::string_view groups = text_.view().substr(0, whole);
    const auto size = base64DecodedSize(groups);
    // The bytes take the place of their text, which is never shorter.
    const std::span<uint8_t> bytes(reinterpret_cast<uint8_t*>(text_.bytes().data()),
                                   size.value_or(0));
    if (!size || !base64Decode(groups, bytes)) {
        return lose();
    }
    padded_ = groups.back() == '=';
    // Text after the padded group is no base64.
    if (padded_ && text_.size() > whole) {
        return lose();
    }
    if (!deliver(bytes)) {
        return false;
    }
    text_.dropFront(whole);
    return true;
}

std::optional<std::string> INDIBLOBReceiver::finish() {
    // A group left incomplete is no base64.
    if (failed_ || text_.size() != 0 || (inflater_ && !inflater_->finish())) {
        return std::nullopt;
    }
    return writer_->finish();
}

bool INDIBLOBReceiver::deliver(std::span<const uint8_t> bytes) {
    if (bytes.empty()) {
        return true;
    }
    const bool written = inflater_ ? inflater_->inflate(bytes) : writer_->append(bytes);
    return written || lose();
}

bool INDIBLOBReceiver::lose() {
    failed_ = true;
    text_.release();
    inflater_.reset();
    writer_.reset();
    return false;
}
