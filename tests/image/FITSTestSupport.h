#pragma once

// Helpers of the FITS file tests: fixture files written straight through CFITSIO
// or byte by byte, and the independent tools (fitsverify, astropy) run on them.

#include <fitsio.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/FITSStructure.h"
#include "tests/testsupport/TestEnvironment.h"

namespace fitstest {

// A file open for reading at HDU `hdu` (1 the primary), closed when this ends;
// `file` is null when it cannot be opened. `split` is the check's split of that
// HDU (all zero when the check refuses the file).
struct OpenImage {
    fitsfile* file = nullptr;
    fits::HduExtent split;
    OpenImage(const std::filesystem::path& path, int hdu) {
        int status = 0;
        int type = 0;
        fits_open_diskfile(&file, path.c_str(), READONLY, &status);
        fits_movabs_hdu(file, hdu, &type, &status);
        std::ifstream in(path, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        int index = 0;
        fits::splitFile(fits::memoryReader(bytes), bytes.size(), int64_t{1} << 40,
                        [&](const fits::HduExtent& extent) {
                            if (++index == hdu) {
                                split = extent;
                            }
                        });
    }
    OpenImage(const OpenImage&) = delete;
    OpenImage& operator=(const OpenImage&) = delete;
    ~OpenImage() {
        int status = 0;
        fits_close_file(file, &status);
    }
};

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

// One 80-column card, blank-padded.
inline std::string card(std::string text) {
    text.resize(80, ' ');
    return text;
}

// Writes a tile-compressed image (CFITSIO's compression type, tiles of `tile`) as
// the first extension after an empty primary HDU, with the samples in file order.
// Floating-point samples are quantised at `quantizeLevel` (0: kept as they are)
// with the quantisation method given (0: the library's own choice). SBYTE_IMG
// writes signed bytes (BITPIX 8 with BZERO -128).
inline bool writeCompressed(const std::filesystem::path& path, int compression, int bitpix,
                            std::vector<long> axes, std::vector<long> tile,
                            const std::vector<double>& samples, float quantizeLevel = 4,
                            int quantizeMethod = 0) {
    int status = 0;
    fitsfile* file = nullptr;
    fits_create_diskfile(&file, path.c_str(), &status);
    fits_set_compression_type(file, compression, &status);
    fits_set_tile_dim(file, static_cast<int>(tile.size()), tile.data(), &status);
    fits_set_quantize_level(file, quantizeLevel, &status);
    if (quantizeMethod != 0) {
        fits_set_quantize_method(file, quantizeMethod, &status);
    }
    fits_create_img(file, bitpix, static_cast<int>(axes.size()), axes.data(), &status);
    // Compressed images take only samples of their own type.
    const auto write = [&](auto sample, int type) {
        std::vector<decltype(sample)> typed(samples.begin(), samples.end());
        fits_write_img(file, type, 1, static_cast<LONGLONG>(typed.size()), typed.data(), &status);
    };
    switch (bitpix) {
        case BYTE_IMG:
            write(static_cast<unsigned char>(0), TBYTE);
            break;
        case SBYTE_IMG:
            write(static_cast<signed char>(0), TSBYTE);
            break;
        case SHORT_IMG:
            write(short{0}, TSHORT);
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
    fits_close_file(file, &status);
    return status == 0;
}

// One gzip member holding the bytes. It is made with zlib's smallest window and
// hash table, which only the size of the member depends on: the largest ones
// cost a quarter of a megabyte to set up and clear, for each of the thousands of
// tiles some tests make.
inline std::string gzipMember(const std::string& bytes) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 9 + 16, 1, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A tile-compressed image made byte by byte, for tiles CFITSIO would not write:
// the first extension after an empty primary HDU, a table of one row per entry of
// `tiles` with its bytes in COMPRESSED_DATA and, when `uncompressed` is not
// empty, the row's entry in UNCOMPRESSED_DATA as 16-bit samples, when `gzipped`
// is not empty, the row's entry in GZIP_COMPRESSED_DATA, and with `scaled`
// columns ZSCALE (1) and ZZERO (0), which mark floating-point samples as
// quantised. The columns come in that order.
struct RawCompressedImage {
    std::string compression = "GZIP_1";
    int bitpix = 16;
    std::vector<long long> axes;
    std::vector<long long> tile;
    std::vector<std::string> tiles;
    std::vector<std::vector<short>> uncompressed;
    std::vector<std::string> gzipped;
    bool scaled = false;
    std::vector<std::string> cards;  // more header cards, e.g. "ZNAME1  = 'BLOCKSIZE'"
    std::string compressedForm = "1PB";
};

// The text of a card with a whole-number value, right-aligned in the fixed format.
inline std::string numberCard(const std::string& keyword, long long value) {
    std::string text = keyword;
    text.resize(8, ' ');
    const std::string number = std::to_string(value);
    return text + "= " + std::string(number.size() < 20 ? 20 - number.size() : 0, ' ') + number;
}

// The bytes of the file writeRawCompressed writes.
inline std::string rawCompressedBytes(const RawCompressedImage& image) {
    const auto bigEndian = [](std::string& out, long long value, int bytes) {
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
            out += static_cast<char>((value >> shift) & 0xff);
        }
    };
    const auto bigEndianDouble = [&](std::string& out, double value) {
        long long bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        bigEndian(out, bits, 8);
    };
    const bool withUncompressed = !image.uncompressed.empty();
    const bool withGzipped = !image.gzipped.empty();
    const long long elementBytes = image.compressedForm.find('I') != std::string::npos ? 2 : 1;
    std::string table;
    std::string heap;
    long long rowBytes = 0;
    for (size_t row = 0; row < image.tiles.size(); ++row) {
        const size_t rowStart = table.size();
        bigEndian(table, static_cast<long long>(image.tiles[row].size()) / elementBytes, 4);
        bigEndian(table, static_cast<long long>(heap.size()), 4);
        heap += image.tiles[row];
        if (withUncompressed) {
            const auto& samples =
                row < image.uncompressed.size() ? image.uncompressed[row] : std::vector<short>();
            bigEndian(table, static_cast<long long>(samples.size()), 4);
            bigEndian(table, static_cast<long long>(heap.size()), 4);
            for (const short sample : samples) {
                bigEndian(heap, sample, 2);
            }
        }
        if (withGzipped) {
            const std::string bytes = row < image.gzipped.size() ? image.gzipped[row] : "";
            bigEndian(table, static_cast<long long>(bytes.size()), 4);
            bigEndian(table, static_cast<long long>(heap.size()), 4);
            heap += bytes;
        }
        if (image.scaled) {
            bigEndianDouble(table, 1.0);
            bigEndianDouble(table, 0.0);
        }
        rowBytes = static_cast<long long>(table.size() - rowStart);
    }
    std::vector<std::pair<std::string, std::string>> columns{
        {"COMPRESSED_DATA", image.compressedForm}};
    if (withUncompressed) {
        columns.emplace_back("UNCOMPRESSED_DATA", "1PI");
    }
    if (withGzipped) {
        columns.emplace_back("GZIP_COMPRESSED_DATA", "1PB");
    }
    if (image.scaled) {
        columns.emplace_back("ZSCALE", "1D");
        columns.emplace_back("ZZERO", "1D");
    }
    std::vector<std::string> cards{"XTENSION= 'BINTABLE'",
                                   numberCard("BITPIX", 8),
                                   numberCard("NAXIS", 2),
                                   numberCard("NAXIS1", rowBytes),
                                   numberCard("NAXIS2", std::ssize(image.tiles)),
                                   numberCard("PCOUNT", std::ssize(heap)),
                                   numberCard("GCOUNT", 1),
                                   numberCard("TFIELDS", std::ssize(columns))};
    for (size_t column = 0; column < columns.size(); ++column) {
        const std::string number = std::to_string(column + 1);
        cards.push_back(std::string("TTYPE") + number + std::string(3 - number.size(), ' ') +
                        "= '" + columns[column].first + "'");
        cards.push_back(std::string("TFORM") + number + std::string(3 - number.size(), ' ') +
                        "= '" + columns[column].second + "'");
    }
    cards.push_back("ZIMAGE  =                    T");
    cards.push_back(numberCard("ZBITPIX", image.bitpix));
    cards.push_back(numberCard("ZNAXIS", std::ssize(image.axes)));
    for (size_t axis = 0; axis < image.axes.size(); ++axis) {
        cards.push_back(numberCard("ZNAXIS" + std::to_string(axis + 1), image.axes[axis]));
        cards.push_back(numberCard("ZTILE" + std::to_string(axis + 1), image.tile[axis]));
    }
    cards.push_back("ZCMPTYPE= '" + image.compression + "'");
    cards.insert(cards.end(), image.cards.begin(), image.cards.end());
    cards.push_back("END");

    std::string bytes(2880, ' ');
    bytes.replace(0, 80, card("SIMPLE  =                    T"));
    bytes.replace(80, 80, card(numberCard("BITPIX", 8)));
    bytes.replace(160, 80, card(numberCard("NAXIS", 0)));
    bytes.replace(240, 80, card("END"));
    for (const auto& text : cards) {
        bytes += card(text);
    }
    bytes.resize((bytes.size() + 2879) / 2880 * 2880, ' ');
    bytes += table + heap;
    bytes.resize((bytes.size() + 2879) / 2880 * 2880, '\0');
    return bytes;
}

inline void writeRawCompressed(const std::filesystem::path& path, const RawCompressedImage& image) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << rawCompressedBytes(image);
}

// Every sample of the first extension's image as CFITSIO decodes it, in file
// order; empty when it cannot be read.
inline std::vector<double> decodedSamples(const std::filesystem::path& path) {
    int status = 0;
    fitsfile* file = nullptr;
    fits_open_diskfile(&file, path.c_str(), READONLY, &status);
    int type = 0;
    fits_movabs_hdu(file, 2, &type, &status);
    int bitpix = 0;
    int naxis = 0;
    long axes[3] = {1, 1, 1};
    fits_get_img_param(file, 3, &bitpix, &naxis, axes, &status);
    std::vector<double> samples(static_cast<size_t>(axes[0] * axes[1] * axes[2]));
    int anyNull = 0;
    fits_read_img(file, TDOUBLE, 1, static_cast<LONGLONG>(samples.size()), nullptr, samples.data(),
                  &anyNull, &status);
    fits_close_file(file, &status);
    return status == 0 ? samples : std::vector<double>();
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
