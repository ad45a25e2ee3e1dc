#pragma once

// Files whose first header ends, for CFITSIO, at a card that is not END followed
// by blanks. The library takes a card's name up to a blank, "=" or NUL (or after
// HIERARCH), so it ends a header at each of these cards; a check that ended it
// only at a plain END read the next header as part of the first and never
// checked it, while the library read it as an HDU of its own.

#include <string>
#include <vector>

#include "tests/image/FITSTestSupport.h"
#include "tests/image/LibraryViewFiles.h"

namespace fitstest {

struct EndForm {
    const char* name;
    std::string card;     // the card's text, blank-padded to 80 columns when written
    std::string excerpt;  // how a reason shows it
};

inline std::vector<EndForm> endForms() {
    return {
        {"END= 1", "END= 1", "END= 1"},
        {"END =", "END =", "END ="},
        {"END and a NUL", std::string("END\0", 4), "END?"},
        {"END, a NUL and text", std::string("END\0 more text", 14), "END? more text"},
        {"HIERARCH END", "HIERARCH END = 1", "HIERARCH END = 1"},
        {"END and text after blanks", "END     x", "END     x"},
    };
}

// The number of the END card in the primary header of endFormFile's files.
inline constexpr int kEndFormCard = 6;

// The 5,760 bytes of a file made of a primary header without data that ends in
// `endCard`, then the header of a Rice-compressed image of no rows (and no
// tiles) whose ZVAL2 is a parenthesis far from its closing one: CFITSIO aborts
// the process when it moves to that HDU (with a plain END, the check refuses the
// file for that card). The primary header's axes are the table's, so that the
// two headers read as one hold no card twice with different values.
inline std::string endFormFile(const std::string& endCard) {
    const std::vector<std::string> primary{
        "SIMPLE  =                    T", numberCard("BITPIX", 8), numberCard("NAXIS", 2),
        numberCard("NAXIS1", 8),          numberCard("NAXIS2", 0), endCard,
    };
    return headerBytes(primary) + headerBytes(riceHeaderCards());
}

}  // namespace fitstest
