// A USB 3 camera frame's way from the bulk endpoint to the reader: read in
// asynchronous pieces of 1 MiB by CCameraFX3::startAsyncXfer straight into one of
// the frame queue's transfer buffers, offered with InsertBuff, taken in as a slot
// by the queue's insertion thread and copied out by ReadBuff. The pieces come from
// a fake device that completes them in place: their contents stand for the
// controller's DMA, which costs the host nothing.
//
// Reports the median time per frame as a multiple of the median plain copy of
// the frame, taken between the frames of the same run (x_memcpy; the reader's
// copy makes 1 the least it can be), for 1936 x 1096 frames of 8 and 16 bits and
// 7376 x 4928 frames of 16 bits; and the time per 640 x 480 frame in
// microseconds (us_per_frame), the fixed cost a fast small-frame stream pays.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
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

// A capture thread's transport: pieces prepared once, each frame read into the
// transfer buffer the queue gives for it and offered in that buffer.
class FramePath {
  public:
    FramePath(FakeUsbDevice& device, CFrameQueue& queue, int32_t bytes) : bytes_(bytes) {
        transport_.handle = device.open().handle;
        transport_.handle->setConfiguration(1);
        transport_.handle->claimInterface(0);
        transport_.connected = true;
        transport_.initAsyncXfer(bytes, (bytes + kPieceBytes - 1) / kPieceBytes, kPieceBytes,
                                 kEndpoint, queue.XferBuff());
    }

    // Reads a frame into a free transfer buffer and offers it to the queue.
    bool readAndOffer(CFrameQueue& queue) {
        uint8_t* const buffer = queue.XferBuff();
        uint32_t got = 0;
        transport_.startAsyncXfer(1000, 100, &got, &running_, buffer);
        if (got != static_cast<uint32_t>(bytes_)) {
            return false;
        }
        // The previous frame may still be letting go of the queue.
        while (!queue.InsertBuff(buffer, bytes_)) {
        }
        return true;
    }

  private:
    const int32_t bytes_;
    CCameraFX3 transport_;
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
    frame_timing::InterleavedCopy floor(static_cast<size_t>(bytes));
    const auto frame = [&] {
        return path.readAndOffer(queue) && queue.ReadBuff(out.data(), bytes, -1);
    };
    // Untimed rounds first, each filling the buffer it reads into once, so that
    // the queue's buffers have pages of their own (unwritten memory would all be
    // read from one shared page of zeros).
    for (int round = 0; round < 8; ++round) {
        std::memset(queue.XferBuff(), round, static_cast<size_t>(bytes));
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
        floor.copy();
    }
    if (!seconds.empty()) {
        const double perFrame = frame_timing::median(std::move(seconds));
        state.counters["x_memcpy"] = perFrame / floor.seconds();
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
