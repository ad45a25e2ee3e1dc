#pragma once

#include <string>

#include "tests/testsupport/ChildProcess.h"
#include "tests/testsupport/TemporaryDirectory.h"

// A multicast DNS daemon of the test's own: a D-Bus daemon on a socket in a
// temporary folder and an Avahi daemon on it that uses the loopback interface
// only. While it lives, DBUS_SYSTEM_BUS_ADDRESS points this process at that
// bus, so Avahi clients made meanwhile talk to this daemon and nothing goes
// beyond this computer.
//
// The Avahi daemon runs in a network namespace of its own, under a host name
// of its own, so daemons of other test processes (a second test run on this
// computer included) never see its services nor it theirs: tests may run
// beside each other. Services resolve to 127.0.0.1, where this process's own
// servers listen. It also runs in a mount namespace with a private /run, so it
// never meets the computer's own daemon's files. Both take the rights to make
// namespaces (root). Where the daemons cannot start, ready() is false and
// whyNot() says why: the test skips. Destruction stops both by their pids.
//
// D-Bus reads the bus address once per process, when the process first
// connects: make this before anything in the process talks to a system bus
// (ctest runs each suite in a process of its own). Every daemon a process
// makes puts its bus at the same address, so a test may run again in the same
// process (--gtest_repeat); make one at a time.
class PrivateAvahiDaemon {
  public:
    PrivateAvahiDaemon();
    ~PrivateAvahiDaemon();
    PrivateAvahiDaemon(const PrivateAvahiDaemon&) = delete;
    PrivateAvahiDaemon& operator=(const PrivateAvahiDaemon&) = delete;

    bool ready() const { return whyNot_.empty(); }
    const std::string& whyNot() const { return whyNot_; }

  private:
    bool startBus();
    bool startAvahi();

    TemporaryDirectory folder_;
    std::string busAddress_;
    ChildProcess bus_;
    ChildProcess avahi_;
    std::string whyNot_;
    bool hadAddress_ = false;
    std::string previousAddress_;
};
