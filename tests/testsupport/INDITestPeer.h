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
    ~INDITestPeer();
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
    // Asks indi_getprop again and again until it prints every one of the
    // "device.property.item=value" lines (each names one item, no "*"), or a
    // generous limit passes. True once all are printed; false with the last
    // answers in `lastSeen` when given.
    bool waitForProperties(const std::vector<std::string>& lines,
                           std::vector<std::string>* lastSeen = nullptr) const;
    // Sets "device.property.item=value" with indi_setprop, which waits up to the
    // time-out for the property to be defined and ends once it has set it; true
    // when it says so.
    bool setProperty(const std::string& assignment, int timeoutSeconds = 30) const;

    // The server's own output so far, for failure messages.
    std::string serverLog() const;

    // Stops the server's process (SIGSTOP) while its simulators and its
    // connections stay up, as a server frozen on a host that still answers;
    // thaw() lets it go on, and so does destruction.
    void freeze();
    void thaw();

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
    bool frozen_ = false;
};
