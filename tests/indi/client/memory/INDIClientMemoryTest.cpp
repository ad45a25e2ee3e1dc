// What a server's large elements make the client hold, counted allocation by
// allocation: a BLOB's text is never held whole, wanted or not, and the room
// of a large element is given back once it has been read.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "indi/client/INDIBLOBFolder.h"
#include "indi/client/INDIClient.h"
#include "indi/protocol/INDIItem.h"
#include "indi/protocol/INDIParser.h"
#include "support/PXStream.h"
#include "support/UniqueDescriptor.h"
#include "tests/indi/client/Base64TestSupport.h"
#include "tests/indi/client/CompressedTestSupport.h"
#include "tests/indi/client/FakeINDIController.h"
#include "tests/indi/client/memory/CountingAllocator.h"
#include "tests/testsupport/StreamPeers.h"
#include "tests/testsupport/TemporaryDirectory.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/testsupport/TestThread.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Counts the updates it hears and, for a BLOB, the size of the file it names
// (without reading it, which would allocate its size).
class CountingDelegate : public INDIClientDelegate {
  public:
    void connected(const std::shared_ptr<INDIClient>&) override {}
    void message(const std::shared_ptr<INDIDevice>&, const std::string&) override {}
    void added(const std::shared_ptr<INDIDevice>&) override {}
    void added(const std::shared_ptr<INDIGroup>&) override {}
    void defined(const std::shared_ptr<INDIProperty>&) override { tell(); }
    void defined(const std::shared_ptr<INDIItem>&) override {}
    void updated(const std::shared_ptr<INDIItem>& item) override {
        if (const auto* blob = dynamic_cast<const INDIBLOBItem*>(item.get())) {
            std::optional<uintmax_t> size;
            if (blob->value()) {
                std::error_code error;
                size = fs::file_size(*blob->value(), error);
            }
            std::lock_guard lock(mutex_);
            lastFileSize_ = size;
        }
        tell();
    }
    void updated(const std::shared_ptr<INDIProperty>&) override {}
    void removed(const std::shared_ptr<INDIDevice>&) override {}
    void removed(const std::shared_ptr<INDIGroup>&) override {}
    void removed(const std::shared_ptr<INDIProperty>&) override {}
    void disconnected(const std::shared_ptr<INDIClient>&, const std::string&) override {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        changed_.notify_all();
    }

    // Waits until that many definitions and updates have been heard, in all.
    bool waitFor(size_t heard) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return heard_ >= heard || ended_; }) &&
               heard_ >= heard;
    }
    std::optional<uintmax_t> lastFileSize() {
        std::lock_guard lock(mutex_);
        return lastFileSize_;
    }

  private:
    void tell() {
        {
            std::lock_guard lock(mutex_);
            ++heard_;
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    size_t heard_ = 0;
    bool ended_ = false;
    std::optional<uintmax_t> lastFileSize_;
};

const std::string definitions =
    "<defBLOBVector device='CCD' name='CCD1' group='G' state='Idle' perm='ro'>"
    "<defBLOB name='CCD1'/></defBLOBVector>"
    "<defBLOBVector device='Other' name='CCD1' group='G' state='Idle' perm='ro'>"
    "<defBLOB name='CCD1'/></defBLOBVector>"
    "<defTextVector device='CCD' name='T' group='G' state='Idle' perm='rw'>"
    "<defText name='V'>first</defText></defTextVector>"
    "<defTextVector device='CCD' name='N' group='G' state='Idle' perm='rw'>"
    "<defText name='V'>first</defText></defTextVector>";
constexpr size_t definitionEvents = 4;

// A small update of another property that follows each large element.
const std::string nextElement =
    "<setTextVector device='CCD' name='N'><oneText name='V'>next</oneText></setTextVector>";

// One client on a socket pair, the test playing the server; the camera
// device "CCD" has asked for its frames, "Other" has not.
class Connection {
  public:
    Connection() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            ADD_FAILURE() << "no socket pair";
            return;
        }
        server_.reset(ends[0]);
        controller_->addDelegate(delegate_);
        client_ = std::make_shared<INDIClient>(controller_, "indi.example.org", 7624,
                                               PXStream::initWithHandle(ends[1]), true, folder_);
        client_->requestBLOBs("CCD", "CCD1", true);
        parser_ = TestThread(
            [client = client_] { INDIParser(client->stream()).parseWithDelegate(client); });
        EXPECT_TRUE(sendBytes(server_.get(), definitions));
        EXPECT_TRUE(delegate_->waitFor(definitionEvents));
        heard_ = definitionEvents;
    }
    ~Connection() {
        ::shutdown(server_.get(), SHUT_WR);
        parser_.join("the parser did not end with the stream");
    }

    // Sends the element and the next one from a thread of its own (the
    // element is larger than the socket's buffers), and returns once both
    // have been reported.
    void sendAndWait(const std::string& element) {
        TestThread sender([&] {
            sendBytes(server_.get(), element);
            sendBytes(server_.get(), nextElement);
        });
        heard_ += 2;
        EXPECT_TRUE(delegate_->waitFor(heard_));
        sender.join("the client stopped reading the stream");
    }
    CountingDelegate& delegate() { return *delegate_; }

  private:
    TemporaryDirectory folderParent_;
    std::shared_ptr<INDIBLOBFolder> folder_ =
        std::make_shared<INDIBLOBFolder>(folderParent_.path());
    UniqueDescriptor server_;
    std::shared_ptr<FakeINDIController> controller_ = std::make_shared<FakeINDIController>();
    std::shared_ptr<CountingDelegate> delegate_ = std::make_shared<CountingDelegate>();
    std::shared_ptr<INDIClient> client_;
    TestThread parser_;
    size_t heard_ = 0;
};

std::string randomBytes(size_t count) {
    return compressibleBytes(count, 3, 5);
}

// Base64 in lines of 76, as servers send it.
std::string inLines(const std::string& text) {
    std::string lines;
    for (size_t start = 0; start < text.size(); start += 76) {
        lines += text.substr(start, 76) + "\n";
    }
    return lines;
}

std::string frame(const std::string& device, const std::string& format, size_t size,
                  const std::string& text) {
    return "<setBLOBVector device='" + device + "' name='CCD1'><oneBLOB name='CCD1' size='" +
           std::to_string(size) + "' format='" + format + "'>" + text +
           "</oneBLOB></setBLOBVector>";
}

// What the client held at most while it read the element, and what it holds
// once the element after it has been read, beyond what it held before.
struct Cost {
    ptrdiff_t peak;
    ptrdiff_t held;
};

Cost costOf(Connection& connection, const std::string& element) {
    const auto before = static_cast<ptrdiff_t>(countingAllocator::held());
    countingAllocator::resetPeak();
    connection.sendAndWait(element);
    return {static_cast<ptrdiff_t>(countingAllocator::peak()) - before,
            static_cast<ptrdiff_t>(countingAllocator::held()) - before};
}

constexpr ptrdiff_t kibibyte = ptrdiff_t{1} << 10;
constexpr ptrdiff_t mebibyte = ptrdiff_t{1} << 20;

}  // namespace

TEST(INDIClientMemory, ABLOBIsNeverHeldWholeWantedOrNot) {
    TestEnvironment environment;
    const std::string content = randomBytes(size_t{8} << 20);
    const std::string plain = inLines(base64Encoded(content));
    const std::string packed = inLines(base64Encoded(compressed(content)));
    struct Case {
        const char* name;
        std::string element;
        // The size of the file the update names; none when it names none.
        std::optional<uintmax_t> file;
    };
    const std::vector<Case> cases = {
        {"a frame asked for", frame("CCD", ".fits", content.size(), plain), content.size()},
        {"a compressed frame asked for", frame("CCD", ".fits.z", content.size(), packed),
         content.size()},
        {"a frame nobody asked for", frame("Other", ".fits", content.size(), plain), std::nullopt},
        {"a frame that turns out not to be base64",
         frame("CCD", ".fits", content.size(), plain.substr(0, plain.size() / 2) + "*" + plain),
         std::nullopt},
    };
    Connection connection;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const Cost cost = costOf(connection, each.element);
        EXPECT_EQ(connection.delegate().lastFileSize(), each.file);
        // A piece of text, its decoding and an inflate's window, not the frame.
        EXPECT_LT(cost.peak, mebibyte) << "text of " << (each.element.size() >> 20) << " MiB";
        EXPECT_LT(cost.held, 64 * kibibyte);
    }
}

TEST(INDIClientMemory, ALargeTextValueIsHeldOnceAndItsRoomGivenBack) {
    TestEnvironment environment;
    Connection connection;
    const std::string value((size_t{1} << 20) - 64, 'v');
    const auto text = [](const std::string& value) {
        return "<setTextVector device='CCD' name='T'><oneText name='V'>" + value +
               "</oneText></setTextVector>";
    };
    // Read once by the parser, taken over by the item: no third copy, and
    // nothing of the reading's room kept once the value is in place.
    const Cost large = costOf(connection, text(value));
    EXPECT_LT(large.peak, 2 * mebibyte + 512 * kibibyte);
    EXPECT_LT(large.held, mebibyte + 64 * kibibyte);
    // A short value in its place: the large one goes.
    const Cost replaced = costOf(connection, text("short"));
    EXPECT_LT(replaced.held, -(mebibyte - 64 * kibibyte));
}
