#pragma once

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "indi/client/INDIBLOBFolder.h"
#include "indi/client/INDIClient.h"
#include "indi/protocol/INDIParser.h"
#include "support/PXStream.h"
#include "support/UniqueDescriptor.h"
#include "tests/indi/client/FakeINDIController.h"
#include "tests/indi/client/RecordingClientDelegate.h"
#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/StreamPeers.h"
#include "tests/testsupport/TemporaryDirectory.h"
#include "tests/testsupport/TestThread.h"

// What reasonOf gives for a disconnection that gives no reason: the server
// closed the connection between elements, or the client closed it.
inline const std::string kNormalEnd = "(no reason: a normal end)";

// The reason a "disconnected Disconnected from <host>: <reason>" event gives.
inline std::string reasonOf(const std::string& disconnection) {
    const size_t colon = disconnection.find(": ");
    return colon == std::string::npos ? kNormalEnd : disconnection.substr(colon + 2);
}

// One INDI client on one end of a socket pair, parsing on a thread of its
// own, with a fake controller and a recording delegate; the test plays the
// server on the other end. Settings come from the caller's TestEnvironment.
class ScriptedConnection {
  public:
    struct Options {
        bool enableBLOB = true;
        std::string host = "indi.example.org";
        int64_t port = 7624;
        // The folder for BLOB files; a fresh one when none is given.
        std::shared_ptr<INDIBLOBFolder> folder;
        // Another connection whose controller and delegate this one shares.
        const ScriptedConnection* sharing = nullptr;
        // What the parse allows the server.
        INDILimits limits;
    };

    ScriptedConnection() : ScriptedConnection(Options()) {}
    explicit ScriptedConnection(Options options) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            ADD_FAILURE() << "no socket pair";
            return;
        }
        server_.reset(ends[0]);
        if (options.sharing) {
            controller_ = options.sharing->controller_;
            delegate_ = options.sharing->delegate_;
        } else {
            controller_ = std::make_shared<FakeINDIController>();
            delegate_ = std::make_shared<RecordingClientDelegate>();
            controller_->addDelegate(delegate_);
        }
        folder_ = options.folder ? options.folder
                                 : std::make_shared<INDIBLOBFolder>(folderParent_.path());
        client_ = std::make_shared<INDIClient>(controller_, options.host, options.port,
                                               PXStream::initWithHandle(ends[1]),
                                               options.enableBLOB, folder_);
        controller_->addClient(client_);
        parser_ = TestThread([client = client_, limits = options.limits] {
            INDIParser(client->stream(), limits).parseWithDelegate(client);
        });
    }
    ~ScriptedConnection() { finish(); }
    ScriptedConnection(const ScriptedConnection&) = delete;
    ScriptedConnection& operator=(const ScriptedConnection&) = delete;

    void send(std::string_view xml) const { sendBytes(server_.get(), xml); }
    // Ends the stream from the server's side; returns once the parse is over.
    void finish() {
        if (parser_.joinable()) {
            ::shutdown(server_.get(), SHUT_WR);
            parser_.join("the parser did not end with the stream");
        }
    }
    // Breaks the connection from the server's side: its end is closed while
    // a text of the client waits unread in it, so that the client's read
    // fails (the connection is reset). Returns once the parse is over.
    void breakOff() {
        if (!parser_.joinable()) {
            return;
        }
        client_->write("<getProperties version='1.7'/>");
        EXPECT_TRUE(eventually([&] {
            int unread = 0;
            return ::ioctl(server_.get(), FIONREAD, &unread) == 0 && unread > 0;
        })) << "the client's text never reached the server";
        server_.reset();
        parser_.join("the parser did not end with the broken connection");
    }
    // Sends the XML, ends the stream and returns what the delegate heard
    // before the disconnection.
    std::vector<std::string> run(std::string_view xml) {
        send(xml);
        finish();
        auto all = delegate_->events();
        all.erase(
            std::find_if(all.begin(), all.end(),
                         [](const std::string& line) { return line.starts_with("disconnected"); }),
            all.end());
        if (!all.empty() && all.front() == "connected") {
            all.erase(all.begin());
        }
        return all;
    }
    // The bytes the client has sent to the server so far.
    std::string received() const { return availableBytes(server_.get()); }
    // The next count bytes the client sends (it writes from a thread of its
    // own), or what came of them within a generous bound.
    std::string receive(size_t count) const {
        return receiveBytes(server_.get(), count, std::chrono::seconds(60));
    }

    // Asks for the BLOBs of the device's property, as a camera in use does;
    // the client drops those nobody asked for.
    void wantBLOBs(const std::string& device, const std::string& property = "CCD1") const {
        client_->requestBLOBs(device, property, true);
    }

    int serverSocket() const { return server_.get(); }
    INDIClient& client() const { return *client_; }
    FakeINDIController& controller() const { return *controller_; }
    RecordingClientDelegate& delegate() const { return *delegate_; }
    INDIBLOBFolder& folder() const { return *folder_; }

  private:
    TemporaryDirectory folderParent_;
    UniqueDescriptor server_;
    std::shared_ptr<FakeINDIController> controller_;
    std::shared_ptr<RecordingClientDelegate> delegate_;
    std::shared_ptr<INDIBLOBFolder> folder_;
    std::shared_ptr<INDIClient> client_;
    TestThread parser_;
};
