/*
 * Exercises the FITSImage model through its public factories and accessors: withPixels adopting a
 * sample plane and refusing sizes that do not match it, withImages combining same-sized frames by
 * mean or by saturating sum, header cards read as numbers and turned into derived optics, and the
 * marker list. Each test builds its images fresh through the local flat helper or a default
 * constructor, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include "image/FITSImage.h"

namespace {

// Builds a width x height gray image whose every sample is value; the product is taken in size_t,
// so the plane length is not computed in int.
std::shared_ptr<FITSImage> flat(int width, int height, uint16_t value) {
    return FITSImage::withPixels(width, height,
                                 FITSImage::Plane(static_cast<size_t>(width) * height, value));
}

}  // namespace

TEST(FITSImageModel, PixelConstructorAdoptsThePlaneAndRejectsBadSizes) {
    FITSImage::Plane plane(12, 7);
    // The buffer address is taken before the move, so the check below can show the image keeps
    // that very storage.
    const uint16_t* buffer = plane.data();
    const auto image = FITSImage::withPixels(4, 3, std::move(plane));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->gray(), buffer);
    EXPECT_EQ(image->red(), nullptr);
    // A fresh image carries -1 as its mask type and Bayer X offset and 1 as its red factor.
    EXPECT_EQ(image->maskType(), -1);
    EXPECT_EQ(image->bayerOffsetX(), -1);
    EXPECT_EQ(image->bayerRed(), 1);

    // Refused cases: 11 samples for 4 x 3 = 12, a zero width, negative sizes, and 20000 x 20000 =
    // 400 million pixels against a one-sample plane.
    EXPECT_FALSE(FITSImage::withPixels(4, 3, FITSImage::Plane(11)));
    EXPECT_FALSE(FITSImage::withPixels(0, 3, FITSImage::Plane()));
    EXPECT_FALSE(FITSImage::withPixels(-4, -3, FITSImage::Plane(12)));
    EXPECT_FALSE(FITSImage::withPixels(20000, 20000, FITSImage::Plane(1)));
}

TEST(FITSImageModel, AveragingAndSummingFrames) {
    const std::vector<std::shared_ptr<const FITSImage>> frames{flat(4, 2, 40000),
                                                               flat(4, 2, 40000)};
    // Two frames of 40000 keep a mean of 40000, while their sum of 80000 is clamped to 65535
    // rather than wrapping to 14464.
    EXPECT_EQ(FITSImage::withImages(frames, true)->gray()[0], 40000);
    EXPECT_EQ(FITSImage::withImages(frames, false)->gray()[0], 65535);

    // Samples 1 and 2 give a mean of 1.5, kept as 1, and a sum of 3.
    const std::vector<std::shared_ptr<const FITSImage>> odd{flat(4, 2, 1), flat(4, 2, 2)};
    EXPECT_EQ(FITSImage::withImages(odd, true)->gray()[5], 1);  // truncated mean
    EXPECT_EQ(FITSImage::withImages(odd, false)->gray()[5], 3);

    // Both an empty list and a 4 x 2 frame paired with a 2 x 4 frame give no image, so the widths
    // and heights must match and not only the sample counts.
    EXPECT_FALSE(FITSImage::withImages({}, true));
    EXPECT_FALSE(FITSImage::withImages({flat(4, 2, 1), flat(2, 4, 1)}, true));
}

TEST(FITSImageModel, HeaderValuesAndDerivedProperties) {
    FITSImage image;
    // Before any header is set, a missing card reads as 0.
    EXPECT_EQ(image.headerValue("EXPOSURE"), 0);
    image.header() = {
        "EXPOSURE=                  2.5 / seconds",
        "XPIXSZ  =                    0 / X pixel size microns",
        "PIXSIZE1=                  5.2",
        "YPIXSZ  =                  3.8",
        "XBINNING=                    2",
        "YBINNING=                    2",
        "FOCALLEN=                  400",
        "DATE-OBS= '2026-01-01T00:00:00'",
    };
    EXPECT_DOUBLE_EQ(image.exposure(), 2.5);
    // XPIXSZ holds 0 and the pixel width still comes out as PIXSIZE1's 5.2.
    EXPECT_DOUBLE_EQ(image.pixelWidth(), 5.2);
    EXPECT_DOUBLE_EQ(image.pixelHeight(), 3.8);
    EXPECT_DOUBLE_EQ(image.horiznotalBinning(), 2);
    EXPECT_EQ(image.criticalFocusZone(), 0);  // no APERTURE card
    image.header().push_back("APERTURE=                  80");
    // With APERTURE 80 the zone is 400 * min(5.2 * 2, 3.8 * 2) / 80 = 400 * 7.6 / 80 = 38, each
    // pixel size multiplied by its binning.
    EXPECT_DOUBLE_EQ(image.criticalFocusZone(), 400 * std::min(5.2 * 2, 3.8 * 2) / 80);
    // A plain prefix test: "DATE" finds the DATE-OBS card, whose value is no number.
    EXPECT_EQ(image.headerValue("DATE"), 0);
}

TEST(FITSImageModel, MarkersReplaceAndAppend) {
    FITSImage image;
    image.addMarker({1, 2});
    image.addMarker({3, 4});
    EXPECT_EQ(image.markers().size(), 2u);
    // setMarker replaces both added markers with one, while addMarker appends.
    image.setMarker({5, 6});
    EXPECT_EQ(image.markers(), (std::vector<ImagePoint>{{5, 6}}));
    image.clearMarkers();
    EXPECT_TRUE(image.markers().empty());
}
