#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

// Turns SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl-C in a terminal)
// into an ordinary quit of the Qt event loop, so that the shutdown after it runs
// as when the main window is closed. One at a time; create it on the GUI thread
// after the QApplication. The signals get their default handling back when it
// goes.
class VPTerminationSignals {
  public:
    VPTerminationSignals();
    ~VPTerminationSignals();
    VPTerminationSignals(const VPTerminationSignals&) = delete;
    VPTerminationSignals& operator=(const VPTerminationSignals&) = delete;

  private:
    int fds_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};
