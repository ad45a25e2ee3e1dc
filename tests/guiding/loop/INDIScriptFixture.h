#pragma once

// A scripted INDI server on a loopback socket, against the real INDI client,
// the INDI camera and mount drivers and the camera and guide-output
// controllers: what a server sends, and what waits on the main queue for it.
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
#include <string_view>

#include "indi/client/INDIClientDelegate.h"
#include "indi/client/INDIController.h"
#include "indi/client/INDIManualServers.h"
#include "indi/devices/INDICameraDriver.h"
#include "indi/devices/INDITelescopeDriver.h"
#include "indi/protocol/INDIDevice.h"
#include "support/DescriptorIO.h"
#include "support/UniqueDescriptor.h"
#include "tests/guiding/loop/LoopFixture.h"
#include "tests/testsupport/TestThread.h"

// Hears which devices the server defined, by name, to know when the client
// has read a script up to a mark.
class DeviceNames final : public INDIClientDelegate {
  public:
    bool waitFor(const std::string& name) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60),
                                 [&] { return names_.count(name) > 0; });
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
inline std::string defineDevice(const std::string& name, int interface = 6) {
    return "<defTextVector device='" + name +
           "' name='DRIVER_INFO' group='General Info' state='Idle' perm='ro'><defText "
           "name='DRIVER_INTERFACE'>" +
           std::to_string(interface) + "</defText></defTextVector>\n";
}

inline std::string deleteDevice(const std::string& name) {
    return "<delProperty device='" + name + "'/>\n";
}

// The loop's controllers on the INDI drivers, whose one server is the test
// playing a script on a loopback socket; what the client sends it is kept.
// enableBLOB is the INDI controller's: whether servers are asked for BLOBs;
// limits are what each server's parse allows.
class INDIScriptTest : public LoopTest {
  protected:
    explicit INDIScriptTest(bool enableBLOB = false, INDILimits limits = {})
        : indi_(makeController(enableBLOB, limits)) {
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
    ~INDIScriptTest() override {
        if (server_) {
            ::shutdown(server_.get(), SHUT_RDWR);
        }
        draining_.join("the reading of the client's requests did not end with the connection");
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
        ASSERT_TRUE(waitReadable(listener_.get(), std::chrono::seconds(60)));
        server_.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(server_);
        // What the client asks of the server is read and kept.
        draining_ = TestThread([this, socket = server_.get()] {
            char buffer[65536];
            for (;;) {
                const auto count = readSome(socket, buffer, sizeof buffer);
                if (count <= 0) {
                    return;
                }
                {
                    const std::lock_guard lock(receivedMutex_);
                    received_.append(buffer, static_cast<size_t>(count));
                }
                receivedMore_.notify_all();
            }
        });
    }

    // How often the client has sent the text so far.
    size_t sentCount(std::string_view text) {
        const std::lock_guard lock(receivedMutex_);
        size_t count = 0;
        for (size_t at = received_.find(text); at != std::string::npos;
             at = received_.find(text, at + text.size())) {
            ++count;
        }
        return count;
    }

    // Returns once the client has sent everything it was given to send
    // before: a new device's DEBUG switch, which goes out after it, has come.
    void awaitSent() {
        play("");
        const std::string debug = "device='mark" + std::to_string(marks_) + "' name='DEBUG'";
        std::unique_lock lock(receivedMutex_);
        ASSERT_TRUE(receivedMore_.wait_for(lock, std::chrono::seconds(60), [&] {
            return received_.find(debug) != std::string::npos;
        }));
    }

    // Sends the script and a mark after it; returns once the client has read
    // it all, without running the main queue.
    void play(const std::string& script) {
        const std::string mark = "mark" + std::to_string(++marks_);
        // A device without a CCD or guide port, which neither driver takes.
        ASSERT_EQ(writeAll(server_.get(), script + defineDevice(mark, 0)), 0);
        ASSERT_TRUE(names_->waitFor(mark));
    }

    static std::shared_ptr<INDIController> makeController(bool enableBLOB, INDILimits limits) {
        INDIController::Options options;
        options.clock = std::make_shared<SystemClock>();
        options.limits = limits;
        return std::make_shared<INDIController>(enableBLOB, options);
    }

    size_t published(const std::string& call) const {
        return static_cast<size_t>(std::count(server->calls.begin(), server->calls.end(), call));
    }

    UniqueDescriptor listener_;
    UniqueDescriptor server_;
    std::mutex receivedMutex_;
    std::condition_variable receivedMore_;
    std::string received_;
    TestThread draining_;
    std::shared_ptr<INDIController> indi_;
    std::shared_ptr<INDITelescopeDriver> mounts_;
    std::shared_ptr<DeviceNames> names_ = std::make_shared<DeviceNames>();
    int marks_ = 0;
};
