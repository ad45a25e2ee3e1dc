// A USB 3 camera frame's way from the bulk endpoint to the reader: read in
// asynchronous pieces of 1 MiB by CCameraFX3::startAsyncXfer into one of the frame
// queue's transfer buffers, offered with InsertBuff, copied into a slot by the
// queue's insertion thread and copied out by ReadBuff. The pieces come from a fake
// device that completes them in place: their contents stand for the controller's
// DMA, which costs the host nothing.
//
// Reports the median time per frame as a multiple of a plain copy of the frame
// measured in the same run (x_memcpy; the queue's two copies make 2 the least it
// can be), for 1936 x 1096 frames of 8 and 16 bits and 7376 x 4928 frames of 16
// bits; and the time per 640 x 480 frame in microseconds (us_per_frame), the
// fixed cost a fast small-frame stream pays.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "bench/FrameTiming.h"
#include "tests/usbfake/FakeUsbBackend.h"
#include "tests/usbfake/FakeUsbDevice.h"
#include "zlk/CameraFX3.h"
#include "zlk/FrameQueue.h"

namespace {

using frame_timing::Clock;

constexpr int32_t kPieceBytes = 1 << 20;
constexpr uint8_t kEndpoint = 0x81;

// A camera whose image endpoint fills every piece at once.
std::shared_ptr<FakeUsbDevice> dmaCamera() {
    auto device = std::make_shared<FakeUsbDevice>(0x03C3, 0x178A,
                                                  FakeUsbDevice::bulkInterface({{kEndpoint}}));
    device->setRecordedDataLimit(0);
    device->setHandler(kEndpoint, [](const FakeUsbRequest& request) {
        return UsbTransfer{UsbStatus::ok, request.in.size()};
    });
    return device;
}

// One transport per transfer buffer of the queue, each with its pieces prepared
// over that buffer, as a capture thread that alternates buffers keeps them.
class FramePath {
  public:
    FramePath(FakeUsbDevice& device, CFrameQueue& queue, int32_t bytes) : bytes_(bytes) {
        for (size_t i = 0; i < transports_.size(); ++i) {
            auto& transport = transports_[i];
            transport.handle = device.open().handle;
            transport.handle->setConfiguration(1);
            transport.handle->claimInterface(0);
            transport.connected = true;
            buffers_[i] = queue.XferBuff();
            // The queue hands out the other buffer once this one has been offered.
            transport.initAsyncXfer(bytes, (bytes + kPieceBytes - 1) / kPieceBytes, kPieceBytes,
                                    kEndpoint, buffers_[i]);
            queue.InsertBuff(buffers_[i], bytes);
            std::vector<uint8_t> drain(static_cast<size_t>(bytes));
            queue.ReadBuff(drain.data(), bytes, -1);
        }
    }

    // Reads a frame into a free transfer buffer and offers it to the queue.
    bool readAndOffer(CFrameQueue& queue) {
        uint8_t* const buffer = queue.XferBuff();
        CCameraFX3& transport = transports_[buffer == buffers_[0] ? 0 : 1];
        uint32_t got = 0;
        transport.startAsyncXfer(1000, 100, &got, &running_);
        if (got != static_cast<uint32_t>(bytes_)) {
            return false;
        }
        // The previous frame's copy may still be letting go of the queue.
        while (!queue.InsertBuff(buffer, bytes_)) {
        }
        return true;
    }

  private:
    const int32_t bytes_;
    std::array<CCameraFX3, 2> transports_;
    std::array<uint8_t*, 2> buffers_{};
    std::atomic<bool> running_{true};
};

void BM_UsbFrame(benchmark::State& state) {
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));
    const auto bytes = static_cast<int32_t>(width * height * state.range(2));
    // The transports look for a USB system when they are made.
    const auto previous = setUsbBackend(std::make_shared<FakeUsbBackend>());
    const auto device = dmaCamera();
    CFrameQueue queue(bytes);
    queue.StartInstBufThr();
    FramePath path(*device, queue, bytes);
    std::vector<uint8_t> out(static_cast<size_t>(bytes), 2);
    const double floor = frame_timing::memcpySeconds(static_cast<size_t>(bytes));
    const auto frame = [&] {
        return path.readAndOffer(queue) && queue.ReadBuff(out.data(), bytes, -1);
    };
    for (int round = 0; round < 4; ++round) {
        frame();
    }
    std::vector<double> seconds;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!frame()) {
            state.SkipWithError("the frame never arrived");
            break;
        }
        benchmark::ClobberMemory();
        seconds.push_back(frame_timing::secondsSince(start));
        state.SetIterationTime(seconds.back());
        device->clearEvents();
    }
    if (!seconds.empty()) {
        const double perFrame = frame_timing::median(std::move(seconds));
        state.counters["x_memcpy"] = perFrame / floor;
        state.counters["us_per_frame"] = perFrame * 1e6;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    setUsbBackend(previous);
}

BENCHMARK(BM_UsbFrame)
    ->Args({640, 480, 1})
    ->Args({1936, 1096, 1})
    ->Args({1936, 1096, 2})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UsbFrame)
    ->Args({7376, 4928, 2})
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
