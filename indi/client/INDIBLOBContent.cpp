/*
 * Turns the base64 text of one oneBLOB into a file as it streams in, and supplies the helpers that
 * read a declared size, sort formats and name files. The constructor settles which length is
 * checked: the decoded length for plain formats, the inflated length for ".z" formats, and none
 * for packed ones. It then opens a Writer in the folder. append() decodes whole groups of four in
 * place and hands the bytes to deliver(), which counts them and either inflates them (the inflater
 * calls write() with its output) or writes them directly. finish() checks completeness and lengths
 * before the Writer renames the file into place.
 */
#include "indi/client/INDIBLOBContent.h"

#include <cmath>

#include "indi/client/Base64.h"
#include "indi/protocol/INDILimits.h"
#include "indi/protocol/INDIUncompress.h"
#include "support/NumberText.h"

namespace {

// Also cut from the file name, since the file holds the inflated content.
constexpr std::string_view compressedSuffix = ".z";
// Room for the other parts in a name that stays well below NAME_MAX.
constexpr size_t longestDevicePart = 120;
constexpr size_t longestFormatPart = 40;

}  // namespace

int64_t blobDeclaredSize(std::string_view text) {
    // Truncation toward zero makes "12.9" declare 12 and "-0.5" declare 0.
    const double value = std::trunc(leadingDouble(text));
    // 2^63 is the first double above the range.
    if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0) {
        // The receiver's constructor refuses -1 as no count of bytes, before any file exists.
        return -1;
    }
    return static_cast<int64_t>(value);
}

bool isCompressedBLOBFormat(std::string_view format) {
    return format.ends_with(compressedSuffix);
}

bool isPackedBLOBFormat(std::string_view format) {
    // Matched by suffix, so ".fits.fz" counts through ".fz"; zlib's ".z" is not among these.
    for (const std::string_view packed : {".fz", ".gz", ".bz2", ".xz", ".zip", ".zst", ".7z"}) {
        if (format.ends_with(packed)) {
            return true;
        }
    }
    return false;
}

std::string blobFileName(std::string_view prefix, std::string_view device,
                         std::string_view format) {
    if (isCompressedBLOBFormat(format)) {
        // The file holds inflated bytes, so format ".fits.z" names a file ending ".fits".
        format.remove_suffix(compressedSuffix.size());
    }
    // Each part is cut on its own, so at most 120 + 40 bytes follow the prefix and a long device
    // name cannot push the format out.
    return std::string(prefix) + safeFileName(device, longestDevicePart) +
           safeFileName(format, longestFormatPart);
}

namespace {

// Why content of the wrong length is refused: `what` names what was counted
// ("its content is", "it inflates to"), then the bytes counted and declared.
std::string lengthText(std::string_view what, uint64_t counted, int64_t declared) {
    return std::string(what) + " " + std::to_string(counted) + " bytes, not the " +
           std::to_string(declared) + " declared";
}

std::string overLengthText(std::string_view what, int64_t declared) {
    return std::string(what) + " more than the " + std::to_string(declared) + " bytes declared";
}

}  // namespace

INDIBLOBReceiver::INDIBLOBReceiver(INDIBLOBFolder& folder, std::string_view name,
                                   std::string_view format, std::optional<int64_t> declaredSize) {
    if (declaredSize && *declaredSize < 0) {
        lose(INDIErrorKind::protocol, "its size is not a count of bytes");
        return;
    }
    if (!isCompressedBLOBFormat(format)) {
        if (!isPackedBLOBFormat(format)) {
            // Packed formats leave decodedLength_ empty: their size counts unpacked bytes, which
            // are never produced here.
            decodedLength_ = declaredSize;
        }
    } else {
        // The size is the room the content inflates into: one outside what an
        // inflate accepts loses the content before anything is made.
        if (!declaredSize) {
            lose(INDIErrorKind::protocol, "its compressed content declares no size");
            return;
        }
        // The error kind separates a zero size (protocol) from one beyond this client's limit
        // (unsupported).
        if (*declaredSize == 0 || static_cast<uint64_t>(*declaredSize) > indiBlobByteLimit) {
            lose(*declaredSize == 0 ? INDIErrorKind::protocol : INDIErrorKind::unsupported,
                 "its compressed content declares a size of " + std::to_string(*declaredSize) +
                     " bytes, not 1 to " + std::to_string(indiBlobByteLimit));
            return;
        }
        inflatedLength_ = declaredSize;
        // Inflated output goes through write(), so it is counted against inflatedLength_ as it
        // appears; the lambda captures this, and the receiver owns the inflater.
        inflater_ = std::make_unique<INDIInflater>(
            *declaredSize, [this](std::span<const uint8_t> bytes) { return write(bytes); });
    }
    // The writer is made last, so a refusal above creates no temporary file at all.
    writer_ = folder.create(name);
    if (!writer_) {
        lose(INDIErrorKind::io, "no file could be made for it");
    }
}

INDIBLOBReceiver::~INDIBLOBReceiver() = default;

bool INDIBLOBReceiver::append(std::string_view piece) {
    if (failure_) {
        return false;
    }
    text_.append(piece);
    // A piece that was all white space leaves nothing to decode.
    if (text_.size() == 0) {
        return true;
    }
    if (padded_) {
        return lose(INDIErrorKind::protocol, "its content is not base64");
    }
    // Only whole groups are decoded: 10 kept characters decode 8 and keep 2 for the next piece.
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
        return lose(INDIErrorKind::protocol, "its content is not base64");
    }
    // Only the final group of a run may end in a pad, so the last character is enough to tell.
    padded_ = groups.back() == '=';
    // Text after the padded group is no base64.
    if (padded_ && text_.size() > whole) {
        return lose(INDIErrorKind::protocol, "its content is not base64");
    }
    if (!deliver(bytes)) {
        return false;
    }
    // Dropped only after delivery, since bytes aliases the front of the buffer until then.
    text_.dropFront(whole);
    return true;
}

std::optional<std::string> INDIBLOBReceiver::finish() {
    if (failure_) {
        return std::nullopt;
    }
    // A group left incomplete is no base64.
    if (text_.size() != 0) {
        lose(INDIErrorKind::protocol, "its content is not base64");
        return std::nullopt;
    }
    // For plain content: 1000 declared and 998 decoded is refused here.
    if (decodedLength_ && decoded_ != static_cast<uint64_t>(*decodedLength_)) {
        lose(INDIErrorKind::protocol, lengthText("its content is", decoded_, *decodedLength_));
        return std::nullopt;
    }
    if (inflater_ && !inflater_->finish()) {
        lose(INDIErrorKind::protocol, "its compressed content is not a complete zlib stream");
        return std::nullopt;
    }
    if (inflatedLength_ && written_ != static_cast<uint64_t>(*inflatedLength_)) {
        lose(INDIErrorKind::protocol, lengthText("it inflates to", written_, *inflatedLength_));
        return std::nullopt;
    }
    // writer_ is present here: every path that drops it also records a failure, which returns
    // above.
    auto path = writer_->finish();
    if (!path) {
        lose(INDIErrorKind::io, "it could not be written to a file");
    }
    return path;
}

bool INDIBLOBReceiver::deliver(std::span<const uint8_t> bytes) {
    if (bytes.empty()) {
        return true;
    }
    // Content beyond its declared length is refused before it is written.
    if (decodedLength_ && bytes.size() > static_cast<uint64_t>(*decodedLength_) - decoded_) {
        return lose(INDIErrorKind::protocol, overLengthText("its content is", *decodedLength_));
    }
    decoded_ += bytes.size();
    if (inflater_ ? inflater_->inflate(bytes) : write(bytes)) {
        return true;
    }
    // A write that refused the bytes has said why.
    if (!failure_) {
        fail(INDIErrorKind::protocol, inflater_->overflowed()
                                          ? overLengthText("it inflates to", *inflatedLength_)
                                          : "its compressed content is not a zlib stream");
    }
    // Released here rather than in write(), which runs inside the inflater's own call.
    release();
    return false;
}

bool INDIBLOBReceiver::write(std::span<const uint8_t> bytes) {
    // With 4096 declared and 4000 written, a further 100 bytes are refused before any reach the
    // file.
    if (inflatedLength_ && bytes.size() > static_cast<uint64_t>(*inflatedLength_) - written_) {
        return fail(INDIErrorKind::protocol, overLengthText("it inflates to", *inflatedLength_));
    }
    if (!writer_->append(bytes)) {
        return fail(INDIErrorKind::io, "it could not be written to a file");
    }
    written_ += bytes.size();
    return true;
}

bool INDIBLOBReceiver::fail(INDIErrorKind kind, std::string text) {
    if (!failure_) {
        failure_ = INDIError{kind, std::move(text)};
    }
    return false;
}

bool INDIBLOBReceiver::lose(INDIErrorKind kind, std::string text) {
    fail(kind, std::move(text));
    release();
    return false;
}

void INDIBLOBReceiver::release() {
    // Dropping an unfinished writer removes its temporary file; the text's buffer is freed at
    // once, not when the receiver goes.
    text_.release();
    inflater_.reset();
    writer_.reset();
}
