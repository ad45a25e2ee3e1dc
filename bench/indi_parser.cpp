// Parsing images as an INDI server sends them: setBLOBVector messages whose
// oneBLOB carries a frame in base64, written into a socket pair by a writer
// and parsed from the other end by the connection's parser thread, which lives
// as long as the connection. The time per message, from its first byte written
// to its end parsed, is reported as a multiple of a plain copy of the same
// bytes (x_memcpy), measured in the same run.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <random>
#include <semaphore>
#include <string>
#include <thread>

#include "bench/BlobMessage.h"
#include "bench/MemcpyFloor.h"
#include "indi/protocol/INDIParser.h"
#include "support/DescriptorIO.h"
#include "support/UniqueDescriptor.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Counts the text and signals the end of each message.
class CountingDelegate : public INDIParserDelegate {
  public:
    void parserDidStartStream() override {}
    void parserDidStartElement(std::string_view, INDIAttributes) override {}
    void parserFoundCharacters(std::string_view text) override { characters += text.size(); }
    void parserDidEndElement(std::string_view name) override {
        if (name == "setBLOBVector") {
            messageParsed.release();
        }
    }
    void parserDidFinishStream(std::string_view) override { messageParsed.release(); }

    std::binary_semaphore messageParsed{0};
    size_t characters = 0;
};

void BM_ParseBlobVector(benchmark::State& state) {
    const std::string message = blobMessage(static_cast<size_t>(state.range(0)) << 20);
    const double floor = memcpyMilliseconds(message);
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    const UniqueDescriptor reading(ends[0]);
    UniqueDescriptor writing(ends[1]);
    auto delegate = std::make_shared<CountingDelegate>();
    std::thread parsing([&] { INDIParser(reading.get()).parseWithDelegate(delegate); });
    // The first message sizes the parser's text buffer for the rest.
    writeAll(writing.get(), message);
    delegate->messageParsed.acquire();
    double parsed = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        writeAll(writing.get(), message);
        delegate->messageParsed.acquire();
        parsed += millisecondsSince(start);
    }
    writing.reset();
    parsing.join();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
    state.counters["x_memcpy"] = parsed / static_cast<double>(state.iterations()) / floor;
    benchmark::DoNotOptimize(delegate->characters);
}

void BM_MemcpyBlobVector(benchmark::State& state) {
    const std::string message = blobMessage(static_cast<size_t>(state.range(0)) << 20);
    std::string target(message.size(), '\0');
    for (auto _ : state) {
        std::memcpy(target.data(), message.data(), message.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
}

}  // namespace

// Arguments: megabytes of base64 text.
BENCHMARK(BM_MemcpyBlobVector)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseBlobVector)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
