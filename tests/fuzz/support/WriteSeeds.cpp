// Writes the seeds of the file-reading fuzz targets: write_fuzz_seeds <folder> fills
// <folder>/<target>/ with files of the kinds each target reads.
#include <fitsio.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Path = std::filesystem::path;

// Creates a FITS file through CFITSIO; `fill` adds its HDUs.
bool writeFits(const Path& path, const std::function<void(fitsfile*, int&)>& fill) {
    // CFITSIO will not create a file that already exists, so a seed left from an earlier run is
    // removed first and each seed is written anew.
    std::filesystem::remove(path);
    // One status runs through every call; CFITSIO calls do nothing once it is nonzero, so the
    // first failure is the one the final check sees.
    int status = 0;
    fitsfile* file = nullptr;
    fits_create_diskfile(&file, path.c_str(), &status);
    fill(file, status);
    fits_close_file(file, &status);
    return status == 0;
}

// Adds an image HDU with the given type and axes, filled with a repeating ramp; with no axes it is
// a header-only HDU, which lets a table follow an empty primary array.
void image(fitsfile* file, int& status, int bitpix, std::vector<long> axes) {
    fits_create_img(file, bitpix, static_cast<int>(axes.size()), axes.data(), &status);
    if (axes.empty()) {
        return;
    }
    // The sample count is the product of the axes: 4 x 3 x 3 gives 36 samples for colour8.fits.
    long count = 1;
    for (const long axis : axes) {
        count *= axis;
    }
    std::vector<double> samples(static_cast<size_t>(count));
    for (size_t index = 0; index < samples.size(); ++index) {
        // Values run from 0 to 249, within every type image() is used with; index 7 gives 259 %
        // 250 = 9.
        samples[index] = static_cast<double>((index * 37) % 250);
    }
    // Samples go in as doubles; CFITSIO converts them to the HDU's bitpix as it writes.
    fits_write_img(file, TDOUBLE, 1, count, samples.data(), &status);
}

// A 16 x 8 image of 128 samples, compressed with the given algorithm; only the 16-bit branch is
// special, every other bitpix is written from floats.
void compressed(fitsfile* file, int& status, int type, int bitpix) {
    fits_set_compression_type(file, type, &status);
    long axes[2] = {16, 8};
    fits_create_img(file, bitpix, 2, axes, &status);
    if (bitpix == SHORT_IMG) {
        std::vector<short> samples(128);
        // index is unsigned, so index * 13 - 500 wraps for small indices and the cast to short
        // gives the signed result: index 0 gives -500, index 127 gives 1151; PLIO samples run from
        // 0 to 1651.
        for (size_t index = 0; index < samples.size(); ++index) {
            // Negative samples where the compression allows them.
            samples[index] = static_cast<short>(index * 13 - (type == PLIO_1 ? 0 : 500));
        }
        fits_write_img(file, TSHORT, 1, 128, samples.data(), &status);
    } else {
        std::vector<float> samples(128);
        for (size_t index = 0; index < samples.size(); ++index) {
            // Floats rise by 0.37 per sample, up to 127 * 0.37 = 46.99.
            samples[index] = static_cast<float>(index) * 0.37f;
        }
        fits_write_img(file, TFLOAT, 1, 128, samples.data(), &status);
    }
}

// A 13 x 7 image in tiles of the given size (partial at the far edges, or larger
// than the image), quantised at `level` with `method` when floating-point (level
// 0 keeps the samples as they are); the last samples of integer images are
// negative.
void tiled(fitsfile* file, int& status, int type, int bitpix, std::vector<long> tile,
           float level = 4, int method = 0) {
    // The compression, tile and quantisation settings must be on the file before fits_create_img,
    // which builds the compressed HDU from them.
    fits_set_compression_type(file, type, &status);
    fits_set_tile_dim(file, static_cast<int>(tile.size()), tile.data(), &status);
    fits_set_quantize_level(file, level, &status);
    // Method 0 leaves CFITSIO's own quantisation method in place.
    if (method != 0) {
        fits_set_quantize_method(file, method, &status);
    }
    long axes[2] = {13, 7};
    fits_create_img(file, bitpix, 2, axes, &status);
    std::vector<double> samples(13 * 7);
    // Only signed byte and 32-bit integer images get negative samples; 16-bit ones stay positive.
    const bool negative = bitpix == SBYTE_IMG || bitpix == LONG_IMG;
    for (size_t index = 0; index < samples.size(); ++index) {
        // index + 5 > 91 holds for indices 87 to 90, the last four samples, which become -3 -
        // index % 7: -6, -7, -8 and -9; all others run from 10 to 99.
        samples[index] = negative && index + 5 > samples.size()
                             ? -3.0 - static_cast<double>(index % 7)
                             : 10 + static_cast<double>((index * 37) % 90);
        // Floating-point images have negative bitpix; scaling by 0.37 makes their samples 3.7 to
        // 36.63, not whole numbers.
        samples[index] *= bitpix < 0 ? 0.37 : 1;
    }
    // Compressed images take only samples of their own type.
    const auto write = [&](auto sample, int datatype) {
        // The vector's element type is that of the argument passed, so the doubles are converted
        // to the image's own type.
        std::vector<decltype(sample)> typed(samples.begin(), samples.end());
        fits_write_img(file, datatype, 1, static_cast<LONGLONG>(typed.size()), typed.data(),
                       &status);
    };
    // DOUBLE_IMG, and any bitpix not listed, takes the double case.
    switch (bitpix) {
        case SHORT_IMG:
            write(short{0}, TSHORT);
            break;
        case SBYTE_IMG:
            write(static_cast<signed char>(0), TSBYTE);
            break;
        case LONG_IMG:
            write(0, TINT);
            break;
        case FLOAT_IMG:
            write(0.0f, TFLOAT);
            break;
        default:
            write(0.0, TDOUBLE);
            break;
    }
}

// An ASCII or binary table of three rows; only the binary one gets the fourth column LIST, a
// variable-length array of 32-bit integers (form 1PJ).
void table(fitsfile* file, int& status, int type) {
    // CFITSIO takes names and forms as non-const char pointers, so they live in writable arrays
    // rather than string literals.
    char id[] = "ID", flux[] = "FLUX", name[] = "NAME", list[] = "LIST";
    char idForm[] = "J", fluxForm[] = "D", nameForm[] = "8A", listForm[] = "1PJ";
    char asciiId[] = "I6", asciiFlux[] = "F10.3", asciiName[] = "A8";
    char* names[] = {id, flux, name, list};
    char* binaryForms[] = {idForm, fluxForm, nameForm, listForm};
    char* asciiForms[] = {asciiId, asciiFlux, asciiName};
    const bool binary = type == BINARY_TBL;
    fits_create_tbl(file, type, 3, binary ? 4 : 3, names, binary ? binaryForms : asciiForms,
                    nullptr, nullptr, &status);
    for (int row = 1; row <= 3; ++row) {
        double value = row * 1.5;
        std::string text = "star" + std::to_string(row);
        char* textPointer = text.data();
        fits_write_col(file, TINT, 1, row, 1, 1, &row, &status);
        fits_write_col(file, TDOUBLE, 2, row, 1, 1, &value, &status);
        // TSTRING cells are passed as an array of char pointers, here one pointer for one cell.
        fits_write_col(file, TSTRING, 3, row, 1, 1, &textPointer, &status);
        if (binary) {
            int items[3] = {row, row + 1, row + 2};
            // Row r gets r items, so the cells have lengths 1, 2 and 3: {1}, {2, 3}, {3, 4, 5}.
            fits_write_col(file, TINT, 4, row, 1, row, items, &status);
        }
    }
}

// A binary table whose columns carry display formats (TDISPn) and a scaling
// (TSCALn, TZEROn): what the table reader formats its cells with.
void displayTable(fitsfile* file, int& status) {
    char id[] = "ID", flux[] = "FLUX", idForm[] = "J", fluxForm[] = "I";
    char* names[] = {id, flux};
    char* forms[] = {idForm, fluxForm};
    // Four rows of a 32-bit ID and a 16-bit integer FLUX, the column the TSCAL2 and TZERO2 cards
    // apply to.
    fits_create_tbl(file, BINARY_TBL, 4, 2, names, forms, nullptr, nullptr, &status);
    fits_write_key_str(file, "TDISP1", "I6", "display format of field 1", &status);
    fits_write_key_str(file, "TDISP2", "F8.3", "display format of field 2", &status);
    fits_write_key_dbl(file, "TSCAL2", 0.25, -15, "scaling of field 2", &status);
    fits_write_key_dbl(file, "TZERO2", 10.0, -15, "offset of field 2", &status);
    for (int row = 1; row <= 4; ++row) {
        // The fluxes are -1.25, 0.5, 2.25 and 4, passed as doubles.
        double flux = row * 1.75 - 3;
        fits_write_col(file, TINT, 1, row, 1, 1, &row, &status);
        fits_write_col(file, TDOUBLE, 2, row, 1, 1, &flux, &status);
    }
}

// Reads a whole file as bytes; a file that cannot be opened gives an empty string.
std::string contents(const Path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A gzip stream of the whole file, a packing unlike the tile compression of the other seeds.
void gzipCopy(const Path& from, const Path& to) {
    const std::string bytes = contents(from);
    gzFile out = gzopen(to.c_str(), "wb");
    gzwrite(out, bytes.data(), static_cast<unsigned>(bytes.size()));
    gzclose(out);
}

// Writes every image seed into folder and returns how many could not be written.
int fitsSeeds(const Path& folder) {
    std::filesystem::create_directories(folder);
    int failures = 0;
    const auto add = [&](const char* name, const std::function<void(fitsfile*, int&)>& fill) {
        if (!writeFits(folder / name, fill)) {
            std::fprintf(stderr, "cannot write seed %s\n", name);
            ++failures;
        }
    };
    add("gray16.fits", [](fitsfile* f, int& s) { image(f, s, USHORT_IMG, {8, 6}); });
    add("colour8.fits", [](fitsfile* f, int& s) { image(f, s, BYTE_IMG, {4, 3, 3}); });
    add("float.fits", [](fitsfile* f, int& s) { image(f, s, FLOAT_IMG, {5, 4}); });
    add("double-with-table.fits", [](fitsfile* f, int& s) {
        image(f, s, DOUBLE_IMG, {3, 3});
        table(f, s, BINARY_TBL);
    });
    add("rice16.fits", [](fitsfile* f, int& s) { compressed(f, s, RICE_1, SHORT_IMG); });
    add("gzip-float.fits", [](fitsfile* f, int& s) { compressed(f, s, GZIP_1, FLOAT_IMG); });
    add("hcompress16.fits", [](fitsfile* f, int& s) { compressed(f, s, HCOMPRESS_1, SHORT_IMG); });
    add("plio16.fits", [](fitsfile* f, int& s) { compressed(f, s, PLIO_1, SHORT_IMG); });
    add("gzip1-double-lossless.fits", [](fitsfile* f, int& s) {
        tiled(f, s, GZIP_1, DOUBLE_IMG, {13, 3}, 0);
    });
    add("gzip2-short-large-tiles.fits", [](fitsfile* f, int& s) {
        tiled(f, s, GZIP_2, SHORT_IMG, {20, 10});
    });
    add("gzip1-byte-signed.fits", [](fitsfile* f, int& s) {
        tiled(f, s, GZIP_1, SBYTE_IMG, {13, 2});
    });
    add("rice-long-partial-tiles.fits", [](fitsfile* f, int& s) {
        tiled(f, s, RICE_1, LONG_IMG, {5, 3});
    });
    add("gzip2-float-nodither.fits", [](fitsfile* f, int& s) {
        tiled(f, s, GZIP_2, FLOAT_IMG, {13, 1}, 4, NO_DITHER);
    });
    add("rice-double-dither2.fits", [](fitsfile* f, int& s) {
        tiled(f, s, RICE_1, DOUBLE_IMG, {13, 1}, 4, SUBTRACTIVE_DITHER_2);
    });
    add("binary-table.fits", [](fitsfile* f, int& s) {
        image(f, s, BYTE_IMG, {});
        table(f, s, BINARY_TBL);
    });
    add("ascii-table.fits", [](fitsfile* f, int& s) {
        image(f, s, BYTE_IMG, {});
        table(f, s, ASCII_TBL);
    });
    add("display-table.fits", [](fitsfile* f, int& s) {
        image(f, s, BYTE_IMG, {});
        displayTable(f, s);
    });
    // This reads double-with-table.fits, so it must stay after that seed; its outcome is not
    // counted among the failures.
    gzipCopy(folder / "double-with-table.fits", folder / "packed.fits.gz");
    return failures;
}

// A file of several HDUs: an empty primary HDU with cards of the conventions
// that change how a card's name or value is read (HIERARCH, a long string over
// CONTINUE cards, commentary cards), an empty
// image extension, a 16-bit image, a Rice-compressed image and both kinds of
// table.
void severalHdus(fitsfile* file, int& status) {
    // The cards below go into the empty primary's header, since it stays the current HDU until the
    // next image call appends an extension.
    image(file, status, BYTE_IMG, {});
    char longText[] =
        "a text longer than a card holds, which the library continues over CONTINUE cards "
        "until it ends";
    // fits_write_key_longstr spreads the text over CONTINUE cards as it needs.
    fits_write_key_longstr(file, "OBSNOTE", longText, "a long string", &status);
    // fits_write_record writes the card text as given, so the HIERARCH name and the hyphenated one
    // reach the file unchanged.
    fits_write_record(file, "HIERARCH CAMERA SENSOR TEMP = -10.5 / a name of several words",
                      &status);
    fits_write_record(file, "CCD-TEMP=                -10.0 / [C] set point", &status);
    fits_write_comment(file, "a comment card", &status);
    fits_write_history(file, "a history card", &status);
    image(file, status, BYTE_IMG, {});
    image(file, status, SHORT_IMG, {5, 4});
    compressed(file, status, RICE_1, SHORT_IMG);
    table(file, status, BINARY_TBL);
    table(file, status, ASCII_TBL);
}

// The seeds of the split check: the image seeds that are not gzip-compressed,
// and files of several HDUs.
int splitSeeds(const Path& images, const Path& folder) {
    std::filesystem::create_directories(folder);
    // Only files ending in .fits are copied, so packed.fits.gz stays out of the split seeds.
    for (const auto& entry : std::filesystem::directory_iterator(images)) {
        if (entry.path().extension() == ".fits") {
            std::filesystem::copy_file(entry.path(), folder / entry.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
    // Only this file's failure is returned; a failing copy throws from std::filesystem.
    if (!writeFits(folder / "several-hdus.fits", severalHdus)) {
        std::fprintf(stderr, "cannot write seed several-hdus.fits\n");
        return 1;
    }
    return 0;
}

int settingsSeeds(const Path& folder) {
    std::filesystem::create_directories(folder);
    // Empty, flat and nested objects, and one with escapes, an integer above the signed 64-bit
    // range and a number near the lowest double.
    const char* const texts[] = {
        "{}",
        R"({"camera": "CCD Simulator", "guideRate": 0.5, "lxPort": 4030, "debugINDI": true})",
        R"({"markerColor": "1.0 0.5 0.0", "servers": ["localhost:7624"], "nested": {"a": [1, 2]}})",
        R"({"text": "escaped \" quote \\ and \u00e9", "big": 18446744073709551615, "neg": -1e308})",
    };
    int index = 0;
    for (const char* text : texts) {
        // The prefix increment numbers the files seed-1.json to seed-4.json.
        std::ofstream(folder / ("seed-" + std::to_string(++index) + ".json")) << text;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong argument count exits with 2, apart from the 1 that means a seed failed.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const Path root(argv[1]);
    // The image seeds come first because the table and split folders are filled from them.
    int failures = fitsSeeds(root / "fits_image");
    std::filesystem::create_directories(root / "fits_table");
    // Every file of fits_image, packed.fits.gz included, is copied into fits_table.
    for (const auto& entry : std::filesystem::directory_iterator(root / "fits_image")) {
        std::filesystem::copy_file(entry.path(), root / "fits_table" / entry.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    failures += splitSeeds(root / "fits_image", root / "fits_split");
    failures += settingsSeeds(root / "settings");
    return failures == 0 ? 0 : 1;
}
