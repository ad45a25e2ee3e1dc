#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "tests/zlk/RegisteredModelFixture.h"
#include "zlk/VendorRequests.h"

// The capture's stream start and stop write their registers under the control
// lock, on every registered model, so that they never land inside a hold group
// (sensor hold register, FPGA register 1) that a setter on another thread has
// open. The test holds the lock as such a setter would while the capture starts
// or stops: no register may be written until the capture thread waits for the
// lock.

namespace {

using namespace std::chrono_literals;

class ModelStreamLockTest : public RegisteredModelFixture {
  protected:
    // The registered model at a small window, whose next capture thread's task
    // id is noted.
    CCameraBase& readyNoting() {
        const CCameraBase::ThreadLauncher watched = capture.launcher();
        // The camera's threads may start until the camera is gone: what they
        // note outlives the test.
        CCameraBase& cam = ready([noted = noted_, watched](std::function<void()> body) {
            return watched([noted, body = std::move(body)] {
                pid_t none = 0;
                if (noted->noting) {
                    noted->task.compare_exchange_strong(none, gettid());
                }
                body();
            });
        });
        EXPECT_TRUE(setFormat((cam.maxWidth / 4) & ~31, (cam.maxHeight / 4) & ~31));
        return cam;
    }

    // From now on the next thread started is the capture thread.
    void noteNextThread() {
        noted_->task = 0;
        noted_->noting = true;
    }

    // Whether the capture thread sleeps in the kernel waiting for `mutex`: a
    // futex wait on the mutex's own word.
    bool captureWaitsFor(const void* mutex) const {
        const pid_t task = noted_->task;
        if (task == 0) {
            return false;
        }
        std::ifstream syscall("/proc/self/task/" + std::to_string(task) + "/syscall");
        long number = -1;
        unsigned long long address = 0;
        std::string line;
        std::getline(syscall, line);
        return std::sscanf(line.c_str(), "%ld 0x%llx", &number, &address) == 2 && number == 202 &&
               address == reinterpret_cast<uintptr_t>(mutex);
    }

    // Register writes (sensor, 16-bit sensor, FPGA) the camera saw from its
    // `from`-th request on.
    size_t registerWritesSince(size_t from) const {
        const std::vector<FakeZlkRequest> log = fake->requests();
        size_t writes = 0;
        for (size_t i = from; i < log.size(); ++i) {
            const uint8_t r = log[i].request;
            writes += r == zlk_request::kWriteSensor8 || r == zlk_request::kWriteSensor16 ||
                      r == zlk_request::kWriteFpga;
        }
        return writes;
    }

    // Frame reads (whole or in pieces) the camera saw.
    size_t frameReads() const {
        const auto& device = fake->sharedDevice();
        return device->events(FakeUsbEvent::Kind::bulkRead).size() +
               device->events(FakeUsbEvent::Kind::piece).size();
    }

    // With the control lock held as a setter holds it: moves the clock on until
    // the capture thread waits for the lock, has written a register without it,
    // or is past the step watched (`past`); the number of such writes.
    template <class Past>
    size_t writesUntilTheCaptureWaits(const CCameraBase::ControlLock& held, size_t from,
                                      Past past) {
        size_t written = 0;
        capture.advanceUntil([&] {
            written = registerWritesSince(from);
            return written > 0 || captureWaitsFor(held.mutex()) || past();
        });
        return written;
    }

    struct Noted {
        std::atomic<bool> noting{false};
        std::atomic<pid_t> task{0};
    };
    const std::shared_ptr<Noted> noted_ = std::make_shared<Noted>();
};

// Start and stop are suites of their own, each a test process.
class ModelStreamStartLockTest : public ModelStreamLockTest {};
class ModelStreamStopLockTest : public ModelStreamLockTest {};

TEST_P(ModelStreamStartLockTest, TheStreamStartWaitsForTheControlLock) {
    CCameraBase& cam = readyNoting();
    {
        CCameraBase::ControlLock held = cam.LockControls();
        noteNextThread();
        const size_t from = fake->requests().size();
        const size_t reads = frameReads();
        ASSERT_TRUE(cam.StartCapture(false));
        // A run that writes no register to start reads its first frame.
        EXPECT_EQ(writesUntilTheCaptureWaits(held, from, [&] { return frameReads() > reads; }), 0u)
            << "registers written while another thread held the control lock";
    }
    EXPECT_TRUE(videoImage());
}

TEST_P(ModelStreamStopLockTest, TheStreamStopWaitsForTheControlLock) {
    CCameraBase& cam = readyNoting();
    noteNextThread();
    ASSERT_TRUE(cam.StartCapture(false));
    ASSERT_TRUE(videoImage());
    std::future<bool> stopped;
    {
        CCameraBase::ControlLock held = cam.LockControls();
        const size_t from = fake->requests().size();
        stopped = std::async(std::launch::async, [&] { return cam.StopCapture(); });
        // A run that writes no register to stop ends.
        EXPECT_EQ(
            writesUntilTheCaptureWaits(
                held, from, [&] { return stopped.wait_for(0s) == std::future_status::ready; }),
            0u)
            << "registers written while another thread held the control lock";
    }
    capture.advanceUntil([&] { return stopped.wait_for(0s) == std::future_status::ready; });
    EXPECT_TRUE(stopped.get());
}

INSTANTIATE_TEST_SUITE_P(Registered, ModelStreamStartLockTest,
                         testing::ValuesIn(ZlkProductTable::kProductIds),
                         RegisteredModelFixture::productName);
INSTANTIATE_TEST_SUITE_P(Registered, ModelStreamStopLockTest,
                         testing::ValuesIn(ZlkProductTable::kProductIds),
                         RegisteredModelFixture::productName);

}  // namespace
