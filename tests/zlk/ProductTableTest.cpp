#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/zlk/model/TestModelCamera.h"
#include "zlk/ProductTable.h"

namespace {

using testing::ElementsAre;
using zlk_test::kTestColour;
using zlk_test::kTestMono;
using zlk_test::TestModelCamera;

TEST(ProductTableTest, ModelsAreFoundAndMadeByProductId) {
    ZlkProductTable table;
    ZlkModelInfo other = kTestMono;
    other.productId = 0x1F41;
    table.add({&kTestMono, [] { return CameraPtr(MakeCamera<TestModelCamera>(kTestMono)); }});
    table.add({&other, [&] { return CameraPtr(MakeCamera<TestModelCamera>(other)); }});
    // Same product id: the later row replaces the earlier one in its place.
    table.add({&kTestColour, [] { return CameraPtr(MakeCamera<TestModelCamera>(kTestColour)); }});
    table.add({&other, {}});  // no factory: ignored

    EXPECT_THAT(table.productIds(), ElementsAre(zlk_test::kTestProduct, 0x1F41));
    EXPECT_EQ(table.find(zlk_test::kTestProduct), &kTestColour);
    EXPECT_EQ(table.find(0x1F42), nullptr);
    const CameraPtr camera = table.make(zlk_test::kTestProduct);
    ASSERT_TRUE(camera);
    EXPECT_STREQ(camera->longName, "Zelkor TEST64C");
    EXPECT_FALSE(table.make(0x1F42));
}

}  // namespace
