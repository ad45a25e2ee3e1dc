#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class INDIBLOBFolder;

// The size a oneBLOB declares in its "size" attribute: the leading decimal
// number of the text, truncated toward zero. A number that is not finite or
// lies outside the signed 64-bit range gives -1, which no inflate accepts.
int64_t blobDeclaredSize(std::string_view text);

// The content of one BLOB turned into a file of the folder. The text is the
// base64 content with its white space already dropped, decoded in place (its
// bytes are overwritten); a format ending in
// ".z" marks zlib content, inflated into at most the declared size (which
// must lie between 1 and indiBlobByteLimit). The file's name is the prefix,
// the device name and the format without its ".z", each reduced to a safe
// file name ("CCD Simulator" with ".fits.z" gives prefix + "CCD_Simulator.fits").
// Returns the file's path, or nullopt when the text does not decode, the
// content does not inflate or the file cannot be written.
std::optional<std::string> storeBLOBContent(INDIBLOBFolder& folder, std::string_view prefix,
                                            std::string_view device, std::string_view format,
                                            int64_t declaredSize, std::span<char> text);
