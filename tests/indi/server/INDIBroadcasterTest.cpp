// The sender and the table of the server's clients, on socket pairs: the test
// plays each client on the other end.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "indi/server/INDIBroadcaster.h"
#include "indi/server/INDIConnection.h"
#include "indi/server/INDIRequestHandler.h"
#include "support/Log.h"
#include "support/PXStream.h"
#include "support/UniqueDescriptor.h"
#include "tests/indi/server/ServerTestSupport.h"
#include "tests/testsupport/StreamPeers.h"
#include "tests/testsupport/TestThread.h"

using namespace std::chrono_literals;

namespace {

// Counts the getProperties requests; nothing else.
class CountingHandler final : public INDIRequestHandler {
  public:
    void getProperties(INDIConnection&, const std::optional<std::string>&,
                       const std::optional<std::string>&) override {
        ++requests;
    }
    void newTextVector(INDIConnection&, const std::string&, const std::string&,
                       const INDITextRequest&, const std::optional<std::string>&) override {}
    void newNumberVector(INDIConnection&, const std::string&, const std::string&,
                         const INDINumberRequest&, const std::optional<std::string>&) override {
        ++vectors;
    }
    bool newSwitchVector(INDIConnection&, const std::string&, const std::string&,
                         const INDISwitchRequest&, const std::optional<std::string>&) override {
        return true;
    }

    std::atomic<int> requests{0};
    std::atomic<int> vectors{0};
};

constexpr size_t queueBound = 1000;

// Whether the other end closes the connection within the bound (nothing else
// arrives first).
bool closedWithin(int socket, std::chrono::milliseconds bound) {
    pollfd wait{socket, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(bound.count())) <= 0) {
        return false;
    }
    char byte = 0;
    return ::recv(socket, &byte, 1, MSG_DONTWAIT) == 0;
}

class INDIBroadcasterTest : public ::testing::Test {
  protected:
    explicit INDIBroadcasterTest(size_t bound = queueBound)
        : broadcaster_({4, bound, std::chrono::seconds(60)}, clock_) {}

    struct Peer {
        UniqueDescriptor socket;  // the client's end
        INDIConnection* connection = nullptr;
    };

    ~INDIBroadcasterTest() override {
        // Ends every connection while the handler still exists.
        broadcaster_.stop();
    }

    // A client on a socket pair; with `stalled`, the server's end can take no
    // byte more when it joins, so everything sent to it waits in its queue.
    // None when the broadcaster refuses it.
    std::optional<Peer> tryAdmit(bool stalled = false) {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        Peer peer;
        peer.socket.reset(ends[0]);
        if (stalled) {
            const std::string filler(65536, 'f');
            while (::send(ends[1], filler.data(), filler.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
            }
        }
        std::shared_ptr<PXStream> stream = PXStream::initWithHandle(ends[1]);
        const bool admitted = broadcaster_.admit([&] {
            auto connection = std::make_unique<INDIConnection>(
                handler_, stream, [this](INDIConnection& ended) { broadcaster_.remove(ended); },
                clock_);
            peer.connection = connection.get();
            return connection;
        });
        if (!admitted) {
            return std::nullopt;
        }
        return peer;
    }
    Peer admit(bool stalled = false) {
        auto peer = tryAdmit(stalled);
        EXPECT_TRUE(peer) << "refused";
        return peer ? std::move(*peer) : Peer();
    }

    size_t dropLines(const LogCapture& log) const {
        const auto lines = log.lines();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const auto& line) {
            return line.find("INDI client dropped") != std::string::npos;
        }));
    }

    CountingHandler handler_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    INDIBroadcaster broadcaster_;
};

}  // namespace

TEST_F(INDIBroadcasterTest, AClientIsDroppedOnlyWhenItsQueueWouldPassTheBound) {
    LogCapture log;
    Peer stalled = admit(true);
    Peer reader = admit();
    // Exactly the bound waits for the stalled client, in texts of several sizes.
    size_t queued = 0;
    for (size_t size : {1, 99, 400, 499}) {
        broadcaster_.send(std::string(size, 'a'));
        queued += size;
    }
    ASSERT_EQ(queued, queueBound - 1);
    broadcaster_.send("b");
    // Handed over after those texts: once it arrives, they were all queued.
    broadcaster_.sendTo(*reader.connection, "<mark/>");
    EXPECT_EQ(receiveBytes(reader.socket.get(), queueBound + 7, 20s),
              std::string(1, 'a') + std::string(99, 'a') + std::string(400, 'a') +
                  std::string(499, 'a') + "b<mark/>");
    EXPECT_EQ(broadcaster_.clientCount(), 2u);
    EXPECT_EQ(dropLines(log), 0u);

    // One byte more is one byte too many.
    broadcaster_.send("c");
    EXPECT_TRUE(eventually([&] { return broadcaster_.clientCount() == 1; }));
    EXPECT_TRUE(log.contains("INDI client dropped: 1000 bytes wait unread"));
    EXPECT_EQ(receiveBytes(reader.socket.get(), 1, 20s), "c");
    EXPECT_EQ(dropLines(log), 1u);
}

// With room for every text, however slowly the readers are scheduled.
class INDIBroadcasterThreadsTest : public INDIBroadcasterTest {
  protected:
    INDIBroadcasterThreadsTest() : INDIBroadcasterTest(size_t{1} << 20) {}
};

TEST_F(INDIBroadcasterThreadsTest, TextsFromManyThreadsReachEveryClientWholeAndInTheirOrder) {
    Peer first = admit();
    Peer second = admit();
    constexpr int threads = 4;
    constexpr int texts = 100;
    size_t total = 0;
    for (int thread = 0; thread < threads; ++thread) {
        for (int index = 0; index < texts; ++index) {
            total +=
                ("<t" + std::to_string(thread) + " n='" + std::to_string(index) + "'/>").size();
        }
    }
    // Readers keep the clients' queues short while the senders run.
    std::vector<std::string> received(2);
    std::vector<TestThread> readers;
    readers.emplace_back([&] { received[0] = receiveBytes(first.socket.get(), total, 60s); });
    readers.emplace_back([&] { received[1] = receiveBytes(second.socket.get(), total, 60s); });
    {
        std::vector<TestThread> senders;
        for (int thread = 0; thread < threads; ++thread) {
            senders.emplace_back([this, thread] {
                for (int index = 0; index < texts; ++index) {
                    broadcaster_.send("<t" + std::to_string(thread) + " n='" +
                                      std::to_string(index) + "'/>");
                }
            });
        }
    }
    readers.clear();
    for (const std::string& text : received) {
        ASSERT_EQ(text.size(), total);
        for (int thread = 0; thread < threads; ++thread) {
            size_t last = 0;
            for (int index = 0; index < texts; ++index) {
                const auto at = text.find("<t" + std::to_string(thread) + " n='" +
                                          std::to_string(index) + "'/>");
                ASSERT_NE(at, std::string::npos) << thread << " " << index;
                EXPECT_GE(at, last) << thread << " " << index;
                last = at;
            }
        }
    }
}

TEST_F(INDIBroadcasterTest, IdleClientsThatNeverSpokeOrReadNothingAreDropped) {
    LogCapture log;
    Peer silent = admit();
    Peer listener = admit();
    Peer stalled = admit(true);
    // The listener and the stalled client speak; the silent one never does.
    for (const Peer* speaking : {&listener, &stalled}) {
        ASSERT_TRUE(sendBytes(speaking->socket.get(), "<getProperties version='1.7'/>"));
    }
    ASSERT_TRUE(eventually([&] { return handler_.requests == 2; }));
    // Output waits for the stalled client; the others take theirs.
    broadcaster_.send("<message/>");
    EXPECT_EQ(receiveBytes(listener.socket.get(), 10, 20s), "<message/>");
    EXPECT_EQ(receiveBytes(silent.socket.get(), 10, 20s), "<message/>");

    // Short of the time-out nobody goes: a newcomer still finds the places of
    // three clients taken, and a fourth connection fills the table.
    clock_->advance(std::chrono::seconds(59));
    Peer fourth = admit();
    EXPECT_EQ(broadcaster_.clientCount(), 4u);
    EXPECT_EQ(dropLines(log), 0u);

    // At the time-out the silent and the stalled client go; the listener, which
    // reads what it gets and has nothing waiting, stays, and so does the
    // fourth, idle for a second only.
    clock_->advance(std::chrono::seconds(1));
    EXPECT_TRUE(eventually([&] { return broadcaster_.clientCount() == 2; }));
    EXPECT_EQ(dropLines(log), 2u);
    EXPECT_TRUE(log.contains("INDI client dropped: idle for 60 s"));
    broadcaster_.send("<after/>");
    EXPECT_EQ(receiveBytes(listener.socket.get(), 8, 20s), "<after/>");
}

// A full table of four: whose place a newcomer takes. Each client is admitted
// at its own second and speaks (one getProperties) at its own, or never.
struct Seat {
    const char* address;
    int admitted;
    std::optional<int> spoke;
};
struct PlaceCase {
    const char* name;
    std::vector<Seat> seats;
    const char* newcomer;
    // The seat whose client goes; none when the newcomer is refused.
    std::optional<size_t> gives;
};

TEST(INDIBroadcasterPlaces, ANewcomerTakesThePlaceOfTheClientLeastInUse) {
    const std::vector<PlaceCase> cases = {
        {"a client that never spoke goes before any that did",
         {{"A", 0, 1}, {"A", 0, 2}, {"A", 5, std::nullopt}, {"A", 0, 3}},
         "A",
         2},
        {"of those, the one silent longest",
         {{"A", 3, std::nullopt}, {"A", 1, std::nullopt}, {"A", 0, 1}, {"A", 2, std::nullopt}},
         "A",
         1},
        {"of clients that spoke, the one quiet longest",
         {{"A", 0, 20}, {"A", 0, 5}, {"A", 0, 12}, {"A", 0, 25}},
         "A",
         1},
        {"one that spoke keeps its place for the settle time",
         {{"A", 0, 27}, {"A", 25, 25}, {"A", 0, 28}, {"A", 0, 29}},
         "A",
         0},
        {"none goes while every one that spoke is new",
         {{"A", 25, 25}, {"A", 26, 26}, {"A", 27, 27}, {"A", 28, 28}},
         "A",
         std::nullopt},
        {"the address with the most places gives one up",
         {{"B", 0, std::nullopt}, {"A", 0, 10}, {"A", 0, 11}, {"A", 0, 12}},
         "B",
         1},
        {"a newcomer from the address with the most places takes one of its own",
         {{"A", 0, 1}, {"B", 0, 10}, {"B", 0, 11}, {"B", 0, 12}},
         "B",
         1},
    };
    for (const PlaceCase& test : cases) {
        SCOPED_TRACE(test.name);
        LogCapture log;
        CountingHandler handler;
        const auto clock = std::make_shared<ManualClock>();
        INDIBroadcaster broadcaster({4, queueBound, std::chrono::seconds(60)}, clock);
        std::vector<UniqueDescriptor> sockets(test.seats.size());
        const auto admit = [&](const char* address, UniqueDescriptor& socket) {
            int ends[2];
            EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
            socket.reset(ends[0]);
            std::shared_ptr<PXStream> stream = PXStream::initWithHandle(ends[1]);
            return broadcaster.admit(
                [&] {
                    return std::make_unique<INDIConnection>(
                        handler, stream,
                        [&broadcaster](INDIConnection& ended) { broadcaster.remove(ended); },
                        clock);
                },
                address);
        };
        int spoken = 0;
        for (int second = 0; second <= 30; ++second) {
            for (size_t seat = 0; seat < test.seats.size(); ++seat) {
                if (test.seats[seat].admitted == second) {
                    ASSERT_TRUE(admit(test.seats[seat].address, sockets[seat]));
                }
            }
            for (size_t seat = 0; seat < test.seats.size(); ++seat) {
                if (test.seats[seat].spoke == second) {
                    // Handed over at its end: the connection has read all of it.
                    ASSERT_TRUE(
                        sendBytes(sockets[seat].get(),
                                  "<newNumberVector device='D' name='N'></newNumberVector>"));
                    ++spoken;
                    ASSERT_TRUE(eventually([&] { return handler.vectors == spoken; }));
                }
            }
            clock->advance(std::chrono::seconds(1));
        }
        UniqueDescriptor newcomer;
        EXPECT_EQ(admit(test.newcomer, newcomer), test.gives.has_value());
        for (size_t seat = 0; seat < test.seats.size(); ++seat) {
            if (test.gives == seat) {
                EXPECT_TRUE(closedWithin(sockets[seat].get(), 20s));
            }
        }
        EXPECT_EQ(log.contains(", its place is taken"), test.gives.has_value());
        // Nobody else went.
        EXPECT_TRUE(eventually([&] { return broadcaster.clientCount() == 4; }));
        broadcaster.stop();
    }
}
