#include "tests/testsupport/INDITestPeer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Starting a server and two simulators can take long on a busy machine.
constexpr auto startBound = 90s;
constexpr int portAttempts = 5;
// How long a property may take to reach the value a test waits for.
constexpr auto answerBound = 60s;

// A port no socket uses at this moment (another process may take it before
// the server binds it; the peer then tries another).
int freeLoopbackPort() {
    const UniqueDescriptor probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (!probe || ::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

}  // namespace

INDITestPeer::INDITestPeer() : devices_{ccdDevice, telescopeDevice} {
    start();
}

INDITestPeer::INDITestPeer(const std::string& ccdName) : devices_{ccdName}, renamedCCD_(ccdName) {
    start();
}

INDITestPeer::~INDITestPeer() {
    thaw();
}

void INDITestPeer::freeze() {
    if (server_.started() && !frozen_) {
        frozen_ = ::kill(server_.pid(), SIGSTOP) == 0;
    }
}

void INDITestPeer::thaw() {
    if (frozen_) {
        ::kill(server_.pid(), SIGCONT);
        frozen_ = false;
    }
}

void INDITestPeer::start() {
    const auto deadline = std::chrono::steady_clock::now() + startBound;
    for (int attempt = 0; attempt < portAttempts && !ready_; ++attempt) {
        if (startOnFreePort()) {
            ready_ = waitUntilListed(deadline);
        }
        if (!ready_) {
            server_.stop();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
    }
    if (!ready_) {
        ADD_FAILURE() << "the INDI test server did not list its simulators; its output:\n"
                      << serverLog();
    }
}

bool INDITestPeer::startOnFreePort() {
    port_ = freeLoopbackPort();
    if (port_ == 0) {
        return false;
    }
    ChildProcess::Options options;
    options.environment["HOME"] = folder_.path().string();
    options.output = folder_ / "indiserver.log";
    options.workingDirectory = folder_.path();
    // -u: the local socket's name, unique so that several servers can run.
    std::vector<std::string> arguments = {"indiserver",
                                          "-p",
                                          std::to_string(port_),
                                          "-u",
                                          (folder_ / "indiserver.socket").string(),
                                          "indi_simulator_ccd"};
    if (renamedCCD_.empty()) {
        arguments.push_back("indi_simulator_telescope");
    } else {
        options.environment["INDIDEV"] = renamedCCD_;
    }
    server_ = ChildProcess(arguments, options);
    return server_.started();
}

bool INDITestPeer::waitUntilListed(std::chrono::steady_clock::time_point deadline) {
    std::vector<std::string> connections;
    for (const std::string& device : devices_) {
        connections.push_back(device + ".CONNECTION.CONNECT");
    }
    while (std::chrono::steady_clock::now() < deadline) {
        // A server that cannot bind its port exits at once.
        if (!server_.running()) {
            return false;
        }
        if (getProperties(connections).size() == connections.size()) {
            return server_.running();
        }
        // Not listening yet: indi_getprop gave up at once. Ask again shortly.
        server_.waitForExit(100ms);
    }
    return false;
}

UniqueDescriptor INDITestPeer::connect() const {
    UniqueDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    if (!socket ||
        ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return UniqueDescriptor();
    }
    return socket;
}

std::vector<std::string> INDITestPeer::getProperties(const std::vector<std::string>& patterns,
                                                     int timeoutSeconds) const {
    std::vector<std::string> arguments = {"indi_getprop",
                                          "-h",
                                          host,
                                          "-p",
                                          std::to_string(port_),
                                          "-t",
                                          std::to_string(timeoutSeconds)};
    arguments.insert(arguments.end(), patterns.begin(), patterns.end());
    // indi_getprop ends itself after its own wait; the bound only guards a hang.
    const auto run =
        runProgram(arguments, std::chrono::seconds(timeoutSeconds) + 30s, folder_.path());
    return run ? run->lines() : std::vector<std::string>();
}

bool INDITestPeer::waitForProperties(const std::vector<std::string>& lines,
                                     std::vector<std::string>* lastSeen) const {
    std::vector<std::string> patterns;
    for (const std::string& line : lines) {
        patterns.push_back(line.substr(0, line.find('=')));
    }
    const auto deadline = std::chrono::steady_clock::now() + answerBound;
    for (;;) {
        // indi_getprop ends as soon as every item named has come, or after its
        // own wait when one is missing.
        const std::vector<std::string> seen = getProperties(patterns);
        const bool all = std::all_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return std::find(seen.begin(), seen.end(), line) != seen.end();
        });
        if (lastSeen) {
            *lastSeen = seen;
        }
        if (all) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // An answer came without the value wanted yet: ask again shortly.
        std::this_thread::sleep_for(100ms);
    }
}

bool INDITestPeer::setProperty(const std::string& assignment, int timeoutSeconds) const {
    const auto run = runProgram({"indi_setprop", "-h", host, "-p", std::to_string(port_), "-t",
                                 std::to_string(timeoutSeconds), assignment},
                                std::chrono::seconds(timeoutSeconds) + 30s, folder_.path());
    return run && run->exitCode == 0;
}

std::string INDITestPeer::serverLog() const {
    std::ifstream file(folder_ / "indiserver.log");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}
