// Master dark names, files and the collection of dark frames.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "guiding/VPDarkCollection.h"
#include "guiding/VPDarkFiles.h"
#include "image/FITSImage.h"
#include "tests/image/FITSTestSupport.h"
#include "tests/image/SyntheticFrames.h"
#include "tests/testsupport/TemporaryDirectory.h"

// Whole values gain ".0", as in 2 giving "2.0", and the exponent form appears only at the
// extremes: 1e15 gives "1e+15", while 123456789012345, one digit shorter, stays positional.
TEST(DarkFiles, DurationTextIsShortestGeneralFormWithAFractionOrExponent) {
    struct Case {
        double seconds;
        const char* text;
    };
    for (const Case& c : {Case{1, "1.0"}, Case{10, "10.0"}, Case{0.5, "0.5"}, Case{0.25, "0.25"},
                          Case{2, "2.0"}, Case{0.001, "0.001"}, Case{0.00001, "1e-05"},
                          Case{1e15, "1e+15"}, Case{123456789012345, "123456789012345.0"}}) {
        EXPECT_EQ(darkDurationText(c.seconds), c.text) << c.seconds;
    }
}

// A stem is the camera name, binning and duration text joined by underscores.
TEST(DarkFiles, NamesKeepCameraNamesButNeverLeaveTheFolder) {
    struct Case {
        std::string camera;
        int binning;
        double duration;
        std::optional<std::string> stem;
    };
    // Names beginning with a dot give no stem, while slashes and a NUL inside a name become
    // underscores, as "a/../../b" becomes "a_.._.._b".
    const Case cases[] = {
        {"CCD Simulator", 0, 1, "CCD Simulator_0_1.0"},
        {"CCD Simulator", 0, 0.25, "CCD Simulator_0_0.25"},
        {"CCD Simulator", 1, 2, "CCD Simulator_1_2.0"},
        {"Remote CCD @ host:7624", 0, 1, "Remote CCD @ host:7624_0_1.0"},
        {"../../etc/passwd", 0, 1, std::nullopt},
        {".hidden", 0, 1, std::nullopt},
        {"a/../../b", 2, 5, "a_.._.._b_2_5.0"},
        {std::string("nul\0name", 8), 0, 1, "nul_name_0_1.0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(darkFrameStem(c.camera, c.binning, c.duration), c.stem) << c.camera;
    }
    // The settings key adds ".darkFrame" to the stem, and the path joins the folder and the stem
    // with ".fits".
    EXPECT_EQ(darkFrameKey("CCD Simulator_0_1.0"), "CCD Simulator_0_1.0.darkFrame");
    EXPECT_EQ(darkFramePath("/data", "CCD Simulator_0_1.0"), "/data/CCD Simulator_0_1.0.fits");
}

// The missing "VelmoPilot" subfolder is created on the first save.
TEST(DarkFiles, SavingCreatesTheFolderAndReplacesTheFile) {
    TemporaryDirectory folder;
    const auto inside = folder / "VelmoPilot";
    const auto first = saveDarkFrame(*flatFrame(8, 6, 100), inside, "Cam_0_1.0");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (inside / "Cam_0_1.0.fits").string());
    // The fitsverify output is streamed so that a failure shows why.
    EXPECT_NE(fitstest::fitsverify(*first).find("verification OK"), std::string::npos)
        << fitstest::fitsverify(*first);

    // Saving to the same stem again returns the same path, and the check below finds the second
    // frame's pixel value of 200.
    const auto second = saveDarkFrame(*flatFrame(8, 6, 200), inside, "Cam_0_1.0");
    ASSERT_EQ(second, first);
    const auto read = FITSImage::withPath(*second);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->gray()[0], 200);
    // Exactly one file remains, so the save replaced the file rather than adding one beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(inside),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(DarkFiles, AFolderThatCannotBeMadeSavesNothing) {
    TemporaryDirectory folder;
    // A plain file stands where a parent folder is needed, so the folder cannot be created.
    std::ofstream(folder / "file") << "not a folder";
    EXPECT_FALSE(saveDarkFrame(*flatFrame(8, 6, 100), folder / "file" / "VelmoPilot", "Cam_0_1.0"));
}

// Five frames at 10 and five at 20 average to 15.
TEST(DarkCollection, TenFramesMakeTheirMean) {
    VPDarkCollection collection;
    // Add returns no master while no collection is under way.
    EXPECT_FALSE(collection.add(flatFrame(4, 4, 10)));  // none under way
    collection.start();
    for (int frame = 0; frame < 9; ++frame) {
        EXPECT_FALSE(collection.add(flatFrame(4, 4, static_cast<uint16_t>(frame < 5 ? 10 : 20))));
        // Remaining counts down from 9 to 1, so the tenth frame completes the master.
        EXPECT_EQ(collection.remaining(), 9 - frame);
    }
    std::shared_ptr<FITSImage> lastFrame = flatFrame(4, 4, 20);
    // A weak pointer watches the last frame, to check that the collection lets go of it.
    const std::weak_ptr<FITSImage> last = lastFrame;
    const auto master = collection.add(std::move(lastFrame));
    ASSERT_TRUE(master);
    EXPECT_EQ(master->gray()[0], 15);
    EXPECT_FALSE(collection.collecting());
    // The collected frames are not kept once the master is made.
    EXPECT_TRUE(last.expired());
}

TEST(DarkCollection, AnAbandonedCollectionLetsItsFramesGo) {
    VPDarkCollection collection;
    collection.start();
    std::shared_ptr<FITSImage> frame = flatFrame(4, 4, 10);
    const std::weak_ptr<FITSImage> collected = frame;
    collection.add(std::move(frame));
    collection.stop();
    EXPECT_FALSE(collection.collecting());
    // Stop releases the frames already collected.
    EXPECT_TRUE(collected.expired());
}

TEST(DarkCollection, AFrameOfAnotherSizeStartsAgainWithIt) {
    VPDarkCollection collection;
    collection.start();
    for (int frame = 0; frame < 5; ++frame) {
        collection.add(flatFrame(8, 8, 1000));
    }
    EXPECT_EQ(collection.remaining(), 5);
    // The subframe changed: the smaller frames would be averaged past their end.
    EXPECT_FALSE(collection.add(flatFrame(4, 4, 10)));
    // The 4 x 4 frame starts a new collection and counts as its first frame, so 9 remain.
    EXPECT_EQ(collection.remaining(), 9);
    std::shared_ptr<FITSImage> master;
    for (int frame = 0; frame < 9; ++frame) {
        master = collection.add(flatFrame(4, 4, 10));
    }
    ASSERT_TRUE(master);
    EXPECT_EQ(master->width(), 4);
    EXPECT_EQ(master->gray()[15], 10);
}
