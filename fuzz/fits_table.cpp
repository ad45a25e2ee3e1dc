// The FITS table reader on arbitrary file content, at the first extension.
#include "fuzz/FuzzInput.h"
#include "image/FITSTable.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::inputFile(data, size, "input.fits").string();
    FITSTable::withPath(path + "[1]");
    return 0;
}
