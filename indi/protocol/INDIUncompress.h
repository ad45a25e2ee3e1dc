#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// Inflates a zlib-compressed BLOB (one whose format ends in ".z") into at most
// declaredSize bytes, the uncompressed size its sender declared. Returns the
// bytes inflated, which may be fewer than declared; nullopt when the data is
// not a complete zlib stream, inflates to more than declared, or the declared
// size is not positive or exceeds indiBlobByteLimit (checked before anything is
// allocated). The room allocated is the declared size or, when smaller, the
// most the data could inflate to (1032 bytes for each byte of it), so a small
// element that declares a large size costs little.
std::optional<std::vector<uint8_t>> indiUncompress(std::span<const uint8_t> compressed,
                                                   int32_t declaredSize);

// The same inflation for content that arrives in pieces: each piece is
// inflated as it comes and the bytes it gives are handed on at once, so that
// only a window of the content is held at any time. The rules are
// indiUncompress's: at most declaredSize bytes, which must lie between 1 and
// indiBlobByteLimit, and a complete zlib stream (bytes after its end are
// ignored).
class INDIInflater {
  public:
    // Receives each run of inflated bytes; false stops the inflation.
    using Sink = std::function<bool(std::span<const uint8_t>)>;

    INDIInflater(int64_t declaredSize, Sink sink);
    ~INDIInflater();
    INDIInflater(const INDIInflater&) = delete;
    INDIInflater& operator=(const INDIInflater&) = delete;

    // Inflates the next piece; false once the content cannot inflate (it is
    // not zlib, it inflates to more than declared, or the sink refused).
    bool inflate(std::span<const uint8_t> piece);
    // True when the content was one complete zlib stream within the size.
    bool finish();
    // The content failed because it inflates to more than the declared size.
    bool overflowed() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};
