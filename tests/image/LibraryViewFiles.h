#pragma once

// Files whose HDUs CFITSIO sizes, or takes for another kind, otherwise than a
// check of their headers that does not read them as the library does, or whose
// headers hold a card twice that the library and the check each look up on
// their own. The library then reads as a header what the check took for data
// (and aborts on that header's ZVAL2), decodes integer tiles as floating-point
// ones, or formats cells with a display format the check never read. Each is
// made here byte by byte.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/image/FITSTestSupport.h"

namespace fitstest {

// The cards as one header: each blank-padded to 80 columns, the header padded
// with blanks to whole blocks.
inline std::string headerBytes(const std::vector<std::string>& cards) {
    std::string bytes;
    for (const auto& text : cards) {
        bytes += card(text);
    }
    bytes.resize((bytes.size() + 2879) / 2880 * 2880, ' ');
    return bytes;
}

// The bytes padded with zeros to whole blocks.
inline std::string dataBytes(std::string bytes) {
    bytes.resize((bytes.size() + 2879) / 2880 * 2880, '\0');
    return bytes;
}

// A primary header without data.
inline std::string emptyPrimary() {
    return headerBytes({"SIMPLE  =                    T", numberCard("BITPIX", 8),
                        numberCard("NAXIS", 0), "EXTEND  =                    T", "END"});
}

// The header of a Rice-compressed image of no rows (and no tiles) whose ZVAL2 is
// `zval2`, by default a parenthesis far from its closing one: CFITSIO aborts the
// process when it moves to such an HDU. `extension` is the XTENSION card's value.
inline std::vector<std::string> riceHeaderCards(const std::string& extension = "'BINTABLE'",
                                                const std::string& zval2 = "(" +
                                                                           std::string(47, ' ') +
                                                                           ")") {
    return {
        "XTENSION= " + extension,
        numberCard("BITPIX", 8),
        numberCard("NAXIS", 2),
        numberCard("NAXIS1", 8),
        numberCard("NAXIS2", 0),
        numberCard("PCOUNT", 0),
        numberCard("GCOUNT", 1),
        numberCard("TFIELDS", 1),
        "TTYPE1  = 'COMPRESSED_DATA'",
        "TFORM1  = '1PB     '",
        "ZIMAGE  =                    T",
        numberCard("ZBITPIX", 16),
        numberCard("ZNAXIS", 2),
        numberCard("ZNAXIS1", 8),
        numberCard("ZNAXIS2", 0),
        numberCard("ZTILE1", 8),
        numberCard("ZTILE2", 1),
        "ZCMPTYPE= 'RICE_1  '",
        "ZNAME1  = 'BLOCKSIZE'",
        numberCard("ZVAL1", 32),
        "ZNAME2  = 'BYTEPIX '",
        "ZVAL2   = " + zval2,
        "END",
    };
}

// The header of a binary table of `rows` rows of one column of two 32-bit
// integers (8 bytes a row), with a heap of `heapBytes` bytes that begins at
// `theap` (no THEAP card when negative).
inline std::string tableHeader(long long rows, long long heapBytes, long long theap) {
    std::vector<std::string> cards{
        "XTENSION= 'BINTABLE'",  numberCard("BITPIX", 8),    numberCard("NAXIS", 2),
        numberCard("NAXIS1", 8), numberCard("NAXIS2", rows), numberCard("PCOUNT", heapBytes),
        numberCard("GCOUNT", 1), numberCard("TFIELDS", 1),   "TFORM1  = '2J      '"};
    if (theap >= 0) {
        cards.push_back(numberCard("THEAP", theap));
    }
    cards.push_back("END");
    return headerBytes(cards);
}

// An empty primary HDU; an image extension of NAXIS1 = 0 and GROUPS = T, which
// the library takes for random groups of 2,880 bytes, a check that allows
// groups only in the primary HDU for no data; a block of blanks, where that
// check ends the file; and, where the library finds its next HDU, the header of
// a compressed image it aborts on. 11,520 bytes.
inline std::string groupsInExtensionFile() {
    return emptyPrimary() +
           headerBytes({"XTENSION= 'IMAGE   '", numberCard("BITPIX", 8), numberCard("NAXIS", 2),
                        numberCard("NAXIS1", 0), numberCard("NAXIS2", 2880),
                        numberCard("PCOUNT", 0), numberCard("GCOUNT", 1),
                        "GROUPS  =                    T", "END"}) +
           std::string(2880, ' ') + headerBytes(riceHeaderCards());
}

// An empty primary HDU and a compressed image whose XTENSION has a blank inside
// its quotes, which the library skips and a check that keeps it takes for an
// image; its ZVAL2 as given. 5,760 bytes.
inline std::string blankInExtensionFile(const std::string& zval2 = "(" + std::string(47, ' ') +
                                                                   ")") {
    return emptyPrimary() + headerBytes(riceHeaderCards("' BINTABLE'", zval2));
}

// A 16-bit gzip-compressed 16 x 4 image in tiles of one row, with ZQUANTIZ 'NONE'
// right after ZBITPIX and ZQUANTIZ 'NO_DITHER' after the tile sizes. The library
// looks the keyword up from after ZBITPIX and reads integer tiles as the
// floating-point samples that 'NONE' keeps; a check that looks it up from after
// the tile sizes reads 'NO_DITHER'.
inline std::string twoQuantizationsFile() {
    RawCompressedImage image;
    image.axes = {16, 4};
    image.tile = {16, 1};
    image.tiles.assign(4, gzipMember(std::string(32, '\1')));
    image.cards = {"ZQUANTIZ= 'NO_DITHER'"};
    std::string bytes = rawCompressedBytes(image);
    // The compressed image's header is the second block; its cards move down
    // one place from the card after ZBITPIX on.
    const size_t after = bytes.find(card(numberCard("ZBITPIX", 16))) + 80;
    bytes.insert(after, card("ZQUANTIZ= 'NONE'"));
    bytes.erase(2 * 2880, 80);  // the header's last card, a blank one
    return bytes;
}

// The heap of a binary table at another place than right after its rows, four
// ways. The standard sizes a table's data as NAXIS1 x NAXIS2 + PCOUNT, the
// library as THEAP + PCOUNT.
struct HeapFile {
    const char* name;
    std::string bytes;
};

inline std::vector<HeapFile> heapFiles() {
    std::vector<HeapFile> files;
    // A table of no rows whose heap begins 8,640 bytes on: the library finds its
    // next HDU three blocks after the table's header, where the compressed
    // image it aborts on lies; a check that gives the table no data finds blanks.
    files.push_back({"THEAP 8640 ahead of a hidden header",
                     emptyPrimary() + tableHeader(0, 0, 8640) + std::string(3 * 2880, ' ') +
                         headerBytes(riceHeaderCards())});
    // THEAP 0: the library finds its next HDU where the table's rows begin, and
    // the rows are the header of a compressed image it aborts on.
    files.push_back({"THEAP 0 before rows that hold a header",
                     emptyPrimary() + tableHeader(360, 0, 0) + headerBytes(riceHeaderCards())});
    // A valid Rice-compressed image whose heap begins a block after its rows,
    // as the standard allows (PCOUNT counts the gap): the library ends its data
    // a block later than the standard and finds its next HDU there, the header
    // of a compressed image it aborts on.
    {
        RawCompressedImage image;
        image.compression = "RICE_1";
        image.axes = {16, 4};
        image.tile = {16, 1};
        image.cards = {"ZNAME1  = 'BLOCKSIZE'", numberCard("ZVAL1", 32), "ZNAME2  = 'BYTEPIX'",
                       numberCard("ZVAL2", 2)};
        // Each row's first sample in full, then one block code of differences
        // that are all zero.
        const std::string tile("\x01\x00\x00", 3);
        image.tiles.assign(4, tile);
        std::string bytes = rawCompressedBytes(image);
        const size_t header = 2880;
        const size_t data = 2 * 2880;
        const long long rowBytes = 4 * 8;
        const long long heapBytes = 4 * std::ssize(tile);
        // PCOUNT counts the gap; THEAP is after it.
        bytes.replace(bytes.find(card(numberCard("PCOUNT", heapBytes))), 80,
                      card(numberCard("PCOUNT", 2880 + heapBytes)));
        bytes.replace(bytes.find(card("END"), header), 80,
                      card(numberCard("THEAP", rowBytes + 2880)) + card("END"));
        bytes.erase(2 * 2880, 80);
        const std::string heap = bytes.substr(data + rowBytes, heapBytes);
        bytes.resize(data + rowBytes);
        bytes += std::string(2880, '\0') + heap;
        files.push_back(
            {"a Rice image whose heap begins a block after its rows",
             dataBytes(bytes) + std::string(2880, ' ') + headerBytes(riceHeaderCards())});
    }
    // A table of no rows whose heap begins a block on: the library finds the
    // next HDU a block later than a check that gives the table no data, inside
    // what that check takes for the data of an 8,640 x 1 image: the header of a
    // 4 x 4 image, which "[2]" then reads.
    files.push_back(
        {"THEAP 2880 hiding an image inside another",
         emptyPrimary() + tableHeader(0, 0, 2880) +
             headerBytes({"XTENSION= 'IMAGE   '", numberCard("BITPIX", 8), numberCard("NAXIS", 2),
                          numberCard("NAXIS1", 8640), numberCard("NAXIS2", 1),
                          numberCard("PCOUNT", 0), numberCard("GCOUNT", 1), "END"}) +
             headerBytes({"XTENSION= 'IMAGE   '", numberCard("BITPIX", 8), numberCard("NAXIS", 2),
                          numberCard("NAXIS1", 4), numberCard("NAXIS2", 4), numberCard("PCOUNT", 0),
                          numberCard("GCOUNT", 1), "END"}) +
             dataBytes(std::string(16, '\7')) + std::string(2880, '\0')});
    return files;
}

// An empty primary HDU and a binary table of two rows of one scaled column of
// doubles with two display formats: 'ES12.4' first, which the library formats
// the cells with (a conversion that reads a pointer from a number), and
// 'F8.3' after it, which a check that looks the keyword up from further on
// reads.
inline std::string twoDisplayFormatsFile() {
    std::string rows;
    for (const double value : {-12345.678, 7.0}) {
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int shift = 56; shift >= 0; shift -= 8) {
            rows += static_cast<char>((bits >> shift) & 0xff);
        }
    }
    return emptyPrimary() +
           headerBytes({"XTENSION= 'BINTABLE'", numberCard("BITPIX", 8), numberCard("NAXIS", 2),
                        numberCard("NAXIS1", 8), numberCard("NAXIS2", 2), numberCard("PCOUNT", 0),
                        numberCard("GCOUNT", 1), numberCard("TFIELDS", 1), "TTYPE1  = 'V'",
                        "TFORM1  = '1D'", "TSCAL1  =                  2.0", "TDISP1  = 'ES12.4'",
                        "TDISP1  = 'F8.3'", "END"}) +
           dataBytes(rows);
}

// One file of each kind, and the HDU that "[n]" loads.
struct LibraryViewFile {
    std::string name;
    std::string bytes;
    int hdu = 1;
};

inline std::vector<LibraryViewFile> libraryViewFiles() {
    std::vector<LibraryViewFile> files{
        {"groups in an image extension", groupsInExtensionFile()},
        {"a blank inside the quotes of XTENSION", blankInExtensionFile()},
        {"a blank inside the quotes of XTENSION, every card valid",
         blankInExtensionFile(numberCard("", 2).substr(10))},
        {"two ZQUANTIZ cards", twoQuantizationsFile()},
    };
    for (auto& heap : heapFiles()) {
        files.push_back({heap.name, std::move(heap.bytes)});
    }
    files.back().hdu = 2;
    files.push_back({"two TDISP1 cards", twoDisplayFormatsFile()});
    return files;
}

}  // namespace fitstest
