/*
 * Tests PXStream, a stream over one file descriptor, on pseudo-terminals, TCP loopback peers,
 * pipes and /dev/null. The tests cover how a serial device is set up, how reads with and without a
 * timeout end on silence, on a NUL byte and at end of stream, and how writes fail without a
 * signal. They also cover how connects give up on a timeout or a stop, and what close and shutdown
 * do to the descriptor. Most tests use the fixture, which fixes serialTimeout before any stream in
 * the test is opened.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/Log.h"
#include "support/PXStream.h"
#include "tests/testsupport/StreamPeers.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/testsupport/TestThread.h"

using namespace std::chrono_literals;

namespace {

// Streams in these tests wait one second per byte.
class StreamTest : public ::testing::Test {
  protected:
    StreamTest() { environment_.settings().setInteger("serialTimeout", 1); }

    // The elapsed time as a double, for checks such as ≥ 0.99 that leave room for a one-second
    // wait to end slightly early.
    static double secondsSince(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    TestEnvironment environment_;
};

}  // namespace

// With no setting the timeout is 5, a setting of 0 also gives 5, and a new stream that has opened
// nothing has handle -1.
TEST(PXStreamSettings, SerialTimeoutComesFromTheSettingWithFiveForAbsentOrZero) {
    TestEnvironment environment;
    EXPECT_EQ(PXStream().serialTimeout(), 5);
    environment.settings().setInteger("serialTimeout", 0);
    EXPECT_EQ(PXStream().serialTimeout(), 5);
    environment.settings().setInteger("serialTimeout", 2);
    EXPECT_EQ(PXStream().serialTimeout(), 2);
    EXPECT_EQ(PXStream().handle(), -1);
}

TEST_F(StreamTest, SerialPortIsRawNineThousandSixHundredBaudAndCarriesBytesBothWays) {
    // The line starts cooked, with line editing and echo on, so the checks below show that
    // initWithTTY itself switches these off.
    PseudoTerminal terminal(PseudoTerminal::Line::Cooked);
    LogCapture log;
    const auto stream = PXStream::initWithTTY(terminal.devicePath());
    ASSERT_TRUE(stream);
    ASSERT_GE(stream->handle(), 0);

    // The descriptor must be left blocking, with O_NONBLOCK clear.
    EXPECT_EQ(::fcntl(stream->handle(), F_GETFL) & O_NONBLOCK, 0);
    termios options{};
    ASSERT_EQ(::tcgetattr(stream->handle(), &options), 0);
    EXPECT_EQ(::cfgetispeed(&options), B9600);
    EXPECT_EQ(::cfgetospeed(&options), B9600);
    EXPECT_EQ(options.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(options.c_cflag & PARENB, 0u);
    EXPECT_EQ(options.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(options.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(options.c_oflag & OPOST, 0u);
    // With VMIN 1 and VTIME 10 (tenths of a second), a read returns once a byte has arrived and
    // the line then stays quiet for one second.
    EXPECT_EQ(options.c_cc[VMIN], 1);
    EXPECT_EQ(options.c_cc[VTIME], 10);

    // A pseudo-terminal has no modem lines: those steps are logged and the
    // stream is usable all the same.
    EXPECT_TRUE(log.contains("Failed to set handshake lines " + terminal.devicePath() + " - "));

    // CR, LF and 0x03 pass through unchanged, so there is no CR translation and no signal
    // character, and 0xDF shows that all eight bits are carried.
    ASSERT_TRUE(terminal.send("\r\n\x03\xDF"));
    EXPECT_EQ(stream->read(4), "\r\n\x03\xDF");
    ASSERT_TRUE(stream->write("\r\n:GR#"));
    EXPECT_EQ(terminal.receive(6), "\r\n:GR#");
    // Only the low byte of the int is sent: 0x1250 arrives as 0x50.
    ASSERT_TRUE(stream->writeByte(0x1250));
    EXPECT_EQ(terminal.receive(1), "\x50");
}

TEST_F(StreamTest, SerialSetUpGivesNoStreamOnlyWhenTheDeviceCannotBeOpened) {
    LogCapture log;
    // A failed open is the only case that gives no stream; the log shows the errno text and
    // number.
    EXPECT_FALSE(PXStream::initWithTTY("/dev/no-such-serial-port"));
    EXPECT_TRUE(
        log.contains("open() failed on /dev/no-such-serial-port - No such file or directory (2)"));
    // An 11-byte path with a NUL in it is refused rather than cut at the NUL and opened as
    // /dev/null.
    EXPECT_FALSE(PXStream::initWithTTY(std::string("/dev/null\0x", 11)));

    // Not a terminal: every later step fails, is logged, and the stream stays.
    const auto stream = PXStream::initWithTTY("/dev/null");
    ASSERT_TRUE(stream);
    EXPECT_TRUE(log.contains("TIOCEXCL failed on /dev/null - Inappropriate ioctl for device (25)"));
    EXPECT_TRUE(log.contains("Failed to get tty attributes /dev/null - "));
    EXPECT_TRUE(log.contains("Failed to get handshake lines /dev/null - "));
    // A write to /dev/null still succeeds, so the stream stays usable after the failed terminal
    // steps.
    EXPECT_TRUE(stream->write("discarded"));
}

TEST_F(StreamTest, SerialPortOpenedAsDescriptorZeroIsAStream) {
    PseudoTerminal terminal;
    // Descriptor 0 is closed so that the next open gets it, and a handle of 0 must count as a
    // valid stream. The saved copy puts standard input back afterwards.
    const int savedInput = ::dup(0);
    ::close(0);
    auto stream = PXStream::initWithTTY(terminal.devicePath());
    // -2 marks a missing stream and can be told apart from 0 and from the -1 of a closed stream.
    const int handle = stream ? stream->handle() : -2;
    if (stream) {
        terminal.send("ok");
        EXPECT_EQ(stream->read(2, 60), "ok");
        // Closing frees descriptor 0 before dup2 puts the saved input back on it.
        stream->close();
    }
    if (savedInput >= 0) {
        ::dup2(savedInput, 0);
        ::close(savedInput);
    }
    EXPECT_EQ(handle, 0);
}

TEST_F(StreamTest, ReadWithTimeoutJoinsPiecesAndTellsSilenceFromEndOfStream) {
    {
        LoopbackPeer peer([](PeerConnection& peer) {
            peer.trickle("abc", 100ms);
            peer.holdOpen();
        });
        const auto stream = PXStream::initWithHost("127.0.0.1", peer.port());
        ASSERT_TRUE(stream);
        // A wait per piece far longer than the peer's pauses, however busy the
        // machine: the pieces are joined.
        EXPECT_EQ(stream->read(3, 60), "abc");

        const auto start = std::chrono::steady_clock::now();
        // The peer is silent but still open, so the read waits its full second and gives an empty
        // string, not nullopt.
        EXPECT_EQ(stream->read(1, 1), "");
        EXPECT_GE(secondsSince(start), 0.99);
    }
    {
        // The peer sends two bytes and ends the connection. Asking for three gives nullopt, and no
        // partial "ab" comes back.
        LoopbackPeer peer([](PeerConnection& peer) { peer.send("ab"); });
        const auto stream = PXStream::initWithHost("localhost", peer.port());
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->read(3, 60), std::nullopt);
    }
    {
        PseudoTerminal terminal;
        const auto stream = PXStream::initWithTTY(terminal.devicePath());
        ASSERT_TRUE(stream);
        terminal.send(std::string("ab\0cd", 5));
        // The NUL byte ends the result, so only "ab" comes back although five bytes were sent.
        EXPECT_EQ(stream->read(5, 60), "ab");
        terminal.hangUp();
        EXPECT_EQ(stream->read(1, 60), std::nullopt);
    }
}

TEST_F(StreamTest, BlockingReadWaitsForEveryByteAndGivesNoneAtEndOfStream) {
    // The peer sends one byte every 30 ms, and a read with no timeout waits for each of the five.
    LoopbackPeer peer([](PeerConnection& peer) { peer.trickle("hello", 30ms); });
    const auto stream = PXStream::initWithHost("127.0.0.1", peer.port());
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->read(5), "hello");
    // After the peer has ended, a read gives nullopt, while read(0) gives "" at once.
    EXPECT_EQ(stream->read(1), std::nullopt);
    EXPECT_EQ(stream->read(0), "");
}

TEST_F(StreamTest, WholeTextArrivesAtTheTcpPeer) {
    // One MiB, large enough for a socket to take it in several partial writes, so write must go on
    // until every byte is sent.
    std::string text(1 << 20, '\0');
    for (size_t index = 0; index < text.size(); ++index) {
        text[index] = static_cast<char>('a' + index % 26);
    }
    std::string received;
    LoopbackPeer peer([&](PeerConnection& peer) { received = peer.receive(text.size()); });
    const auto stream = PXStream::initWithHost("127.0.0.1", peer.port());
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->write(text));
    EXPECT_TRUE(stream->write(""));
    // received is compared only after finish, once the peer has taken every byte.
    peer.finish();
    EXPECT_TRUE(received == text);
}

TEST_F(StreamTest, HostsThatCannotBeReachedGiveNoStream) {
    // A label longer than 63 characters cannot be put into a DNS query, so the
    // lookup fails on this host without any traffic.
    const std::string unresolvable = std::string(70, 'x') + ".invalid";
    EXPECT_FALSE(PXStream::initWithHost(unresolvable, 4030));

    // A connect to this port is refused, so no stream comes back.
    const RefusingLoopbackPort closed;
    EXPECT_FALSE(PXStream::initWithHost("127.0.0.1", closed.port()));
    // A port past 16 bits is refused rather than wrapped round to the refusing port.
    EXPECT_FALSE(PXStream::initWithHost("127.0.0.1", 65536 + closed.port()));
}

TEST_F(StreamTest, WriteToAVanishedPeerFailsWithoutKillingTheProcess) {
    LogCapture log;
    {
        LoopbackPeer peer([](PeerConnection& peer) { peer.close(); });
        const auto stream = PXStream::initWithHost("127.0.0.1", peer.port());
        ASSERT_TRUE(stream);
        peer.finish();
        // Writes may still be taken until the peer's reset arrives.
        const auto limit = std::chrono::steady_clock::now() + 60s;
        bool failed = false;
        // The first writes after the peer closes can still succeed until its reset arrives, so the
        // loop retries for up to a minute.
        while (!failed && std::chrono::steady_clock::now() < limit) {
            failed = !stream->write("ping");
            if (!failed) {
                std::this_thread::sleep_for(10ms);
            }
        }
        EXPECT_TRUE(failed);
        // Once a write has failed, writeByte fails too.
        EXPECT_FALSE(stream->writeByte('x'));
    }
    {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ::close(ends[0]);
        const auto stream = PXStream::initWithHandle(ends[1]);
        EXPECT_FALSE(stream->write("ping"));
        sigset_t pending;
        sigpending(&pending);
        EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    }
    // The broken-pipe failure is logged with its errno text and number.
    EXPECT_TRUE(log.contains("write() failed - Broken pipe (32)"));
}

TEST_F(StreamTest, WaitsWorkOnDescriptorsAbove1024) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // The soft limit is raised, to at most 2048, when it is too low to allow descriptor 1500,
    // which lies past the 1024 descriptors that a select fd_set holds on common systems.
    if (limit.rlim_cur <= 1500) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 2048);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    PseudoTerminal terminal;
    const auto opened = PXStream::initWithTTY(terminal.devicePath());
    ASSERT_TRUE(opened);
    const int high = ::dup2(opened->handle(), 1500);
    if (high != 1500) {
        GTEST_SKIP() << "descriptor 1500 is not available";
    }
    const auto stream = PXStream::initWithHandle(high);
    // Nothing has been sent, so a 20000 wait ends false. Once a byte is sent, wait and read both
    // see it on the high descriptor.
    EXPECT_FALSE(stream->waitu(20000));
    terminal.send("x");
    EXPECT_TRUE(stream->wait(60));
    EXPECT_EQ(stream->read(1, 60), "x");
}

TEST_F(StreamTest, ClosedStreamHasNoDescriptorAndFailsCleanly) {
    PseudoTerminal terminal;
    const auto stream = PXStream::initWithTTY(terminal.devicePath());
    ASSERT_TRUE(stream);
    stream->close();
    EXPECT_EQ(stream->handle(), -1);
    LogCapture log;
    // A closed stream refuses everything: the wait fails, the write fails with EBADF logged, a
    // read without a timeout gives nullopt and a read with a timeout gives "".
    EXPECT_FALSE(stream->wait(1));
    EXPECT_FALSE(stream->write("x"));
    EXPECT_EQ(stream->read(1), std::nullopt);
    EXPECT_EQ(stream->read(1, 1), "");
    // A second close of a closed stream is expected to do nothing harmful.
    stream->close();
    EXPECT_TRUE(log.contains("write() failed - Bad file descriptor (9)"));
}

namespace {

// Connections to a listener that never accepts, held open until the system
// leaves the next one hanging in its connect; the count made, or 0 when none
// hangs within a few (the system then accepts without such a limit).
size_t fillBacklog(const LoopbackListener& listener, std::vector<std::unique_ptr<PXStream>>& held) {
    // Up to 16 connects are made, each with a 300 ms timeout. The first one that fails is counted
    // too, hence size() + 1.
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto stream = PXStream::initWithHost("127.0.0.1", listener.port(), 300ms);
        if (!stream) {
            return held.size() + 1;
        }
        held.push_back(std::move(stream));
    }
    return 0;
}

}  // namespace

TEST_F(StreamTest, ConnectWithATimeoutGivesUpOnAHangingConnectAndAtAStop) {
    LoopbackPeer answering([](PeerConnection& peer) { peer.send("hi"); });
    const auto stream = PXStream::initWithHost("127.0.0.1", answering.port(), 5s);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->read(2), "hi");
    // Port 70000 is refused even when a timeout is given.
    EXPECT_FALSE(PXStream::initWithHost("127.0.0.1", 70000, 5s));

    const LoopbackListener stalled(0);
    std::vector<std::unique_ptr<PXStream>> held;
    // Where no connect ever hangs, there is nothing for the stop to end, so the test is skipped.
    if (fillBacklog(stalled, held) == 0) {
        GTEST_SKIP() << "the loopback interface never left a connect hanging";
    }
    // Without the stop this connect would hang far beyond the test's time limit.
    std::stop_source stop;
    bool connected = true;
    TestThread connecting([&] {
        connected = PXStream::initWithHost("127.0.0.1", stalled.port(), std::chrono::hours(1),
                                           stop.get_token()) != nullptr;
    });
    // The stop may come before the connect starts or while it is running, and both cases must end
    // with no stream.
    stop.request_stop();
    connecting.join("the connect went on after the stop");
    EXPECT_FALSE(connected);
}

TEST_F(StreamTest, ShutdownWakesABlockedReaderAndKeepsTheDescriptor) {
    LoopbackPeer peer([](PeerConnection& peer) { peer.holdOpen(); });
    const auto stream = PXStream::initWithHost("127.0.0.1", peer.port());
    ASSERT_TRUE(stream);
    const int handle = stream->handle();
    std::optional<std::string> read = "unset";
    // The reader blocks in a read with no timeout, since the peer sends nothing and keeps the
    // connection open.
    TestThread reader([&] { read = stream->read(1); });
    // Shutdown must wake the reader with nullopt yet leave the descriptor open, as the F_GETFD
    // check shows; only close sets the handle to -1.
    stream->shutdown();
    reader.join("the read went on after the shutdown");
    EXPECT_EQ(read, std::nullopt);
    EXPECT_EQ(stream->handle(), handle);
    EXPECT_NE(::fcntl(handle, F_GETFD), -1);
    stream->close();
    EXPECT_EQ(stream->handle(), -1);
    // Shutdown is called once more on a handle of -1, which must do nothing harmful.
    stream->shutdown();
}
