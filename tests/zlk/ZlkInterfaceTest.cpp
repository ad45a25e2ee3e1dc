#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/TestThread.h"
#include "tests/zlk/ZlkCameraFixture.h"
#include "zlk/OpenUsbDevice.h"
#include "zlk/ZlkInterface.h"
#include "zlk/ZlkLibrary.h"

// The C interface over a library of its own, with one listed product made as the
// test model, on fake cameras at chosen USB ports.

namespace {

using namespace std::chrono_literals;
using zlk_test::kTestMono;
using zlk_test::TestModelCamera;

constexpr uint16_t kListedProduct = 0x178A;

constexpr ZlkModelInfo kListedModel = zlk_test::withProduct(kTestMono, kListedProduct);
constexpr long kFrameBytes = zlk_test::kTestWidth * zlk_test::kTestHeight;

class ZlkInterfaceTest : public ZlkCameraFixture {
  protected:
    ZlkInterfaceTest() : products(std::make_shared<ZlkProductTable>()) {
        products->SetCreator(kListedProduct, [this] {
            return watched(CameraPtr(MakeCamera<TestModelCamera>(kListedModel)));
        });
        previous = installZlkLibrary(std::make_shared<ZlkLibrary>(products));
    }
    ~ZlkInterfaceTest() override { installZlkLibrary(std::move(previous)); }

    FakeZlkCamera& plug(uint8_t bus, std::vector<uint8_t> ports,
                        uint16_t productId = kListedProduct) {
        fakes.push_back(
            std::make_unique<FakeZlkCamera>(usb, productId, FakeZlkFrameFormat::usb3Counter));
        fakes.back()->device().setLocation({bus, std::move(ports)});
        return *fakes.back();
    }

    // The camera ID of the index-th camera listed, -1 when there is none.
    int idOf(int index) {
        ZLKCameraInfo info{};
        return ZLKGetCameraProperty(&info, index) == 0 ? info.cameraId : -1;
    }

    static bool isOpen(int id) {
        int w = 0;
        return ZLKGetROIFormat(id, &w, nullptr, nullptr, nullptr) == 0;
    }

    std::shared_ptr<ZlkProductTable> products;
    std::shared_ptr<ZlkLibrary> previous;
    std::vector<std::unique_ptr<FakeZlkCamera>> fakes;
};

TEST(ZlkUsbPathTest, BusAndPorts) {
    struct Case {
        UsbLocation location;
        const char* path;
    };
    const Case cases[] = {
        {{20, {1, 2}}, "bus20.port:1,2,"},
        {{3, {}}, "bus3.port:"},
        {{1, {1, 2, 3, 4, 5, 6, 7, 8, 9}}, "bus1.port:1,2,3,4,5,6,7,8,"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZlkUsbPath(c.location), c.path);
    }
}

TEST_F(ZlkInterfaceTest, EnumerationListsTheMakersListedProducts) {
    EXPECT_STREQ(ZLKGetLibraryVersion(), "1, 13, 0, 9");
    EXPECT_EQ(ZLKGetNumOfConnectedCameras(), 0);
    plug(1, {1});
    plug(1, {2}, zlk_test::kTestProduct);  // not a listed product
    usb.plug(0x1234, kListedProduct, FakeUsbDevice::bulkInterface({{0x81}}));
    EXPECT_EQ(ZLKGetNumOfConnectedCameras(), 1);
    EXPECT_EQ(idOf(0), 0);
    EXPECT_EQ(idOf(1), -1);
    ZLKCameraInfo info{};
    EXPECT_EQ(ZLKGetCameraProperty(&info, -1), 1);
    EXPECT_EQ(ZLKGetCameraProperty(&info, 1), 1);
}

TEST_F(ZlkInterfaceTest, OneProductOnTwoPortsOpensAsInstancesOneAndTwo) {
    FakeZlkCamera& first = plug(20, {1, 2});
    FakeZlkCamera& second = plug(20, {1, 3});
    ASSERT_EQ(ZLKGetNumOfConnectedCameras(), 2);
    ASSERT_EQ(ZLKOpenCamera(1), 0);
    EXPECT_EQ(first.device().openHandles(), 0);
    EXPECT_EQ(second.device().openHandles(), 1);
    ASSERT_EQ(ZLKOpenCamera(0), 0);
    EXPECT_EQ(first.device().openHandles(), 1);
    // Opening an open camera does not open it again.
    EXPECT_EQ(ZLKOpenCamera(0), 0);
    EXPECT_EQ(first.device().openHandles(), 1);
    EXPECT_EQ(ZLKCloseCamera(0), 0);
    EXPECT_EQ(first.device().openHandles(), 0);
    EXPECT_EQ(ZLKCloseCamera(0), 0);
}

// Cameras come and go between enumerations: an ID still opens the camera on its
// own port, never another camera of its kind that now counts as its instance.
TEST_F(ZlkInterfaceTest, AnIdOpensTheCameraOnItsPortWhileTheListIsOld) {
    FakeZlkCamera& first = plug(1, {1});
    FakeZlkCamera& second = plug(1, {2});
    ASSERT_EQ(ZLKGetNumOfConnectedCameras(), 2);
    first.device().unplug();
    EXPECT_EQ(ZLKOpenCamera(1), 0);
    EXPECT_EQ(second.device().openHandles(), 1);
    ASSERT_EQ(ZLKCloseCamera(1), 0);

    FakeZlkCamera& newcomer = plug(1, {3});
    EXPECT_EQ(ZLKOpenCamera(1), 0);
    EXPECT_EQ(second.device().openHandles(), 1);
    EXPECT_EQ(newcomer.device().openHandles(), 0);
    // The camera that went cannot be opened.
    EXPECT_EQ(ZLKOpenCamera(0), 5);
}

TEST_F(ZlkInterfaceTest, AReconnectingCameraComesBackOnlyOnItsPort) {
    FakeZlkCamera& own = plug(1, {1});
    FakeZlkCamera& other = plug(1, {2});
    camera = makeCamera<Camera>(kListedModel);
    const std::string path = ZlkUsbPath({1, {1}});
    std::copy(path.begin(), path.end(), camera->usbPath.begin());
    ASSERT_TRUE(camera->OpenCamera(1));
    EXPECT_EQ(own.device().openHandles(), 1);
    own.device().unplug();
    EXPECT_FALSE(advancing([&] { return camera->ReConnectCamera(); }));
    EXPECT_EQ(other.device().openHandles(), 0);
}

TEST_F(ZlkInterfaceTest, CamerasKeepTheirIdsAndNewcomersTakeTheLowestFree) {
    FakeZlkCamera& a = plug(1, {1});
    plug(1, {2});
    ASSERT_EQ(ZLKGetNumOfConnectedCameras(), 2);
    ASSERT_EQ(ZLKOpenCamera(1), 0);

    a.device().unplug();
    plug(1, {3});
    ASSERT_EQ(ZLKGetNumOfConnectedCameras(), 2);
    // ID 0 still held its path while the newcomer was placed.
    EXPECT_EQ(idOf(0), 1);
    EXPECT_TRUE(isOpen(1));
    EXPECT_EQ(idOf(1), 2);
    EXPECT_EQ(ZLKOpenCamera(0), 2);

    plug(1, {4});
    ASSERT_EQ(ZLKGetNumOfConnectedCameras(), 3);
    EXPECT_EQ(idOf(2), 0);
    EXPECT_TRUE(isOpen(1));
}

TEST_F(ZlkInterfaceTest, PropertiesOpenForTheMomentOnly) {
    FakeZlkCamera& fake = plug(1, {1});
    ASSERT_EQ(ZLKGetNumOfConnectedCameras(), 1);

    // A device that cannot be opened is still described in full.
    fake.device().failNext(FakeUsbStep::open, UsbStatus::error);
    ZLKCameraInfo info{};
    ASSERT_EQ(ZLKGetCameraProperty(&info, 0), 0);
    EXPECT_STREQ(info.name, "Zelkor TEST64M");
    EXPECT_EQ(info.cameraId, 0);
    EXPECT_EQ(info.maxWidth, 64);
    EXPECT_EQ(info.maxHeight, 48);
    EXPECT_EQ(info.st4Port, 1);
    EXPECT_EQ(info.supportedFormats[0], kZlkRaw8);
    EXPECT_FALSE(isOpen(0));
    EXPECT_EQ(fake.device().openHandles(), 0);

    // An open camera stays open, and its flash ID follows the name.
    ASSERT_EQ(ZLKOpenCamera(0), 0);
    const uint8_t shortId[8] = {'A', 'B', '1', '2', 0, 'Z', 'Z', 'Z'};
    ASSERT_EQ(advancing([&] { return ZLKWriteCameraID(0, shortId); }), 0);
    ASSERT_EQ(ZLKGetCameraProperty(&info, 0), 0);
    EXPECT_STREQ(info.name, "Zelkor TEST64M(AB12)");
    EXPECT_TRUE(isOpen(0));
    uint64_t read = 0;
    ASSERT_EQ(ZLKReadCameraID(0, &read), 0);
    EXPECT_EQ(std::memcmp(&read, shortId, 8), 0);

    const uint8_t fullId[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    ASSERT_EQ(advancing([&] { return ZLKWriteCameraID(0, fullId); }), 0);
    ASSERT_EQ(ZLKCloseCamera(0), 0);
    ASSERT_EQ(ZLKGetCameraProperty(&info, 0), 0);
    EXPECT_STREQ(info.name, "Zelkor TEST64M(ABCDEFGH)");
    EXPECT_FALSE(isOpen(0));
}

TEST_F(ZlkInterfaceTest, AnOpenCameraThatStopsAnsweringIsClosedByTheNextEnumeration) {
    struct Case {
        int failedReads;
        bool staysOpen;
    };
    for (const Case c : {Case{2, true}, Case{3, false}}) {
        SCOPED_TRACE(c.failedReads);
        for (const auto& fake : fakes) {
            fake->device().unplug();
        }
        fakes.clear();
        FakeZlkCamera& fake = plug(1, {1});
        ASSERT_EQ(ZLKGetNumOfConnectedCameras(), 1);
        ASSERT_EQ(ZLKOpenCamera(0), 0);
        for (int i = 0; i < c.failedReads; ++i) {
            fake.faultRequest(0xAD, FakeZlkRequestFault::fail(UsbStatus::stall));
        }
        EXPECT_EQ(advancing([] { return ZLKGetNumOfConnectedCameras(); }), 1);
        EXPECT_EQ(isOpen(0), c.staysOpen);
        // The ID stays with the camera, which can be opened again.
        EXPECT_EQ(ZLKOpenCamera(0), 0);
        EXPECT_EQ(ZLKCloseCamera(0), 0);
    }
}

TEST_F(ZlkInterfaceTest, AnUnreadableDescriptorListsNothingAndKeepsTheIds) {
    FakeZlkCamera& fake = plug(1, {1});
    plug(1, {2});
    ASSERT_EQ(ZLKGetNumOfConnectedCameras(), 2);
    ASSERT_EQ(ZLKOpenCamera(1), 0);

    fake.device().failDescriptorReads(true);
    EXPECT_EQ(ZLKGetNumOfConnectedCameras(), 0);
    EXPECT_EQ(idOf(0), -1);
    EXPECT_TRUE(isOpen(1));

    fake.device().failDescriptorReads(false);
    ASSERT_EQ(ZLKGetNumOfConnectedCameras(), 2);
    EXPECT_EQ(idOf(1), 1);
    EXPECT_TRUE(isOpen(1));

    // A close after another failed enumeration re-syncs against an empty list:
    // the other open camera loses its ID and is closed with it, not left holding
    // its device where no ID reaches it.
    ASSERT_EQ(ZLKOpenCamera(0), 0);
    fake.device().failDescriptorReads(true);
    ASSERT_EQ(ZLKGetNumOfConnectedCameras(), 0);
    EXPECT_EQ(ZLKCloseCamera(0), 0);
    EXPECT_FALSE(isOpen(1));
    EXPECT_EQ(fakes[1]->device().openHandles(), 0);
}

TEST_F(ZlkInterfaceTest, UnknownProductsAndUnregisteredModelsCannotOpen) {
    products->SetCreator(kListedProduct, {});
    plug(1, {1});
    ASSERT_EQ(ZLKGetNumOfConnectedCameras(), 1);
    EXPECT_EQ(ZLKOpenCamera(0), 16);
    ZLKCameraInfo info{};
    EXPECT_EQ(ZLKGetCameraProperty(&info, 0), 16);
    EXPECT_FALSE(isOpen(0));
}

// What one result-code case may use: its camera's fake, and a way to run a call
// while the clock moves for the camera's threads.
struct CodeContext {
    FakeZlkCamera& fake;
    std::function<int(const std::function<int()>&)> advancing;
};

// One call of the C interface and the code it gives, with the camera (ID 0)
// listed, open, or open and initialised first; `call` may prepare the camera
// before the call it measures, and `after` puts it back.
struct ResultCodeCase {
    enum class Stage { listed, opened, ready };
    const char* name;
    Stage stage;
    std::function<int(CodeContext&)> call;
    int code;
    std::function<void(CodeContext&)> after = {};
};

using Stage = ResultCodeCase::Stage;

void PrintTo(const ResultCodeCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<uint8_t>& frameBuffer() {
    static std::vector<uint8_t> frame(kFrameBytes * 3);
    return frame;
}

// A snap whose frame is held back, so that it is still running.
void startHeldSnap(CodeContext& context) {
    context.fake.setFrameInterval(std::chrono::hours(1));
    ASSERT_EQ(ZLKStartExposure(0, 0), 0);
}
void stopSnap(CodeContext& context) {
    EXPECT_EQ(context.advancing([] { return ZLKStopExposure(0); }), 0);
}
void stopVideo(CodeContext& context) {
    EXPECT_EQ(context.advancing([] { return ZLKStopVideoCapture(0); }), 0);
}

const ResultCodeCase kResultCodes[] = {
    // Bad IDs: outside the table, and one no camera holds.
    {"openBelowTheTable", Stage::listed, [](auto&) { return ZLKOpenCamera(-1); }, 2},
    {"openAboveTheTable", Stage::listed, [](auto&) { return ZLKOpenCamera(128); }, 2},
    {"openFreeId", Stage::listed, [](auto&) { return ZLKOpenCamera(5); }, 2},
    {"closeBelowTheTable", Stage::listed, [](auto&) { return ZLKCloseCamera(-1); }, 2},
    {"closeAboveTheTable", Stage::listed, [](auto&) { return ZLKCloseCamera(128); }, 2},
    {"closeFreeId", Stage::listed, [](auto&) { return ZLKCloseCamera(5); }, 2},
    {"controlOfFreeId", Stage::listed,
     [](auto&) {
         long value = 0;
         return ZLKGetControlValue(5, kCtrlGain, &value, nullptr);
     },
     2},
    {"controlBelowTheTable", Stage::listed,
     [](auto&) {
         long value = 0;
         return ZLKGetControlValue(-1, kCtrlGain, &value, nullptr);
     },
     2},
    // A camera that is not open.
    {"initClosed", Stage::listed, [](auto&) { return ZLKInitCamera(0); }, 4},
    {"controlCountClosed", Stage::listed,
     [](auto&) {
         int count = 0;
         return ZLKGetControlCount(0, &count);
     },
     4},
    {"videoDataClosed", Stage::listed,
     [](auto&) { return ZLKGetVideoData(0, frameBuffer().data(), kFrameBytes, 0); }, 4},
    // Not initialised: no capture routine, so nothing starts.
    {"exposureNotInitialised", Stage::opened, [](auto&) { return ZLKStartExposure(0, 0); }, 4},
    // Controls.
    {"capsBeforeTheList", Stage::ready,
     [](auto&) {
         ZLKControlCaps caps{};
         return ZLKGetControlCapsAt(0, 0, &caps);
     },
     3},
    {"capsPastTheList", Stage::ready,
     [](auto&) {
         int count = 0;
         EXPECT_EQ(ZLKGetControlCount(0, &count), 0);
         ZLKControlCaps caps{};
         return ZLKGetControlCapsAt(0, count, &caps);
     },
     3},
    {"unknownControl", Stage::ready, [](auto&) { return ZLKSetControlValue(0, 99, 1, 0); }, 3},
    {"gain", Stage::ready, [](auto&) { return ZLKSetControlValue(0, kCtrlGain, 30, 0); }, 0},
    // Formats.
    {"unknownImageType", Stage::ready, [](auto&) { return ZLKSetROIFormat(0, 32, 24, 1, 4); }, 9},
    {"oddWidthRaw8", Stage::ready, [](auto&) { return ZLKSetROIFormat(0, 33, 24, 1, kZlkRaw8); },
     8},
    {"oddWidthRaw16", Stage::ready, [](auto&) { return ZLKSetROIFormat(0, 33, 24, 1, kZlkRaw16); },
     8},
    {"startPosition", Stage::ready, [](auto&) { return ZLKSetStartPos(0, 8, 4); }, 0},
    // Buffers against the format, and frames that do not come.
    {"videoBufferShort", Stage::ready,
     [](auto&) {
         EXPECT_EQ(ZLKSetROIFormat(0, 64, 48, 1, kZlkY8), 0);
         return ZLKGetVideoData(0, frameBuffer().data(), kFrameBytes - 1, 0);
     },
     13},
    {"snapBufferShort", Stage::ready,
     [](auto&) {
         EXPECT_EQ(ZLKSetROIFormat(0, 64, 48, 1, kZlkY8), 0);
         return ZLKGetDataAfterExp(0, frameBuffer().data(), kFrameBytes - 1);
     },
     13},
    {"raw16BufferShort", Stage::ready,
     [](auto&) {
         EXPECT_EQ(ZLKSetROIFormat(0, 32, 24, 2, kZlkRaw16), 0);
         return ZLKGetVideoData(0, frameBuffer().data(), 32 * 24 * 2 - 1, 0);
     },
     13},
    {"noVideo", Stage::ready,
     [](auto&) { return ZLKGetVideoData(0, frameBuffer().data(), kFrameBytes, 0); }, 11},
    // A snap in progress and video exclude each other.
    {"videoDuringASnap", Stage::ready,
     [](CodeContext& context) {
         startHeldSnap(context);
         return ZLKStartVideoCapture(0);
     },
     15, stopSnap},
    {"snapDataWhileWorking", Stage::ready,
     [](CodeContext& context) {
         startHeldSnap(context);
         return ZLKGetDataAfterExp(0, frameBuffer().data(), kFrameBytes);
     },
     11, stopSnap},
    {"snapDuringVideo", Stage::ready,
     [](auto&) {
         EXPECT_EQ(ZLKStartVideoCapture(0), 0);
         return ZLKStartExposure(0, 0);
     },
     14, stopVideo},
    {"videoData", Stage::ready,
     [](CodeContext& context) {
         EXPECT_EQ(ZLKStartVideoCapture(0), 0);
         return context.advancing(
             [] { return ZLKGetVideoData(0, frameBuffer().data(), kFrameBytes, 1000); });
     },
     0, stopVideo},
    {"initWhileCapturing", Stage::ready,
     [](auto&) {
         EXPECT_EQ(ZLKStartVideoCapture(0), 0);
         return ZLKInitCamera(0);
     },
     16, stopVideo},
    // Guide port, flash ID, model values, darks.
    {"guideOn", Stage::ready, [](auto&) { return ZLKPulseGuideOn(0, 1); }, 0},
    {"guideOffStalled", Stage::ready,
     [](CodeContext& context) {
         context.fake.faultRequest(0xB1, FakeZlkRequestFault::fail(UsbStatus::stall));
         return ZLKPulseGuideOff(0, 1);
     },
     16},
    {"guideOnTimedOut", Stage::ready,
     [](CodeContext& context) {
         context.fake.faultRequest(0xB0, FakeZlkRequestFault::fail(UsbStatus::timeout));
         return ZLKPulseGuideOn(0, 2);
     },
     16},
    {"erasedFlashId", Stage::ready,
     [](auto&) {
         uint64_t flashId = 0;
         return ZLKReadCameraID(0, &flashId);
     },
     16},
    {"modelValues", Stage::ready,
     [](auto&) {
         int a = 0, b = 0, c = 0, d = 0;
         const int code = ZLKGetModelValues(0, &a, &b, &c, &d);
         EXPECT_EQ((std::array{a, b, c, d}), (std::array{-1, -1, -1, -1}));
         return code;
     },
     0},
    {"missingDark", Stage::ready, [](auto&) { return ZLKLoadDarkFile(0, "/nonexistent/dark.bmp"); },
     6},
    {"clearDark", Stage::ready, [](auto&) { return ZLKClearDark(0); }, 0},
    {"dropCount", Stage::ready,
     [](auto&) {
         int count = -1;
         return ZLKGetDropCount(0, &count);
     },
     0},
};

class ZlkResultCodeTest : public ZlkInterfaceTest,
                          public testing::WithParamInterface<ResultCodeCase> {};

TEST_P(ZlkResultCodeTest, Code) {
    const ResultCodeCase& c = GetParam();
    FakeZlkCamera& fake = plug(1, {1});
    ASSERT_EQ(ZLKGetNumOfConnectedCameras(), 1);
    if (c.stage != Stage::listed) {
        ASSERT_EQ(ZLKOpenCamera(0), 0);
    }
    if (c.stage == Stage::ready) {
        ASSERT_EQ(ZLKInitCamera(0), 0);
    }
    CodeContext context{fake, [this](const std::function<int()>& call) { return advancing(call); }};
    EXPECT_EQ(c.call(context), c.code);
    if (c.after) {
        c.after(context);
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, ZlkResultCodeTest, testing::ValuesIn(kResultCodes),
                         [](const testing::TestParamInfo<ResultCodeCase>& info) {
                             return info.param.name;
                         });

// What the calls above set reads back: the format after init and after a refused
// format, the control list, a gain, a start position kept inside, a snap's status.
TEST_F(ZlkInterfaceTest, SettingsReadBackAsSet) {
    plug(1, {1});
    ASSERT_EQ(ZLKGetNumOfConnectedCameras(), 1);
    ASSERT_EQ(ZLKOpenCamera(0), 0);
    ASSERT_EQ(ZLKInitCamera(0), 0);
    int w = 0, h = 0, bin = 0, type = -1;
    ASSERT_EQ(ZLKGetROIFormat(0, &w, &h, &bin, &type), 0);
    EXPECT_EQ((std::array{w, h, bin, type}), (std::array{64, 48, 1, int{kZlkRaw8}}));

    int count = 0;
    ASSERT_EQ(ZLKGetControlCount(0, &count), 0);
    EXPECT_GT(count, 0);
    ZLKControlCaps caps{};
    EXPECT_EQ(ZLKGetControlCapsAt(0, 0, &caps), 0);
    EXPECT_STREQ(caps.name, "Gain");
    long value = 0;
    EXPECT_EQ(ZLKSetControlValue(0, kCtrlGain, 30, 0), 0);
    EXPECT_EQ(ZLKGetControlValue(0, kCtrlGain, &value, nullptr), 0);
    EXPECT_EQ(value, 30);

    // A refused format changes nothing, so frames keep their size.
    ASSERT_EQ(ZLKSetROIFormat(0, 64, 48, 1, kZlkY8), 0);
    EXPECT_EQ(ZLKSetROIFormat(0, 33, 24, 1, kZlkRaw16), 8);
    ASSERT_EQ(ZLKGetROIFormat(0, &w, &h, &bin, &type), 0);
    EXPECT_EQ((std::array{w, h, bin, type}), (std::array{64, 48, 1, int{kZlkY8}}));
    ASSERT_EQ(ZLKSetROIFormat(0, 32, 24, 2, kZlkRaw16), 0);
    ASSERT_EQ(ZLKGetROIFormat(0, &w, &h, &bin, &type), 0);
    EXPECT_EQ((std::array{w, h, bin, type}), (std::array{32, 24, 2, int{kZlkRaw16}}));
    EXPECT_EQ(ZLKSetStartPos(0, 8, 4), 0);
    int x = 0, y = 0;
    ASSERT_EQ(ZLKGetStartPos(0, &x, &y), 0);
    EXPECT_EQ((std::array{x, y}), (std::array{0, 0}));  // the model keeps the region inside
    ASSERT_EQ(ZLKSetROIFormat(0, 64, 48, 1, kZlkRaw8), 0);

    // A snap whose frame is held back runs; asking for its data ends it.
    fakes[0]->setFrameInterval(std::chrono::hours(1));
    ASSERT_EQ(ZLKStartExposure(0, 0), 0);
    int status = -1;
    ASSERT_EQ(ZLKGetExpStatus(0, &status), 0);
    EXPECT_EQ(status, kExpWorking);
    std::vector<uint8_t> frame(kFrameBytes);
    EXPECT_EQ(ZLKGetDataAfterExp(0, frame.data(), kFrameBytes), 11);
    ASSERT_EQ(ZLKGetExpStatus(0, &status), 0);
    EXPECT_EQ(status, kExpIdle);
    EXPECT_EQ(advancing([] { return ZLKStopExposure(0); }), 0);
}

TEST_F(ZlkInterfaceTest, OpenCloseAndEnumerateWhileAnotherThreadReadsFrames) {
    FakeZlkCamera& streaming = plug(1, {1});
    plug(1, {2});
    ASSERT_EQ(ZLKGetNumOfConnectedCameras(), 2);
    ASSERT_EQ(ZLKOpenCamera(0), 0);
    ASSERT_EQ(ZLKInitCamera(0), 0);
    ASSERT_EQ(ZLKStartVideoCapture(0), 0);

    constexpr int kRounds = 30;
    std::atomic<int> frames{0};
    // The first result outside the expected ones, as "<call> <code>", for the
    // failure message.
    std::mutex unexpectedMutex;
    std::string unexpected;
    const auto note = [&](const char* call, int code) {
        std::lock_guard lock(unexpectedMutex);
        if (unexpected.empty()) {
            unexpected = std::string(call) + " " + std::to_string(code);
        }
    };
    // The clock moves while the camera's threads wait. The reader, the opener and
    // the enumerator hammer the library, each holding its lock at times while it
    // waits on the clock: they are not watched, and their waits end as the clock
    // moves.
    std::atomic<bool> readerDone{false};
    std::atomic<bool> openerDone{false};
    std::atomic<bool> enumeratorDone{false};
    TestThread reader([&] {
        std::vector<uint8_t> frame(kFrameBytes);
        for (int i = 0; i < kRounds * 2; ++i) {
            const int code = ZLKGetVideoData(0, frame.data(), kFrameBytes, 200);
            if (code == 0) {
                ++frames;
            } else if (code != 11 && code != 4 && code != 2 && code != kZlkCameraGone) {
                note("ZLKGetVideoData", code);
            }
            if (i == kRounds) {
                // The enumeration closes the camera under the reader.
                streaming.device().unplug();
            }
        }
        readerDone = true;
    });
    TestThread opener([&] {
        for (int i = 0; i < kRounds; ++i) {
            const int opened = ZLKOpenCamera(1);
            const int closed = ZLKCloseCamera(1);
            if (opened != 0 && opened != 2) {
                note("ZLKOpenCamera", opened);
            }
            if (closed != 0 && closed != 2) {
                note("ZLKCloseCamera", closed);
            }
        }
        openerDone = true;
    });
    TestThread enumerator([&] {
        for (int i = 0; i < kRounds || !readerDone; ++i) {
            const int count = ZLKGetNumOfConnectedCameras();
            if (count != 1 && count != 2) {
                note("ZLKGetNumOfConnectedCameras", count);
            }
        }
        enumeratorDone = true;
    });
    const auto allDone = [&] { return readerDone && openerDone && enumeratorDone; };
    advanceUntil(allDone);
    // A stalled run fails above; the time moving on lets the threads end.
    const auto moveOn = [&] { environment.clock().advance(10ms); };
    reader.join("the reader did not end", moveOn);
    opener.join("the opener did not end", moveOn);
    enumerator.join("the enumerator did not end", moveOn);
    EXPECT_EQ(unexpected, "");
    EXPECT_GT(frames, 0);
    EXPECT_EQ(advancing([] { return ZLKGetNumOfConnectedCameras(); }), 1);
    EXPECT_FALSE(isOpen(0));
}

}  // namespace
