#include "image/FITSTiles.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "image/FITSFile.h"
#include "image/FITSHeapArrays.h"
#include "image/GzipInflate.h"
#include "image/RiceCode.h"

namespace fits {

namespace {

int64_t bytesOfType(int type) {
    switch (type) {
        case TSHORT:
            return 2;
        case TLONG:
        case TFLOAT:
            return 4;
        case TLONGLONG:
        case TDOUBLE:
            return 8;
        default:
            return 1;
    }
}

// The array's bytes inflate to exactly what it expects.
std::optional<std::string> gzipProblem(const TileArray& array,
                                       std::span<const unsigned char> bytes) {
    const int64_t limit = std::max(array.inflated, array.alternative);
    std::string failure;
    const auto size = gzip::inflatedMemberSize(bytes, static_cast<size_t>(limit), failure);
    if (!size) {
        return std::string(array.column) + ": " + failure;
    }
    const auto inflated = static_cast<int64_t>(*size);
    if (inflated != array.inflated && (array.alternative == 0 || inflated != array.alternative)) {
        return std::string(array.column) + ": inflates to " + std::to_string(inflated) +
               " bytes, not the " + std::to_string(array.inflated) +
               (array.alternative == 0 ? "" : " or " + std::to_string(array.alternative)) +
               " of its pixels";
    }
    return std::nullopt;
}

}  // namespace

int64_t TileGrid::pixelsOf(int64_t index) const {
    int64_t pixels = 1;
    for (int axis = 0; axis < axes; ++axis) {
        const int64_t along = tilesAlong(axis);
        const int64_t start = index % along * tile[axis];
        index /= along;
        pixels *= std::min(tile[axis], image[axis] - start);
    }
    return pixels;
}

int64_t TileGrid::tilesOfPlanes(int planes) const {
    int64_t tiles = 1;
    for (int axis = 0; axis < axes; ++axis) {
        if (axis == 2) {
            const int64_t read = std::min<int64_t>(planes, image[2]);
            tiles *= (read + tile[2] - 1) / tile[2];
        } else {
            tiles *= tilesAlong(axis);
        }
    }
    return tiles;
}

std::optional<std::string> CompressedTable::open(fitsfile* file, const HduExtent& split,
                                                 int planes) {
    file_ = file;
    split_ = split;
    if (!readHeader() || !findColumns()) {
        return problem_;
    }
    tiles_ = grid_.tilesOfPlanes(planes);
    return std::nullopt;
}

bool CompressedTable::fail(std::string problem) {
    problem_ = std::move(problem);
    return false;
}

// The whole-number value of a keyword, `fallback` when it is absent.
bool CompressedTable::readNumber(const std::string& keyword, int64_t fallback, int64_t& value) {
    int status = 0;
    LONGLONG read = 0;
    fits_read_key(file_, TLONGLONG, keyword.c_str(), &read, nullptr, &status);
    if (status == KEY_NO_EXIST) {
        value = fallback;
        return true;
    }
    if (status != 0) {
        return fail("cannot read " + keyword + ": " + statusText(status));
    }
    value = read;
    return true;
}

bool CompressedTable::readHeader() {
    int status = 0;
    char text[FLEN_VALUE] = {};
    if (fits_read_key(file_, TSTRING, "ZCMPTYPE", text, nullptr, &status) != 0) {
        return fail("cannot read ZCMPTYPE: " + statusText(status));
    }
    std::string compression(text);
    compression.erase(compression.find_last_not_of(' ') + 1);
    coding_.rice = compression == "RICE_1" || compression == "RICE_ONE";
    if (!coding_.rice && compression != "GZIP_1" && compression != "GZIP_2") {
        return fail("images compressed with " + compression + " are not read");
    }
    int64_t axes = 0;
    if (!readNumber("ZBITPIX", 0, coding_.bitpix) || !readNumber("ZNAXIS", 0, axes)) {
        return false;
    }
    if (axes < 0 || axes > kTileAxes) {
        return fail("compressed images of " + std::to_string(axes) + " axes are not read");
    }
    // The library decodes tiles into 8-, 16- and 32-bit integers and floating-
    // point numbers, never into 64-bit integers.
    if (coding_.bitpix == 64) {
        return fail("tile-compressed images of ZBITPIX 64 are not read");
    }
    grid_.axes = static_cast<int>(axes);
    for (int axis = 0; axis < grid_.axes; ++axis) {
        const std::string number = std::to_string(axis + 1);
        int64_t& image = grid_.image[axis];
        int64_t& tile = grid_.tile[axis];
        if (!readNumber("ZNAXIS" + number, 0, image) ||
            !readNumber("ZTILE" + number, axis == 0 ? image : 1, tile)) {
            return false;
        }
        // A tile larger than the image holds only the image's pixels, as the
        // library reads it; fits::structuralProblem has bounded the memory
        // the library takes for the whole tile.
        if (image < 1 || tile < 1) {
            return fail("an axis of " + std::to_string(image) + " pixels in tiles of " +
                        std::to_string(tile));
        }
    }
    return readQuantization() && (!coding_.rice || readRiceParameters());
}

// Whether the tiles hold integers (quantised floating-point samples among
// them) or floating-point samples as they are, decided as the library decides
// it: floating-point samples are kept when the table has neither a ZSCALE nor
// a ZZERO column, and any samples when ZQUANTIZ says NONE. ZSCALE and ZZERO
// keywords do not make them quantised: the library scales the samples it
// keeps by them.
bool CompressedTable::readQuantization() {
    bool scaled = false;
    for (const char* name : {"ZSCALE", "ZZERO"}) {
        int status = 0;
        int number = 0;
        fits_get_colnum(file_, CASEINSEN, const_cast<char*>(name), &number, &status);
        scaled = scaled || status != COL_NOT_FOUND;
    }
    int status = 0;
    char text[FLEN_VALUE] = {};
    fits_read_key(file_, TSTRING, "ZQUANTIZ", text, nullptr, &status);
    const int64_t bitpix = coding_.bitpix;
    const bool lossless =
        (bitpix < 0 && !scaled) || (status == 0 && std::string_view(text) == "NONE");
    if (lossless && bitpix > 0) {
        // The library would read the integers as floating-point numbers of
        // another width.
        return fail("ZQUANTIZ 'NONE' in an image of ZBITPIX " + std::to_string(bitpix));
    }
    if (lossless && coding_.rice) {
        return fail("Rice-coded floating-point samples that are not quantised");
    }
    coding_.gzipSampleBytes = bitpix > 0 ? bitpix / 8 : lossless ? -bitpix / 8 : 4;
    return true;
}

// The library takes the first ZVAL as the block size and the second as the
// bytes of a sample, whatever the ZNAME cards say, unless the second is named
// NOISEBIT (then samples of 4 bytes); a block size below 16 with more than 8
// bytes a sample are taken the other way round.
bool CompressedTable::readRiceParameters() {
    int64_t sampleBytes = rice::kDefaultSampleBytes;
    int status = 0;
    char name[FLEN_VALUE] = {};
    fits_read_key(file_, TSTRING, "ZNAME2", name, nullptr, &status);
    const bool noiseBits = status == 0 && std::string_view(name) == "NOISEBIT";
    int64_t& blockSize = coding_.blockSize;
    if (!readNumber("ZVAL1", rice::kDefaultBlockSize, blockSize) ||
        (!noiseBits && !readNumber("ZVAL2", rice::kDefaultSampleBytes, sampleBytes))) {
        return false;
    }
    if (blockSize < 16 && sampleBytes > 8) {
        std::swap(blockSize, sampleBytes);
    }
    const int64_t expected = coding_.bitpix < 0 ? 4 : coding_.bitpix / 8;
    if (sampleBytes != expected) {
        return fail("Rice-coded samples of " + std::to_string(sampleBytes) +
                    " bytes in an image of ZBITPIX " + std::to_string(coding_.bitpix));
    }
    coding_.riceSampleBytes = static_cast<int>(sampleBytes);
    return true;
}

// The column of this name, when there is one of the allowed array types.
bool CompressedTable::findColumn(const char* name, std::initializer_list<int> types,
                                 Column& column) {
    int status = 0;
    int number = 0;
    fits_get_colnum(file_, CASEINSEN, const_cast<char*>(name), &number, &status);
    if (status == COL_NOT_FOUND) {
        return true;
    }
    if (status == COL_NOT_UNIQUE) {
        return fail(std::string("two columns named ") + name);
    }
    int type = 0;
    LONGLONG repeat = 0;
    LONGLONG width = 0;
    if (status != 0 || fits_get_coltypell(file_, number, &type, &repeat, &width, &status) != 0) {
        return fail(std::string("cannot read column ") + name + ": " + statusText(status));
    }
    if (std::find(types.begin(), types.end(), -type) == types.end()) {
        return fail(std::string("column ") + name + " is not an array of " +
                    (types.size() == 1 ? "bytes" : "numbers") + " in the heap");
    }
    column.number = number;
    column.elementBytes = bytesOfType(-type);
    return true;
}

bool CompressedTable::findColumns() {
    if (!findColumn("COMPRESSED_DATA", {TBYTE}, compressed_) ||
        !findColumn("GZIP_COMPRESSED_DATA", {TBYTE}, gzipped_) ||
        !findColumn("UNCOMPRESSED_DATA", {TBYTE, TSHORT, TLONG, TLONGLONG, TFLOAT, TDOUBLE},
                    uncompressed_)) {
        return false;
    }
    if (!compressed_) {
        return fail("no COMPRESSED_DATA column");
    }
    return readNumber("PCOUNT", 0, heapLeft_);
}

// The number of elements of the tile's array in the column (0 without the
// column), and where the array begins in the heap, as the library's own
// descriptor places it: inside the heap of the check's split. Tiles may share
// bytes of the heap, but all that the library reads for them together stays
// within the heap's size: it reads each tile's bytes anew.
bool CompressedTable::arrayOf(Column column, int64_t row, int64_t& length, int64_t& offset) {
    length = 0;
    offset = 0;
    if (!column) {
        return true;
    }
    LibraryArray array;
    if (auto problem =
            libraryArrayProblem(file_, column.number, row, column.elementBytes, split_, array)) {
        return fail(*problem);
    }
    length = array.count;
    offset = array.offset;
    return true;
}

bool CompressedTable::takeFromHeap(Column column, int64_t length) {
    if (length < 0 || length > heapLeft_ / column.elementBytes) {
        return fail("with the tiles before it, more bytes than the heap holds");
    }
    heapLeft_ -= length * column.elementBytes;
    return true;
}

bool CompressedTable::readBytes(Column column, int64_t row, int64_t length,
                                std::vector<unsigned char>& bytes) {
    const size_t start = bytes.size();
    bytes.resize(start + static_cast<size_t>(length));
    int status = 0;
    int anyNull = 0;
    if (fits_read_col(file_, TBYTE, column.number, row, 1, length, nullptr, bytes.data() + start,
                      &anyNull, &status) != 0) {
        bytes.resize(start);
        return fail("cannot read its bytes: " + statusText(status));
    }
    return true;
}

// The tile's data as the library reads it: its COMPRESSED_DATA array when
// that holds anything, else its UNCOMPRESSED_DATA array when the table has
// that column, else its GZIP_COMPRESSED_DATA array (floating-point samples
// kept as they are).
std::optional<std::string> CompressedTable::fetch(int64_t index, std::vector<unsigned char>& bytes,
                                                  TileArray& array) {
    const int64_t row = index + 1;
    const int64_t pixels = grid_.pixelsOf(index);
    const int64_t bitpix = coding_.bitpix;
    array = TileArray{};
    array.pixels = pixels;
    array.offset = bytes.size();
    int64_t length = 0;
    int64_t offset = 0;
    if (!arrayOf(compressed_, row, length, offset)) {
        return problem_;
    }
    if (length > 0) {
        if (!takeFromHeap(compressed_, length) || !readBytes(compressed_, row, length, bytes)) {
            return problem_;
        }
        array.column = "COMPRESSED_DATA";
        array.length = static_cast<size_t>(length);
        if (coding_.rice) {
            array.coding = TileArray::Coding::Rice;
            return std::nullopt;
        }
        // The library takes the samples of an 8- or 16-bit image's gzip tile
        // for 32-bit integers when the tile inflates to 4 bytes a pixel (as
        // some writers store them), and converts them.
        const bool narrow = bitpix == 8 || bitpix == 16;
        array.coding = TileArray::Coding::Gzip;
        array.inflated = pixels * coding_.gzipSampleBytes;
        array.alternative = narrow ? pixels * 4 : 0;
        return std::nullopt;
    }
    const Column other = uncompressed_ ? uncompressed_ : gzipped_;
    if (!other) {
        return "no data";
    }
    if (!arrayOf(other, row, length, offset)) {
        return problem_;
    }
    if (length == 0 && offset == 0) {
        return "no data";
    }
    if (!takeFromHeap(other, length)) {
        return problem_;
    }
    if (uncompressed_) {
        if (length != pixels) {
            return std::to_string(length) + " uncompressed samples for " + std::to_string(pixels) +
                   " pixels";
        }
        return std::nullopt;
    }
    if (bitpix > 0) {
        return "GZIP_COMPRESSED_DATA in an image of ZBITPIX " + std::to_string(bitpix);
    }
    if (!readBytes(gzipped_, row, length, bytes)) {
        return problem_;
    }
    array.column = "GZIP_COMPRESSED_DATA";
    array.length = static_cast<size_t>(length);
    array.coding = TileArray::Coding::Gzip;
    array.inflated = pixels * (-bitpix / 8);
    return std::nullopt;
}

std::optional<std::string> tileArrayProblem(const TileCoding& coding, const TileArray& array,
                                            std::span<const unsigned char> bytes) {
    const auto own = bytes.subspan(array.offset, array.length);
    switch (array.coding) {
        case TileArray::Coding::Rice:
            return rice::tileProblem(own, array.pixels, coding.blockSize, coding.riceSampleBytes);
        case TileArray::Coding::Gzip:
            return gzipProblem(array, own);
        case TileArray::Coding::Checked:
            break;
    }
    return std::nullopt;
}

std::string tileProblemText(int64_t index, const std::string& problem) {
    return "tile " + std::to_string(index + 1) + ": " + problem;
}

}  // namespace fits
