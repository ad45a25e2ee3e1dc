// The header check's split of a file against CFITSIO's own. For every input the
// check passes, each HDU the library reads must be the check's: of the same type,
// a tile-compressed image for both or for neither, its header and data at the
// same offsets, the same cards in its header, and, for each keyword the check
// interprets there, the library's value the value of every card of it; and the
// library must find no HDU the check did not split (fits::splitFile). The
// listings compared are fuzz::checkedSplit's and fuzz::libraryListing's, by
// fuzz::compareListings. The library may refuse an HDU with an error, after
// which it reads nothing more.
// The library runs in a child process (fuzz::ServingChild): a crash inside it on
// a file the check passed shows as a difference, like any other, instead of as
// a crash of the fuzzer itself. A difference stops the run with both listings
// (with VP_FUZZ_FINDINGS set, it is kept and the run goes on: fuzz::FindingLog).
//
// A custom mutator works on whole 80-byte cards (fuzz::mutateCards) besides
// libFuzzer's byte-wise mutations, so that inputs stay made of header blocks.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/fuzz/support/FindingLog.h"
#include "tests/fuzz/support/FitsCardMutator.h"
#include "tests/fuzz/support/FitsSplitListing.h"
#include "tests/fuzz/support/FuzzInput.h"
#include "tests/fuzz/support/ServingChild.h"

extern "C" __attribute__((weak)) size_t LLVMFuzzerMutate(uint8_t* data, size_t size,
                                                         size_t maxSize);

namespace {

// A finding: a file the check passed that the library reads otherwise.
void differs(std::string_view input, const fuzz::CheckedSplit& checked, const std::string& library,
             const fuzz::Difference& difference) {
    if (fuzz::FindingLog* log = fuzz::FindingLog::fromEnvironment()) {
        log->record(input, difference.signature, difference.reason);
        return;
    }
    std::string split;
    for (const auto& listing : checked.listings) {
        split += listing;
    }
    std::fprintf(stderr,
                 "The library reads a file the check passed otherwise: %s.\n"
                 "== the check's split:\n%s== the library's:\n%s",
                 difference.reason.c_str(), split.c_str(), library.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    if (fuzz::FindingLog* log = fuzz::FindingLog::fromEnvironment()) {
        log->countInput();
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Gzip-compressed files are split after they are inflated, like any other.
    if (bytes.starts_with("\x1f\x8b")) {
        return 0;
    }
    const auto checked = fuzz::checkedSplit(bytes);
    if (!checked) {
        return 0;
    }
    static fuzz::ServingChild library(fuzz::libraryListing);
    const auto answer = library.ask(fuzz::libraryRequest(
        fuzz::inputFile(data, size, "split.fits").string(), checked->listings));
    if (!answer.fault.empty()) {
        differs(bytes, *checked, answer.fault + "\n",
                {"it fails inside the library", "it fails inside the library: " + answer.fault});
    } else if (const auto difference = fuzz::compareListings(*checked, answer.text)) {
        differs(bytes, *checked, answer.text, *difference);
    }
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    if (!LLVMFuzzerMutate) {
        return size;
    }
    const size_t mutated = fuzz::mutateCards(data, size, maxSize, seed);
    return mutated != 0 ? mutated : LLVMFuzzerMutate(data, size, maxSize);
}
