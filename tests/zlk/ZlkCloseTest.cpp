#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/TestThread.h"
#include "tests/zlk/ZlkCameraFixture.h"
#include "zlk/ZlkInterface.h"
#include "zlk/ZlkLibrary.h"

// Closing a camera through the C interface: what it leaves on the device, and
// what it does to the calls of other threads, for that camera and for others.
// Each camera is held in video with its frames held back, so that its capture
// thread waits on the clock and its close waits until the clock moves.

namespace zlk_close_test {

using namespace std::chrono_literals;

constexpr uint16_t kListedProduct = 0x178A;
constexpr ZlkModelInfo kListedModel = zlk_test::withProduct(zlk_test::kTestMono, kListedProduct);
constexpr long kFrameBytes = zlk_test::kTestWidth * zlk_test::kTestHeight;
// Only keeps a broken build from hanging; never what a test measures.
constexpr auto kSafetyLimit = 60s;

class ZlkCloseTest : public ZlkCameraFixture {
  protected:
    ZlkCloseTest() : products(std::make_shared<ZlkProductTable>()) {
        products->SetCreator(kListedProduct, [this] {
            CameraPtr made = watched(CameraPtr(MakeCamera<Camera>(kListedModel)));
            std::lock_guard lock(madeMutex);
            made_.push_back(made.get());
            return made;
        });
        previous = installZlkLibrary(std::make_shared<ZlkLibrary>(products));
    }
    ~ZlkCloseTest() override {
        for (int id = 0; id < static_cast<int>(fakes.size()); ++id) {
            advancing([id] { return ZLKCloseCamera(id); });
        }
        installZlkLibrary(std::move(previous));
    }

    // Plugs in `count` cameras, and opens and initialises each.
    void openCameras(int count) {
        for (uint8_t port = 1; port <= count; ++port) {
            fakes.push_back(std::make_unique<FakeZlkCamera>(usb, kListedProduct,
                                                            FakeZlkFrameFormat::usb3Counter));
            fakes.back()->device().setLocation({1, {port}});
        }
        ASSERT_EQ(ZLKGetNumOfConnectedCameras(), count);
        for (int id = 0; id < count; ++id) {
            ASSERT_EQ(ZLKOpenCamera(id), 0);
            ASSERT_EQ(ZLKInitCamera(id), 0);
        }
    }

    // Starts video on the camera, whose frames never come: its capture thread
    // waits on the clock for them.
    void startStalledVideo(int id) {
        fakes[id]->setFrameInterval(std::chrono::hours(1));
        const int sleepers = environment.clock().sleeperCount();
        ASSERT_EQ(ZLKStartVideoCapture(id), 0);
        ASSERT_TRUE(environment.clock().waitForSleepers(sleepers + 1));
    }

    CCameraBase& made(int index) {
        std::lock_guard lock(madeMutex);
        return *made_.at(static_cast<size_t>(index));
    }

    std::shared_ptr<ZlkProductTable> products;
    std::shared_ptr<ZlkLibrary> previous;
    std::vector<std::unique_ptr<FakeZlkCamera>> fakes;
    std::mutex madeMutex;
    std::vector<CCameraBase*> made_;
};

// The close of camera 0 waits for its capture thread, which waits on the clock;
// camera 1 is guided meanwhile, and the clock stands until its call is back.
TEST_F(ZlkCloseTest, ClosingOneCameraHoldsUpNoCallOfAnother) {
    openCameras(2);
    startStalledVideo(0);
    auto closing = std::async(std::launch::async, [] { return ZLKCloseCamera(0); });
    // The close has stopped the capture and waits for its thread. (Not an
    // assertion: the close under way must still be ended below.)
    EXPECT_TRUE(eventually([&] { return !made(0).captureRunning; }));

    auto guiding = std::async(std::launch::async, [] {
        const int on = ZLKPulseGuideOn(1, 3);
        const int off = ZLKPulseGuideOff(1, 3);
        return on == 0 && off == 0;
    });
    const bool back = guiding.wait_for(kSafetyLimit) == std::future_status::ready;
    EXPECT_TRUE(back) << "camera 1's calls waited for camera 0's close";
    EXPECT_NE(closing.wait_for(0s), std::future_status::ready);
    advanceUntil([&] { return closing.wait_for(0s) == std::future_status::ready; });
    EXPECT_EQ(valueOf(
                  closing, [&] { environment.clock().advance(1s); }, "the close did not end"),
              0);
    EXPECT_TRUE(valueOf(
        guiding, [] {}, "camera 1's pulse did not end"));
    EXPECT_EQ(fakes[1]->pulses().size(), 1u);
}

// A reader waiting without a time limit gets a failure when the camera closes,
// instead of keeping the camera (and its frame output) for ever.
TEST_F(ZlkCloseTest, ClosingWakesAReaderWaitingWithoutLimit) {
    openCameras(1);
    startStalledVideo(0);
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> read = result->get_future();
    // Lets a reader still waiting go: its camera object is still alive.
    const std::vector<uint8_t> release(kFrameBytes);
    TestThread reader([result] {
        std::vector<uint8_t> frame(kFrameBytes);
        result->set_value(ZLKGetVideoData(0, frame.data(), kFrameBytes, -1));
    });
    // The reader waits for its frame. (Not an assertion: the reader must still
    // be let go below.)
    EXPECT_TRUE(eventually([&] { return made(0).frameQueue->WaitingReaders() == 1; }));
    EXPECT_EQ(advancing([] { return ZLKCloseCamera(0); }), 0);
    reader.join("the reader still waits after the close", [&] {
        made(0).frameQueue->InsertBuff(release.data(), static_cast<int32_t>(release.size()));
    });
    EXPECT_EQ(read.get(), 11);
    EXPECT_EQ(fakes[0]->device().openHandles(), 0);
}

// A guide line that is on when the camera closes goes off first: the pulse's own
// "off" would find the device closed.
TEST_F(ZlkCloseTest, ClosingSwitchesEveryGuideLineOff) {
    openCameras(1);
    for (const int direction : {0, 3}) {
        ASSERT_EQ(ZLKPulseGuideOn(0, direction), 0);
    }
    ASSERT_TRUE(fakes[0]->st4On(0));
    ASSERT_TRUE(fakes[0]->st4On(3));
    ASSERT_EQ(ZLKCloseCamera(0), 0);
    for (int direction = 0; direction < 4; ++direction) {
        EXPECT_FALSE(fakes[0]->st4On(direction)) << direction;
    }
    std::vector<int> offs;
    for (const FakeZlkRequest& request : fakes[0]->requests()) {
        if (request.request == 0xB1) {
            offs.push_back(request.value);
        }
    }
    EXPECT_EQ(offs, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(fakes[0]->device().openHandles(), 0);
}

}  // namespace zlk_close_test
