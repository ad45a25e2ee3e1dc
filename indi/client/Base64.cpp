/*
 * Decodes strict base64 in three stages. base64DecodedSize first checks the length and the
 * padding. The unpadded groups are then decoded, by the vector kernel when Fastest is asked for
 * and available, with the scalar table lookup finishing whatever it leaves. Last, the one padded
 * group is decoded on its own, and its pad bits must be zero. The vector overload sizes a buffer
 * and calls the span form.
 */
#include "indi/client/Base64.h"

#include <array>

#include "indi/client/Base64Vector.h"

namespace {

// Valid sextets are 0 to 63. A value of 0xff has both top bits set, so OR-ing a group's sextets
// and masking with 0xc0 catches any character outside the alphabet in one test.
constexpr uint8_t notInAlphabet = 0xff;

// Every byte starts as notInAlphabet, and each alphabet character gets its index: 'A' 0, 'a' 26,
// '0' 52, '/' 63. '=' stays invalid.
constexpr std::array<uint8_t, 256> makeDecodeTable() {
    std::array<uint8_t, 256> table{};
    table.fill(notInAlphabet);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t index = 0; index < alphabet.size(); ++index) {
        table[static_cast<unsigned char>(alphabet[index])] = static_cast<uint8_t>(index);
    }
    return table;
}

constexpr std::array<uint8_t, 256> decodeTable = makeDecodeTable();

// The cast to unsigned char makes bytes above 127 index 128 to 255 instead of going negative.
uint8_t sextet(char character) {
    return decodeTable[static_cast<unsigned char>(character)];
}

size_t paddingOf(std::string_view text) {
    size_t padding = 0;
    // Three trailing '=' are still counted so that base64DecodedSize can reject them. The size
    // bound keeps a short all-'=' text from being read before its start.
    while (padding < text.size() && padding < 3 && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    return padding;
}

// Decodes whole groups of four characters without padding; false at the first
// character outside the alphabet.
bool decodeGroups(const char* in, size_t groups, uint8_t* out) {
    for (size_t group = 0; group < groups; ++group, in += 4, out += 3) {
        const uint8_t a = sextet(in[0]), b = sextet(in[1]), c = sextet(in[2]), d = sextet(in[3]);
        if ((a | b | c | d) & 0xc0) {
            return false;
        }
        // For "TWFu" the sextets are 19, 22, 5 and 46, giving 0x4D616E and the bytes 'M', 'a',
        // 'n'.
        const uint32_t bits = uint32_t{a} << 18 | uint32_t{b} << 12 | uint32_t{c} << 6 | d;
        out[0] = static_cast<uint8_t>(bits >> 16);
        out[1] = static_cast<uint8_t>(bits >> 8);
        out[2] = static_cast<uint8_t>(bits);
    }
    return true;
}

// The last group when it is padded: "xx==" gives one byte, "xxx=" two; the
// bits that the padding leaves over must be zero.
bool decodePaddedGroup(const char* in, size_t padding, uint8_t* out) {
    const uint8_t a = sextet(in[0]), b = sextet(in[1]);
    // With two pads, in[2] is '=' and would fail the alphabet test, so c is taken as 0.
    const uint8_t c = padding == 1 ? sextet(in[2]) : 0;
    if ((a | b | c) & 0xc0) {
        return false;
    }
    out[0] = static_cast<uint8_t>(a << 2 | b >> 4);
    if (padding == 2) {
        // "xx==" carries 12 bits but yields only 8, so b's low four bits must be zero. For
        // example, "TQ==" gives 19<<2 | 16>>4 = 77 ('M'), and 16 & 0x0f is 0.
        return (b & 0x0f) == 0;
    }
    out[1] = static_cast<uint8_t>((b & 0x0f) << 4 | c >> 2);
    // "xxx=" carries 18 bits and yields 16, so c's low two bits must be zero.
    return (c & 0x03) == 0;
}

}  // namespace

std::optional<size_t> base64DecodedSize(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    const size_t padding = paddingOf(text);
    if (padding > 2) {
        return std::nullopt;
    }
    // For example, "TWE=" has length 4 and padding 1, so it decodes to 3 - 1 = 2 bytes.
    return text.size() / 4 * 3 - padding;
}

bool base64HasVectorPath() {
    return base64VectorKernelAvailable();
}

bool base64Decode(std::string_view text, std::span<uint8_t> out, Base64Path path) {
    const auto size = base64DecodedSize(text);
    if (!size || *size != out.size()) {
        return false;
    }
    const size_t padding = paddingOf(text);
    // A padded last group is left out of the group count and decoded separately at the end.
    const size_t wholeGroups = text.size() / 4 - (padding > 0 ? 1 : 0);
    const char* in = text.data();
    uint8_t* target = out.data();
    size_t groups = wholeGroups;
    if (path == Base64Path::Fastest && base64HasVectorPath()) {
        // The kernel stops early (at a character outside the alphabet, or
        // near the end of out); the scalar code goes on from there.
        const size_t done = base64DecodeVectorGroups(in, groups, target, out.size());
        in += done * 4;
        // done counts groups, so input moves 4 characters and output 3 bytes per group. The group
        // where the kernel stopped is decoded again by the scalar code, which rejects it if it is
        // invalid.
        target += done * 3;
        groups -= done;
    }
    if (!decodeGroups(in, groups, target)) {
        return false;
    }
    // The padded group is located from the start of the text, whichever path decoded the groups
    // before it.
    return padding == 0 ||
           decodePaddedGroup(text.data() + wholeGroups * 4, padding, out.data() + wholeGroups * 3);
}

std::optional<std::vector<uint8_t>> base64Decode(std::string_view text) {
    const auto size = base64DecodedSize(text);
    if (!size) {
        return std::nullopt;
    }
    // The buffer has exactly the decoded size, so the size check in the span overload passes.
    std::vector<uint8_t> bytes(*size);
    if (!base64Decode(text, bytes)) {
        return std::nullopt;
    }
    return bytes;
}
