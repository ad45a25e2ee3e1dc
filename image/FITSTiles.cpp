#include "image/FITSTiles.h"

#include <algorithm>
#include <cstdlib>
#include <span>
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
        int64_t bitpix = 0;
        int64_t axes = 0;
        if (!readNumber("ZBITPIX", 0, bitpix) || !readNumber("ZNAXIS", 0, axes)) {
            return false;
        }
        if (axes < 0 || axes > kTileAxes) {
            return fail("compressed images of " + std::to_string(axes) + " axes are not read");
        }
        sampleBytes_ = std::abs(bitpix) / 8;
        grid_.axes = static_cast<int>(axes);
        for (int axis = 0; axis < grid_.axes; ++axis) {
            const std::string number = std::to_string(axis + 1);
            int64_t& image = grid_.image[axis];
            int64_t& tile = grid_.tile[axis];
            if (!readNumber("ZNAXIS" + number, 0, image) ||
                !readNumber("ZTILE" + number, axis == 0 ? image : 1, tile)) {
                return false;
            }
            if (image < 1 || tile < 1) {
                return fail("an axis of " + std::to_string(image) + " pixels in tiles of " +
                            std::to_string(tile));
            }
            if (tile > image) {
                return fail("tiles of " + std::to_string(tile) + " pixels along axis " + number +
                            " are larger than the image's " + std::to_string(image));
            }
        }
        return !rice_ || readRiceParameters(bitpix);
    }

    // The library takes the first ZVAL as the block size and the second as the
    // bytes of a sample, whatever the ZNAME cards say.
    bool readRiceParameters(int64_t bitpix) {
        int64_t sampleBytes = 0;
        if (!readNumber("ZVAL1", rice::kDefaultBlockSize, blockSize_) ||
            !readNumber("ZVAL2", rice::kDefaultSampleBytes, sampleBytes)) {
            return false;
        }
        if (bitpix == 64) {
            return fail("Rice-coded 64-bit images are not read");
        }
        const int64_t expected = bitpix < 0 ? 4 : bitpix / 8;
        if (sampleBytes != expected) {
            return fail("Rice-coded samples of " + std::to_string(sampleBytes) +
                        " bytes in an image of ZBITPIX " + std::to_string(bitpix));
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
    // column). Tiles may share bytes of the heap, but all that is read for them
    // together stays within the heap's size: the library reads each tile's
    // bytes anew.
    bool arrayLength(Column column, int64_t row, int64_t& length) {
        length = 0;
        if (!column) {
            return true;
        }
        int status = 0;
        LONGLONG count = 0;
        LONGLONG offset = 0;
        if (fits_read_descriptll(file_, column.number, row, &count, &offset, &status) != 0) {
            return fail("cannot read its descriptor: " + statusText(status));
        }
        if (count < 0 || count > heapLeft_ / column.elementBytes) {
            return fail("with the tiles before it, more bytes than the heap holds");
        }
        heapLeft_ -= count * column.elementBytes;
        length = count;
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

    bool checkGzip(const char* column, int64_t pixels) {
        const auto maxBytes = static_cast<size_t>(pixels * sampleBytes_);
        std::string failure;
        if (!gzip::inflatedMemberSize(bytes_, maxBytes, failure)) {
            return fail(std::string(column) + ": " + failure);
        }
        return true;
    }

    bool checkTile(int64_t index) {
        const int64_t row = index + 1;
        const int64_t pixels = grid_.pixelsOf(index);
        int64_t compressed = 0;
        int64_t gzipped = 0;
        int64_t uncompressed = 0;
        if (!arrayLength(compressed_, row, compressed) || !arrayLength(gzipped_, row, gzipped) ||
            !arrayLength(uncompressed_, row, uncompressed)) {
            return false;
        }
        if (compressed == 0 && gzipped == 0 && uncompressed == 0) {
            return fail("no data");
        }
        if (compressed > 0) {
            if (!readBytes(compressed_, row, compressed)) {
                return false;
            }
            if (rice_) {
                if (const auto problem =
                        rice::tileProblem(bytes_, pixels, blockSize_, riceSampleBytes_)) {
                    return fail(*problem);
                }
            } else if (!checkGzip("COMPRESSED_DATA", pixels)) {
                return false;
            }
        }
        if (gzipped > 0 &&
            !(readBytes(gzipped_, row, gzipped) && checkGzip("GZIP_COMPRESSED_DATA", pixels))) {
            return false;
        }
        if (uncompressed > 0 && uncompressed != pixels) {
            return fail(std::to_string(uncompressed) + " uncompressed samples for " +
                        std::to_string(pixels) + " pixels");
        }
        return true;
    }

    fitsfile* file_;
    std::string problem_;
    TileGrid grid_;
    int64_t sampleBytes_ = 0;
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
