/*
 * Wakes the event loop from a signal through a pipe. The handler only writes the signal number's
 * byte to the write end, and a socket notifier on the read end runs the quit on the GUI thread.
 */
#include "app/VPTerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <cerrno>

#include "support/Log.h"

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the pipe the handler wakes the event loop through.
std::atomic<int> wakeFd{-1};

extern "C" void onTerminationSignal(int number) {
    // The write may change errno, and the interrupted code would otherwise see it altered.
    const int saved = errno;
    const int fd = wakeFd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(number);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

VPTerminationSignals::VPTerminationSignals() {
    // The pipe is non-blocking, so the handler never stalls on a full pipe and the drain loop ends
    // once the pipe is empty.
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        logMessage("Termination signals not handled: no pipe");
        return;
    }
    wakeFd = fds_[1];
    notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
        unsigned char number = 0;
        // Drains every queued byte so that several signals give one quit; the number logged is the
        // last one read.
        while (::read(fds_[0], &number, 1) == 1) {
        }
        logMessage("Quitting on signal " + std::to_string(number));
        if (quitHandler_) {
            quitHandler_();
        } else {
            QCoreApplication::quit();
        }
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals) {
        ::sigaction(number, &action, nullptr);
    }
}

VPTerminationSignals::~VPTerminationSignals() {
    for (const int number : kSignals) {
        ::signal(number, SIG_DFL);
    }
    wakeFd = -1;
    notifier_.reset();
    for (const int fd : fds_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}
