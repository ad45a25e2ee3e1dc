#include <gtest/gtest.h>

#include <cstring>

#include "zlk/ProductTable.h"
#include "zlk/models/Camera120.h"
#include "zlk/models/Camera178.h"
#include "zlk/models/ZlkModels.h"

namespace {

TEST(ZlkModels, RegisterGivesTheFamilysRowsTheirCreators) {
    ZlkProductTable products;
    registerZlkModels(products);
    for (const Zir178Row* row : {&kRar178ER, &kRar178ERCool, &kZev178OV, &kZev178OVCool}) {
        const uint16_t id = row->info.productId;
        const ZlkModelInfo* found = products.Find(id);
        ASSERT_NE(found, nullptr) << std::hex << id;
        EXPECT_STREQ(found->shortName, row->info.shortName);
        const CameraPtr camera = products.Make(id);
        ASSERT_NE(camera, nullptr) << std::hex << id;
        EXPECT_EQ(camera->productId, id);
        EXPECT_STREQ(camera->longName, row->info.longName);
        EXPECT_EQ(camera->capabilities.cooler, row->info.capabilities.cooler);
    }
    for (const Zur120Row* row : {&kZur120AR, &kVir120ID}) {
        const uint16_t id = row->info.productId;
        const CameraPtr camera = products.Make(id);
        ASSERT_NE(camera, nullptr) << std::hex << id;
        EXPECT_EQ(camera->productId, id);
        EXPECT_STREQ(camera->longName, row->info.longName);
    }
}

}  // namespace
