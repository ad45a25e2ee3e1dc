/*
 * Checks DebugPrintf through a DebugCapture, which turns the log on and collects its lines:
 * nothing is written while the flag is off, and a line is the bracketed tag, a colon and a space,
 * then the message, cut to 255 bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/zlk/DebugCapture.h"

namespace {

TEST(DebugPrint, WritesNothingWhileTheFlagIsOff) {
    DebugCapture capture;
    // The capture has just turned the flag on, so it must be turned off after the capture is made.
    SetDebugEnabled(false);
    DebugPrintf("Tag", "hidden %d\n", 1);
    EXPECT_TRUE(capture.lines().empty());
}

// A line holds at most 255 bytes: the tag, then as much of the message as fits.
TEST(DebugPrint, FormatsTheTagAndCutsLongLines) {
    const std::string longText(400, 'x');
    const std::string longTag(300, 't');
    struct Case {
        std::string tag;
        std::string message;
        std::string expected;
    };
    // "[Tag]: " takes 7 bytes, leaving 248 for the message; a 300-byte tag leaves room only for
    // "[" and 254 bytes of tag, with no colon.
    const Case cases[] = {
        {"GetFirmwareVer", "Ver return 1: 0x12\n", "[GetFirmwareVer]: Ver return 1: 0x12\n"},
        {"Tag", longText, "[Tag]: " + longText.substr(0, 255 - 7)},
        {longTag, "message", "[" + longTag.substr(0, 254)},
    };
    for (const Case& c : cases) {
        // A fresh capture per case, so it holds only this case's line.
        DebugCapture capture;
        DebugPrintf(c.tag.c_str(), "%s", c.message.c_str());
        ASSERT_EQ(capture.lines().size(), 1u);
        EXPECT_EQ(capture.lines()[0], c.expected) << c.tag.substr(0, 10);
    }
}

}  // namespace
