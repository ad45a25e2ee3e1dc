#include "image/FITSTiles.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "image/FITSFile.h"
#include "image/GzipInflate.h"
#include "image/RiceCode.h"

namespace fits {

namespace {

constexpr int kTileAxes = 3;

// The axes of the image and of its tiles, and the tiles in table order (the first
// axis fastest).
struct TileGrid {
    int axes = 0;
    int64_t image[kTileAxes] = {1, 1, 1};
    int64_t tile[kTileAxes] = {1, 1, 1};

    int64_t tilesAlong(int axis) const { return (image[axis] + tile[axis] - 1) / tile[axis]; }

    // The pixels of tile `index` (0 is the first), smaller than a whole tile at
    // the image's far edges.
    int64_t pixelsOf(int64_t index) const {
        int64_t pixels = 1;
        for (int axis = 0; axis < axes; ++axis) {
            const int64_t along = tilesAlong(axis);
            const int64_t start = index % along * tile[axis];
            index /= along;
            pixels *= std::min(tile[axis], image[axis] - start);
        }
        return pixels;
    }

    // The tiles that hold the first `planes` planes: the rows of the table to
    // read for them.
    int64_t tilesOfPlanes(int planes) const {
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
};

// A column of the compressed table, when it exists.
struct Column {
    int number = 0;  // 0 when the table has none of this name
    int64_t elementBytes = 1;
    explicit operator bool() const { return number != 0; }
};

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

class CompressedImageCheck {
  public:
    explicit CompressedImageCheck(fitsfile* file) : file_(file) {}

    std::optional<std::string> run(int planes) {
        if (!readHeader() || !findColumns()) {
            return problem_;
        }
        const int64_t tiles = grid_.tilesOfPlanes(planes);
        for (int64_t index = 0; index < tiles; ++index) {
            if (!checkTile(index)) {
                return "tile " + std::to_string(index + 1) + ": " + problem_;
            }
        }
        return std::nullopt;
    }

  private:
    bool fail(std::string problem) {
        problem_ = std::move(problem);
        return false;
    }

    // The whole-number value of a keyword, `fallback` when it is absent.
    bool readNumber(const std::string& keyword, int64_t fallback, int64_t& value) {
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

    bool readHeader() {
        int status = 0;
        char text[FLEN_VALUE] = {};
        if (fits_read_key(file_, TSTRING, "ZCMPTYPE", text, nullptr, &status) != 0) {
            return fail("cannot read ZCMPTYPE: " + statusText(status));
        }
        std::string compression(text);
        compression.erase(compression.find_last_not_of(' ') + 1);
        rice_ = compression == "RICE_1" || compression == "RICE_ONE";
        if (!rice_ && compression != "GZIP_1" && compression != "GZIP_2") {
            return fail("images compressed with " + compression + " are not read");
        }
        int64_t axes = 0;
        if (!readNumber("ZBITPIX", 0, bitpix_) || !readNumber("ZNAXIS", 0, axes)) {
            return false;
        }
        if (axes < 0 || axes > kTileAxes) {
            return fail("compressed images of " + std::to_string(axes) + " axes are not read");
        }
        // The library decodes tiles into 8-, 16- and 32-bit integers and floating-
        // point numbers, never into 64-bit integers.
        if (bitpix_ == 64) {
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
        return readQuantization() && (!rice_ || readRiceParameters());
    }

    // Whether the tiles hold integers (quantised floating-point samples among
    // them) or floating-point samples as they are, decided as the library decides
    // it: floating-point samples are kept when the table has neither a ZSCALE nor
    // a ZZERO column, and any samples when ZQUANTIZ says NONE. ZSCALE and ZZERO
    // keywords do not make them quantised: the library scales the samples it
    // keeps by them.
    bool readQuantization() {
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
        lossless_ = (bitpix_ < 0 && !scaled) || (status == 0 && std::string_view(text) == "NONE");
        if (lossless_ && bitpix_ > 0) {
            // The library would read the integers as floating-point numbers of
            // another width.
            return fail("ZQUANTIZ 'NONE' in an image of ZBITPIX " + std::to_string(bitpix_));
        }
        if (lossless_ && rice_) {
            return fail("Rice-coded floating-point samples that are not quantised");
        }
        // The bytes of each sample that a gzip tile inflates to: the image's own
        // integers, quantised samples as 32-bit integers, kept ones as they are.
        gzipSampleBytes_ = bitpix_ > 0 ? bitpix_ / 8 : lossless_ ? -bitpix_ / 8 : 4;
        return true;
    }

    // The library takes the first ZVAL as the block size and the second as the
    // bytes of a sample, whatever the ZNAME cards say, unless the second is named
    // NOISEBIT (then samples of 4 bytes); a block size below 16 with more than 8
    // bytes a sample are taken the other way round.
    bool readRiceParameters() {
        int64_t sampleBytes = rice::kDefaultSampleBytes;
        int status = 0;
        char name[FLEN_VALUE] = {};
        fits_read_key(file_, TSTRING, "ZNAME2", name, nullptr, &status);
        const bool noiseBits = status == 0 && std::string_view(name) == "NOISEBIT";
        if (!readNumber("ZVAL1", rice::kDefaultBlockSize, blockSize_) ||
            (!noiseBits && !readNumber("ZVAL2", rice::kDefaultSampleBytes, sampleBytes))) {
            return false;
        }
        if (blockSize_ < 16 && sampleBytes > 8) {
            std::swap(blockSize_, sampleBytes);
        }
        const int64_t expected = bitpix_ < 0 ? 4 : bitpix_ / 8;
        if (sampleBytes != expected) {
            return fail("Rice-coded samples of " + std::to_string(sampleBytes) +
                        " bytes in an image of ZBITPIX " + std::to_string(bitpix_));
        }
        riceSampleBytes_ = static_cast<int>(sampleBytes);
        return true;
    }

    // The column of this name, when there is one of the allowed array types.
    bool findColumn(const char* name, std::initializer_list<int> types, Column& column) {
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
        if (status != 0 ||
            fits_get_coltypell(file_, number, &type, &repeat, &width, &status) != 0) {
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

    bool findColumns() {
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
    // column), and where the array begins in the heap. Tiles may share bytes of
    // the heap, but all that the library reads for them together stays within
    // the heap's size: it reads each tile's bytes anew.
    bool arrayOf(Column column, int64_t row, int64_t& length, int64_t& offset) {
        length = 0;
        offset = 0;
        if (!column) {
            return true;
        }
        int status = 0;
        LONGLONG count = 0;
        LONGLONG start = 0;
        if (fits_read_descriptll(file_, column.number, row, &count, &start, &status) != 0) {
            return fail("cannot read its descriptor: " + statusText(status));
        }
        length = count;
        offset = start;
        return true;
    }

    bool takeFromHeap(Column column, int64_t length) {
        if (length < 0 || length > heapLeft_ / column.elementBytes) {
            return fail("with the tiles before it, more bytes than the heap holds");
        }
        heapLeft_ -= length * column.elementBytes;
        return true;
    }

    bool readBytes(Column column, int64_t row, int64_t length) {
        bytes_.resize(static_cast<size_t>(length));
        int status = 0;
        int anyNull = 0;
        if (fits_read_col(file_, TBYTE, column.number, row, 1, length, nullptr, bytes_.data(),
                          &anyNull, &status) != 0) {
            return fail("cannot read its bytes: " + statusText(status));
        }
        return true;
    }

    // The tile's gzip bytes inflate to exactly `expected` bytes, or to exactly
    // `alternative` bytes when that is not 0.
    bool checkGzip(const char* column, int64_t expected, int64_t alternative = 0) {
        const int64_t limit = std::max(expected, alternative);
        std::string failure;
        const auto size = gzip::inflatedMemberSize(bytes_, static_cast<size_t>(limit), failure);
        if (!size) {
            return fail(std::string(column) + ": " + failure);
        }
        const auto inflated = static_cast<int64_t>(*size);
        if (inflated != expected && (alternative == 0 || inflated != alternative)) {
            return fail(std::string(column) + ": inflates to " + std::to_string(inflated) +
                        " bytes, not the " + std::to_string(expected) +
                        (alternative == 0 ? "" : " or " + std::to_string(alternative)) +
                        " of its pixels");
        }
        return true;
    }

    // The tile's data as the library reads it: its COMPRESSED_DATA array when
    // that holds anything, else its UNCOMPRESSED_DATA array when the table has
    // that column, else its GZIP_COMPRESSED_DATA array (floating-point samples
    // kept as they are).
    bool checkTile(int64_t index) {
        const int64_t row = index + 1;
        const int64_t pixels = grid_.pixelsOf(index);
        int64_t length = 0;
        int64_t offset = 0;
        if (!arrayOf(compressed_, row, length, offset)) {
            return false;
        }
        if (length > 0) {
            if (!takeFromHeap(compressed_, length) || !readBytes(compressed_, row, length)) {
                return false;
            }
            if (rice_) {
                if (const auto problem =
                        rice::tileProblem(bytes_, pixels, blockSize_, riceSampleBytes_)) {
                    return fail(*problem);
                }
                return true;
            }
            // The library takes the samples of an 8- or 16-bit image's gzip tile
            // for 32-bit integers when the tile inflates to 4 bytes a pixel (as
            // some writers store them), and converts them.
            const bool narrow = bitpix_ == 8 || bitpix_ == 16;
            return checkGzip("COMPRESSED_DATA", pixels * gzipSampleBytes_, narrow ? pixels * 4 : 0);
        }
        const Column other = uncompressed_ ? uncompressed_ : gzipped_;
        if (!other) {
            return fail("no data");
        }
        if (!arrayOf(other, row, length, offset)) {
            return false;
        }
        if (length == 0 && offset == 0) {
            return fail("no data");
        }
        if (!takeFromHeap(other, length)) {
            return false;
        }
        if (uncompressed_) {
            if (length != pixels) {
                return fail(std::to_string(length) + " uncompressed samples for " +
                            std::to_string(pixels) + " pixels");
            }
            return true;
        }
        if (bitpix_ > 0) {
            return fail("GZIP_COMPRESSED_DATA in an image of ZBITPIX " + std::to_string(bitpix_));
        }
        return readBytes(gzipped_, row, length) &&
               checkGzip("GZIP_COMPRESSED_DATA", pixels * (-bitpix_ / 8));
    }

    fitsfile* file_;
    std::string problem_;
    TileGrid grid_;
    int64_t bitpix_ = 0;
    bool lossless_ = false;  // floating-point samples kept as they are
    int64_t gzipSampleBytes_ = 0;
    bool rice_ = false;
    int64_t blockSize_ = rice::kDefaultBlockSize;
    int riceSampleBytes_ = 0;
    Column compressed_;
    Column gzipped_;
    Column uncompressed_;
    int64_t heapLeft_ = 0;  // of the heap's size, what the tiles have not yet read
    std::vector<unsigned char> bytes_;
};

}  // namespace

std::optional<std::string> compressedImageProblem(fitsfile* file, int planes) {
    return CompressedImageCheck(file).run(planes);
}

}  // namespace fits
