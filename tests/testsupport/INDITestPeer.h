#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/UniqueDescriptor.h"
#include "tests/testsupport/ChildProcess.h"
#include "tests/testsupport/TemporaryDirectory.h"

// A real INDI server for the tests: indiserver with the CCD and telescope
// simulators, listening on a free port that the peer picks (and picks again
// when another process takes it first). The constructor returns once
// indi_getprop lists both devices, or reports a test failure after a generous
// bound. Destruction stops the server by its pid, SIGTERM then SIGKILL, and
// reaps it; the simulators go with it.
//
// The server and the simulators run with HOME in a temporary folder, so their
// configuration files never touch the user's. Tests reach the server on
// 127.0.0.1 only.
//
// Each peer costs a server start, so tests that make one are kept to a few at
// a time: build them with vp_test(... RESOURCE_LOCK indiserver).
class INDITestPeer {
  public:
    static constexpr const char* host = "127.0.0.1";
    static constexpr const char* ccdDevice = "CCD Simulator";
    static constexpr const char* telescopeDevice = "Telescope Simulator";

    INDITestPeer();
    // A server with the CCD simulator alone, under another name (which the
    // simulator takes from the environment variable INDIDEV).
    explicit INDITestPeer(const std::string& ccdName);
    INDITestPeer(const INDITestPeer&) = delete;
    INDITestPeer& operator=(const INDITestPeer&) = delete;

    // True once the simulators are listed.
    bool ready() const { return ready_; }
    int port() const { return port_; }

    // A new TCP connection to the server; invalid when it cannot be made.
    UniqueDescriptor connect() const;

    // The "device.property.item=value" lines indi_getprop prints for the
    // patterns ("*" matches any part), waiting up to timeoutSeconds for them.
    std::vector<std::string> getProperties(const std::vector<std::string>& patterns,
                                           int timeoutSeconds = 2) const;
    // Sets "device.property.item=value" with indi_setprop; true when it says so.
    bool setProperty(const std::string& assignment, int timeoutSeconds = 2) const;

    // The server's own output so far, for failure messages.
    std::string serverLog() const;

  private:
    void start();
    bool startOnFreePort();
    bool waitUntilListed(std::chrono::steady_clock::time_point deadline);

    // The simulators' device names, and the name of a renamed CCD simulator.
    std::vector<std::string> devices_;
    std::string renamedCCD_;
    TemporaryDirectory folder_;
    ChildProcess server_;
    int port_ = 0;
    bool ready_ = false;
};
