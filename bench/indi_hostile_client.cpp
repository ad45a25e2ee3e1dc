// The application INDI server's memory while one client sends 1 GiB of
// hostile input: text in runs cut by comments, endless one elements inside and
// outside vectors, a BLOB, long attribute lists, deep nesting, binary garbage
// and an endless stream of well-formed requests. The client connects again
// each time the server drops it. peak_MiB_above_idle is the process's peak
// resident memory above what it held with the server idle; it must stay under
// 32 MiB (the run fails otherwise), whatever the machine's speed.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "indi/discovery/ServiceDiscovery.h"
#include "indi/protocol/INDIDevice.h"
#include "indi/protocol/INDIGroup.h"
#include "indi/protocol/INDIItem.h"
#include "indi/protocol/INDIProperty.h"
#include "indi/server/INDIApplicationServer.h"
#include "support/DescriptorIO.h"
#include "support/UniqueDescriptor.h"

namespace {

constexpr size_t totalBytes = size_t{1} << 30;
// Bytes one connection sends at most before it starts again.
constexpr size_t connectionBytes = size_t{64} << 20;
constexpr double boundMiB = 32;

// A server with one device and a text property, so that well-formed requests
// are carried out and answered.
class Server final : public INDIApplicationServer {
  public:
    Server() : INDIApplicationServer(discovery_) {
        device_ = std::make_shared<INDIDevice>(nullptr, "Bench", true);
        device_->addGroup("Main")
            ->addProperty<INDITextProperty>("NOTE", INDIPermission::RW, INDIState::IDLE,
                                            std::nullopt)
            ->addItem<INDITextItem>("TEXT", std::nullopt, "");
    }
    ~Server() override { stopServing(); }
    std::vector<std::shared_ptr<INDIDevice>> devices() const override { return {device_}; }

  private:
    NoServiceDiscovery discovery_;
    std::shared_ptr<INDIDevice> device_;
};

// Kibibytes of /proc/self/status's line (VmRSS, VmHWM).
double statusMiB(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stod(line.substr(key.size() + 1)) / 1024;
        }
    }
    return 0;
}

// Starts the peak (VmHWM) again from the memory held now.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

UniqueDescriptor connectLoopback(int port) {
    UniqueDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return {};
    }
    return socket;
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
        Server server;
        server.init("bench");
        // An ordinary client that reads everything, as the others would.
        UniqueDescriptor reader = connectLoopback(server.listeningPort());
        std::jthread reading([&reader] {
            char buffer[65536];
            while (readSome(reader.get(), buffer, sizeof buffer) > 0) {
            }
        });
        const auto plan = attacks();
        const double idle = statusMiB("VmRSS");
        resetPeak();

        size_t sent = 0;
        size_t connections = 0;
        const auto start = std::chrono::steady_clock::now();
        for (size_t attack = 0; sent < totalBytes; attack = (attack + 1) % plan.size()) {
            UniqueDescriptor hostile = connectLoopback(server.listeningPort());
            ++connections;
            size_t here = plan[attack].opening.size();
            if (writeAll(hostile.get(), plan[attack].opening) != 0) {
                continue;
            }
            for (size_t index = 0; here < connectionBytes; ++index) {
                const std::string piece = plan[attack].piece(index);
                if (writeAll(hostile.get(), piece) != 0) {
                    break;  // dropped
                }
                here += piece.size();
            }
            sent += here;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double peak = statusMiB("VmHWM") - idle;
        ::shutdown(reader.get(), SHUT_RDWR);
        state.SetIterationTime(seconds);
        state.counters["peak_MiB_above_idle"] = peak;
        state.counters["sent_MiB"] = static_cast<double>(sent) / (1 << 20);
        state.counters["connections"] = static_cast<double>(connections);
        if (peak >= boundMiB) {
            static std::string error;
            error = "the server's peak memory passed its bound: " + std::to_string(peak) +
                    " MiB above idle after " + std::to_string(sent >> 20) + " MiB";
            state.SkipWithError(error.c_str());
        }
    }
}

}  // namespace

BENCHMARK(BM_HostileClientMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
