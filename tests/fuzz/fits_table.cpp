// The FITS table reader on arbitrary file content, at the first extension.
#include "image/FITSTable.h"
#include "tests/fuzz/support/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    const std::string path = fuzz::inputFile(data, size, "input.fits").string();
    FITSTable::withPath(path + "[1]");
    return 0;
}
