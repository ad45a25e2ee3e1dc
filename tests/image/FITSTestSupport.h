#pragma once

// Helpers of the FITS file tests: fixture files written straight through CFITSIO
// or byte by byte, and the independent tools (fitsverify, astropy) run on them.

#include <fitsio.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/testsupport/TestEnvironment.h"

namespace fitstest {

// Writes a primary image of the given BITPIX and axes (NAXIS = axes.size()) with
// the samples in file order, plus optional extra header cards.
inline bool writeImage(const std::filesystem::path& path, int bitpix, std::vector<long> axes,
                       const std::vector<double>& samples,
                       const std::vector<std::string>& cards = {}) {
    int status = 0;
    fitsfile* file = nullptr;
    fits_create_diskfile(&file, path.c_str(), &status);
    fits_create_img(file, bitpix, static_cast<int>(axes.size()), axes.data(), &status);
    for (const auto& card : cards) {
        fits_write_record(file, card.c_str(), &status);
    }
    fits_write_img(file, TDOUBLE, 1, static_cast<LONGLONG>(samples.size()),
                   const_cast<double*>(samples.data()), &status);
    fits_close_file(file, &status);
    return status == 0;
}

// Appends a binary table extension of 3 columns (ID integer, FLUX double, NAME
// string of `nameWidth` characters) and the given number of rows.
inline bool appendTable(const std::filesystem::path& path, int rows, int nameWidth = 8) {
    int status = 0;
    fitsfile* file = nullptr;
    fits_open_diskfile(&file, path.c_str(), READWRITE, &status);
    char id[] = "ID", flux[] = "FLUX", name[] = "NAME";
    char idForm[] = "J", fluxForm[] = "D";
    std::string nameForm = std::to_string(nameWidth) + "A";
    char* names[] = {id, flux, name};
    char* forms[] = {idForm, fluxForm, nameForm.data()};
    char extension[] = "STARS";
    fits_create_tbl(file, BINARY_TBL, rows, 3, names, forms, nullptr, extension, &status);
    for (int row = 1; row <= rows; ++row) {
        int number = row;
        double value = row * 1.5;
        std::string text = "star" + std::to_string(row);
        text.resize(static_cast<size_t>(nameWidth), 'x');
        char* textPointer = text.data();
        fits_write_col(file, TINT, 1, row, 1, 1, &number, &status);
        fits_write_col(file, TDOUBLE, 2, row, 1, 1, &value, &status);
        fits_write_col(file, TSTRING, 3, row, 1, 1, &textPointer, &status);
    }
    fits_close_file(file, &status);
    return status == 0;
}

// Writes a tile-compressed image (Rice, tiles of one row) as the first extension
// after an empty primary HDU: 16-bit samples as they stand, or 32-bit floats
// quantised with subtractive dithering.
inline bool writeCompressedShorts(const std::filesystem::path& path, long width, long height,
                                  std::vector<short> samples) {
    int status = 0;
    fitsfile* file = nullptr;
    fits_create_diskfile(&file, path.c_str(), &status);
    fits_set_compression_type(file, RICE_1, &status);
    long tile[2] = {width, 1};
    fits_set_tile_dim(file, 2, tile, &status);
    long axes[2] = {width, height};
    fits_create_img(file, SHORT_IMG, 2, axes, &status);
    fits_write_img(file, TSHORT, 1, static_cast<LONGLONG>(samples.size()), samples.data(), &status);
    fits_close_file(file, &status);
    return status == 0;
}

inline bool writeCompressedFloats(const std::filesystem::path& path, long width, long height) {
    int status = 0;
    fitsfile* file = nullptr;
    fits_create_diskfile(&file, path.c_str(), &status);
    fits_set_compression_type(file, RICE_1, &status);
    fits_set_quantize_method(file, SUBTRACTIVE_DITHER_1, &status);
    long axes[2] = {width, height};
    fits_create_img(file, FLOAT_IMG, 2, axes, &status);
    std::vector<float> samples(static_cast<size_t>(width * height));
    for (size_t index = 0; index < samples.size(); ++index) {
        samples[index] = 100 + static_cast<float>(index % 101) * 0.37f;
    }
    fits_write_img(file, TFLOAT, 1, static_cast<LONGLONG>(samples.size()), samples.data(), &status);
    fits_close_file(file, &status);
    return status == 0;
}

// Replaces the value of the first card with this keyword; false when there is none.
inline bool setCardValue(const std::filesystem::path& path, const std::string& keyword,
                         const std::string& value) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string key = keyword;
    key.resize(8, ' ');
    key += "= ";
    for (size_t at = 0; at + 80 <= bytes.size(); at += 80) {
        if (bytes.compare(at, key.size(), key) == 0) {
            std::string card =
                key + std::string(value.size() < 20 ? 20 - value.size() : 0, ' ') + value;
            card.resize(80, ' ');
            file.seekp(static_cast<std::streamoff>(at));
            file.write(card.data(), 80);
            return static_cast<bool>(file);
        }
    }
    return false;
}

// One 80-column card, blank-padded.
inline std::string card(std::string text) {
    text.resize(80, ' ');
    return text;
}

// A file made of header cards, padded to a whole 2880-byte block, then `dataBytes`
// zero bytes.
inline void writeRaw(const std::filesystem::path& path, const std::vector<std::string>& cards,
                     size_t dataBytes) {
    std::string bytes;
    for (const auto& text : cards) {
        bytes += card(text);
    }
    bytes.resize((bytes.size() + 2879) / 2880 * 2880, ' ');
    bytes.append(dataBytes, '\0');
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// Runs a command line and returns its standard output; `exitCode` gets its status.
inline std::string run(const std::string& command, int& exitCode) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        exitCode = -1;
        return output;
    }
    char buffer[4096];
    size_t length = 0;
    while ((length = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, length);
    }
    exitCode = pclose(pipe);
    return output;
}

// fitsverify's one-line summary of a file.
inline std::string fitsverify(const std::filesystem::path& path) {
    int exitCode = 0;
    return run("fitsverify -q " + quoted(path), exitCode);
}

// What astropy reads from an image HDU (see astropy_image.py).
struct AstropyImage {
    bool ok = false;
    std::string output;  // the script's output, for failure messages
    std::vector<long> shape;
    std::vector<std::string> cards;
    std::vector<uint16_t> samples;
};

inline AstropyImage readWithAstropy(const std::filesystem::path& path, int hdu,
                                    const std::filesystem::path& scratch) {
    const auto script = sourceDirectory() / "tests/image/astropy_image.py";
    const auto samplesFile = scratch / "astropy-samples.u16";
    AstropyImage image;
    int exitCode = 0;
    image.output = run("/usr/bin/python3 " + quoted(script) + " " + quoted(path) + " " +
                           std::to_string(hdu) + " " + quoted(samplesFile),
                       exitCode);
    if (exitCode != 0) {
        return image;
    }
    size_t start = 0;
    bool first = true;
    while (start < image.output.size()) {
        size_t end = image.output.find('\n', start);
        if (end == std::string::npos) {
            end = image.output.size();
        }
        const std::string line = image.output.substr(start, end - start);
        start = end + 1;
        if (first) {
            size_t position = 0;
            while (position < line.size()) {
                size_t used = 0;
                image.shape.push_back(std::stol(line.substr(position), &used));
                position += used;
            }
            first = false;
        } else {
            image.cards.push_back(line);
        }
    }
    std::ifstream in(samplesFile, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    image.samples.resize(bytes.size() / 2);
    for (size_t index = 0; index < image.samples.size(); ++index) {
        image.samples[index] =
            static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * index]) |
                                  (static_cast<unsigned char>(bytes[2 * index + 1]) << 8));
    }
    image.ok = true;
    return image;
}

// The first `count` samples of a plane; empty when the plane is missing.
inline std::vector<uint16_t> samplesOf(const uint16_t* plane, size_t count) {
    return plane ? std::vector<uint16_t>(plane, plane + count) : std::vector<uint16_t>();
}

}  // namespace fitstest
