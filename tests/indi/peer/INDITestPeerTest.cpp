/*
 * Checks the test-support helpers that the peer tests rely on. INDITestPeer runs a server with
 * both simulators, answers property queries and settings, and leaves nothing listening once it is
 * destroyed. ChildProcess::stop kills a whole process group even when it ignores SIGTERM, and
 * reaps it. runProgram returns standard output and the exit code, and returns nothing for a
 * program that overruns its time or cannot start.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "tests/testsupport/StreamPeers.h"

#include "tests/testsupport/INDITestPeer.h"

TEST(INDITestPeer, ServesBothSimulatorsUntilItGoes) {
    int port = 0;
    {
        INDITestPeer peer;
        ASSERT_TRUE(peer.ready());
        port = peer.port();
        const std::string connect = std::string(INDITestPeer::ccdDevice) + ".CONNECTION.CONNECT";
        EXPECT_TRUE(peer.waitForProperties({connect + "=Off"}));
        EXPECT_TRUE(peer.setProperty(connect + "=On"));
        // The switch shows once the driver has answered.
        EXPECT_TRUE(peer.waitForProperties({connect + "=On"}));
        // Besides its own queries, the peer also accepts a plain connection.
        EXPECT_TRUE(peer.connect());
    }
    // Stopped and reaped: nobody listens on its port any more.
    const UniqueDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // The port is read inside the block and tried after it, so a refused connect shows the server
    // was stopped when the peer was destroyed.
    EXPECT_NE(::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
}

TEST(ChildProcess, StopEndsAProgramThatIgnoresSIGTERMWithEverythingItStarted) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const UniqueDescriptor readEnd(ends[0]);
    UniqueDescriptor writeEnd(ends[1]);
    ChildProcess::Options options;
    options.outputDescriptor = writeEnd.get();
    // A shell and a child of it, both deaf to SIGTERM and waiting far longer
    // than any test.
    ChildProcess child({"sh", "-c", "trap '' TERM; sleep 600 & echo ready; wait"}, options);
    // The parent's copy of the write end is closed once the child has its own, so the read end
    // only ever holds what the child writes.
    writeEnd.reset();
    ASSERT_TRUE(child.started());
    // "ready\n" is six bytes. It shows the shell set its trap and started the background sleep
    // before the stop is tried.
    EXPECT_EQ(receiveBytes(readEnd.get(), 6, std::chrono::seconds(60)), "ready\n");
    EXPECT_TRUE(child.running());

    // The pid is taken before stopping, and it is used below as the process group the shell and
    // its sleep belong to.
    const pid_t group = child.pid();
    // After 100 ms of SIGTERM being ignored, the checks below expect the group to have ended by
    // SIGKILL.
    child.stop(std::chrono::milliseconds(100));
    ASSERT_TRUE(child.exitStatus());
    EXPECT_TRUE(WIFSIGNALED(*child.exitStatus()));
    EXPECT_EQ(WTERMSIG(*child.exitStatus()), SIGKILL);
    // Nothing of the group is left, not even unreaped.
    EXPECT_EQ(::kill(-group, 0), -1);
    // ESRCH from a signal-0 probe of the negated pid means no process of that group exists, not
    // even a zombie.
    EXPECT_EQ(errno, ESRCH);
}

TEST(ChildProcess, RunProgramCapturesOutputAndStopsAnOverrun) {
    const auto run =
        runProgram({"sh", "-c", "echo out; echo err >&2; exit 3"}, std::chrono::seconds(30));
    ASSERT_TRUE(run);
    // Only standard output is captured: "err" went to standard error and is absent.
    EXPECT_EQ(run->output, "out\n");
    EXPECT_EQ(run->exitCode, 3);
    // Both an overrun past the time limit and a program that cannot be started yield an empty
    // result, not a run record.
    EXPECT_FALSE(runProgram({"sleep", "600"}, std::chrono::milliseconds(100)));
    EXPECT_FALSE(runProgram({"no-such-program-anywhere"}, std::chrono::seconds(1)));
}
