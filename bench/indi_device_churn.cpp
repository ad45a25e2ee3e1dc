// The application's core (window offscreen, controllers, INDI client with its
// camera and mount drivers, its own INDI server with one client reading every
// broadcast) against an INDI server on a loopback socket that defines 1,000
// devices with a CCD and a guide port and deletes them again, round after
// round, within every bound of the client. The main queue runs on this thread
// all along, as the window's event loop would.
//
// peak_MiB_above_idle is the process's peak resident memory above what it held
// before the first round (the run fails at 64 MiB, or when the window never
// catches up); main_queue_max the most blocks seen waiting on the main queue;
// catch_up_ms how long the window took, once the server had sent everything,
// to list the last device (the client still reading meanwhile);
// camera_definitions the CAMERA def vectors the application's own server
// broadcast.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/VPApplicationDelegate.h"
#include "app/VPCameraDrivers.h"
#include "app/VPINDIController.h"
#include "app/VPMainInterface.h"
#include "app/VPMountDrivers.h"
#include "bench/LoopbackSocket.h"
#include "bench/PeakMemory.h"
#include "indi/client/INDIManualServers.h"
#include "indi/discovery/ServiceDiscovery.h"
#include "indi/remote/VPServer.h"
#include "support/DescriptorIO.h"
#include "support/Dispatch.h"
#include "support/UniqueDescriptor.h"
#include "tests/testsupport/TestEnvironment.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int devices = 1000;
constexpr int rounds = 60;
constexpr double boundMiB = 64;

std::string defineDevice(const std::string& name, int interface) {
    return "<defTextVector device='" + name +
           "' name='DRIVER_INFO' group='General Info' state='Idle' perm='ro'><defText "
           "name='DRIVER_INTERFACE'>" +
           std::to_string(interface) + "</defText></defTextVector>\n";
}

size_t occurrences(std::string_view text, std::string_view needle) {
    size_t count = 0;
    for (auto at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

void BM_DeviceChurn(benchmark::State& state) {
    for (auto _ : state) {
        TestEnvironment environment;
        const LoopbackListener listener;
        storeManualINDIServers(environment.settings(),
                               {manualINDIServer("127.0.0.1", listener.port())});
        auto indi = std::make_shared<VPINDIController>(std::make_shared<NoServiceDiscovery>());
        VPMainInterface core(indi, applicationCameraDrivers(indi), applicationMountDrivers(indi));
        VPApplicationDelegate(core).applicationDidFinishLaunching();
        environment.loop().runPending();

        // A client of the application's own server that reads every broadcast.
        UniqueDescriptor observer = connectLoopback(core.indiServer()->listeningPort());
        writeAll(observer.get(), "<getProperties version='1.7'/>\n");
        std::atomic<size_t> cameraDefinitions{0};
        std::jthread observing([&] {
            const std::string needle = "<defSwitchVector device='VelmoPilot' name='CAMERA'";
            std::string tail;
            char buffer[65536];
            ssize_t got = 0;
            while ((got = readSome(observer.get(), buffer, sizeof buffer)) > 0) {
                tail.append(buffer, static_cast<size_t>(got));
                cameraDefinitions += occurrences(tail, needle);
                tail.erase(0, tail.size() > needle.size() ? tail.size() - needle.size() : 0);
            }
        });

        UniqueDescriptor server = listener.accept();
        // What the client asks of the server is read and let go.
        std::jthread draining([&server] { readUntilEnd(server.get()); });
        std::string round;
        for (int index = 0; index < devices; ++index) {
            round += defineDevice("Churn " + std::to_string(index), 6);
        }
        for (int index = 0; index < devices; ++index) {
            round += "<delProperty device='Churn " + std::to_string(index) + "'/>\n";
        }
        environment.loop().runPending();
        const double idle = statusMiB("VmRSS");
        resetPeak();
        const size_t definitionsBefore = cameraDefinitions;

        std::atomic<bool> sent{false};
        std::jthread serving([&] {
            for (int index = 0; index < rounds; ++index) {
                writeAll(server.get(), round);
            }
            // Kept: the end shows in the camera list.
            writeAll(server.get(), defineDevice("Last", 6));
            sent = true;
        });
        size_t mostWaiting = 0;
        const auto start = SteadyClock::now();
        SteadyClock::time_point caughtUp{};
        SteadyClock::time_point sentSeen{};
        const auto listsLast = [&] {
            const auto cameras = core.cameraController()->devices();
            return !cameras.empty() && cameras.back()->baseName() == "Last" &&
                   std::none_of(cameras.begin(), cameras.end(), [](const auto& camera) {
                       return camera->baseName().starts_with("Churn");
                   });
        };
        while (SteadyClock::now() - start < 600s) {
            mostWaiting = std::max(mostWaiting, environment.loop().pendingCount());
            const bool allSent = sent;
            if (allSent && sentSeen == SteadyClock::time_point{}) {
                sentSeen = SteadyClock::now();
            }
            const size_t ran = environment.loop().runPending();
            QApplication::processEvents();
            if (allSent && listsLast() && environment.loop().pendingCount() == 0) {
                caughtUp = SteadyClock::now();
                break;
            }
            if (ran == 0) {
                std::this_thread::sleep_for(1ms);
            }
        }
        serving.join();
        state.SetIterationTime(std::chrono::duration<double>(caughtUp - start).count());
        state.counters["peak_MiB_above_idle"] = statusMiB("VmHWM") - idle;
        state.counters["main_queue_max"] = static_cast<double>(mostWaiting);
        state.counters["caught_up"] = caughtUp != SteadyClock::time_point{};
        state.counters["catch_up_ms"] =
            std::chrono::duration<double, std::milli>(caughtUp - std::min(caughtUp, sentSeen))
                .count();
        state.counters["camera_definitions"] =
            static_cast<double>(cameraDefinitions - definitionsBefore);
        state.counters["rounds"] = rounds;
        const double peak = state.counters["peak_MiB_above_idle"];
        if (peak >= boundMiB || caughtUp == SteadyClock::time_point{}) {
            static std::string error;
            error = "a goal was missed: " + std::to_string(peak) + " MiB above idle" +
                    (caughtUp == SteadyClock::time_point{} ? ", never caught up" : "");
            state.SkipWithError(error.c_str());
        }
        ::shutdown(observer.get(), SHUT_RDWR);
        observing.join();
        ::shutdown(server.get(), SHUT_RDWR);
        draining.join();
        server.reset();
        core.close();
        drainBackgroundQueue();
        environment.loop().runPending();
    }
}

}  // namespace

BENCHMARK(BM_DeviceChurn)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    // The core needs an application object, not a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char name[] = "bench";
    char* qtArgv[] = {name, nullptr};
    QApplication application(qtArgc, qtArgv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
