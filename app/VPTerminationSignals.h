#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

// Turns SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl-C in a terminal)
// into an ordinary quit on the Qt event loop, so that the shutdown after it runs
// as when the main window is closed: the quit handler runs on the GUI thread,
// from whichever event loop runs then (a modal panel's too). One at a time;
// create it on the GUI thread after the QApplication. The signals get their
// default handling back when it goes.
class VPTerminationSignals {
  public:
    VPTerminationSignals();
    ~VPTerminationSignals();
    VPTerminationSignals(const VPTerminationSignals&) = delete;
    VPTerminationSignals& operator=(const VPTerminationSignals&) = delete;

    // What a signal does: the application's own quit once there is one; without
    // a handler the event loop is simply told to quit.
    void setQuitHandler(std::function<void()> handler) { quitHandler_ = std::move(handler); }

  private:
    int fds_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void()> quitHandler_;
};
