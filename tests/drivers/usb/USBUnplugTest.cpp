#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "drivers/usb/USBOpenClose.h"
#include "drivers/usb/USBPipes.h"
#include "tests/drivers/usb/USBLayerFixture.h"
#include "tests/testsupport/TestThread.h"

namespace {

using Kind = FakeUsbEvent::Kind;

class USBUnplugTest : public USBLayerTest {};

// A camera's worker: it reads frames, each read a command sequence under the
// context mutex, until its device is gone or it is told to stop.
class Worker {
  public:
    explicit Worker(USBDeviceHandle context)
        : thread_([this, context = std::move(context)](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  USBCommandLock lock(*context);
                  if (!lock) {
                      return;
                  }
                  std::vector<uint8_t> frame(1024);
                  last_ = usbReadPipeFully(*context, 1, frame, 1 << 20, 10000).status;
              }
          }) {}

    void stop() {
        thread_.requestStop();
        thread_.join("the worker's read went on after the unplug");
    }
    UsbStatus last() const { return last_.load(); }

  private:
    std::atomic<UsbStatus> last_{UsbStatus::ok};
    TestThread thread_;
};

TEST_F(USBUnplugTest, UnplugDuringABlockingReadFailsTheReadAndFreesTheContextOnce) {
    discover();
    ASSERT_TRUE(usbOpenDevice(*context));
    int frees = 0;
    context->setFamilyState(std::make_unique<CountedState>(frees));
    device->setBlockWhenEmpty(kIn, true);
    auto worker = std::make_unique<Worker>(context);
    // However the test ends, its blocked read ends with the device before the
    // worker is joined.
    struct UnplugAtExit {
        FakeUsbDevice& device;
        ~UnplugAtExit() {
            if (!device.unplugged()) {
                device.unplug();
            }
        }
    } unplugAtExit{*device};
    driver.onRemoved = [&](const USBDeviceHandle&) { worker->stop(); };
    std::weak_ptr<USBDeviceContext> watched = context;
    context.reset();
    ASSERT_TRUE(device->waitForWaitingReads(1));

    device->unplug();
    ASSERT_TRUE(environment.loop().runUntil([&] { return !driver.removals.empty(); }));

    EXPECT_EQ(worker->last(), UsbStatus::gone);
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(frees, 1);
    EXPECT_EQ(device->openHandles(), 0);
}

// The mark is set before the driver hears of the removal: a sequence that starts
// afterwards fails without touching the device.
TEST_F(USBUnplugTest, SequencesAfterAnUnplugFailAtOnce) {
    discover();
    ASSERT_TRUE(usbOpenDevice(*context));
    device->queueFault(kIn, FakeUsbFault::unplug());
    uint8_t reply[2];
    EXPECT_EQ(usbReadPipe(*context, 1, reply, 1000).status, UsbStatus::gone);
    environment.loop().runPending();
    ASSERT_TRUE(context->gone());
    const size_t before = device->events().size();

    EXPECT_FALSE(USBCommandLock(*context));
    const uint8_t command[] = {1};
    EXPECT_EQ(usbWritePipe(*context, 2, command, 1000).status, UsbStatus::gone);
    EXPECT_EQ(usbControlRead(*context, {0xC0, 14, 0, 0}, reply, 1000).status, UsbStatus::gone);
    EXPECT_EQ(usbClearPipeStall(*context, 1), UsbStatus::gone);
    EXPECT_EQ(device->events().size(), before);
    usbCloseDevice(*context);
}

// A device that answers with empty packets must not keep a read (and the mutex it
// holds) forever.
TEST_F(USBUnplugTest, EmptyPacketsFailTheReadInsteadOfSpinning) {
    discover();
    ASSERT_TRUE(usbOpenDevice(*context));
    // Empty packets, and a stall after a hundred so that a reader that spins ends.
    int answered = 0;
    device->setHandler(kIn, [&](const FakeUsbRequest&) {
        return UsbTransfer{++answered < 100 ? UsbStatus::ok : UsbStatus::stall, 0};
    });
    std::vector<uint8_t> frame(4096);
    const UsbTransfer read = usbReadPipeFully(*context, 1, frame, 1 << 20, 1000);
    EXPECT_EQ(read.status, UsbStatus::timeout);
    EXPECT_EQ(device->events(Kind::bulkRead).size(), 1u);
}

}  // namespace
