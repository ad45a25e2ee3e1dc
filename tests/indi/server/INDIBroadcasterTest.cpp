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

// Counts the getProperties requests and the number vectors; with `answers`
// set, answers each getProperties through it to the asker alone.
class CountingHandler final : public INDIRequestHandler {
  public:
    void getProperties(INDIConnection& from, const std::optional<std::string>&,
                       const std::optional<std::string>&) override {
        const int request = ++requests;
        if (answers) {
            answers->sendTo(from, "<answer n='" + std::to_string(request) + "'/>");
        }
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
    INDIBroadcaster* answers = nullptr;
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

// What arrives until the other end closes the connection; none when it is
// still open once the bound has passed.
std::optional<std::string> receivedUntilEnd(int socket, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string received;
    char bytes[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd wait{socket, POLLIN, 0};
        if (::poll(&wait, 1, 50) <= 0) {
            continue;
        }
        const ssize_t got = ::recv(socket, bytes, sizeof bytes, MSG_DONTWAIT);
        if (got == 0) {
            return received;
        }
        if (got > 0) {
            received.append(bytes, static_cast<size_t>(got));
        } else if (errno != EAGAIN && errno != EINTR) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool endsWithin(int socket, std::chrono::milliseconds bound) {
    return receivedUntilEnd(socket, bound).has_value();
}

// Sends on the server's end of a socket pair until it takes no byte more, so
// that everything the server sends afterwards waits in its queue; the bytes
// sent.
size_t fillUntilFull(int serverEnd) {
    const std::string filler(65536, 'f');
    size_t filled = 0;
    for (ssize_t sent = 0; sent >= 0;
         sent = ::send(serverEnd, filler.data(), filler.size(), MSG_DONTWAIT | MSG_NOSIGNAL)) {
        filled += static_cast<size_t>(sent);
    }
    return filled;
}

// Stops the broadcaster on a thread of its own: a stop that never ends fails
// the test with a message instead of hanging it.
void stopWithinBound(INDIBroadcaster& broadcaster) {
    TestThread stopping([&broadcaster] { broadcaster.stop(); });
    stopping.join("INDIBroadcaster::stop() did not end");
}

class INDIBroadcasterTest : public ::testing::Test {
  protected:
    explicit INDIBroadcasterTest(size_t bound = queueBound)
        : broadcaster_({4, bound, std::chrono::seconds(60)}, clock_) {}

    struct Peer {
        UniqueDescriptor socket;  // the client's end
        INDIConnection* connection = nullptr;
        size_t filled = 0;  // bytes that wait for it before anything sent
    };

    ~INDIBroadcasterTest() override {
        // Ends every connection while the handler still exists.
        stopWithinBound(broadcaster_);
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
            peer.filled = fillUntilFull(ends[1]);
        }
        std::shared_ptr<PXStream> stream = PXStream::initWithHandle(ends[1]);
        const bool admitted = broadcaster_.admit([&] {
            auto connection = std::make_unique<INDIConnection>(
                handler_, stream,
                [this](INDIConnection& ended) {
                    broadcaster_.remove(ended);
                    ++ended_;
                },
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
    // Connections that have ended (after their removal).
    std::atomic<int> ended_{0};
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

// A client that has closed its side has the idle time-out from its end to take
// what it is owed: reading a little now and then does not keep its connection
// and its place any longer.
TEST_F(INDIBroadcasterThreadsTest,
       AClientThatClosedItsSideGoesAtTheTimeOutFromItsEndHoweverItReads) {
    LogCapture log;
    Peer leaving = admit(true);
    // More than its socket takes at once.
    broadcaster_.send(std::string(size_t{512} << 10, 'a'));
    ASSERT_EQ(::shutdown(leaving.socket.get(), SHUT_WR), 0);
    ASSERT_TRUE(eventually([&] { return ended_ == 1; }));
    // Short of the time-out it reads a little, and the server sends on.
    clock_->advance(50s);
    const size_t read = leaving.filled + 1000;
    EXPECT_EQ(receiveBytes(leaving.socket.get(), read, 20s).size(), read);
    EXPECT_EQ(broadcaster_.clientCount(), 1u);
    clock_->advance(15s);
    EXPECT_TRUE(eventually([&] { return broadcaster_.clientCount() == 0; }));
    EXPECT_TRUE(log.contains("INDI client dropped: still unread 65 s after its end"));
}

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

TEST_F(INDIBroadcasterTest, AClientThatClosesItsSideGetsWhatWasHandedOverForItFirst) {
    handler_.answers = &broadcaster_;
    // Nothing reaches the client before it reads what fills its socket, so
    // everything below waits in its queue when its connection ends.
    Peer closing = admit(true);
    broadcaster_.send("<all/>");
    ASSERT_TRUE(
        sendBytes(closing.socket.get(), "<getProperties/><getProperties/><getProperties/>"));
    ASSERT_EQ(::shutdown(closing.socket.get(), SHUT_WR), 0);
    ASSERT_TRUE(eventually([&] { return ended_ == 1; }));
    // Texts handed over after its end are not for it.
    broadcaster_.send("<after/>");
    const std::string expected = "<all/><answer n='1'/><answer n='2'/><answer n='3'/>";
    // Then the connection is closed.
    const auto received = receivedUntilEnd(closing.socket.get(), 20s);
    ASSERT_TRUE(received) << "the connection was not closed";
    ASSERT_GE(received->size(), closing.filled);
    EXPECT_EQ(received->substr(closing.filled), expected);
    EXPECT_TRUE(eventually([&] { return broadcaster_.clientCount() == 0; }));

    // One that reads none of it holds its place no longer than a newcomer
    // needs it (whose place goes first: INDIBroadcasterPlaces).
    LogCapture log;
    Peer leaving = admit(true);
    ASSERT_TRUE(sendBytes(leaving.socket.get(), "<getProperties/>"));
    ASSERT_EQ(::shutdown(leaving.socket.get(), SHUT_WR), 0);
    ASSERT_TRUE(eventually([&] { return ended_ == 2; }));
    std::vector<Peer> silent;
    for (int index = 0; index < 3; ++index) {
        silent.push_back(admit());
    }
    Peer newcomer = admit();
    EXPECT_TRUE(log.contains(", its place is taken"));
    EXPECT_EQ(receiveBytes(leaving.socket.get(), leaving.filled, 20s).size(), leaving.filled);
    EXPECT_TRUE(closedWithin(leaving.socket.get(), 20s));
    EXPECT_TRUE(eventually([&] { return broadcaster_.clientCount() == 4; }));
}

TEST_F(INDIBroadcasterTest, StopEndsEveryConnectionAndEveryWaitAndAdmitsNoMore) {
    Peer reader = admit();
    Peer stalled = admit(true);
    // One whose connection has ended with a text still waiting for it.
    Peer leaving = admit(true);
    broadcaster_.sendTo(*leaving.connection, "<last/>");
    ASSERT_EQ(::shutdown(leaving.socket.get(), SHUT_WR), 0);
    ASSERT_TRUE(eventually([&] { return ended_ == 1; }));
    // A request thread waiting for the sender, which takes nothing.
    broadcaster_.holdSending(true);
    broadcaster_.send(std::string(size_t{512} << 10, 'a'));
    TestThread waiting([this] { broadcaster_.waitForRoom(); });
    ASSERT_TRUE(eventually([&] { return broadcaster_.waitingRequestThreads() == 1; }));

    stopWithinBound(broadcaster_);
    EXPECT_TRUE(waiting.join("waitForRoom() did not end with the stop"));
    EXPECT_EQ(broadcaster_.clientCount(), 0u);
    EXPECT_EQ(ended_, 3);
    for (const Peer* peer : {&reader, &stalled, &leaving}) {
        EXPECT_TRUE(endsWithin(peer->socket.get(), 20s));
    }
    EXPECT_FALSE(tryAdmit());
    // A second stop has nothing left to do.
    stopWithinBound(broadcaster_);
}

// A table of clients, each on a socket pair, from the address it is given.
class PlacesTable {
  public:
    explicit PlacesTable(size_t places)
        : broadcaster_({places, queueBound, std::chrono::seconds(60)}, clock_) {}
    ~PlacesTable() { stopWithinBound(broadcaster_); }

    // Admits a client from the address; its index, none when it is refused.
    // A stalled client's socket takes no byte more when it joins.
    std::optional<size_t> admit(const std::string& address, bool stalled = false) {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        UniqueDescriptor socket(ends[0]);
        if (stalled) {
            fillUntilFull(ends[1]);
        }
        std::shared_ptr<PXStream> stream = PXStream::initWithHandle(ends[1]);
        INDIConnection* made = nullptr;
        const bool admitted = broadcaster_.admit(
            [&] {
                auto connection = std::make_unique<INDIConnection>(
                    handler_, stream,
                    [this](INDIConnection& ended) {
                        broadcaster_.remove(ended);
                        ++ended_;
                    },
                    clock_);
                made = connection.get();
                return connection;
            },
            address);
        if (!admitted) {
            return std::nullopt;
        }
        sockets_.push_back(std::move(socket));
        connections_.push_back(made);
        return sockets_.size() - 1;
    }
    // The client speaks (one new vector) and the test waits until it is read.
    void speak(size_t client) {
        ASSERT_TRUE(sendBytes(sockets_[client].get(),
                              "<newNumberVector device='D' name='N'></newNumberVector>"));
        ++spoken_;
        ASSERT_TRUE(eventually([&] { return handler_.vectors == spoken_; }));
    }
    // A text for the client alone, then it closes its side; the test waits
    // until its connection has ended. A stalled client keeps its place then,
    // with the text waiting for it.
    void leave(size_t client) {
        broadcaster_.sendTo(*connections_[client], "<last/>");
        ASSERT_EQ(::shutdown(sockets_[client].get(), SHUT_WR), 0);
        const int ended = ++left_;
        ASSERT_TRUE(eventually([&] { return ended_ == ended; }));
    }
    // Whether the server has dropped the client: closed its connection (within
    // a bound) without the text left for it.
    bool dropped(size_t client) {
        const auto received = receivedUntilEnd(sockets_[client].get(), 20s);
        return received && !received->ends_with("<last/>");
    }
    // Whether it is still connected: the server sends it a text, which arrives.
    bool served(size_t client) {
        broadcaster_.send("<ping/>");
        return receiveBytes(sockets_[client].get(), 7, 20s) == "<ping/>";
    }

    ManualClock& clock() { return *clock_; }
    INDIBroadcaster& broadcaster() { return broadcaster_; }

  private:
    CountingHandler handler_;
    const std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    INDIBroadcaster broadcaster_;
    std::vector<UniqueDescriptor> sockets_;
    std::vector<INDIConnection*> connections_;
    int spoken_ = 0;
    int left_ = 0;
    std::atomic<int> ended_{0};
};

// A full table: whose place a newcomer takes. Each client is admitted at its
// own second and speaks (one new vector) at its own, or never; the newcomer
// comes at 31 s. At most four clients of an address are guarded.
struct Seat {
    const char* address;
    int admitted;
    std::optional<int> spoke;
    // When it closes its side, a text still waiting for it (it reads nothing).
    std::optional<int> left = std::nullopt;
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
        {"a new client keeps its place for the settle time",
         {{"A", 0, 27}, {"A", 25, 25}, {"A", 0, 28}, {"A", 0, 29}},
         "A",
         0},
        {"one admitted exactly the settle time before the newcomer has settled",
         {{"A", 21, 21}, {"A", 25, 25}, {"A", 26, 26}, {"A", 27, 27}},
         "A",
         0},
        {"and so does one that has not spoken yet",
         {{"A", 0, 27}, {"A", 25, std::nullopt}, {"A", 0, 28}, {"A", 0, 29}},
         "A",
         0},
        {"none goes while each of an address's four newest is new",
         {{"A", 25, 25}, {"A", 26, 26}, {"A", 27, 27}, {"A", 28, 28}},
         "A",
         std::nullopt},
        {"beyond four new ones, the one quiet longest of the others goes",
         {{"A", 22, 29}, {"A", 23, 23}, {"A", 24, 24}, {"A", 25, 25}, {"A", 26, 26}, {"A", 27, 27}},
         "A",
         1},
        {"new clients beyond four go before settled ones",
         {{"A", 0, 1}, {"A", 22, 22}, {"A", 23, 23}, {"A", 24, 24}, {"A", 25, 25}, {"A", 26, 26}},
         "A",
         1},
        {"the address with the most places gives one up",
         {{"B", 0, std::nullopt}, {"A", 0, 10}, {"A", 0, 11}, {"A", 0, 12}},
         "B",
         1},
        // A with the newcomer holds as many places as B: the client least in
        // use of either goes.
        {"the newcomer counts with its own address",
         {{"A", 0, std::nullopt}, {"B", 0, 10}, {"B", 0, 11}},
         "A",
         0},
        {"a newcomer from the address with the most places takes one of its own",
         {{"A", 0, 1}, {"B", 0, 10}, {"B", 0, 11}, {"B", 0, 12}},
         "B",
         1},
        {"an address with more places gives one up even while all its clients are new",
         {{"A", 25, 25}, {"A", 26, 26}, {"A", 27, 27}, {"A", 28, 28}},
         "B",
         0},
        {"an address with no more places than the newcomer's keeps them",
         {{"B", 0, 1}, {"A", 25, 25}, {"A", 26, 26}, {"A", 27, 27}},
         "A",
         std::nullopt},
        {"even one that never spoke",
         {{"B", 0, std::nullopt}, {"A", 25, 25}, {"A", 26, 26}, {"A", 27, 27}},
         "A",
         std::nullopt},
        {"a client that has ended goes first, before one that never spoke",
         {{"A", 0, std::nullopt}, {"A", 0, 1}, {"A", 0, 2, 3}, {"A", 0, 4}},
         "A",
         2},
        {"whatever its address",
         {{"A", 0, std::nullopt}, {"B", 0, 1, 3}, {"A", 0, 2}, {"A", 0, 4}},
         "A",
         1},
    };
    for (const PlaceCase& test : cases) {
        SCOPED_TRACE(test.name);
        LogCapture log;
        PlacesTable table(test.seats.size());
        std::vector<size_t> clients(test.seats.size());
        for (int second = 0; second <= 30; ++second) {
            for (size_t seat = 0; seat < test.seats.size(); ++seat) {
                if (test.seats[seat].admitted == second) {
                    const auto admitted =
                        table.admit(test.seats[seat].address, test.seats[seat].left.has_value());
                    ASSERT_TRUE(admitted);
                    clients[seat] = *admitted;
                }
            }
            for (size_t seat = 0; seat < test.seats.size(); ++seat) {
                if (test.seats[seat].spoke == second) {
                    table.speak(clients[seat]);
                }
                if (test.seats[seat].left == second) {
                    table.leave(clients[seat]);
                }
                if (::testing::Test::HasFatalFailure()) {
                    return;
                }
            }
            table.clock().advance(std::chrono::seconds(1));
        }
        EXPECT_EQ(table.admit(test.newcomer).has_value(), test.gives.has_value());
        if (test.gives) {
            EXPECT_TRUE(table.dropped(clients[*test.gives]));
        }
        EXPECT_EQ(log.contains(", its place is taken"), test.gives.has_value());
        // Nobody else went.
        EXPECT_TRUE(
            eventually([&] { return table.broadcaster().clientCount() == test.seats.size(); }));
    }
}

TEST(INDIBroadcasterPlaces, ABurstFromOneAddressTakesANewcomersPlaceOnlyAfterFourLaterOnes) {
    // Eight clients of address A, long settled, and a newcomer of A; then a
    // burst of A's clients, each asking at once.
    PlacesTable table(8);
    for (int client = 0; client < 8; ++client) {
        ASSERT_TRUE(table.admit("A"));
        table.speak(static_cast<size_t>(client));
    }
    table.clock().advance(std::chrono::seconds(20));
    const auto newcomer = table.admit("A");
    ASSERT_TRUE(newcomer);
    table.speak(*newcomer);
    for (int later = 1; later <= 4; ++later) {
        const auto burst = table.admit("A");
        ASSERT_TRUE(burst) << later;
        table.speak(*burst);
    }
    EXPECT_TRUE(table.served(*newcomer));
    // The fifth takes its place: new but no longer among its address's four
    // newest, it goes before the settled clients.
    const auto fifth = table.admit("A");
    ASSERT_TRUE(fifth);
    EXPECT_TRUE(table.dropped(*newcomer));
    // Within the settle time, a newcomer of another address is let in all
    // along, and keeps its place against the burst.
    const auto other = table.admit("B");
    ASSERT_TRUE(other);
    table.speak(*other);
    table.clock().advance(std::chrono::seconds(15));
    for (int later = 0; later < 16; ++later) {
        const auto burst = table.admit("A");
        ASSERT_TRUE(burst) << later;
        table.speak(*burst);
    }
    EXPECT_TRUE(table.served(*other));
}
