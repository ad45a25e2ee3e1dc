#include "tests/testsupport/PrivateAvahiDaemon.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr auto daemonStartBound = 30s;

const char* const busConfiguration = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// @HOST@ is replaced by a host name of this daemon's own.
const char* const avahiConfiguration = R"([server]
host-name=@HOST@
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-aaaa-on-ipv4=no
)";

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    return static_cast<bool>(file);
}

// A host name no other daemon started by a test on this computer has: the
// process id and a count within the process.
std::string uniqueHostName() {
    static std::atomic<unsigned> count{0};
    return "vp-test-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
}

// The folder of this process's bus socket, the same for every daemon the
// process starts: D-Bus reads the bus address once per process, so a test run
// again in the same process (--gtest_repeat) must find its new bus where the
// first one was. Removed when the process ends.
class ProcessBusFolder {
  public:
    ProcessBusFolder()
        : path_(std::filesystem::temp_directory_path() /
                ("vp-avahi-bus-" + std::to_string(::getpid()))) {
        std::error_code error;
        std::filesystem::create_directories(path_, error);
    }
    ~ProcessBusFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    ProcessBusFolder(const ProcessBusFolder&) = delete;
    ProcessBusFolder& operator=(const ProcessBusFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

std::filesystem::path processBusSocket() {
    static const ProcessBusFolder folder;
    return folder.path() / "bus";
}

// Checks the condition until it holds, the process ends or the bound passes.
bool awaitWhileRunning(ChildProcess& process, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + daemonStartBound;
    while (!condition()) {
        if (!process.running() || std::chrono::steady_clock::now() > deadline) {
            return condition();
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

}  // namespace

PrivateAvahiDaemon::PrivateAvahiDaemon() {
    if (const char* address = ::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
        hadAddress_ = true;
        previousAddress_ = address;
    }
    if (!startBus() || !startAvahi()) {
        avahi_.stop();
        bus_.stop();
        return;
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress_.c_str(), 1);
}

PrivateAvahiDaemon::~PrivateAvahiDaemon() {
    avahi_.stop();
    bus_.stop();
    if (hadAddress_) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previousAddress_.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

bool PrivateAvahiDaemon::startBus() {
    if (findProgram("dbus-daemon").empty()) {
        whyNot_ = "dbus-daemon is not installed";
        return false;
    }
    // The socket of an earlier bus of this process (or of an earlier process
    // of the same id) goes first.
    const std::filesystem::path socket = processBusSocket();
    std::error_code error;
    std::filesystem::remove(socket, error);
    std::string configuration = busConfiguration;
    configuration.replace(configuration.find("@SOCKET@"), 8, socket.string());
    if (!writeFile(folder_ / "bus.conf", configuration)) {
        whyNot_ = "cannot write the bus configuration";
        return false;
    }
    busAddress_ = "unix:path=" + socket.string();
    ChildProcess::Options options;
    options.output = folder_ / "bus.log";
    bus_ = ChildProcess({"dbus-daemon", "--config-file=" + (folder_ / "bus.conf").string(),
                         "--nofork", "--nopidfile"},
                        options);
    if (!bus_.started() ||
        !awaitWhileRunning(bus_, [&] { return std::filesystem::exists(socket); })) {
        whyNot_ = "the D-Bus daemon did not start: " + readFile(folder_ / "bus.log");
        return false;
    }
    return true;
}

bool PrivateAvahiDaemon::startAvahi() {
    if (findProgram("avahi-daemon").empty() || findProgram("unshare").empty() ||
        findProgram("ip").empty()) {
        whyNot_ = "avahi-daemon, unshare or ip is not installed";
        return false;
    }
    std::string text = avahiConfiguration;
    text.replace(text.find("@HOST@"), 6, uniqueHostName());
    const std::filesystem::path configuration = folder_ / "avahi.conf";
    if (!writeFile(configuration, text)) {
        whyNot_ = "cannot write the Avahi configuration";
        return false;
    }
    ChildProcess::Options options;
    options.output = folder_ / "avahi.log";
    options.environment["DBUS_SYSTEM_BUS_ADDRESS"] = busAddress_;
    // A network namespace of its own: a loopback interface that no other
    // daemon sends to, so the daemon sees only the services published through
    // it. A mount namespace with a private /run: the daemon keeps its pid file
    // and socket in /run/avahi-daemon, apart from any other daemon's. The bus
    // is reached by its path, which works across network namespaces.
    avahi_ = ChildProcess({"unshare", "--mount", "--net", "--propagation", "private", "sh", "-c",
                           "ip link set lo up && mount -t tmpfs tmpfs /run && "
                           "mkdir /run/avahi-daemon && exec avahi-daemon --no-drop-root "
                           "--no-chroot --no-rlimits -f \"$0\"",
                           configuration.string()},
                          options);
    const auto started = [&] {
        return readFile(folder_ / "avahi.log").find("Server startup complete") != std::string::npos;
    };
    if (!avahi_.started() || !awaitWhileRunning(avahi_, started)) {
        whyNot_ = "the Avahi daemon did not start: " + readFile(folder_ / "avahi.log");
        return false;
    }
    return true;
}
