/*
 * Decides whether CFITSIO would hand out an image's samples unchanged: plain images need only
 * neutral BSCALE and BZERO, while tile-compressed ones also go through tilesAsStored's checks of
 * scaling keywords, scaling columns and the UNCOMPRESSED_DATA column.
 */
#include "image/FITSStoredSamples.h"

#include <string>

namespace fits {

namespace {

// The keyword is absent or holds `value`.
bool absentOr(fitsfile* file, const std::string& keyword, double value) {
    int status = 0;
    double read = 0;
    fits_read_key(file, TDOUBLE, keyword.c_str(), &read, nullptr, &status);
    // Any status other than a missing keyword counts as scaling.
    return status == KEY_NO_EXIST || (status == 0 && read == value);
}

bool hasColumn(fitsfile* file, const char* name) {
    int status = 0;
    int number = 0;
    fits_get_colnum(file, CASEINSEN, const_cast<char*>(name), &number, &status);
    // Any lookup status but COL_NOT_FOUND, a failure included, counts as a column being present.
    return status != COL_NOT_FOUND;
}

// The table's data is neither quantised nor scaled, and any uncompressed tile
// holds numbers of the image's type.
bool tilesAsStored(fitsfile* file, int bitpix) {
    for (const char* name : {"ZSCALE", "ZZERO"}) {
        int status = 0;
        char value[FLEN_VALUE] = {};
        fits_read_keyword(file, name, value, nullptr, &status);
        // A card that is present, or whose read fails with another status, refuses.
        if (status != KEY_NO_EXIST || hasColumn(file, name)) {
            return false;
        }
    }
    int status = 0;
    int columns = 0;
    if (fits_get_num_cols(file, &columns, &status) != 0) {
        return false;
    }
    for (int column = 1; column <= columns; ++column) {
        const std::string number = std::to_string(column);
        if (!absentOr(file, "TSCAL" + number, 1) || !absentOr(file, "TZERO" + number, 0)) {
            return false;
        }
    }
    if (!hasColumn(file, "UNCOMPRESSED_DATA")) {
        return true;
    }
    int number = 0;
    int type = 0;
    LONGLONG repeat = 0;
    LONGLONG width = 0;
    // Any other BITPIX maps to TFLOAT, since samplesAsStored lets only 16, 32 and -32 through; the
    // column's type is compared negated because a variable-length array column reports its element
    // type negated.
    const int own = bitpix == SHORT_IMG ? TSHORT : bitpix == LONG_IMG ? TLONG : TFLOAT;
    return fits_get_colnum(file, CASEINSEN, const_cast<char*>("UNCOMPRESSED_DATA"), &number,
                           &status) == 0 &&
           fits_get_coltypell(file, number, &type, &repeat, &width, &status) == 0 && -type == own;
}

}  // namespace

bool samplesAsStored(fitsfile* file, int bitpix, bool compressed) {
    if (bitpix != SHORT_IMG && bitpix != LONG_IMG && bitpix != FLOAT_IMG) {
        return false;
    }
    if (!absentOr(file, "BSCALE", 1) || !absentOr(file, "BZERO", 0)) {
        return false;
    }
    return !compressed || tilesAsStored(file, bitpix);
}

}  // namespace fits
