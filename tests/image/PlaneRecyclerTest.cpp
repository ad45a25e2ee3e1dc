#include <gtest/gtest.h>

#include <memory>

#include "image/FITSImage.h"
#include "image/PlaneRecycler.h"

TEST(PlaneRecycler, PlanesGivenBackAreTakenAgainAtTheSizeAsked) {
    PlaneRecycler recycler(2);
    EXPECT_EQ(recycler.take(12).size(), 12u);  // none kept: a new one

    PlaneRecycler::Plane small(12);
    PlaneRecycler::Plane large(40);
    const uint16_t* smallMemory = small.data();
    const uint16_t* largeMemory = large.data();
    recycler.give(std::move(small));
    recycler.give(std::move(large));
    recycler.give(PlaneRecycler::Plane(40));  // beyond the capacity: freed
    recycler.give(PlaneRecycler::Plane());    // nothing to keep
    EXPECT_EQ(recycler.kept(), 2u);

    // A plane of the size asked for is preferred; another one is resized.
    const PlaneRecycler::Plane first = recycler.take(40);
    EXPECT_EQ(first.data(), largeMemory);
    const PlaneRecycler::Plane second = recycler.take(8);
    EXPECT_EQ(second.size(), 8u);
    EXPECT_EQ(second.data(), smallMemory);
    EXPECT_EQ(recycler.kept(), 0u);
}

TEST(PlaneRecycler, AnImageGivesItsGrayPlaneBackWhenDestroyed) {
    const auto recycler = std::make_shared<PlaneRecycler>();
    PlaneRecycler::Plane plane = recycler->take(6 * 4);
    const uint16_t* memory = plane.data();
    auto image = FITSImage::withPixels(6, 4, std::move(plane), recycler);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->gray(), memory);
    EXPECT_EQ(recycler->kept(), 0u);
    image.reset();
    EXPECT_EQ(recycler->kept(), 1u);
    EXPECT_EQ(recycler->take(6 * 4).data(), memory);

    // Without a recycler the plane is simply freed; a plane of the wrong size
    // gives no image.
    EXPECT_TRUE(FITSImage::withPixels(6, 4, PlaneRecycler::Plane(24), nullptr));
    EXPECT_FALSE(FITSImage::withPixels(6, 4, PlaneRecycler::Plane(23), recycler));
}
