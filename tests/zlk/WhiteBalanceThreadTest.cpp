#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "tests/testsupport/TestThread.h"
#include "zlk/ImageProc.h"

namespace {

// White balance changes on one thread while another demosaics a grey frame:
// every frame comes out wholly in the old or wholly in the new colours.
TEST(WhiteBalance, EachFrameSeesOneSet) {
    constexpr int kWidth = 64;
    constexpr int kHeight = 32;
    CImageProc proc;
    proc.SetBayerPattern(0);
    const std::vector<uint8_t> grey(kWidth * kHeight, 100);
    std::atomic<bool> done = false;

    TestThread changer([&] {
        bool neutral = false;
        while (!done.load()) {
            proc.CalcWBLut(neutral ? 50 : 100, neutral ? 50 : 25);
            neutral = !neutral;
        }
    });
    std::vector<uint8_t> rgb(grey.size() * 3);
    int mixed = 0;
    for (int frame = 0; frame < 300; ++frame) {
        proc.Debayer(grey.data(), rgb.data(), kWidth, kHeight, CImageProc::kRGB24, false, false);
        const uint8_t blue = rgb[0];
        const uint8_t red = rgb[2];
        const bool known = (blue == 100 && red == 100) || (blue == 50 && red == 200);
        for (size_t pixel = 0; pixel < grey.size(); ++pixel) {
            if (!known || rgb[pixel * 3] != blue || rgb[pixel * 3 + 2] != red) {
                ++mixed;
                break;
            }
        }
    }
    done = true;
    changer.join("the white balance changer did not end");
    EXPECT_EQ(mixed, 0);
}

}  // namespace
