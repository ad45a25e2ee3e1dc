// The application without its own INDI server: a child process in which no IPv4
// socket can be made builds the main window and uses the camera as usual.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "app/VPApplicationDelegate.h"
#include "app/VPCameraDrivers.h"
#include "app/VPMainInterface.h"
#include "support/Log.h"
#include "tests/guiding/QtTestApplication.h"
#include "tests/testsupport/TestEnvironment.h"
#include "ui_VPMainWindow.h"

namespace {

// The child's exit code when this kernel or architecture cannot refuse sockets.
constexpr int kCannotRefuseSockets = 77;

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kAuditArch = 0;
#endif

// From here on, every socket(AF_INET, ...) of the process fails with EACCES;
// other families are left alone. False where the filter cannot be installed.
bool refuseInetSockets() {
    if (kAuditArch == 0) {
        return false;
    }
    // The low word of the first argument: both architectures are little-endian.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) ==
               0;
}

// Runs in the child: the main window without the server, and the simulated camera
// chosen in it. 0 when all went as expected, else 1 with the reasons on stderr.
int runWithoutServer() {
    if (!refuseInetSockets()) {
        return kCannotRefuseSockets;
    }
    int failures = 0;
    const auto check = [&failures](bool passed, const char* what) {
        if (!passed) {
            std::fprintf(stderr, "failed: %s\n", what);
            ++failures;
        }
    };
    {
        TestEnvironment environment;
        LogCapture log;
        VPMainInterface interface(applicationCameraDrivers());
        check(interface.indiServer() == nullptr, "no server");
        check(log.contains("INDI server not available: running without it"), "the log line");

        const Ui::VPMainWindow& ui = interface.window().ui();
        VPApplicationDelegate(interface).applicationDidFinishLaunching();
        environment.loop().runPending();
        const int simulator = ui.cameraPopup->findText("CCD Simulator");
        check(simulator > 0, "the simulated camera listed");
        ui.cameraPopup->setCurrentIndex(simulator);
        emit ui.cameraPopup->activated(simulator);
        environment.loop().runPending();
        check(interface.cameraController()->cameraConnected(), "the camera connected");
        check(ui.binningPopup->count() == 2, "its binnings offered");
        interface.close();
    }
    std::fflush(stderr);
    return failures == 0 ? 0 : 1;
}

}  // namespace

TEST(INDIServerFallback, AnApplicationWhoseServerCannotListenRunsWithoutIt) {
    // A child of its own: the filter cannot be taken back.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int status = -1;
    EXPECT_EXIT(
        std::_Exit(runWithoutServer()),
        [&status](int exitStatus) {
            status = exitStatus;
            return WIFEXITED(exitStatus) && (WEXITSTATUS(exitStatus) == 0 ||
                                             WEXITSTATUS(exitStatus) == kCannotRefuseSockets);
        },
        "");
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotRefuseSockets) {
        GTEST_SKIP() << "no seccomp filter can be installed here";
    }
}
