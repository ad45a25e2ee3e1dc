// The application INDI server's broadcast: write() of a 1 KB set vector to 16
// loopback clients, one of which never reads. BM_ServerWrite measures what the
// caller pays per write; BM_ServerDelivery the time until every client that
// reads has the text. Both also as a multiple of a plain copy of the same
// bytes (x_memcpy). The caller's cost must stay under 10 us whatever the
// clients do.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/LoopbackSocket.h"
#include "bench/MemcpyFloor.h"
#include "indi/discovery/ServiceDiscovery.h"
#include "indi/server/INDIApplicationServer.h"
#include "support/UniqueDescriptor.h"

namespace {

constexpr int clientCount = 16;

// A server with 15 clients that read everything (counting the bytes) and one
// that never reads.
class Audience {
  public:
    Audience() : server_(discovery_) {
        server_.init("bench");
        for (int index = 0; index < clientCount - 1; ++index) {
            auto reader = std::make_unique<Reader>();
            reader->socket = connectLoopback(server_.listeningPort());
            Reader* raw = reader.get();
            reader->thread = std::jthread([raw] {
                char buffer[65536];
                ssize_t got = 0;
                while ((got = ::read(raw->socket.get(), buffer, sizeof buffer)) > 0) {
                    raw->received.fetch_add(static_cast<size_t>(got));
                }
            });
            readers_.push_back(std::move(reader));
        }
        stalled_ = connectLoopback(server_.listeningPort(), 4096);
        while (server_.connectionCount() < clientCount) {
            std::this_thread::yield();
        }
    }
    ~Audience() {
        for (auto& reader : readers_) {
            ::shutdown(reader->socket.get(), SHUT_RDWR);
        }
        server_.stopServing();
    }

    INDIApplicationServer& server() { return server_; }

    // Waits until every reading client has received the bytes in all.
    void waitForAll(size_t total) const {
        for (const auto& reader : readers_) {
            while (reader->received.load() < total) {
                std::this_thread::yield();
            }
        }
    }

  private:
    struct Reader {
        UniqueDescriptor socket;
        std::atomic<size_t> received{0};
        std::jthread thread;
    };

    NoServiceDiscovery discovery_;
    INDIApplicationServer server_;
    std::vector<std::unique_ptr<Reader>> readers_;
    UniqueDescriptor stalled_;
};

std::string setVector() {
    std::string text = "<setNumberVector device='VelmoPilot' name='STATS' state='Ok'>\n";
    while (text.size() < 1000) {
        text += "  <oneNumber name='RMS'>0.123456</oneNumber>\n";
    }
    text += "</setNumberVector>\n";
    return text;
}

void BM_ServerWrite(benchmark::State& state) {
    Audience audience;
    const std::string text = setVector();
    const double floor = memcpyMilliseconds(text);
    constexpr int batch = 256;
    size_t total = 0;
    double spent = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int index = 0; index < batch; ++index) {
            audience.server().write(text);
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const double seconds = std::chrono::duration<double>(elapsed).count();
        state.SetIterationTime(seconds);
        spent += seconds * 1000 / batch;
        total += batch * text.size();
        // Let the sender catch up, so that queued texts do not pile up.
        audience.waitForAll(total);
    }
    const double perWrite = spent / static_cast<double>(state.iterations());
    state.counters["us_per_write"] = perWrite * 1000;
    state.counters["x_memcpy"] = perWrite / floor;
}

void BM_ServerDelivery(benchmark::State& state) {
    Audience audience;
    const std::string text = setVector();
    const double floor = memcpyMilliseconds(text);
    size_t total = 0;
    double spent = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        audience.server().write(text);
        total += text.size();
        audience.waitForAll(total);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        spent += seconds * 1000;
    }
    state.counters["x_memcpy"] = spent / static_cast<double>(state.iterations()) / floor;
}

}  // namespace

// An iteration of BM_ServerWrite is a batch of 256 writes; us_per_write is one.
BENCHMARK(BM_ServerWrite)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServerDelivery)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
