#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "indi/client/INDIBLOBFolder.h"
#include "indi/client/INDIBLOBText.h"

class INDIInflater;

// The size a oneBLOB declares in its "size" attribute: the leading decimal
// number of the text, truncated toward zero. A number that is not finite or
// lies outside the signed 64-bit range gives -1, which no inflate accepts.
int64_t blobDeclaredSize(std::string_view text);

// Whether a BLOB of the format holds zlib content (the format ends in ".z").
bool isCompressedBLOBFormat(std::string_view format);

// The name of the file that holds a device's BLOB of the format: the prefix,
// the device name and the format without its ".z", each reduced to a safe
// file name ("CCD Simulator" with ".fits.z" gives prefix + "CCD_Simulator.fits").
std::string blobFileName(std::string_view prefix, std::string_view device, std::string_view format);

// The content of one BLOB turned into a file of the folder as its base64 text
// arrives, so that it is never held whole: each piece is stripped of white
// space, decoded (strictly, Base64.h) as far as it forms whole groups of
// four, inflated when the content is zlib's (into at most the declared size,
// which must lie between 1 and indiBlobByteLimit), and written. What is held
// at any time is a piece and a few bytes of the next group, and an inflate's
// window. The file takes its name only when the content is complete; a
// receiver that goes unfinished, or fails, leaves no file behind.
class INDIBLOBReceiver {
  public:
    INDIBLOBReceiver(INDIBLOBFolder& folder, std::string_view name, bool compressed,
                     int64_t declaredSize);
    ~INDIBLOBReceiver();
    INDIBLOBReceiver(const INDIBLOBReceiver&) = delete;
    INDIBLOBReceiver& operator=(const INDIBLOBReceiver&) = delete;

    // False once the content is lost: the file could not be made or written,
    // the text is not base64 (a character outside the alphabet, a pad before
    // the end) or the content does not inflate within the declared size.
    bool good() const { return !failed_; }
    // The next piece of the text, white space and all; good() after it.
    bool append(std::string_view piece);
    // The file's path, when the text was complete base64 whose content (when
    // compressed, a complete zlib stream) was written whole; nullopt otherwise.
    std::optional<std::string> finish();

  private:
    bool deliver(std::span<const uint8_t> bytes);
    bool lose();

    INDIBLOBText text_;
    std::unique_ptr<INDIBLOBFolder::Writer> writer_;
    std::unique_ptr<INDIInflater> inflater_;
    // The text's last group was padded: nothing may follow.
    bool padded_ = false;
    bool failed_ = false;
};
