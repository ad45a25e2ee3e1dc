// The FITS image reader on arbitrary file content: the primary HDU with the list
// of every HDU, and the first extension (where compressed images live).
#include "fuzz/FuzzInput.h"
#include "image/FITSImage.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::inputFile(data, size, "input.fits").string();
    FITSImage::withPath(path);
    FITSImage::withPath(path + "[1]");
    return 0;
}
