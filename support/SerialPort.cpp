#include "support/SerialPort.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>

#include "support/Log.h"
#include "support/SystemError.h"

namespace {

// Logs a failed set-up step as "<what> <path> - <error text> (<error number>)".
void logStepFailure(const char* what, const std::string& path) {
    const int error = errno;
    logFormat("%s %s - %s (%d)", what, path.c_str(), systemErrorText(error).c_str(), error);
}

void applyRawMode(int descriptor, const std::string& path) {
    termios options{};
    if (::tcgetattr(descriptor, &options) < 0) {
        logStepFailure("Failed to get tty attributes", path);
    }
    ::cfmakeraw(&options);
    options.c_cc[VMIN] = 1;
    options.c_cc[VTIME] = 10;
    ::cfsetspeed(&options, B9600);
    options.c_cflag = (options.c_cflag & ~CSIZE) | CS8;
    // Linux drivers drop all input unless the receiver is enabled, and a port
    // without a carrier line must not hang up the stream.
    options.c_cflag |= CREAD | CLOCAL;
    if (::tcsetattr(descriptor, TCSANOW, &options) < 0) {
        logStepFailure("Failed to set tty attributes", path);
    }
}

void setModemLines(int descriptor, const std::string& path) {
    int line = TIOCM_DTR;
    if (::ioctl(descriptor, TIOCMBIS, &line) < 0) {
        logStepFailure("Failed to assert DTR", path);
    }
    if (::ioctl(descriptor, TIOCMBIC, &line) < 0) {
        logStepFailure("Failed to clear DTR", path);
    }
    int handshake = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR;
    if (::ioctl(descriptor, TIOCMSET, &handshake) < 0) {
        logStepFailure("Failed to set handshake lines", path);
    }
    if (::ioctl(descriptor, TIOCMGET, &handshake) < 0) {
        logStepFailure("Failed to get handshake lines", path);
    }
}

// open(2) of the path, refusing one with an embedded NUL, which would silently
// name a different file.
int openDevice(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

UniqueDescriptor openSerialPort(const std::string& path) {
    UniqueDescriptor port(openDevice(path));
    if (!port) {
        const int error = errno;
        logFormat("open() failed on %s - %s (%d)", path.c_str(), systemErrorText(error).c_str(),
                  error);
        return port;
    }
    const int descriptor = port.get();
    if (::ioctl(descriptor, TIOCEXCL) < 0) {
        logStepFailure("TIOCEXCL failed on", path);
    }
    if (::fcntl(descriptor, F_SETFL, 0) < 0) {
        logStepFailure("Clearing O_NONBLOCK failed", path);
    }
    applyRawMode(descriptor, path);
    setModemLines(descriptor, path);
    return port;
}
