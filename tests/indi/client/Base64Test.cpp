/*
 * Tests base64Decode on the fastest and the scalar path alike. It covers exact decoding of
 * canonical text and refusal of anything else, an output span that must be the decoded size, and
 * round trips at every length up to 130 bytes and at 1 MiB, also decoding into the text's own
 * buffer. It also checks that a single stray character fails the whole text. decoded() first asks
 * base64DecodedSize for the output size and then decodes into a buffer of that size, so a refusal
 * at either step gives nullopt.
 */
#include "indi/client/Base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/indi/client/Base64TestSupport.h"

namespace {

// Every test runs on both paths; where there is no vector kernel, both decode as scalar.
constexpr Base64Path paths[] = {Base64Path::Fastest, Base64Path::Scalar};

const char* pathName(Base64Path path) {
    return path == Base64Path::Scalar ? "scalar" : "fastest";
}

std::optional<std::string> decoded(std::string_view text, Base64Path path) {
    const auto size = base64DecodedSize(text);
    if (!size) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(*size);
    if (!base64Decode(text, bytes, path)) {
        return std::nullopt;
    }
    return std::string(bytes.begin(), bytes.end());
}

// Seeding with the length gives each length its own repeatable bytes, with every byte value
// possible.
std::string randomBytes(size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator());
    }
    return bytes;
}

}  // namespace

TEST(Base64, DecodesCanonicalTextAndRefusesEverythingElse) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    // Expected nullopt means refused. "+/+/" is 62, 63, 62, 63, bits 111110 111111 111110 111111,
    // regrouped as 0xfb 0xff 0xbf. In "Zh==" 'h' is 33, 100001, of which only the top two bits
    // reach the single byte, so its low four bits 0001 must be zero and are not; likewise '9' (61,
    // 111101) leaves 01 over in "Zm9=".
    const std::vector<Case> cases = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYmFy", "foobar"},
        {"+/+/", "\xfb\xff\xbf"},
        {"AAAA", std::string(3, '\0')},
        {"Zm9vYg", std::nullopt},  // no padding
        {"Zm9vY", std::nullopt},   // length
        {"Z===", std::nullopt},    // three pad characters
        {"====", std::nullopt},
        {"Zg==Zg==", std::nullopt},  // padding inside
        {"Zm=v", std::nullopt},
        {"Zh==", std::nullopt},  // pad bits not zero
        {"Zm9=", std::nullopt},
        {"Zm9v\n", std::nullopt},  // white space is the caller's to strip
        {"Zm 9v", std::nullopt},
        {"Zm9-", std::nullopt},  // the URL alphabet is not standard
        {"Zm9_", std::nullopt},
        {"Zm9\x80", std::nullopt},
        {"Zm9\xff", std::nullopt},
    };
    for (const Base64Path path : paths) {
        for (const Case& each : cases) {
            SCOPED_TRACE(std::string(pathName(path)) + " '" + each.text + "'");
            EXPECT_EQ(decoded(each.text, path), each.bytes);
        }
    }
}

// The output span has to be exactly the decoded size: four bytes for "Zm9v" are refused, while its
// first three are accepted.
TEST(Base64, OutputOfAnotherSizeIsRefused) {
    std::vector<uint8_t> bytes(4);
    EXPECT_FALSE(base64Decode("Zm9v", bytes));
    EXPECT_TRUE(base64Decode("Zm9v", std::span(bytes).first(3)));
}

TEST(Base64, EveryLengthRoundTripsOnBothPathsAlsoInPlace) {
    if (!base64HasVectorPath()) {
        GTEST_LOG_(INFO) << "no vector kernel on this processor: both paths are scalar";
    }
    // Lengths around the kernel's 24-byte steps and its end margin, and a large one.
    std::vector<size_t> lengths;
    for (size_t length = 0; length <= 130; ++length) {
        lengths.push_back(length);
    }
    // 1 << 20 bytes, 1048576, give a text that runs through many kernel steps.
    lengths.push_back(1 << 20);
    for (const size_t length : lengths) {
        const std::string bytes = randomBytes(length, static_cast<unsigned>(length));
        const std::string text = base64Encoded(bytes);
        for (const Base64Path path : paths) {
            SCOPED_TRACE(std::string(pathName(path)) + " length " + std::to_string(length));
            EXPECT_EQ(decoded(text, path), bytes);
            std::string inPlace = text;
            // The output span is the first length bytes of the text's own buffer; the text has
            // four characters for every three bytes, so the span always fits inside it.
            const std::span<uint8_t> out(reinterpret_cast<uint8_t*>(inPlace.data()), length);
            ASSERT_TRUE(base64Decode(inPlace, out, path));
            // Only the first length bytes are compared; the rest of the buffer is left as the
            // decoder leaves it.
            EXPECT_EQ(inPlace.substr(0, length), bytes);
        }
    }
}

TEST(Base64, AStrayCharacterAnywhereFailsTheWholeText) {
    const std::string text = base64Encoded(randomBytes(300, 1));
    // Besides white space, the strays include '=' inside the text, NUL, DEL and a byte above 0x7f.
    for (const char stray : {'*', '=', ' ', '-', '\0', '\x7f', '\xc3'}) {
        // Every position except the last four characters; 300 bytes encode to 400 characters
        // without padding.
        for (size_t position = 0; position + 4 < text.size(); ++position) {
            std::string broken = text;
            broken[position] = stray;
            for (const Base64Path path : paths) {
                SCOPED_TRACE(std::string(pathName(path)) + " at " + std::to_string(position));
                EXPECT_FALSE(decoded(broken, path));
            }
        }
    }
}
