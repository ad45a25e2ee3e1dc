#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// Strict decoding of base64 as RFC 4648 defines it: the standard alphabet
// (A-Z a-z 0-9 + /), a length that is a multiple of 4, "=" padding only in the
// last one or two places, and pad bits of zero. Anything else (white space
// included) makes the text invalid; callers strip white space first.

// The number of bytes the text decodes to; nullopt when its length or its
// padding rules it out (its other characters are not looked at).
std::optional<size_t> base64DecodedSize(std::string_view text);

// How the decoder works through the text. Fastest takes the vector kernel
// when the processor has one (AVX2 on x86-64), else the scalar code; Scalar
// forces the portable code, so that tests can hold both to the same cases.
enum class Base64Path { Fastest, Scalar };

// True when Fastest uses a vector kernel on this processor.
bool base64HasVectorPath();

// Decodes the text into out, which must hold exactly base64DecodedSize(text)
// bytes. Out may begin at the text's first byte: the text is then decoded in
// place (any other overlap is not allowed). False, with out's content
// unspecified, when the text is not valid or out has another size.
bool base64Decode(std::string_view text, std::span<uint8_t> out,
                  Base64Path path = Base64Path::Fastest);

// The decoded bytes, or nullopt when the text is not valid.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);
