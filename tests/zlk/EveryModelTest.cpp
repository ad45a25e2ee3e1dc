#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/zlk/ZlkCameraFixture.h"
#include "tests/zlk/fake/FakeZlkModelRow.h"
#include "zlk/Usb2OutputTraits.h"
#include "zlk/Usb3ModelTraits.h"
#include "zlk/ZlkInterface.h"
#include "zlk/ZlkLibrary.h"
#include "zlk/models/Camera031.h"
#include "zlk/models/Camera034.h"
#include "zlk/models/Camera035.h"
#include "zlk/models/Camera071.h"
#include "zlk/models/Camera094.h"
#include "zlk/models/Camera120.h"
#include "zlk/models/Camera120U3.h"
#include "zlk/models/Camera128.h"
#include "zlk/models/Camera130.h"
#include "zlk/models/Camera136.h"
#include "zlk/models/Camera1600.h"
#include "zlk/models/Camera174.h"
#include "zlk/models/Camera178.h"
#include "zlk/models/Camera185.h"
#include "zlk/models/Camera224.h"
#include "zlk/models/Camera252.h"
#include "zlk/models/Camera290.h"
#include "zlk/models/Camera299.h"
#include "zlk/models/ZlkModels.h"

// Every camera model the library can make, through the C interface on a fake
// camera: open, InitCamera, the full-frame RAW8 format, a snap, a short video,
// close. Each image is the frame the fake sent, with the pixels under the
// marker words (and, for models that replace it, the first row) taken from the
// rows the model's output takes them from.
//
// The rows are one for each of the library's product ids, whose camera is made
// as the program makes it (registerZlkModels), and test rows: the test model,
// mono and colour and with each output trait, each put on a listed product id.
// A model adds its row to everyModelRows(): its name, its description, its
// Usb3ModelTraits and its fake camera's row (FakeZlkModelRow).

namespace {

using namespace std::chrono_literals;
using SoftBinRule = Usb3OutputTraits::SoftBinRule;
using zlk_test::TestModelCamera;

struct EveryModelRow {
    std::string name;
    uint16_t productId = 0;
    ZlkModelInfo model;
    Usb3ModelTraits traits;
    // A test row's camera; empty for a model's row, whose camera the registered
    // models make.
    std::function<CameraPtr()> make;
    // How the model's fake camera marks, sizes and gates its frames.
    FakeZlkModelRow fake;
    // The frame output of a USB 2 model (markers replaced at the start only).
    const Usb2OutputTraits* usb2Output = nullptr;
};

// A test-model row on a listed product id: the test model's capture with the
// given output.
EveryModelRow testRow(std::string name, uint16_t productId, const ZlkModelInfo& model,
                      const Usb3OutputTraits& output) {
    EveryModelRow row;
    row.name = std::move(name);
    row.productId = productId;
    row.model = zlk_test::withProduct(model, productId);
    row.traits = {zlk_test::kTestCaptureRow.traits, output};
    row.make = [listed = row.model, traits = row.traits] {
        auto camera = MakeCamera<TestModelCamera>(listed, traits.output);
        camera->captureRow = {traits.capture, zlk_test::kTestCaptureRow.hooks};
        return CameraPtr(std::move(camera));
    };
    return row;
}

// A model row's camera: frames sized by FPGA registers 4-5 and 8-9, by default
// leaving only while FPGA register 0 runs the stream.
template <const auto& Row>
EveryModelRow modelRow(std::string name, FakeZlkModelRow fake = {.streamRegisterGates = true}) {
    EveryModelRow row;
    row.name = std::move(name);
    row.productId = Row.info.productId;
    row.model = Row.info;
    row.traits = Row.traits;
    row.fake = fake;
    return row;
}

// A USB 2 camera's row: frames led by the head marker, turned into images by
// the given USB 2 frame output.
EveryModelRow usb2Row(std::string name, const ZlkModelInfo& info, const Usb3OutputTraits& output,
                      const Usb2OutputTraits& frameOutput) {
    EveryModelRow row;
    row.name = std::move(name);
    row.productId = info.productId;
    row.model = info;
    row.traits.output = output;
    row.fake = {.format = FakeZlkFrameFormat::usb2Head};
    row.usb2Output = &frameOutput;
    return row;
}

// The same from a family row that carries its description and outputs.
template <const auto& Row>
EveryModelRow usb2Row(std::string name) {
    return usb2Row(std::move(name), Row.info, Row.output, *Row.frameOutput);
}

std::vector<EveryModelRow> everyModelRows() {
    constexpr uint8_t kTheBin = Usb3OutputTraits::kTheBin;
    constexpr Usb3OutputTraits colourFirstRow{
        .colour = true, .hardwareBinFactor = {1, 1, 1, kTheBin, 2}, .copyFirstRow = true};
    constexpr Usb3OutputTraits monoFirstRow{
        .colour = false, .hardwareBinFactor = {1, 1, 1, kTheBin, 2}, .copyFirstRow = true};
    constexpr Usb3OutputTraits hardwareBinThree{.colour = true,
                                                .hardwareBinFactor = {1, 1, kTheBin, 1, kTheBin},
                                                .softBin = SoftBinRule::unlessHardwareBin};
    constexpr Usb3OutputTraits twelveBits{
        .colour = false,
        .softBin = SoftBinRule::everyBin,
        .sixteenBit = Usb3OutputTraits::SixteenBitStep::reorderTwelveBits};
    // 0xAE starts the RID174's sensor; its long exposures are FPGA register 0's.
    constexpr FakeZlkModelRow kRid174Fake{.streamRegisterGates = true,
                                          .longExposureByRegisterOnly = true};
    // Test rows need a listed product id. Each test installs a product table of
    // its own with only its row's creator, so a test row may share its id with a
    // model's row.
    return {
        testRow("TestMono", 0x299B, zlk_test::kTestMono, kUsb3MonoOutput),
        testRow("TestColour", 0x252A, zlk_test::kTestColour, kUsb3ColourOutput),
        testRow("TestColourFirstRow", 0x1603, zlk_test::kTestColour, colourFirstRow),
        testRow("TestMonoFirstRow", 0x1602, zlk_test::kTestMono, monoFirstRow),
        testRow("TestHardwareBinThree", 0x1601, zlk_test::kTestColour, hardwareBinThree),
        testRow("TestTwelveBits", 0x1600, zlk_test::kTestMono, twelveBits),
        modelRow<kDod174IV>("DOD174IV", kRid174Fake),
        modelRow<kZor174OR>("ZOR174OR", kRid174Fake),
        modelRow<kDod174IVCool>("DOD174IV_Cool", kRid174Fake),
        modelRow<kZor174ORCool>("ZOR174OR_Cool", kRid174Fake),
        modelRow<kRar178ER>("RAR178ER"),
        modelRow<kRar178ERCool>("RAR178ER_Cool"),
        modelRow<kZev178OV>("ZEV178OV"),
        modelRow<kZev178OVCool>("ZEV178OV_Cool"),
        modelRow<kRur185AD>("RUR185AD"),
        modelRow<kRur185ADCool>("RUR185AD_Cool"),
        modelRow<kRuv224EV>("RUV224EV"),
        modelRow<kRuv224EVCool>("RUV224EV_Cool"),
        modelRow<kRuv226UV>("RUV226UV"),
        modelRow<kZor290IR>("ZOR290IR"),
        modelRow<kVav290MM>("VAV290MM"),
        modelRow<kZor290IRCool>("ZOR290IR_Cool"),
        modelRow<kVav290MMCool>("VAV290MM_Cool"),
        modelRow<kVer071OR>("VER071OR", kRid174Fake),
        modelRow<kZod128IZ>("ZOD128IZ", kRid174Fake),
        modelRow<kVar094AD>("VAR094AD", kRid174Fake),
        // Its 16-bit output is FPGA register 1 = 5; no FPGA stream register.
        modelRow<kVez136UZ>("VEZ136UZ", {.outputMode = 1, .sixteenBitMask = 0x04}),
        modelRow<kVez252AZ>("VEZ252AZ"),
        // No FPGA stream register; command 0xAE starts the sensor, not a long exposure.
        modelRow<kVuv299EZ>("VUV299EZ", {.longExposureByRegisterOnly = true}),
        modelRow<kViz1600ER>("VIZ1600ER"),
        modelRow<kZiv1600EZ>("ZIV1600EZ"),
        modelRow<kViz1600ERCool>("VIZ1600ER_Cool"),
        modelRow<kZiv1600EZCool>("ZIV1600EZ_Cool"),
        // 32-bit markers; frames sized by the controller's frame-size request.
        modelRow<kRar120URI>("RAR120UR_I", {.format = FakeZlkFrameFormat::usb3Pair}),
        modelRow<kZiz120IDO>("ZIZ120ID_O", {.format = FakeZlkFrameFormat::usb3Pair}),
        modelRow<kZev031OD>("ZEV031OD"),
        modelRow<kDav031AZ>("DAV031AZ"),
        usb2Row<kZur120AR>("ZUR120AR"),
        usb2Row<kVir120ID>("VIR120ID"),
        usb2Row<kRez035AZ>("REZ035AZ"),
        usb2Row<kVed035ER>("VED035ER"),
        usb2Row<kDor030IV>("DOR030IV"),
        usb2Row("DOD130UZ", dod130::kInfo, kUsb3MonoOutput, dod130::kOutput),
        usb2Row("DAZ034AZ", daz034::kInfo, kUsb3ColourOutput, daz034::kOutput),
    };
}

// The image of a full-frame RAW8 frame as the row's output leaves it.
std::vector<uint8_t> expectedImage(std::vector<uint8_t> frame, const EveryModelRow& row) {
    const size_t rowBytes = static_cast<size_t>(row.model.maxWidth);
    if (row.usb2Output != nullptr) {
        const size_t words = 4 * static_cast<size_t>(row.usb2Output->markerWords);
        std::memcpy(frame.data(), frame.data() + rowBytes * row.usb2Output->rowsAway(false), words);
        return frame;
    }
    const size_t away = rowBytes * static_cast<size_t>(row.traits.output.colour ? 2 : 1);
    if (row.traits.output.copyFirstRow) {
        std::memcpy(frame.data(), frame.data() + away, rowBytes);
    }
    std::memcpy(frame.data(), frame.data() + away, 4);
    std::memcpy(frame.data() + frame.size() - 4, frame.data() + frame.size() - 4 - away, 4);
    return frame;
}

class EveryModelTest : public ZlkCameraFixture, public testing::WithParamInterface<EveryModelRow> {
  protected:
    EveryModelTest() : products(std::make_shared<ZlkProductTable>()) {
        std::function<CameraPtr()> make = GetParam().make;
        if (!make) {
            // The camera the program would make: the models as registerZlkModels
            // registers them, each camera then watched.
            auto registered = std::make_shared<ZlkProductTable>();
            EXPECT_EQ(registerZlkModels(*registered), std::vector<std::string>{});
            const ZlkModelInfo* found = registered->Find(GetParam().productId);
            EXPECT_TRUE(found != nullptr && found->longName == GetParam().model.longName)
                << "the row describes the registered model";
            make = [registered, id = GetParam().productId] { return registered->Make(id); };
        }
        // A product without a model makes no camera: the open fails.
        products->SetCreator(GetParam().productId, [this, make] {
            CameraPtr made = make();
            return made ? watched(std::move(made)) : nullptr;
        });
        previous = installZlkLibrary(std::make_shared<ZlkLibrary>(products));
    }
    ~EveryModelTest() override { installZlkLibrary(std::move(previous)); }

    // The frame number of the image among the frames the fake sent after
    // `after`, or 0.
    uint32_t sentFrame(const std::vector<uint8_t>& image, uint32_t after) const {
        for (uint32_t number = after + 1; number <= fake->framesMade(); ++number) {
            if (image == expectedImage(fake->frame(number, image.size()), GetParam())) {
                return number;
            }
        }
        return 0;
    }

    std::shared_ptr<ZlkProductTable> products;
    std::shared_ptr<ZlkLibrary> previous;
    std::unique_ptr<FakeZlkCamera> fake;
};

TEST_P(EveryModelTest, OpenSnapVideoClose) {
    const EveryModelRow& row = GetParam();
    ASSERT_TRUE(ZlkProductTable::Lists(row.productId));
    fake = std::make_unique<FakeZlkCamera>(usb, row.productId, row.fake.format,
                                           fakeZlkRowPersonality(row.fake));
    fake->setReply(0xB4, {1});  // a USB 3 host
    if (row.fake.format != FakeZlkFrameFormat::usb3Counter) {
        // No FPGA registers size the frames: the fake sends full 8-bit ones.
        fake->setFrameBytes(static_cast<size_t>(row.model.maxWidth) * row.model.maxHeight);
    }
    ASSERT_EQ(ZLKGetNumOfConnectedCameras(), 1);
    ZLKCameraInfo info{};
    // Opening may pause too (a controller that boots from a downloaded image).
    ASSERT_EQ(advancing([&] { return ZLKGetCameraProperty(&info, 0); }), 0);
    const int id = info.cameraId;
    ASSERT_EQ(advancing([&] { return ZLKOpenCamera(id); }), 0);
    // Models pause between set-up steps on the manual clock.
    ASSERT_EQ(advancing([&] { return ZLKInitCamera(id); }), 0);
    const int width = row.model.maxWidth;
    const int height = row.model.maxHeight;
    ASSERT_EQ(advancing([&] { return ZLKSetROIFormat(id, width, height, 1, kZlkRaw8); }), 0);
    ASSERT_EQ(ZLKSetControlValue(id, kCtrlGamma, 50, 0), 0);
    ASSERT_EQ(ZLKSetControlValue(id, kCtrlFlip, 0, 0), 0);
    const long bytes = static_cast<long>(width) * height;
    std::vector<uint8_t> image(static_cast<size_t>(bytes));

    ASSERT_EQ(ZLKStartExposure(id, 0), 0);
    int status = kExpWorking;
    advanceUntil([&] { return ZLKGetExpStatus(id, &status) != 0 || status != kExpWorking; });
    ASSERT_EQ(status, kExpSuccess);
    ASSERT_EQ(ZLKGetDataAfterExp(id, image.data(), bytes), 0);
    uint32_t last = sentFrame(image, 0);
    EXPECT_NE(last, 0u) << "the snap is no frame the camera sent";

    ASSERT_EQ(ZLKStartVideoCapture(id), 0);
    // The clock runs ahead of the work while it waits: a full sensor's frame may
    // take many of its steps to arrive.
    constexpr int kVideoWaitMs = 600000;
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_EQ(advancing([&] { return ZLKGetVideoData(id, image.data(), bytes, kVideoWaitMs); }),
                  0);
        const uint32_t number = sentFrame(image, last);
        ASSERT_NE(number, 0u) << "video image " << frame << " is no later frame the camera sent";
        last = number;
    }
    EXPECT_EQ(advancing([&] { return ZLKStopVideoCapture(id); }), 0);
    EXPECT_EQ(ZLKCloseCamera(id), 0);
    EXPECT_EQ(fake->device().openHandles(), 0);
}

// The rows whose full sensor holds at least `fromMegapixels` and fewer than
// `belowMegapixels` million pixels, cooled or not as `cooled` says when given.
// The rows are split by sensor size (and, among the 2 and the 16 megapixel
// sensors, by cooling) into suites of their own (each a test process of its
// own), so that the large sensors' full frames spread over the cores instead of
// adding up in one process's time limit; the bands cover every row, so every row
// runs once.
std::vector<EveryModelRow> rowsOfMegapixels(double fromMegapixels, double belowMegapixels,
                                            std::optional<bool> cooled = std::nullopt) {
    std::vector<EveryModelRow> rows;
    for (EveryModelRow& row : everyModelRows()) {
        const double megapixels =
            static_cast<double>(row.model.maxWidth) * row.model.maxHeight / 1e6;
        const bool rowCooled = row.name.ends_with("_Cool");
        if (megapixels >= fromMegapixels && megapixels < belowMegapixels &&
            (!cooled || *cooled == rowCooled)) {
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// Every product id the library lists has its model's row.
TEST(EveryModel, RowsCoverEveryProduct) {
    std::set<uint16_t> ids;
    for (const EveryModelRow& row : everyModelRows()) {
        if (!row.make) {
            EXPECT_TRUE(ids.insert(row.productId).second) << row.name;
        }
    }
    EXPECT_EQ(ids, std::set<uint16_t>(ZlkProductTable::kProductIds.begin(),
                                      ZlkProductTable::kProductIds.end()));
}

std::string rowName(const testing::TestParamInfo<EveryModelRow>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(RowsBelow1MP, EveryModelTest, testing::ValuesIn(rowsOfMegapixels(0, 1)),
                         rowName);
INSTANTIATE_TEST_SUITE_P(Rows1MP, EveryModelTest, testing::ValuesIn(rowsOfMegapixels(1, 2)),
                         rowName);
INSTANTIATE_TEST_SUITE_P(Rows2MP, EveryModelTest, testing::ValuesIn(rowsOfMegapixels(2, 3, false)),
                         rowName);
INSTANTIATE_TEST_SUITE_P(CooledRows2MP, EveryModelTest,
                         testing::ValuesIn(rowsOfMegapixels(2, 3, true)), rowName);
INSTANTIATE_TEST_SUITE_P(Rows3MP, EveryModelTest, testing::ValuesIn(rowsOfMegapixels(3, 16)),
                         rowName);
INSTANTIATE_TEST_SUITE_P(Rows16MP, EveryModelTest,
                         testing::ValuesIn(rowsOfMegapixels(16, 20, false)), rowName);
INSTANTIATE_TEST_SUITE_P(CooledRows16MP, EveryModelTest,
                         testing::ValuesIn(rowsOfMegapixels(16, 20, true)), rowName);
INSTANTIATE_TEST_SUITE_P(
    RowsFrom20MP, EveryModelTest,
    testing::ValuesIn(rowsOfMegapixels(20, std::numeric_limits<double>::infinity())), rowName);

}  // namespace
