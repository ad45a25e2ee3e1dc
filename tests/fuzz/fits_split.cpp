// The header check's split of a file against CFITSIO's own. For every input the
// check passes, each HDU the library reads must be the check's: of the same type,
// a tile-compressed image for both or for neither, its header and data at the
// same offsets, the same cards in its header, and for each keyword the check
// interprets there the value of every card of it the library's value; and the
// library must find no HDU the check did not split (fits::splitFile). The
// listings compared are fuzz::checkedSplit's and fuzz::libraryListing's. The
// library may refuse an HDU with an error, after which it reads nothing more.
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

const char* kindName(fits::HduKind kind) {
    switch (kind) {
        case fits::HduKind::primaryImage:
            return "primary image";
        case fits::HduKind::image:
            return "image extension";
        case fits::HduKind::asciiTable:
            return "ASCII table";
        case fits::HduKind::binaryTable:
            return "binary table";
        default:
            return "compressed image";
    }
}

// A finding: the file the check passed that the library reads otherwise.
// `signature` names what differs in words without offsets or values.
void differs(std::string_view input, const fuzz::CheckedSplit& checked, const std::string& library,
             const std::string& signature, const std::string& why) {
    if (fuzz::FindingLog* log = fuzz::FindingLog::fromEnvironment()) {
        log->record(input, signature, why);
        return;
    }
    std::string split;
    for (const auto& listing : checked.listings) {
        split += listing;
    }
    std::fprintf(stderr,
                 "The library reads a file the check passed otherwise: %s.\n"
                 "== the check's split:\n%s== the library's:\n%s",
                 why.c_str(), split.c_str(), library.c_str());
    std::abort();
}

// The signature of a difference within an HDU: what differs, keyword indices as
// "n", and the kind the check takes the HDU for.
std::string hduSignature(const std::string& what, fits::HduKind kind) {
    std::string signature;
    for (size_t index = 0; index < what.size(); ++index) {
        const bool digit = what[index] >= '0' && what[index] <= '9';
        if (!digit) {
            signature += what[index];
        } else if (index == 0 || !(what[index - 1] >= '0' && what[index - 1] <= '9')) {
            signature += 'n';
        }
    }
    return signature + " (" + kindName(kind) + ")";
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
        differs(bytes, *checked, answer.fault + "\n", "it fails inside the library",
                "it fails inside the library: " + answer.fault);
        return 0;
    }
    // The library may refuse an HDU the check passed (a table without one of
    // its TFORMn cards, say): it then reads nothing of it, nor of what follows.
    // Every HDU that it does read must be the check's.
    const auto [hdus, end] = fuzz::splitListing(answer.text);
    for (size_t index = 0; index < hdus.size() && index < checked->listings.size(); ++index) {
        if (hdus[index] != checked->listings[index]) {
            const std::string what = fuzz::firstDifference(checked->listings[index], hdus[index]);
            differs(bytes, *checked, answer.text, hduSignature(what, checked->kinds[index]),
                    "HDU " + std::to_string(index + 1) + " (" + kindName(checked->kinds[index]) +
                        " to the check) differs in " + what);
            return 0;
        }
    }
    if (hdus.size() > checked->listings.size()) {
        differs(bytes, *checked, answer.text, "it finds more HDUs", "it finds more HDUs");
    } else if (hdus.size() < checked->listings.size() && !end.starts_with("refuses: ")) {
        differs(bytes, *checked, answer.text, "it finds fewer HDUs", "it finds fewer HDUs");
    } else if (end.starts_with("fails: ")) {
        differs(bytes, *checked, answer.text, "it cannot list an HDU it has read",
                "it cannot list an HDU it has read: " + end);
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
