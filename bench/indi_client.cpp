// The INDI client's BLOB path, and its intake of definitions. Base64Decode: strict decoding of 16
// MB of base64 text, on the fastest path this processor has and on the scalar one. BlobIntake: a
// setBLOBVector of 16 MB of text (lines of 76 characters) written into a socket pair, parsed by the
// client on its connection's parser thread, stripped of white space, decoded and written to a file
// of the private BLOB folder piece by piece as it arrives, until the delegates hear updated(item).
// Each reports its time as a multiple of a plain copy of the same bytes (x_memcpy), measured in the
// same run.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <random>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "bench/BlobMessage.h"
#include "bench/MemcpyFloor.h"
#include "indi/client/Base64.h"
#include "indi/client/INDIClient.h"
#include "indi/client/INDIClientDelegate.h"
#include "indi/protocol/INDIItem.h"
#include "indi/protocol/INDIParser.h"
#include "support/DescriptorIO.h"
#include "support/PXStream.h"
#include "support/UniqueDescriptor.h"
#include "tests/indi/client/Base64TestSupport.h"
#include "tests/indi/client/FakeINDIController.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t megabyte = size_t{1} << 20;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Base64 text of random bytes, about textBytes long, without line breaks.
std::string base64Text(size_t textBytes) {
    std::mt19937 generator(5);
    std::string bytes(textBytes / 4 * 3, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator());
    }
    return base64Encoded(bytes);
}

std::string inLines(const std::string& text) {
    std::string lines;
    for (size_t start = 0; start < text.size(); start += 76) {
        lines += text.substr(start, 76);
        lines += '\n';
    }
    return lines;
}

void BM_Base64Decode(benchmark::State& state) {
    const Base64Path path = state.range(0) == 0 ? Base64Path::Fastest : Base64Path::Scalar;
    const std::string text = base64Text(16 * megabyte);
    const double floor = memcpyMilliseconds(text);
    std::vector<uint8_t> bytes(*base64DecodedSize(text));
    double decoding = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!base64Decode(text, bytes, path)) {
            state.SkipWithError("the text did not decode");
            return;
        }
        benchmark::ClobberMemory();
        decoding += millisecondsSince(start);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    state.counters["x_memcpy"] = decoding / static_cast<double>(state.iterations()) / floor;
    state.SetLabel(path == Base64Path::Scalar ? "scalar"
                   : base64HasVectorPath()    ? "vector"
                                              : "scalar (no vector kernel)");
}

// Signals each BLOB that reaches the delegates.
class BLOBDelegate : public INDIClientDelegate {
  public:
    void connected(const std::shared_ptr<INDIClient>&) override {}
    void message(const std::shared_ptr<INDIDevice>&, const std::string&) override {}
    void added(const std::shared_ptr<INDIDevice>&) override {}
    void added(const std::shared_ptr<INDIGroup>&) override {}
    void defined(const std::shared_ptr<INDIProperty>&) override { defined_.release(); }
    void defined(const std::shared_ptr<INDIItem>&) override {}
    void updated(const std::shared_ptr<INDIItem>& item) override {
        const auto* blob = dynamic_cast<const INDIBLOBItem*>(item.get());
        written = written && blob && blob->value();
        received.release();
    }
    void updated(const std::shared_ptr<INDIProperty>&) override {}
    void removed(const std::shared_ptr<INDIDevice>&) override {}
    void removed(const std::shared_ptr<INDIGroup>&) override {}
    void removed(const std::shared_ptr<INDIProperty>&) override {}
    void disconnected(const std::shared_ptr<INDIClient>&, const std::string&) override {
        defined_.release();
        received.release();
    }

    void waitForDefinition() { defined_.acquire(); }
    std::binary_semaphore received{0};
    bool written = true;

  private:
    std::binary_semaphore defined_{0};
};

void BM_BlobIntake(benchmark::State& state) {
    const std::string text = base64Text(16 * megabyte);
    const std::string message = blobVector(inLines(text), text.size() / 4 * 3);
    const double floor = memcpyMilliseconds(message);
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    UniqueDescriptor server(ends[0]);
    auto controller = std::make_shared<FakeINDIController>();
    auto delegate = std::make_shared<BLOBDelegate>();
    controller->addDelegate(delegate);
    const auto client = std::make_shared<INDIClient>(controller, "localhost", 7624,
                                                     PXStream::initWithHandle(ends[1]), true);
    // As the camera in use does: the client takes only the frames asked for.
    client->requestBLOBs("CCD Simulator", "CCD1", true);
    std::thread parsing([client] { INDIParser(client->stream()).parseWithDelegate(client); });
    writeAll(server.get(),
             "<defBLOBVector device=\"CCD Simulator\" name=\"CCD1\" group=\"Image\" state=\"Idle\" "
             "perm=\"ro\"><defBLOB name=\"CCD1\"/></defBLOBVector>");
    delegate->waitForDefinition();
    double intake = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        writeAll(server.get(), message);
        delegate->received.acquire();
        intake += millisecondsSince(start);
    }
    // The client's announcement of the device went unread: end the stream.
    ::shutdown(server.get(), SHUT_WR);
    parsing.join();
    if (!delegate->written) {
        state.SkipWithError("a BLOB did not become a file");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
    state.counters["x_memcpy"] = intake / static_cast<double>(state.iterations()) / floor;
    // Where the files went: $XDG_RUNTIME_DIR (memory in a desktop session) or /tmp.
    state.SetLabel(client->blobFolder()->path());
}

// Signals each property definition that reaches the delegates.
class DefinitionDelegate : public INDIClientDelegate {
  public:
    void connected(const std::shared_ptr<INDIClient>&) override {}
    void message(const std::shared_ptr<INDIDevice>&, const std::string&) override {}
    void added(const std::shared_ptr<INDIDevice>&) override {}
    void added(const std::shared_ptr<INDIGroup>&) override {}
    void defined(const std::shared_ptr<INDIProperty>&) override { properties.release(); }
    void defined(const std::shared_ptr<INDIItem>&) override {}
    void updated(const std::shared_ptr<INDIItem>&) override {}
    void updated(const std::shared_ptr<INDIProperty>&) override {}
    void removed(const std::shared_ptr<INDIDevice>&) override {}
    void removed(const std::shared_ptr<INDIGroup>&) override {}
    void removed(const std::shared_ptr<INDIProperty>&) override {}
    void disconnected(const std::shared_ptr<INDIClient>&, const std::string&) override {
        ended = true;
        properties.release();
    }

    std::counting_semaphore<> properties{0};
    std::atomic<bool> ended = false;
};

// The definitions of a server that defines the given number of number
// vectors of the given number of items each, on a device of its own per run,
// then one last vector that marks the end.
std::string numberDefinitions(int run, int64_t items, int64_t vectors) {
    const std::string device = "Device " + std::to_string(run);
    std::string xml;
    for (int64_t vector = 0; vector < vectors; ++vector) {
        xml += "<defNumberVector device='" + device + "' name='P" + std::to_string(vector) +
               "' group='Main' state='Idle' perm='rw'>\n";
        for (int64_t item = 0; item < items; ++item) {
            xml += "  <defNumber name='ITEM_" + std::to_string(item) +
                   "' label='Item' format='%g' min='0' max='100' step='1'>42</defNumber>\n";
        }
        xml += "</defNumberVector>\n";
    }
    return xml;
}

// DefinitionIntake: a server defines items x vectors number items (80,000 in
// the largest cases) on one device, as vectors at the bound of items per
// vector or as many small vectors; the client builds its mirror on its
// parser thread until the last property's definition reaches the delegates.
// us_per_item stays about the same as the definitions grow when the cost is
// linear.
void BM_DefinitionIntake(benchmark::State& state) {
    const int64_t items = state.range(0);
    const int64_t vectors = state.range(1);
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    UniqueDescriptor server(ends[0]);
    auto controller = std::make_shared<FakeINDIController>();
    auto delegate = std::make_shared<DefinitionDelegate>();
    controller->addDelegate(delegate);
    const auto client = std::make_shared<INDIClient>(controller, "localhost", 7624,
                                                     PXStream::initWithHandle(ends[1]), true);
    // As the camera in use does: the client takes only the frames asked for.
    client->requestBLOBs("CCD Simulator", "CCD1", true);
    std::thread parsing([client] { INDIParser(client->stream()).parseWithDelegate(client); });
    double intake = 0;
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string xml = numberDefinitions(run++, items, vectors);
        state.ResumeTiming();
        const auto start = Clock::now();
        // Written from a thread of its own: the client reads while it is written.
        std::thread writer([&] { writeAll(server.get(), xml); });
        for (int64_t vector = 0; vector < vectors; ++vector) {
            delegate->properties.acquire();
        }
        intake += millisecondsSince(start);
        writer.join();
        if (delegate->ended) {
            state.SkipWithError("the client ended the connection");
            break;
        }
        // The next run's device is a new one, and this one is forgotten.
        state.PauseTiming();
        writeAll(server.get(), "<delProperty device='Device " + std::to_string(run - 1) + "'/>");
        state.ResumeTiming();
    }
    ::shutdown(server.get(), SHUT_WR);
    parsing.join();
    const double total = static_cast<double>(items * vectors);
    state.counters["items"] = total;
    state.counters["us_per_item"] =
        intake * 1000.0 / static_cast<double>(state.iterations()) / total;
}

}  // namespace

// Argument of Base64Decode: 0 the fastest path, 1 the scalar one.
BENCHMARK(BM_Base64Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobIntake)->Unit(benchmark::kMillisecond)->UseRealTime();
// Arguments of DefinitionIntake: items per vector, vectors.
BENCHMARK(BM_DefinitionIntake)
    ->Args({10000, 1})
    ->Args({10000, 2})
    ->Args({10000, 4})
    ->Args({10000, 8})
    ->Args({8, 1250})
    ->Args({8, 2500})
    ->Args({8, 5000})
    ->Args({8, 10000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
