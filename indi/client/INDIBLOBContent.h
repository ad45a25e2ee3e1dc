#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "indi/client/INDIBLOBFolder.h"
#include "indi/client/INDIBLOBText.h"
#include "indi/protocol/INDIError.h"

class INDIInflater;

// The size a oneBLOB declares in its "size" attribute: the leading decimal
// number of the text, truncated toward zero. A number that is not finite or
// lies outside the signed 64-bit range gives -1, which no content matches.
int64_t blobDeclaredSize(std::string_view text);

// Whether a BLOB of the format holds zlib content (the format ends in ".z"),
// which is inflated as it arrives.
bool isCompressedBLOBFormat(std::string_view format);

// Whether the format names content packed in a way that is kept as it comes
// (".fits.fz", ".gz", ".bz2", ".xz", ".zip", ".zst", ".7z"): its "size" is the
// length once unpacked, not the length of what is sent.
bool isPackedBLOBFormat(std::string_view format);

// The name of the file that holds a device's BLOB of the format: the prefix,
// the device name and the format without its ".z", each reduced to a safe
// file name ("CCD Simulator" with ".fits.z" gives prefix + "CCD_Simulator.fits").
std::string blobFileName(std::string_view prefix, std::string_view device, std::string_view format);

// The content of one BLOB turned into a file of the folder as its base64 text
// arrives, so that it is never held whole: each piece is stripped of white
// space, decoded (strictly, Base64.h) as far as it forms whole groups of
// four, inflated when the content is zlib's, and written. What is held at any
// time is a piece and a few bytes of the next group, and an inflate's window.
// The file takes its name only when the content is complete; a receiver that
// goes unfinished, or fails, leaves no file behind.
//
// The declared size is the element's "size": the length of the content once
// any compression is undone. Content of another length is refused, so that
// nothing lost on the way is delivered short: the decoded bytes when the
// format is neither zlib's nor packed, the bytes zlib content inflates to
// (zlib content needs a size: it is the most the content may inflate to, and
// must lie between 1 and indiBlobByteLimit). Packed content, and content
// without a size, is taken at the length it has. (Servers also send "len",
// meant as the length of what is sent, but some send more than it says, so
// it is not read.)
class INDIBLOBReceiver {
  public:
    INDIBLOBReceiver(INDIBLOBFolder& folder, std::string_view name, std::string_view format,
                     std::optional<int64_t> declaredSize);
    ~INDIBLOBReceiver();
    INDIBLOBReceiver(const INDIBLOBReceiver&) = delete;
    INDIBLOBReceiver& operator=(const INDIBLOBReceiver&) = delete;

    // False once the content is lost (failure() says why): the file could
    // not be made or written, the text is not base64 (a character outside
    // the alphabet, a pad before the end), the content does not inflate, or
    // it goes beyond a declared length.
    bool good() const { return !failure_; }
    // The next piece of the text, white space and all; good() after it.
    bool append(std::string_view piece);
    // The file's path, when the text was complete base64 whose content (when
    // compressed, a complete zlib stream) has its declared lengths and was
    // written whole; nullopt otherwise, with failure() saying why.
    std::optional<std::string> finish();
    const std::optional<INDIError>& failure() const { return failure_; }

  private:
    bool deliver(std::span<const uint8_t> bytes);
    // Writes bytes of the content and counts them; false, with the failure
    // noted, for bytes beyond the inflated size or a failed write. Runs
    // inside an inflate, so it releases nothing.
    bool write(std::span<const uint8_t> bytes);
    // Notes why the content is lost (the first reason stays); false.
    bool fail(INDIErrorKind kind, std::string text);
    // The same, and gives back the text, the inflate and the file.
    bool lose(INDIErrorKind kind, std::string text);
    void release();

    INDIBLOBText text_;
    std::unique_ptr<INDIBLOBFolder::Writer> writer_;
    std::unique_ptr<INDIInflater> inflater_;
    // The lengths the decoded and the inflated content must have, when known.
    std::optional<int64_t> decodedLength_;
    std::optional<int64_t> inflatedLength_;
    // Bytes decoded, and written, so far.
    uint64_t decoded_ = 0;
    uint64_t written_ = 0;
    // The text's last group was padded: nothing may follow.
    bool padded_ = false;
    std::optional<INDIError> failure_;
};
