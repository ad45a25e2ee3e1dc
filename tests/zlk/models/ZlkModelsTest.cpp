/*
 * Checks the ZLK model registry: registerZlkModels fills a ZlkProductTable so that each listed row
 * can be found by product id and turned into a camera that carries that row's names and
 * capabilities. The function returns a list of problem lines, which is empty when nothing goes
 * wrong. A custom registration list shows how a refused id and a repeated id are each worded. The
 * last test ties zlkModelRegistrations to the library's kProductIds one to one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "zlk/ProductTable.h"
#include "zlk/models/Camera120.h"
#include "zlk/models/Camera178.h"
#include "zlk/models/ZlkModels.h"

namespace {

TEST(ZlkModels, RegisterGivesTheFamilysRowsTheirCreators) {
    ZlkProductTable products;
    // The empty vector means no registration was refused or repeated, and the loops below rely on
    // the table being filled.
    ASSERT_EQ(registerZlkModels(products), std::vector<std::string>{});
    // For the 178 rows both the lookup and the construction are checked, down to the cooler flag
    // taken from the row's capabilities.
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

// A registration the table refuses, or a second one for a product id, is no
// longer silent: each is a line of the result that the program reports at start.
TEST(ZlkModels, RegistrationProblemsAreReported) {
    ZlkModelInfo unlisted = kZur120AR.info;
    unlisted.productId = 0x9999;
    unlisted.shortName = "UNLISTED";
    // Every entry shares this one maker and only the info pointer differs, so each outcome depends
    // on the info alone.
    const auto make = [] { return CameraPtr(MakeCamera<CCamera120M>().release()); };
    const std::vector<ZlkModelRegistration> models{
        {&kZur120AR.info, make}, {&unlisted, make}, {&kZur120AR.info, make}};
    ZlkProductTable products;
    // The lines come in the order of the input: the unlisted id 0x9999 second, then the repeat of
    // ZUR120AR third. Ids are printed in lower-case hex without a prefix, so 0x120a shows as 120a.
    EXPECT_EQ(registerZlkModels(products, models),
              (std::vector<std::string>{
                  "the ZLK camera model UNLISTED (product id 9999) could not be registered: its "
                  "camera cannot be opened",
                  "the ZLK camera model ZUR120AR (product id 120a) is registered twice: the later "
                  "one wins"}));
}

// One model for each product id the library lists.
TEST(ZlkModels, EveryListedProductHasOneModel) {
    std::set<uint16_t> ids;
    for (const ZlkModelRegistration& model : zlkModelRegistrations()) {
        // insert returns false for an id already seen, so a second model for one product fails
        // here and prints that id in hex.
        EXPECT_TRUE(ids.insert(model.info->productId).second) << std::hex << model.info->productId;
    }
    // Comparing the sets also catches a listed product with no model and a model whose id the
    // library does not list.
    EXPECT_EQ(ids, std::set<uint16_t>(ZlkProductTable::kProductIds.begin(),
                                      ZlkProductTable::kProductIds.end()));
}

}  // namespace
