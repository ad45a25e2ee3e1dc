// The application INDI server's memory while one client sends 1 GiB of
// hostile input: text in runs cut by comments, endless one elements inside and
// outside vectors, a BLOB, long attribute lists, deep nesting, binary garbage
// and an endless stream of well-formed requests. The client connects again
// each time the server drops it. peak_MiB_above_idle is the process's peak
// resident memory above what it held with the server idle; it must stay under
// 32 MiB (the run fails otherwise), whatever the machine's speed.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/HostileRun.h"
#include "bench/LoopbackSocket.h"
#include "bench/OneDeviceServer.h"
#include "bench/PeakMemory.h"
#include "indi/protocol/INDIDevice.h"
#include "indi/protocol/INDIGroup.h"
#include "indi/protocol/INDIItem.h"
#include "indi/protocol/INDIProperty.h"
#include "support/DescriptorIO.h"
#include "support/UniqueDescriptor.h"

namespace {

constexpr size_t totalBytes = size_t{1} << 30;
// Bytes one connection sends at most before it starts again.
constexpr size_t connectionBytes = size_t{64} << 20;
constexpr double boundMiB = 32;

// A device with a text property, so that well-formed requests are carried out
// and answered.
std::shared_ptr<INDIDevice> noteDevice() {
    auto device = std::make_shared<INDIDevice>(nullptr, "Bench", true);
    device->addGroup("Main")
        ->addProperty<INDITextProperty>("NOTE", INDIPermission::RW, INDIState::IDLE, std::nullopt)
        ->addItem<INDITextItem>("TEXT", std::nullopt, "");
    return device;
}

struct Attack {
    std::string opening;
    // The piece sent again and again; `index` counts the pieces.
    std::function<std::string(size_t index)> piece;
};

std::vector<Attack> attacks() {
    const std::string run(60000, 'r');
    std::string garbage(65536, '\0');
    std::mt19937 random(7);
    for (char& byte : garbage) {
        byte = static_cast<char>(random());
    }
    const std::string text = "<newTextVector device='Bench' name='NOTE'><oneText name='TEXT'>";
    return {
        {text, [run](size_t) { return run + "<!-- c -->"; }},
        {text, [run](size_t) { return run + "<?pi?>"; }},
        {"<newSwitchVector device='Bench' name='S'>",
         [](size_t index) {
             return "<oneSwitch name='S" + std::to_string(index) + "'>On</oneSwitch>";
         }},
        {"",
         [](size_t index) {
             return "<oneText name='T" + std::to_string(index) + "'>" + std::string(1000, 't') +
                    "</oneText>";
         }},
        {"<newBLOBVector device='Bench' name='B'><oneBLOB name='B' size='1' format='.fits'>",
         [](size_t) { return std::string(65536, 'A'); }},
        {"<newTextVector device='Bench' name='NOTE'",
         [](size_t index) {
             return " a" + std::to_string(index) + "='" + std::string(20000, 'v') + "'";
         }},
        {"",
         [](size_t) {
             std::string nested;
             while (nested.size() < 8192) {
                 nested += "<a>";
             }
             return nested;
         }},
        {"", [garbage](size_t) { return garbage; }},
        {"<!-- ", [run](size_t) { return run; }},
        // Well-formed and within every budget: never dropped, carried out.
        {"",
         [](size_t index) {
             return "<newTextVector device='Bench' name='NOTE'><oneText name='TEXT'>" +
                    std::to_string(index) + std::string(2000, 'x') +
                    "</oneText></newTextVector><getProperties version='1.7'/>";
         }},
    };
}

void BM_HostileClientMemory(benchmark::State& state) {
    for (auto _ : state) {
        OneDeviceServer server(noteDevice());
        server.init("bench");
        // An ordinary client that reads everything, as the others would.
        UniqueDescriptor reader = connectLoopback(server.listeningPort());
        std::jthread reading([&reader] { readUntilEnd(reader.get()); });
        const auto plan = attacks();
        const double idle = statusMiB("VmRSS");
        resetPeak();

        size_t sent = 0;
        size_t connections = 0;
        const auto start = std::chrono::steady_clock::now();
        for (size_t attack = 0; sent < totalBytes; attack = (attack + 1) % plan.size()) {
            UniqueDescriptor hostile = connectLoopback(server.listeningPort());
            ++connections;
            if (writeAll(hostile.get(), plan[attack].opening) != 0) {
                continue;
            }
            sent += sendPieces(hostile.get(), plan[attack].piece, plan[attack].opening.size(),
                               connectionBytes);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double peak = statusMiB("VmHWM") - idle;
        ::shutdown(reader.get(), SHUT_RDWR);
        reportHostileRun(state, seconds, peak, boundMiB, sent, connections, "server's");
    }
}

}  // namespace

BENCHMARK(BM_HostileClientMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
