#pragma once

#include <zlib.h>

#include <cstddef>
#include <random>
#include <string>

// Bytes drawn from a few values only, so that they compress well, the same for
// the same seed: frames for tests of compressed BLOBs.
inline std::string compressibleBytes(size_t count, unsigned seed, unsigned values) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator() % values);
    }
    return bytes;
}

// The bytes as zlib's compress() writes them, as a server sends a ".z" BLOB.
inline std::string compressed(const std::string& bytes) {
    uLongf size = compressBound(bytes.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size,
             reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
    out.resize(size);
    return out;
}
