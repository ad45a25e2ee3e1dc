/*
 * Compares CFITSIO's own account of its current HDU with the check's split of that HDU. The
 * library's addresses, HDU type and compression flag are gathered into a View, the split's
 * HduExtent is mapped into the same View, and the two are compared as a whole. A mismatch yields a
 * text describing both views, and agreement yields nothing.
 */
#include "image/FITSLibraryView.h"

#include "image/FITSFile.h"

namespace fits {

namespace {

// One HDU as either side sees it.
struct View {
    uint64_t headerStart = 0;
    uint64_t dataStart = 0;
    uint64_t dataEnd = 0;
    // The default of IMAGE_HDU stays for primary, image and compressed splits; a compressed image
    // differs from a plain one only by `compressed`.
    int type = IMAGE_HDU;
    bool compressed = false;

    // Defaulted equality compares all five fields, so any single difference counts as
    // disagreement.
    bool operator==(const View&) const = default;
};

View splitView(const HduExtent& split) {
    View view{split.headerStart, split.dataStart, split.dataEnd()};
    switch (split.kind) {
        case HduKind::asciiTable:
            view.type = ASCII_TBL;
            break;
        case HduKind::binaryTable:
            view.type = BINARY_TBL;
            break;
        case HduKind::compressedImage:
            view.compressed = true;
            break;
        default:
            break;
    }
    return view;
}

std::string kindText(const View& view) {
    if (view.compressed) {
        return "a tile-compressed image";
    }
    switch (view.type) {
        case IMAGE_HDU:
            return "an image";
        case ASCII_TBL:
            return "an ASCII table";
        case BINARY_TBL:
            return "a binary table";
        default:
            // A type other than the three known ones is shown by its number.
            return "an HDU of type " + std::to_string(view.type);
    }
}

std::string describe(const View& view) {
    return kindText(view) + ", header at byte " + std::to_string(view.headerStart) +
           ", data from byte " + std::to_string(view.dataStart) + " to " +
           std::to_string(view.dataEnd);
}

}  // namespace

std::optional<std::string> libraryViewProblem(fitsfile* file, int index, const HduExtent& split) {
    int status = 0;
    LONGLONG headerStart = 0;
    LONGLONG dataStart = 0;
    LONGLONG dataEnd = 0;
    int type = 0;
    // One status is shared by the three calls, so a failure in any of them shows in the test
    // below.
    fits_get_hduaddrll(file, &headerStart, &dataStart, &dataEnd, &status);
    fits_get_hdu_type(file, &type, &status);
    const bool compressed = fits_is_compressed_image(file, &status) != 0;
    const std::string hdu = "HDU " + std::to_string(index);
    // Negative addresses are refused before the casts to uint64_t, which would turn them into huge
    // offsets.
    if (status != 0 || headerStart < 0 || dataStart < 0 || dataEnd < 0) {
        return hdu + ": CFITSIO cannot tell where it lies: " + statusText(status);
    }
    const View library{static_cast<uint64_t>(headerStart), static_cast<uint64_t>(dataStart),
                       static_cast<uint64_t>(dataEnd), type, compressed};
    const View checked = splitView(split);
    if (library == checked) {
        return std::nullopt;
    }
    return hdu + " is " + describe(library) + " for CFITSIO, but " + describe(checked) +
           " as the check split the file";
}

}  // namespace fits
