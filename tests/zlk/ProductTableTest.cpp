/*
 * Checks the fixed product table. A new ZlkProductTable lists 38 ids, each with a row but no model
 * or creator, and ZLKGetProductIDList reports the same ids. Register and SetCreator change only
 * rows that exist, and only in their own table.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "tests/zlk/model/TestModelCamera.h"
#include "zlk/ProductTable.h"
#include "zlk/ZlkInterface.h"

namespace {

using testing::ElementsAreArray;
using zlk_test::kTestMono;
using zlk_test::TestModelCamera;

// The test mono model under 0x031B, an id that has a row in the table.
constexpr ZlkModelInfo kListed = zlk_test::withProduct(kTestMono, 0x031B);

TEST(ProductTableTest, EveryProductHasItsRowInEnumerationOrderAndNoneIsRegistered) {
    ZlkProductTable table;
    std::vector<uint16_t> rows;
    for (size_t i = 0; i < ZlkProductTable::kProductCount; ++i) {
        const ZlkProduct row = table.Row(i);
        rows.push_back(row.productId);
        EXPECT_EQ(row.model, nullptr);
        EXPECT_FALSE(row.make);
        EXPECT_FALSE(table.Make(row.productId));
    }
    // Spot checks pin the enumeration order at the first, 11th, 31st and last rows.
    ASSERT_EQ(rows.size(), 38u);
    EXPECT_EQ(rows.front(), 0x130A);
    EXPECT_EQ(rows[10], 0x178A);
    EXPECT_EQ(rows[30], 0x031A);
    EXPECT_EQ(rows.back(), 0x299B);

    // The interface hands out the same list.
    std::vector<int32_t> listed(38, 0);
    // A null list returns just the count.
    EXPECT_EQ(ZLKGetProductIDList(nullptr), 38);
    EXPECT_EQ(ZLKGetProductIDList(listed.data()), 38);
    EXPECT_THAT(std::vector<uint16_t>(listed.begin(), listed.end()), ElementsAreArray(rows));
}

TEST(ProductTableTest, ModelsFillTheirOwnRowOnly) {
    ZlkProductTable table;
    const auto make = [] { return CameraPtr(MakeCamera<TestModelCamera>(kListed)); };
    EXPECT_TRUE(table.Register(kListed, make));
    EXPECT_EQ(table.Find(0x031B), &kListed);
    const CameraPtr camera = table.Make(0x031B);
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->productId, 0x031B);

    // A product without a row, or a row without a creator, changes nothing.
    EXPECT_FALSE(table.Register(kTestMono, make));
    EXPECT_FALSE(table.Register(zlk_test::withProduct(kTestMono, 0x290A), {}));
    EXPECT_FALSE(table.SetCreator(0x1F40, make));
    // kTestMono's own id has no row, so the failed Register leaves nothing to find.
    EXPECT_EQ(table.Find(kTestMono.productId), nullptr);
    EXPECT_EQ(table.Find(0x290A), nullptr);

    // A copy keeps the rows; a swapped creator stays in the copy.
    ZlkProductTable copy(table);
    // Copies hold their creators apart: clearing the copy's creator leaves the original still able
    // to make cameras.
    EXPECT_TRUE(copy.SetCreator(0x031B, {}));
    EXPECT_FALSE(copy.Make(0x031B));
    EXPECT_TRUE(table.Make(0x031B));
}

}  // namespace
