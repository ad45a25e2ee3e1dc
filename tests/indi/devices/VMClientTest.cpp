#include "indi/devices/VMClient.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "indi/client/INDIBLOBFolder.h"
#include "indi/client/INDIClient.h"
#include "indi/protocol/INDIParser.h"
#include "support/DescriptorIO.h"
#include "support/Log.h"
#include "support/PXStream.h"
#include "tests/indi/client/FakeINDIController.h"
#include "tests/testsupport/StreamPeers.h"
#include "tests/testsupport/TemporaryDirectory.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/testsupport/TestThread.h"

using namespace std::chrono_literals;

namespace {

// The guide loop as the guide client sees it: the guider controller's device
// announcements and mount reports, written down as lines from any thread:
// "added VelmoMount", "removed VelmoMount", "connected 1", "error <text>",
// "guiding 0" (the end of a pulse, which carries the loop on).
class GuideLoop : public PXDriverDelegate, public PXTelescopeDelegate {
  public:
    void driverNotificationDeviceAdded(const std::shared_ptr<PXDriver>&,
                                       const std::shared_ptr<PXDevice>& device) override {
        add("added " + device->name());
    }
    void driverNotificationDeviceRemoved(const std::shared_ptr<PXDriver>&,
                                         const std::shared_ptr<PXDevice>& device) override {
        add("removed " + device->name());
    }
    void driverNotificationMessage(const std::shared_ptr<PXDriver>&, const std::string&) override {}
    void deviceNotification(const std::shared_ptr<PXDevice>&, bool error,
                            const std::string& message) override {
        add((error ? "error " : "message ") + message);
    }
    void guiderNotification(const std::shared_ptr<PXGuider>&, bool guiding) override {
        add(guiding ? "guiding 1" : "guiding 0");
    }
    void telescopeNotificationConnected(const std::shared_ptr<PXTelescope>&,
                                        bool connected) override {
        add(connected ? "connected 1" : "connected 0");
    }
    void telescopeNotificationPosition(const std::shared_ptr<PXTelescope>&, double,
                                       double) override {}

    // Waits (real time) until `count` lines have come, then hands them over.
    std::vector<std::string> take(size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return lines_.size() >= count; });
        return std::exchange(lines_, {});
    }

  private:
    void add(std::string line) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// The guide client on a real INDI client, whose server the test plays with raw
// XML on the other end of a socket pair.
class VMClientTest : public ::testing::Test {
  protected:
    VMClientTest() {
        vm_->setGuiderController(loop_);
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            ADD_FAILURE() << "no socket pair";
            return;
        }
        server_.reset(ends[0]);
        controller_->addDelegate(vm_);
        client_ = std::make_shared<INDIClient>(controller_, "localhost", 7624,
                                               PXStream::initWithHandle(ends[1]), false,
                                               std::make_shared<INDIBLOBFolder>(folder_.path()));
        controller_->addClient(client_);
        parser_ = TestThread(
            [client = client_] { INDIParser(client->stream()).parseWithDelegate(client); });
    }
    ~VMClientTest() override { finish(); }

    void send(const std::string& xml) const { sendBytes(server_.get(), xml); }
    void light(const char* state, const char* device = "VelmoMount", bool define = false) {
        const std::string kind = define ? "def" : "set";
        const std::string element = define ? "defLight" : "oneLight";
        const std::string attributes = define ? " group='Main' state='Idle' perm='ro'" : "";
        send("<" + kind + "LightVector device='" + device + "' name='CAN_GUIDE'" + attributes +
             "><" + element + " name='CAN_GUIDE'>" + state + "</" + element + "></" + kind +
             "LightVector>\n");
    }
    // Offers the client and connects it as the guider controller would.
    void announce() {
        light("Ok", "VelmoMount", true);
        ASSERT_EQ(loop_->take(1), std::vector<std::string>{"added VelmoMount"});
        vm_->connect(loop_);
        ASSERT_EQ(loop_->take(1), std::vector<std::string>{"connected 1"});
    }
    void finish() {
        if (parser_.joinable()) {
            ::shutdown(server_.get(), SHUT_WR);
            parser_.join("the parser did not end with the stream");
        }
    }
    // What the client has written to the server so far.
    std::string received() const { return availableBytes(server_.get()); }
    // Whether the text arrives (the client writes from a thread of its own).
    bool receives(const std::string& text) const {
        std::string bytes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (bytes.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            waitReadable(server_.get(), std::chrono::milliseconds(100));
            bytes += availableBytes(server_.get());
        }
        return true;
    }

    TestEnvironment environment_;
    TemporaryDirectory folder_;
    std::shared_ptr<GuideLoop> loop_ = std::make_shared<GuideLoop>();
    std::shared_ptr<VMClient> vm_ = std::make_shared<VMClient>();
    std::shared_ptr<FakeINDIController> controller_ = std::make_shared<FakeINDIController>();
    UniqueDescriptor server_;
    std::shared_ptr<INDIClient> client_;
    TestThread parser_;
};

TEST_F(VMClientTest, OffersItselfWhenTheSiblingCanGuideAndTheOkAfterAPulseEndsIt) {
    EXPECT_EQ(vm_->name(), "VelmoMount");
    EXPECT_TRUE(vm_->canGuide());
    EXPECT_FALSE(vm_->isINDI());
    // The same light of another device, and an item of another kind, are ignored.
    light("Ok", "OtherMount", true);
    send(
        "<defTextVector device='VelmoMount' name='CAN_GUIDE' group='Main' state='Ok' "
        "perm='ro'><defText name='CAN_GUIDE'>Ok</defText></defTextVector>\n"
        "<delProperty device='VelmoMount' name='CAN_GUIDE'/>\n");
    announce();

    vm_->guide(0.0125, -0.0035);
    // Milliseconds rounded, halves away from zero.
    const std::string pulse =
        "<newNumberVector device='VelmoMount' name='GUIDE'><oneNumber name='RA'>13.0</oneNumber>"
        "<oneNumber name='DEC'>-4.0</oneNumber></newNumberVector>";
    light("Busy");
    light("Alert");
    light("Ok");
    EXPECT_EQ(loop_->take(1), std::vector<std::string>{"guiding 0"});
    EXPECT_TRUE(receives(pulse));

    vm_->disconnect();
    light("Idle");
    EXPECT_EQ(loop_->take(1), std::vector<std::string>{"removed VelmoMount"});
    EXPECT_EQ(vm_->device(), nullptr);
    vm_->guide(1, 1);
    EXPECT_EQ(received().find("GUIDE"), std::string::npos);
}

// Only the Ok that follows a pulse of the client's, while it is the guider's
// output, ends anything: not an Ok with no pulse sent, a second Ok for one pulse,
// nor an Ok after the guider let go of the client mid-pulse (even once it is
// chosen again). The withdrawal that follows each shows that nothing came
// before it.
TEST_F(VMClientTest, OnlyTheOkThatFollowsAPulseOfTheCurrentOutputEndsIt) {
    using Lines = std::vector<std::string>;
    announce();
    light("Ok");
    light("Idle");
    light("Ok");
    EXPECT_EQ(loop_->take(2), (Lines{"removed VelmoMount", "added VelmoMount"}));

    vm_->guide(0.5, 0);
    light("Ok");
    light("Ok");
    light("Idle");
    light("Ok");
    EXPECT_EQ(loop_->take(3), (Lines{"guiding 0", "removed VelmoMount", "added VelmoMount"}));

    // Let go of mid-pulse, and chosen again before the acknowledgement comes: it
    // belongs to no pulse of the new connection.
    vm_->guide(0, 0.25);
    vm_->disconnect();
    vm_->connect(loop_);
    light("Ok");
    light("Idle");
    EXPECT_EQ(loop_->take(2), (Lines{"connected 1", "removed VelmoMount"}));
}

TEST_F(VMClientTest, WithdrawsWhenTheConnectionEndsReportingAPulseLeftUnanswered) {
    announce();
    vm_->guide(0.5, 0);
    finish();
    EXPECT_EQ(loop_->take(2),
              (std::vector<std::string>{"error VelmoMount stopped before the guide pulse ended",
                                        "removed VelmoMount"}));
    EXPECT_EQ(vm_->device(), nullptr);
}

TEST_F(VMClientTest, APulseTheApplicationLeavesWithoutAWordIsTold) {
    using Lines = std::vector<std::string>;
    announce();
    LogCapture log;
    vm_->guide(0.5, -1.5);
    environment_.loop().runFor(11499ms);
    EXPECT_EQ(loop_->take(0), Lines{});
    environment_.loop().runFor(1ms);
    EXPECT_EQ(loop_->take(1), Lines{"message No answer from VelmoMount 10 seconds after the guide "
                                    "pulse should have ended"});
    // Its delegate shows and logs it: the client does not log it too.
    EXPECT_FALSE(log.contains("No answer"));
    // The late acknowledgement still carries the loop on; a pulse answered in
    // time is told nothing.
    light("Ok");
    EXPECT_EQ(loop_->take(1), Lines{"guiding 0"});
    vm_->guide(0.5, 0);
    light("Busy");
    light("Ok");
    EXPECT_EQ(loop_->take(1), Lines{"guiding 0"});
    environment_.loop().runFor(1h);
    EXPECT_EQ(loop_->take(0), Lines{});
}

TEST_F(VMClientTest, WithdrawsWhenTheDeviceIsDeleted) {
    announce();
    send("<delProperty device='VelmoMount'/>\n");
    EXPECT_EQ(loop_->take(1), std::vector<std::string>{"removed VelmoMount"});
    // Offered again when the light comes back.
    light("Ok", "VelmoMount", true);
    EXPECT_EQ(loop_->take(1), std::vector<std::string>{"added VelmoMount"});
}

}  // namespace
