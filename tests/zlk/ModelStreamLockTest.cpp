#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/testsupport/TestThread.h"
#include "tests/zlk/RegisteredModelFixture.h"
#include "zlk/VendorRequests.h"

// The camera's own threads write their registers under the control lock, on
// every registered model: the capture's stream start and stop, its long
// exposures and its bandwidth hints never land inside a hold group (sensor hold
// register, FPGA register 1) that a setter on another thread has open. At each
// register write of a camera thread, another thread tries to take the control
// lock: it must find it held.

namespace {

class ModelStreamLockTest : public RegisteredModelFixture {
  protected:
    // What the watch shares with the camera's threads, which may start until the
    // camera is gone.
    struct Watch {
        std::mutex mutex;
        // The camera's threads now running, and the test's own calls.
        std::set<std::thread::id> threads;
        std::vector<std::string> unlocked;

        bool ours() {
            std::lock_guard lock(mutex);
            return threads.count(std::this_thread::get_id()) != 0;
        }
        void enter() {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        }
        void leave() {
            std::lock_guard lock(mutex);
            threads.erase(std::this_thread::get_id());
        }
    };

    ~ModelStreamLockTest() override {
        if (fake) {
            fake->watchRequests({});
        }
    }

    // The registered model with every register write of its threads watched.
    CCameraBase& readyWatched() {
        const CCameraBase::ThreadLauncher watched = capture.launcher();
        CCameraBase& cam = ready([watch = watch_, watched](std::function<void()> body) {
            return watched([watch, body = std::move(body)] {
                watch->enter();
                body();
                watch->leave();
            });
        });
        EXPECT_TRUE(setFormat((cam.maxWidth / 4) & ~31, (cam.maxHeight / 4) & ~31));
        fake->watchRequests([watch = watch_, &cam](const UsbControlSetup& setup) {
            const uint8_t r = setup.request;
            if (r != zlk_request::kWriteSensor8 && r != zlk_request::kWriteSensor16 &&
                r != zlk_request::kWriteFpga) {
                return;
            }
            if (!watch->ours()) {
                return;
            }
            bool taken = false;
            TestThread probe([&] { taken = cam.TryLockControls().owns_lock(); });
            probe.join("the probe of the control lock did not end");
            if (taken) {
                char text[64];
                std::snprintf(text, sizeof text, "request 0x%02X value 0x%04X index 0x%04X", r,
                              setup.value, setup.index);
                std::lock_guard lock(watch->mutex);
                watch->unlocked.emplace_back(text);
            }
        });
        return cam;
    }

    // `call` on a watched thread of its own that counts as the camera's.
    template <class Call>
    auto asCamera(Call call) {
        return capture.advancing([&] {
            watch_->enter();
            auto result = call();
            watch_->leave();
            return result;
        });
    }

    // The register writes seen without the control lock.
    std::vector<std::string> unlocked() const {
        std::lock_guard lock(watch_->mutex);
        return watch_->unlocked;
    }

    const std::shared_ptr<Watch> watch_ = std::make_shared<Watch>();
};

// A short exposure and one long enough for every family's long-exposure path.
TEST_P(ModelStreamLockTest, CaptureThreadsWriteRegistersUnderTheControlLock) {
    CCameraBase& cam = readyWatched();
    for (const uint64_t exposureUs : {10000ull, 6000000ull}) {
        SCOPED_TRACE(exposureUs);
        ASSERT_TRUE(capture.advancing([&] { return cam.SetExp(exposureUs, false); }));
        ASSERT_TRUE(asCamera([&] { return cam.StartCapture(false); }));
        EXPECT_TRUE(videoImage());
        EXPECT_TRUE(asCamera([&] { return cam.StopCapture(); }));
    }
    for (const std::string& write : unlocked()) {
        ADD_FAILURE() << "register written without the control lock: " << write;
    }
}

// Two halves of the product ids, each a test process of its own.
constexpr size_t kLockHalf = ZlkProductTable::kProductCount / 2;
INSTANTIATE_TEST_SUITE_P(FirstHalf, ModelStreamLockTest,
                         testing::ValuesIn(ZlkProductTable::kProductIds.begin(),
                                           ZlkProductTable::kProductIds.begin() + kLockHalf),
                         RegisteredModelFixture::productName);
INSTANTIATE_TEST_SUITE_P(SecondHalf, ModelStreamLockTest,
                         testing::ValuesIn(ZlkProductTable::kProductIds.begin() + kLockHalf,
                                           ZlkProductTable::kProductIds.end()),
                         RegisteredModelFixture::productName);

}  // namespace
