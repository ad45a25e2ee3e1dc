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
    std::filesystem::remove(path);
    int status = 0;
    fitsfile* file = nullptr;
    fits_create_diskfile(&file, path.c_str(), &status);
    fill(file, status);
    fits_close_file(file, &status);
    return status == 0;
}

void image(fitsfile* file, int& status, int bitpix, std::vector<long> axes) {
    fits_create_img(file, bitpix, static_cast<int>(axes.size()), axes.data(), &status);
    if (axes.empty()) {
        return;
    }
    long count = 1;
    for (const long axis : axes) {
        count *= axis;
    }
    std::vector<double> samples(static_cast<size_t>(count));
    for (size_t index = 0; index < samples.size(); ++index) {
        samples[index] = static_cast<double>((index * 37) % 250);
    }
    fits_write_img(file, TDOUBLE, 1, count, samples.data(), &status);
}

void compressed(fitsfile* file, int& status, int type, int bitpix) {
    fits_set_compression_type(file, type, &status);
    long axes[2] = {16, 8};
    fits_create_img(file, bitpix, 2, axes, &status);
    if (bitpix == SHORT_IMG) {
        std::vector<short> samples(128);
        for (size_t index = 0; index < samples.size(); ++index) {
            // Negative samples where the compression allows them.
            samples[index] = static_cast<short>(index * 13 - (type == PLIO_1 ? 0 : 500));
        }
        fits_write_img(file, TSHORT, 1, 128, samples.data(), &status);
    } else {
        std::vector<float> samples(128);
        for (size_t index = 0; index < samples.size(); ++index) {
            samples[index] = static_cast<float>(index) * 0.37f;
        }
        fits_write_img(file, TFLOAT, 1, 128, samples.data(), &status);
    }
}

void table(fitsfile* file, int& status, int type) {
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
        fits_write_col(file, TSTRING, 3, row, 1, 1, &textPointer, &status);
        if (binary) {
            int items[3] = {row, row + 1, row + 2};
            fits_write_col(file, TINT, 4, row, 1, row, items, &status);
        }
    }
}

std::string contents(const Path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void gzipCopy(const Path& from, const Path& to) {
    const std::string bytes = contents(from);
    gzFile out = gzopen(to.c_str(), "wb");
    gzwrite(out, bytes.data(), static_cast<unsigned>(bytes.size()));
    gzclose(out);
}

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
    add("binary-table.fits", [](fitsfile* f, int& s) {
        image(f, s, BYTE_IMG, {});
        table(f, s, BINARY_TBL);
    });
    add("ascii-table.fits", [](fitsfile* f, int& s) {
        image(f, s, BYTE_IMG, {});
        table(f, s, ASCII_TBL);
    });
    gzipCopy(folder / "double-with-table.fits", folder / "packed.fits.gz");
    return failures;
}

int settingsSeeds(const Path& folder) {
    std::filesystem::create_directories(folder);
    const char* const texts[] = {
        "{}",
        R"({"camera": "CCD Simulator", "guideRate": 0.5, "lxPort": 4030, "debugINDI": true})",
        R"({"markerColor": "1.0 0.5 0.0", "servers": ["localhost:7624"], "nested": {"a": [1, 2]}})",
        R"({"text": "escaped \" quote \\ and \u00e9", "big": 18446744073709551615, "neg": -1e308})",
    };
    int index = 0;
    for (const char* text : texts) {
        std::ofstream(folder / ("seed-" + std::to_string(++index) + ".json")) << text;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const Path root(argv[1]);
    int failures = fitsSeeds(root / "fits_image");
    std::filesystem::create_directories(root / "fits_table");
    for (const auto& entry : std::filesystem::directory_iterator(root / "fits_image")) {
        std::filesystem::copy_file(entry.path(), root / "fits_table" / entry.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    failures += settingsSeeds(root / "settings");
    return failures == 0 ? 0 : 1;
}
