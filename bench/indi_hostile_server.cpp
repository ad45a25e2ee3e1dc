// The application INDI client's memory while one server sends hostile
// definitions: millions of small items, text values of a megabyte, names of a
// megabyte, a thousand devices whose announcements it never reads, devices
// defined and deleted without end, and frames nobody asked for. The client is
// the application's: the INDI controller with the camera and mount drivers
// registered. The server is connected again each time the client drops it.
// peak_MiB_above_idle is the process's peak resident memory above what it
// held with the client connected and idle; it must stay under 64 MiB (the
// run fails otherwise), whatever the machine's speed.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DriverAPI/PXDelegates.h"
#include "bench/HostileRun.h"
#include "bench/LoopbackSocket.h"
#include "bench/PeakMemory.h"
#include "indi/client/INDIController.h"
#include "indi/devices/INDICameraDriver.h"
#include "indi/devices/INDITelescopeDriver.h"
#include "support/DescriptorIO.h"
#include "support/UniqueDescriptor.h"

namespace {

constexpr size_t totalBytes = size_t{1} << 30;
// Bytes one connection sends at most before it ends and the next begins.
constexpr size_t connectionBytes = size_t{160} << 20;
constexpr double boundMiB = 64;

// The controllers the drivers announce to; they take no notice.
class QuietControllers final : public PXDriverDelegate {
  public:
    void driverNotificationDeviceAdded(const std::shared_ptr<PXDriver>&,
                                       const std::shared_ptr<PXDevice>&) override {}
    void driverNotificationDeviceRemoved(const std::shared_ptr<PXDriver>&,
                                         const std::shared_ptr<PXDevice>&) override {}
    void driverNotificationMessage(const std::shared_ptr<PXDriver>&, const std::string&) override {}
};

struct Attack {
    // Whether the server reads what the client sends it.
    bool reads;
    // The piece sent again and again; `index` counts the pieces.
    std::function<std::string(size_t index)> piece;
};

std::vector<Attack> attacks() {
    const std::string megabyte((size_t{1} << 20) - 64, 'v');
    std::string items;
    for (int item = 0; item < 100; ++item) {
        items += "<defSwitch name='s" + std::to_string(item) + "'>Off</defSwitch>";
    }
    std::string churnItems;
    for (int item = 0; item < 10; ++item) {
        churnItems += "<defNumber name='n" + std::to_string(item) +
                      "' format='%g' min='0' max='1' step='1'>0</defNumber>";
    }
    const std::string longName(200, 'n');
    return {
        // 1,000 devices of 40 vectors of 100 items: 4 M items.
        {true,
         [items](size_t index) {
             return "<defSwitchVector device='d" + std::to_string(index / 40 % 1000) + "' name='p" +
                    std::to_string(index % 40) +
                    "' group='G' state='Idle' perm='rw' rule='AnyOfMany'>" + items +
                    "</defSwitchVector>";
         }},
        {true,
         [megabyte](size_t index) {
             return "<defTextVector device='T' name='p" + std::to_string(index) +
                    "' group='G' state='Idle' perm='rw'><defText name='t'>" + megabyte +
                    "</defText></defTextVector>";
         }},
        {true,
         [megabyte](size_t index) {
             return "<defTextVector device='" + megabyte + std::to_string(index) +
                    "' name='p' group='G' state='Idle' perm='rw'/>";
         }},
        {false,
         [longName](size_t index) {
             return "<defTextVector device='" + longName + std::to_string(index % 1000) +
                    "' name='p' group='G' state='Idle' perm='rw'/>";
         }},
        {true,
         [churnItems](size_t index) {
             const std::string device = "c" + std::to_string(index % 3);
             std::string xml;
             for (int property = 0; property < 50; ++property) {
                 xml += "<defNumberVector device='" + device + "' name='p" +
                        std::to_string(property) + "' group='G' state='Idle' perm='rw'>" +
                        churnItems + "</defNumberVector>";
             }
             return xml + "<delProperty device='" + device + "'/>";
         }},
        {true,
         [megabyte](size_t index) {
             std::string xml;
             if (index == 0) {
                 xml =
                     "<defBLOBVector device='B' name='CCD1' group='G' state='Idle' perm='ro'>"
                     "<defBLOB name='CCD1'/></defBLOBVector>";
             }
             return xml +
                    "<setBLOBVector device='B' name='CCD1'><oneBLOB name='CCD1' size='786384' "
                    "format='.fits'>" +
                    std::string(megabyte.size() / 4 * 4, 'A') + "</oneBLOB></setBLOBVector>";
         }},
    };
}

void BM_HostileServerMemory(benchmark::State& state) {
    // Settings of the run's own, so that no server the user added by hand
    // is connected.
    char folder[] = "/tmp/bench-indi-hostile-server-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        state.SkipWithError("no folder for the settings");
        return;
    }
    ::setenv("VELMOPILOT_CONFIG_DIR", folder, 1);
    for (auto _ : state) {
        const LoopbackListener listener;
        INDIController::Options options;
        // Dropped servers are connected again at once.
        options.monitorPeriod = std::chrono::milliseconds(20);
        const auto controller = std::make_shared<INDIController>(true, options);
        const auto controllers = std::make_shared<QuietControllers>();
        controller->addDelegate(PXDriver::create<INDICameraDriver>(controllers));
        controller->addDelegate(PXDriver::create<INDITelescopeDriver>(controllers));
        controller->initialize();
        // The server as browsing finds it; the monitor connects it again
        // whenever it has been dropped.
        ServiceRecord server;
        server.name = "hostile";
        server.type = "_indi._tcp";
        server.domain = "example.";
        controller->serviceFound(server);
        server.hostName = "hostile.example";
        server.address = "127.0.0.1";
        server.port = listener.port();
        controller->serviceResolved(server);
        const auto plan = attacks();

        size_t sent = 0;
        size_t connections = 0;
        double idle = 0;
        const auto start = std::chrono::steady_clock::now();
        for (size_t attack = 0; sent < totalBytes; attack = (attack + 1) % plan.size()) {
            UniqueDescriptor connection = listener.accept();
            if (!connection) {
                state.SkipWithError("the client did not connect");
                break;
            }
            ++connections;
            if (connections == 1) {
                idle = statusMiB("VmRSS");
                resetPeak();
            }
            std::jthread reading;
            if (plan[attack].reads) {
                reading = std::jthread([socket = connection.get()] { readUntilEnd(socket); });
            }
            sent += sendPieces(connection.get(), plan[attack].piece, 0, connectionBytes);
            ::shutdown(connection.get(), SHUT_RDWR);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double peak = statusMiB("VmHWM") - idle;
        controller->shutdown();
        reportHostileRun(state, seconds, peak, boundMiB, sent, connections, "client's");
    }
    std::error_code error;
    std::filesystem::remove_all(folder, error);
}

}  // namespace

BENCHMARK(BM_HostileServerMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
