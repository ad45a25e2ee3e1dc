// The application INDI server against peers that stay within every budget of
// a request but not of good manners, each beside newcomers that ask for every
// property once, as indi_getprop does:
//
//   BM_GetPropertiesFlood  one client sends getProperties without pause and
//                          reads everything (it connects again when dropped);
//   BM_SilentReconnects    sixteen sockets that never send anything and
//                          connect again whenever dropped;
//   BM_AskersOnARound      sixteen clients that each ask every 20 s, in turn;
//   BM_ShortLivedAskers    sixteen clients from 127.0.0.1 that each ask once,
//                          read, and close after 0.25 to 2 s (well within the
//                          10 s a new client is settling) and connect again at
//                          once, as they do when dropped; the newcomers come
//                          from 127.0.0.2 (argument 2) or from 127.0.0.1
//                          beside them (argument 1).
//
// peak_MiB_above_idle is the process's peak resident memory above what it held
// with the server idle; served counts the newcomers that got every definition,
// of `newcomers`, and newcomer_max_ms is the longest a served one waited from
// its connect. A run fails unless the peak stays under 64 MiB and every
// newcomer is served within 2 s; of the newcomers from the askers' own address
// (BM_ShortLivedAskers/1) only those served must be within 2 s, as a burst from
// a newcomer's own address may take its place once four more of its clients
// have come.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/LoopbackSocket.h"
#include "bench/OneDeviceServer.h"
#include "bench/PeakMemory.h"
#include "indi/protocol/INDIDevice.h"
#include "indi/protocol/INDIGroup.h"
#include "indi/protocol/INDIItem.h"
#include "indi/protocol/INDIProperty.h"
#include "indi/server/INDIApplicationServer.h"
#include "support/DescriptorIO.h"
#include "support/UniqueDescriptor.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int newcomers = 16;
constexpr double boundMiB = 64;
constexpr double boundMs = 2000;
constexpr auto newcomerLimit = 10s;
const std::string getProperties = "<getProperties version='1.7'/>\n";

// A device shaped as the application's own: four switch properties, two
// number properties; the last one defined is CCD_INFO.
std::shared_ptr<INDIDevice> benchDevice() {
    auto device = std::make_shared<INDIDevice>(nullptr, "Bench", true);
    const auto camera = device->addGroup("Camera Controller");
    for (const char* name : {"CAMERA", "GUIDE", "BINNING", "GUIDER"}) {
        const auto property = camera->addProperty<INDISwitchProperty>(
            name, INDIPermission::RW, INDIState::IDLE, name, INDIRule::ONE_OF_MANY_RULE);
        for (const char* item : {"First Item", "Second Item", "Third Item"}) {
            property->addItem<INDISwitchItem>(item, std::nullopt, false);
        }
    }
    for (const char* name : {"STATS", "CCD_INFO"}) {
        const auto property = device->addGroup(name)->addProperty<INDINumberProperty>(
            name, INDIPermission::RO, INDIState::IDLE, name);
        for (const char* item : {"ONE", "TWO", "THREE", "FOUR"}) {
            property->addItem<INDINumberItem>(item, item, "%g", 0.0, 10000.0, 0.0, 0.0);
        }
    }
    return device;
}

// True when the descriptor has reached its end (reading what waits).
bool endedNow(int socket) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
        }
    }
}

// One newcomer, from the loopback address given (none: 127.0.0.1): connects,
// asks once, and reads until CCD_INFO is defined. The time that took, or none
// when it was turned away or the limit passed.
std::optional<Clock::duration> newcomer(int port, const char* from) {
    const auto start = Clock::now();
    UniqueDescriptor socket = connectLoopback(port, 0, from);
    if (!socket || writeAll(socket.get(), getProperties) != 0) {
        return std::nullopt;
    }
    std::string received;
    char buffer[65536];
    while (received.find("name='CCD_INFO'") == std::string::npos) {
        const auto left = newcomerLimit - (Clock::now() - start);
        if (left <= Clock::duration::zero() ||
            !waitReadable(socket.get(),
                          std::chrono::duration_cast<std::chrono::microseconds>(left))) {
            return std::nullopt;
        }
        const ssize_t got = readSome(socket.get(), buffer, sizeof buffer);
        if (got <= 0) {
            return std::nullopt;
        }
        received.append(buffer, static_cast<size_t>(got));
    }
    return Clock::now() - start;
}

// Newcomers one after another, a little apart; the counters of the run.
void runNewcomers(benchmark::State& state, int port, double idle, const char* from,
                  bool everyOneServed) {
    int served = 0;
    Clock::duration longest{};
    for (int index = 0; index < newcomers; ++index) {
        if (const auto took = newcomer(port, from)) {
            ++served;
            longest = std::max(longest, *took);
        }
        std::this_thread::sleep_for(100ms);
    }
    const double peak = statusMiB("VmHWM") - idle;
    const double longestMs = std::chrono::duration<double, std::milli>(longest).count();
    state.counters["peak_MiB_above_idle"] = peak;
    state.counters["served"] = served;
    state.counters["newcomers"] = newcomers;
    state.counters["newcomer_max_ms"] = longestMs;
    if (peak >= boundMiB || (everyOneServed && served < newcomers) || longestMs >= boundMs) {
        static std::string error;
        error = "a goal was missed: " + std::to_string(peak) + " MiB above idle, " +
                std::to_string(served) + " of " + std::to_string(newcomers) +
                " newcomers served, the slowest in " + std::to_string(longestMs) + " ms";
        state.SkipWithError(error.c_str());
    }
}

// Each iteration: a fresh server with its memory noted idle, the peers run by
// `peers(port, done)` on a thread of their own until `done` is set, and, once
// `settle(server)` returns, the newcomers (from the loopback address `from`,
// none for 127.0.0.1; each of them to be served unless `everyOneServed` is
// false), which alone are timed.
template <typename Peers, typename Settle>
void runBesidePeers(benchmark::State& state, Peers peers, Settle settle, const char* from = nullptr,
                    bool everyOneServed = true) {
    for (auto _ : state) {
        OneDeviceServer server(benchDevice());
        server.init("bench");
        const int port = server.listeningPort();
        const double idle = statusMiB("VmRSS");
        resetPeak();
        std::atomic<bool> done{false};
        std::jthread peering([&] { peers(port, done); });
        settle(server);
        const auto start = Clock::now();
        runNewcomers(state, port, idle, from, everyOneServed);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        done = true;
        peering.join();
    }
}

void BM_GetPropertiesFlood(benchmark::State& state) {
    std::atomic<size_t> connections{0};
    runBesidePeers(
        state,
        [&connections](int port, const std::atomic<bool>& done) {
            std::string burst;
            for (int index = 0; index < 64; ++index) {
                burst += getProperties;
            }
            while (!done) {
                UniqueDescriptor socket = connectLoopback(port);
                ++connections;
                std::jthread reading([&socket] { readUntilEnd(socket.get()); });
                while (!done && writeAll(socket.get(), burst) == 0) {
                }
                ::shutdown(socket.get(), SHUT_RDWR);
            }
        },
        // Let the flood build up first.
        [](const OneDeviceServer&) { std::this_thread::sleep_for(5s); });
    state.counters["flood_connections"] = static_cast<double>(connections);
}

// Sixteen sockets that never speak and connect again at once when dropped.
void BM_SilentReconnects(benchmark::State& state) {
    std::atomic<size_t> reconnects{0};
    runBesidePeers(
        state,
        [&reconnects](int port, const std::atomic<bool>& done) {
            std::vector<UniqueDescriptor> sockets;
            for (size_t index = 0; index < INDIApplicationServer::maxClients; ++index) {
                sockets.push_back(connectLoopback(port));
            }
            while (!done) {
                std::vector<pollfd> waits;
                for (const auto& socket : sockets) {
                    waits.push_back(pollfd{socket.get(), POLLIN, 0});
                }
                ::poll(waits.data(), waits.size(), 10);
                for (auto& socket : sockets) {
                    if (!socket || endedNow(socket.get())) {
                        socket = connectLoopback(port);
                        ++reconnects;
                    }
                }
            }
        },
        [](const OneDeviceServer& server) {
            while (server.connectionCount() < INDIApplicationServer::maxClients) {
                std::this_thread::sleep_for(1ms);
            }
        });
    state.counters["reconnects"] = static_cast<double>(reconnects);
}

// Sixteen clients that each ask every 20 s, in turn, reading what they get.
void BM_AskersOnARound(benchmark::State& state) {
    runBesidePeers(
        state,
        [](int port, const std::atomic<bool>& done) {
            std::vector<UniqueDescriptor> sockets;
            for (size_t index = 0; index < INDIApplicationServer::maxClients; ++index) {
                sockets.push_back(connectLoopback(port));
            }
            const auto step = std::chrono::milliseconds(20000) / sockets.size();
            for (size_t turn = 0; !done; ++turn) {
                auto& socket = sockets[turn % sockets.size()];
                writeAll(socket.get(), getProperties);
                const auto until = Clock::now() + step;
                while (!done && Clock::now() < until) {
                    for (const auto& each : sockets) {
                        endedNow(each.get());
                    }
                    std::this_thread::sleep_for(10ms);
                }
            }
        },
        // The askers settle in before the newcomers come.
        [](const OneDeviceServer&) {
            std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            INDIApplicationServer::settleTime) +
                                        2s);
        });
}

// Sixteen clients from 127.0.0.1 that ask once, read what they get, close
// after a short life and connect again at once (also when dropped).
void BM_ShortLivedAskers(benchmark::State& state) {
    const bool otherAddress = state.range(0) == 2;
    std::atomic<size_t> reconnects{0};
    std::atomic<bool> cycled{false};
    runBesidePeers(
        state,
        [&reconnects, &cycled](int port, const std::atomic<bool>& done) {
            struct Asker {
                UniqueDescriptor socket;
                Clock::time_point until;
            };
            std::vector<Asker> askers(INDIApplicationServer::maxClients);
            const auto connect = [port](Asker& asker, size_t index) {
                asker.socket = connectLoopback(port);
                if (asker.socket) {
                    writeAll(asker.socket.get(), getProperties);
                }
                asker.until = Clock::now() + 250ms * static_cast<int>(1 + index % 8);
            };
            for (size_t index = 0; index < askers.size(); ++index) {
                connect(askers[index], index);
            }
            const auto start = Clock::now();
            while (!done) {
                std::vector<pollfd> waits;
                for (const auto& asker : askers) {
                    waits.push_back(pollfd{asker.socket.get(), POLLIN, 0});
                }
                ::poll(waits.data(), waits.size(), 10);
                for (size_t index = 0; index < askers.size(); ++index) {
                    Asker& asker = askers[index];
                    if (!asker.socket || endedNow(asker.socket.get()) ||
                        Clock::now() >= asker.until) {
                        asker.socket.reset();
                        connect(asker, index);
                        ++reconnects;
                    }
                }
                if (Clock::now() - start > 3s) {
                    cycled = true;
                }
            }
        },
        // Every asker has closed and come back at least once.
        [&cycled](const OneDeviceServer&) {
            while (!cycled) {
                std::this_thread::sleep_for(10ms);
            }
        },
        otherAddress ? "127.0.0.2" : "127.0.0.1", otherAddress);
    state.counters["reconnects"] = static_cast<double>(reconnects);
}

}  // namespace

BENCHMARK(BM_GetPropertiesFlood)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SilentReconnects)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_AskersOnARound)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ShortLivedAskers)
    ->Arg(2)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
