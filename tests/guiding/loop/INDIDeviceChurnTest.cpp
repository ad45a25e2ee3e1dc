// An INDI server that defines and deletes devices again and again, a script on
// a loopback socket, against the real INDI client, the INDI camera and mount
// drivers and the camera and guide-output controllers: what waits on the main
// queue, and what the application's own INDI device publishes, per burst.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "indi/client/INDIClientDelegate.h"
#include "indi/client/INDIController.h"
#include "indi/client/INDIManualServers.h"
#include "indi/devices/INDICameraDriver.h"
#include "indi/devices/INDITelescopeDriver.h"
#include "indi/protocol/INDIDevice.h"
#include "support/DescriptorIO.h"
#include "support/UniqueDescriptor.h"
#include "tests/guiding/loop/LoopFixture.h"

using namespace std::chrono_literals;

namespace {

// Hears which devices the server defined, by name, to know when the client
// has read a script up to a mark.
class DeviceNames final : public INDIClientDelegate {
  public:
    bool waitFor(const std::string& name) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return names_.count(name) > 0; });
    }

    void added(const std::shared_ptr<INDIDevice>& device) override {
        {
            const std::lock_guard lock(mutex_);
            names_.insert(device->name());
        }
        changed_.notify_all();
    }
    void connected(const std::shared_ptr<INDIClient>&) override {}
    void message(const std::shared_ptr<INDIDevice>&, const std::string&) override {}
    void added(const std::shared_ptr<INDIGroup>&) override {}
    void defined(const std::shared_ptr<INDIProperty>&) override {}
    void defined(const std::shared_ptr<INDIItem>&) override {}
    void updated(const std::shared_ptr<INDIItem>&) override {}
    void updated(const std::shared_ptr<INDIProperty>&) override {}
    void removed(const std::shared_ptr<INDIDevice>&) override {}
    void removed(const std::shared_ptr<INDIGroup>&) override {}
    void removed(const std::shared_ptr<INDIProperty>&) override {}
    void disconnected(const std::shared_ptr<INDIClient>&, const std::string&) override {}

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> names_;
};

// A device with a CCD and a guide port: both controllers list it.
std::string defineDevice(const std::string& name, int interface = 6) {
    return "<defTextVector device='" + name +
           "' name='DRIVER_INFO' group='General Info' state='Idle' perm='ro'><defText "
           "name='DRIVER_INTERFACE'>" +
           std::to_string(interface) + "</defText></defTextVector>\n";
}

std::string deleteDevice(const std::string& name) {
    return "<delProperty device='" + name + "'/>\n";
}

// The devices named prefix0, prefix1, ... defined, then deleted.
std::string churn(const std::string& prefix, int devices) {
    std::string script;
    for (int index = 0; index < devices; ++index) {
        script += defineDevice(prefix + std::to_string(index));
    }
    for (int index = 0; index < devices; ++index) {
        script += deleteDevice(prefix + std::to_string(index));
    }
    return script;
}

class INDIDeviceChurnTest : public LoopTest {
  protected:
    INDIDeviceChurnTest() {
        listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(listener_.get(), 1), 0);
        EXPECT_EQ(::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length),
                  0);
        storeManualINDIServers(environment.settings(),
                               {manualINDIServer("127.0.0.1", ntohs(address.sin_port))});
    }
    ~INDIDeviceChurnTest() override {
        if (server_) {
            ::shutdown(server_.get(), SHUT_RDWR);
        }
        draining_ = {};
        server_.reset();
        indi_->shutdown();
    }

    // The controllers with the INDI drivers, connected to the script's server.
    void connect() {
        start([this](const std::shared_ptr<PXDriverDelegate>& delegate) {
            auto cameras = PXDriver::create<INDICameraDriver>(delegate);
            indi_->addDelegate(cameras);
            return VPDriverRegistry::Drivers{cameras};
        });
        mounts_ = PXDriver::create<INDITelescopeDriver>(guider);
        mounts_->setInterfaceMask(4);
        indi_->addDelegate(mounts_);
        indi_->addDelegate(names_);
        indi_->initialize();
        ASSERT_TRUE(waitReadable(listener_.get(), 60s));
        server_.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(server_);
        // What the client asks of the server is read and let go.
        draining_ = std::jthread([socket = server_.get()] {
            char buffer[65536];
            while (readSome(socket, buffer, sizeof buffer) > 0) {
            }
        });
    }

    // Sends the script and a mark after it; returns once the client has read
    // it all, without running the main queue.
    void play(const std::string& script) {
        const std::string mark = "mark" + std::to_string(++marks_);
        // A device without a CCD or guide port, which neither driver takes.
        ASSERT_EQ(writeAll(server_.get(), script + defineDevice(mark, 0)), 0);
        ASSERT_TRUE(names_->waitFor(mark));
    }

    size_t published(const std::string& call) const {
        return static_cast<size_t>(std::count(server->calls.begin(), server->calls.end(), call));
    }

    UniqueDescriptor listener_;
    UniqueDescriptor server_;
    std::jthread draining_;
    std::shared_ptr<INDIController> indi_ = [] {
        INDIController::Options options;
        options.clock = std::make_shared<SystemClock>();
        return std::make_shared<INDIController>(false, options);
    }();
    std::shared_ptr<INDITelescopeDriver> mounts_;
    std::shared_ptr<DeviceNames> names_ = std::make_shared<DeviceNames>();
    int marks_ = 0;
};

}  // namespace

TEST_F(INDIDeviceChurnTest, EachBurstOfDevicesCostsOneListUpdateWhateverItsSize) {
    connect();
    play("");
    run();
    const size_t idle = environment.loop().pendingCount();
    server->calls.clear();

    // Three rounds of 300 devices come and go, then 40 stay.
    std::string burst = churn("A", 300) + churn("B", 300) + churn("C", 300);
    for (int index = 0; index < 40; ++index) {
        burst += defineDevice("Kept" + std::to_string(index));
    }
    play(burst);
    // One block for each list waits on the main queue.
    EXPECT_LE(environment.loop().pendingCount(), idle + 2);
    run();
    EXPECT_EQ(cameraPopup.count(), 41);
    EXPECT_EQ(guiderPanel.popup.count(), 41);
    EXPECT_EQ(published("defCamera"), 1u);
    EXPECT_EQ(published("defGuider"), 1u);

    // The next burst takes them away and brings others: one update again.
    std::string next = churn("D", 300);
    for (int index = 0; index < 40; ++index) {
        next += deleteDevice("Kept" + std::to_string(index));
    }
    for (int index = 0; index < 10; ++index) {
        next += defineDevice("New" + std::to_string(index));
    }
    play(next);
    EXPECT_LE(environment.loop().pendingCount(), idle + 2);
    run();
    EXPECT_EQ(cameraPopup.count(), 11);
    EXPECT_EQ(guiderPanel.popup.count(), 11);
    EXPECT_EQ(published("defCamera"), 2u);
    EXPECT_EQ(published("defGuider"), 2u);
    EXPECT_TRUE(statusLine().ends_with("detected")) << statusLine();
}

TEST_F(INDIDeviceChurnTest, AFloodOfDeviceMessagesWaitsWithinItsBound) {
    connect();
    play(defineDevice("Chatty"));
    run();
    const size_t idle = environment.loop().pendingCount();
    log.clear();

    // Far more than may wait: the oldest give way, the last is shown.
    constexpr int messages = 5000;
    const std::string padding(100, 'x');
    std::string flood;
    for (int index = 0; index < messages; ++index) {
        flood +=
            "<message device='Chatty' message='" + padding + " " + std::to_string(index) + "'/>\n";
    }
    play(flood);
    EXPECT_LE(environment.loop().pendingCount(), idle + 2);
    run();
    EXPECT_TRUE(statusLine().ends_with(std::to_string(messages - 1))) << statusLine();
    EXPECT_TRUE(log.contains("driver messages were not shown"));
}
