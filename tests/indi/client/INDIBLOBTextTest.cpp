#include "indi/client/INDIBLOBText.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

TEST(INDIBLOBText, DropsWhiteSpaceHoweverTheTextIsSplit) {
    // White space at every place relative to the 16-byte blocks, and the
    // characters just beside it, which stay.
    const std::string characters = "ABCxyz019+/= \t\n\v\f\r\x1f!\x7f\x08\x0e\x80\xff";
    std::mt19937 generator(3);
    for (int round = 0; round < 200; ++round) {
        std::string text(generator() % 600, ' ');
        for (char& character : text) {
            character = characters[generator() % characters.size()];
        }
        std::string expected;
        for (const char character : text) {
            if (character != ' ' && (character < '\t' || character > '\r')) {
                expected += character;
            }
        }
        INDIBLOBText blob;
        blob.append("Zm9v");
        size_t start = 0;
        while (start < text.size()) {
            // Pieces short and long, the whole text in one every other round.
            const size_t wanted = round % 2 == 0 ? text.size() : generator() % 100;
            const size_t piece = std::min(wanted, text.size() - start);
            blob.append(std::string_view(text).substr(start, piece));
            start += piece;
        }
        ASSERT_EQ(blob.view(), "Zm9v" + expected);
        blob.clear();
        EXPECT_TRUE(blob.view().empty());
    }
}
