// CFITSIO is moved through a file one HDU at a time, and after each move, before
// it moves on or reads any data, its own view of that HDU (where its header and
// data begin and end, its type, whether it is a tile-compressed image) is held
// against the check's split of the file: a file of which the two read any HDU
// otherwise is refused with both views, whichever HDU is loaded and by which
// reader.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "image/FITSImage.h"
#include "image/FITSLibraryView.h"
#include "image/FITSSplitTestHook.h"
#include "image/FITSTable.h"
#include "support/Log.h"
#include "tests/image/ChildLoad.h"
#include "tests/image/LibraryViewFiles.h"
#include "tests/testsupport/TemporaryDirectory.h"

namespace {

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// What the library, having moved from the primary HDU to the first extension,
// says of that HDU held against `split`.
std::optional<std::string> firstExtensionView(const std::filesystem::path& path,
                                              const fits::HduExtent& split) {
    const fitstest::OpenImage open(path, 2);
    if (open.file == nullptr) {
        return "cannot open";
    }
    return fits::libraryViewProblem(open.file, 1, split);
}

// A valid file of three HDUs that the library and the check read alike: a 3 x 2
// image (data from byte 2880 to 5760), a binary table of 40 rows (header at
// byte 5760, data from 8640 to 11520) and a tile-compressed 8 x 4 image (header
// at byte 11520, data from 14400 to 17280).
void writeThreeKinds(const TemporaryDirectory& folder, const std::filesystem::path& path) {
    ASSERT_TRUE(fitstest::writeImage(path, USHORT_IMG, {3, 2}, {1, 2, 3, 4, 5, 6}));
    ASSERT_TRUE(fitstest::appendTable(path, 40));
    const auto compressed = folder / "compressed.fits";
    ASSERT_TRUE(fitstest::writeCompressedShorts(compressed, 8, 4, std::vector<short>(32, 7)));
    std::ifstream in(compressed, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes.substr(2880);
}

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The check's split of the file.
std::vector<fits::HduExtent> checkedSplit(const std::filesystem::path& path) {
    const std::string bytes = fileBytes(path);
    std::vector<fits::HduExtent> split;
    const auto problem =
        fits::splitFile(fits::memoryReader(bytes), bytes.size(), FITSImage::kMaxPixelsPerPlane,
                        [&](const fits::HduExtent& hdu) { split.push_back(hdu); });
    EXPECT_EQ(problem, std::nullopt);
    return split;
}

}  // namespace

// Where the library sizes an HDU or takes it for another kind than a split does,
// the comparison tells both views. Each split here is one that a check reading
// the HDU by other rules than the library's makes of these files: random groups
// outside the primary HDU given no data, a heap placed after the rows whatever
// THEAP says, a blank inside the quotes of XTENSION kept. The library then reads
// on at another place than the check (and aborts on the header it finds there,
// or reads a 4 x 4 image the check never read) or decodes the HDU as a
// compressed image the check did not check as one. Each part of the view is
// compared on its own: splits of a valid file that differ from the library's
// in where the header begins alone, where the data begin alone (the data's end
// kept) or in the type alone are told too.
TEST(FITSLibraryView, AnHduTheLibraryReadsOtherwiseIsToldWithBothViews) {
    TemporaryDirectory folder;
    const auto path = folder / "view.fits";
    // A 3 x 2 image and a binary table of 200 rows of 20 bytes: its header at
    // byte 5760, its 4,000 bytes of data from byte 8640 to 14400.
    const auto validPath = folder / "valid.fits";
    ASSERT_TRUE(fitstest::writeImage(validPath, USHORT_IMG, {3, 2}, {1, 2, 3, 4, 5, 6}));
    ASSERT_TRUE(fitstest::appendTable(validPath, 200));
    const std::string valid = fileBytes(validPath);
    const auto heaps = fitstest::heapFiles();
    const auto image = fits::HduKind::image;
    const auto table = fits::HduKind::binaryTable;
    struct Case {
        const char* name;
        std::string bytes;
        fits::HduExtent split;
        std::string library;
        std::string checked;
    };
    const Case cases[] = {
        {"groups in an image extension",
         fitstest::groupsInExtensionFile(),
         {2880, 8, 5760, 0, image},
         "an image, header at byte 2880, data from byte 5760 to 8640",
         "an image, header at byte 2880, data from byte 5760 to 5760"},
        {heaps[0].name,
         heaps[0].bytes,
         {2880, 9, 5760, 0, table},
         "a binary table, header at byte 2880, data from byte 5760 to 14400",
         "a binary table, header at byte 2880, data from byte 5760 to 5760"},
        {heaps[1].name,
         heaps[1].bytes,
         {2880, 9, 5760, 2880, table},
         "a binary table, header at byte 2880, data from byte 5760 to 5760",
         "a binary table, header at byte 2880, data from byte 5760 to 8640"},
        {heaps[2].name,
         heaps[2].bytes,
         {2880, 23, 5760, 32 + 2880 + 12, fits::HduKind::compressedImage},
         "a tile-compressed image, header at byte 2880, data from byte 5760 to 14400",
         "a tile-compressed image, header at byte 2880, data from byte 5760 to 11520"},
        {heaps[3].name,
         heaps[3].bytes,
         {2880, 9, 5760, 0, table},
         "a binary table, header at byte 2880, data from byte 5760 to 8640",
         "a binary table, header at byte 2880, data from byte 5760 to 5760"},
        {"a blank inside the quotes of XTENSION",
         fitstest::blankInExtensionFile(fitstest::numberCard("", 2).substr(10)),
         {2880, 22, 5760, 0, image},
         "a tile-compressed image, header at byte 2880, data from byte 5760 to 5760",
         "an image, header at byte 2880, data from byte 5760 to 5760"},
        {"the header start alone",
         valid,
         {2880, 0, 8640, 4000, table},
         "a binary table, header at byte 5760, data from byte 8640 to 14400",
         "a binary table, header at byte 2880, data from byte 8640 to 14400"},
        {"the data start alone",
         valid,
         {5760, 0, 11520, 4000 - 2880, table},
         "a binary table, header at byte 5760, data from byte 8640 to 14400",
         "a binary table, header at byte 5760, data from byte 11520 to 14400"},
        {"the type alone",
         valid,
         {5760, 0, 8640, 4000, fits::HduKind::asciiTable},
         "a binary table, header at byte 5760, data from byte 8640 to 14400",
         "an ASCII table, header at byte 5760, data from byte 8640 to 14400"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        writeBytes(path, test.bytes);
        EXPECT_EQ(firstExtensionView(path, test.split), "HDU 1 is " + test.library +
                                                            " for CFITSIO, but " + test.checked +
                                                            " as the check split the file");
    }
}

// Each HDU of a file the library and the check read alike, an image, a table and a
// compressed image, is where the library says it is.
TEST(FITSLibraryView, TheSplitOfAValidFileIsTheLibrarysView) {
    TemporaryDirectory folder;
    const auto path = folder / "valid.fits";
    ASSERT_NO_FATAL_FAILURE(writeThreeKinds(folder, path));
    const std::vector<fits::HduExtent> split = checkedSplit(path);
    ASSERT_EQ(split.size(), 3u);
    EXPECT_EQ(split[2].kind, fits::HduKind::compressedImage);
    const fitstest::OpenImage open(path, 1);
    ASSERT_NE(open.file, nullptr);
    for (size_t index = 0; index < split.size(); ++index) {
        SCOPED_TRACE(index);
        int status = 0;
        int type = 0;
        if (index > 0) {
            ASSERT_EQ(fits_movrel_hdu(open.file, 1, &type, &status), 0);
        }
        EXPECT_EQ(fits::libraryViewProblem(open.file, static_cast<int>(index), split[index]),
                  std::nullopt);
    }
    const auto image = FITSImage::withPath(path.string());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->hduTypes(), (std::vector<int>{IMAGE_HDU, BINARY_TBL, IMAGE_HDU}));
}

// A load compares the library's view of each HDU with the split it was handed,
// as the library opens the file (its primary HDU) and after each move to the
// next HDU, whichever reader loads which HDU. A valid file loaded with the
// check's split altered the way a check that read it otherwise would split it
// (data moved by a block, another kind, an HDU left out) is refused with both
// views of the first HDU where they part, by every load that reaches that HDU;
// a load that stops short of it reads as before.
TEST(FITSLibraryView, ALoadHandedAnotherSplitIsRefusedWithBothViews) {
    TemporaryDirectory folder;
    const auto path = folder / "valid.fits";
    ASSERT_NO_FATAL_FAILURE(writeThreeKinds(folder, path));
    ASSERT_EQ(checkedSplit(path).size(), 3u);
    const std::string name = path.string();
    enum Load { primary, first, second, table };
    const auto load = [&name](Load which) {
        switch (which) {
            case primary:
                return FITSImage::withPath(name) != nullptr;
            case first:
                return FITSImage::withPath(name + "[1]") != nullptr;
            case second:
                return FITSImage::withPath(name + "[2]") != nullptr;
            default:
                return FITSTable::withPath(name + "[1]")->rowCount() == 40;
        }
    };
    const char* const loadNames[] = {"the primary HDU", "[1]", "[2]", "the table [1]"};
    using Split = std::vector<fits::HduExtent>;
    struct Case {
        const char* name;
        std::function<void(Split&)> alter;
        std::vector<Load> refused;
        std::string reason;
    };
    const Case cases[] = {
        {"the primary data a block later",
         [](Split& split) { split[0].dataStart += 2880; },
         {primary, first, second, table},
         "HDU 0 is an image, header at byte 0, data from byte 2880 to 5760 for CFITSIO, but an "
         "image, header at byte 0, data from byte 5760 to 8640 as the check split the file"},
        {"the primary HDU taken for a table",
         [](Split& split) { split[0].kind = fits::HduKind::binaryTable; },
         {primary, first, second, table},
         "HDU 0 is an image, header at byte 0, data from byte 2880 to 5760 for CFITSIO, but a "
         "binary table, header at byte 0, data from byte 2880 to 5760 as the check split the "
         "file"},
        {"the table's data a block later",
         [](Split& split) { split[1].dataStart += 2880; },
         {primary, first, second, table},
         "HDU 1 is a binary table, header at byte 5760, data from byte 8640 to 11520 for "
         "CFITSIO, but a binary table, header at byte 5760, data from byte 11520 to 14400 as the "
         "check split the file"},
        {"the table taken for a compressed image",
         [](Split& split) { split[1].kind = fits::HduKind::compressedImage; },
         {primary, first, second, table},
         "HDU 1 is a binary table, header at byte 5760, data from byte 8640 to 11520 for "
         "CFITSIO, but a tile-compressed image, header at byte 5760, data from byte 8640 to 11520 "
         "as the check split the file"},
        {"the table left out",
         [](Split& split) { split.erase(split.begin() + 1); },
         {primary, first, table},
         "HDU 1 is a binary table, header at byte 5760, data from byte 8640 to 11520 for "
         "CFITSIO, but a tile-compressed image, header at byte 11520, data from byte 14400 to "
         "17280 as the check split the file"},
        {"the compressed image's data a block longer",
         [](Split& split) { split[2].dataBytes += 2880; },
         {primary, second},
         "HDU 2 is a tile-compressed image, header at byte 11520, data from byte 14400 to 17280 "
         "for CFITSIO, but a tile-compressed image, header at byte 11520, data from byte 14400 "
         "to 20160 as the check split the file"},
        {"the compressed image taken for a plain one",
         [](Split& split) { split[2].kind = fits::HduKind::image; },
         {primary, second},
         "HDU 2 is a tile-compressed image, header at byte 11520, data from byte 14400 to 17280 "
         "for CFITSIO, but an image, header at byte 11520, data from byte 14400 to 17280 as the "
         "check split the file"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const fits::TestSplitAlteration altered(test.alter);
        for (const Load which : test.refused) {
            SCOPED_TRACE(loadNames[which]);
            LogCapture log;
            EXPECT_FALSE(load(which));
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_NE(log.lines()[0].find(": refused: " + test.reason), std::string::npos)
                << log.lines()[0];
        }
        if (test.refused.size() == 2) {
            // The table, before the altered HDU, reads as before.
            EXPECT_TRUE(load(table));
        }
    }

    // The alteration holds only on the thread that made it, and only while it
    // lives.
    {
        const fits::TestSplitAlteration altered(cases[0].alter);
        bool loadedElsewhere = false;
        std::thread([&] { loadedElsewhere = load(primary); }).join();
        EXPECT_TRUE(loadedElsewhere);
    }
    for (const Load which : {primary, second, table}) {
        SCOPED_TRACE(loadNames[which]);
        EXPECT_TRUE(load(which));
    }
}

// Files of each kind that CFITSIO and a check not reading them its way would read
// otherwise are refused with a reason by every reader, as a primary HDU, as the
// HDU "[n]" that holds them and by the table reader, and the program goes on:
// the library never reads a header, or an HDU, that the check did not read as
// that. Before, the library aborted the process, decoded integer tiles as
// floating-point ones, or read an HDU the check never read.
TEST(FITSLibraryView, FilesTheLibraryWouldReadOtherwiseAreRefusedByEveryReader) {
    TemporaryDirectory folder;
    for (const auto& file : fitstest::libraryViewFiles()) {
        SCOPED_TRACE(file.name);
        const auto path = folder / "other.fits";
        writeBytes(path, file.bytes);
        const std::string name = path.string();
        const std::string extension = name + "[" + std::to_string(file.hdu) + "]";
        const std::string table = name + "[1]";
        const std::vector<std::function<bool()>> loads = {
            [name] { return FITSImage::withPath(name) != nullptr; },
            [extension] { return FITSImage::withPath(extension) != nullptr; },
            [table] { return FITSTable::withPath(table)->columnCount() != 0; },
        };
        for (const fitstest::ChildLoad& child : fitstest::loadEachInChild(loads)) {
            ASSERT_EQ(child.fault, "");
            EXPECT_FALSE(child.loaded);
            ASSERT_EQ(child.log.size(), 1u);
            EXPECT_NE(child.firstLine().find(": refused: "), std::string::npos)
                << child.firstLine();
        }
    }
    // The program goes on.
    const auto path = folder / "valid.fits";
    ASSERT_TRUE(fitstest::writeImage(path, USHORT_IMG, {2, 2}, {1, 2, 3, 4}));
    const auto image = FITSImage::withPath(path.string());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->gray()[3], 4);
}
