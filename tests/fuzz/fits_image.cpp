// The FITS image reader on arbitrary file content: the primary HDU with the list
// of every HDU, and the first extension (where compressed images live).
#include "image/FITSImage.h"
#include "tests/fuzz/support/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    const std::string path = fuzz::inputFile(data, size, "input.fits").string();
    FITSImage::withPath(path);
    FITSImage::withPath(path + "[1]");
    return 0;
}
