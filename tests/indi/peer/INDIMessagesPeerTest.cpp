/*
 * Drives a real INDI server through the device model, with no client or parser in between. A
 * StreamWriter puts the model's XML straight onto one connection. waitForValues then asks the
 * server, through the peer's own query, until the expected "device.property.item=value" lines
 * show. The test connects the camera, waits for the defaults of two properties, changes both, and
 * checks that the server holds exactly the values the model sent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "indi/protocol/INDIDevice.h"
#include "indi/protocol/INDIWriter.h"
#include "support/PXStream.h"
#include "tests/testsupport/INDITestPeer.h"

using namespace std::chrono_literals;

namespace {

// Generous bound for a simulator on a busy machine.
constexpr auto replyBound = 60s;

// Writes each text whole to one connection, as a client connection does.
class StreamWriter : public INDIWriter {
  public:
    StreamWriter(std::unique_ptr<PXStream> stream, int port)
        : stream_(std::move(stream)), port_(port) {}

    // The lock keeps each text whole on the connection when more than one thread writes, so two
    // messages never interleave.
    void write(std::string_view text) override {
        std::lock_guard lock(mutex_);
        stream_->write(text);
    }
    std::string host() const override { return INDITestPeer::host; }
    int64_t port() const override { return port_; }

  private:
    std::mutex mutex_;
    const std::unique_ptr<PXStream> stream_;
    const int port_;
};

// Asks the server until it lists every expected "device.property.item=value"
// line for the pattern, or the bound passes.
bool waitForValues(const INDITestPeer& peer, const std::string& pattern,
                   const std::vector<std::string>& expected) {
    // One deadline covers every query, so a value that never changes fails after the bound rather
    // than looping on.
    const auto deadline = std::chrono::steady_clock::now() + replyBound;
    std::vector<std::string> lines;
    while (std::chrono::steady_clock::now() < deadline) {
        // The previous answer is replaced on each pass, so on failure the lines reported below are
        // the most recent ones the server gave.
        lines = peer.getProperties({pattern});
        if (std::all_of(expected.begin(), expected.end(), [&](const std::string& line) {
                return std::find(lines.begin(), lines.end(), line) != lines.end();
            })) {
            return true;
        }
        // The value has not changed yet: ask again shortly.
        std::this_thread::sleep_for(100ms);
    }
    // When the bound passes, every line of the last answer becomes its own failure; an empty
    // answer adds nothing past the false result.
    for (const std::string& line : lines) {
        ADD_FAILURE() << "last listed: " << line;
    }
    return false;
}

}  // namespace

TEST(INDIMessagesAgainstAServer, TheServerAppliesNewVectorsBuiltByTheModel) {
    INDITestPeer peer;
    ASSERT_TRUE(peer.ready());
    auto stream = PXStream::initWithHost(INDITestPeer::host, peer.port());
    ASSERT_TRUE(stream);
    const auto writer = std::make_shared<StreamWriter>(std::move(stream), peer.port());
    // The device has no client behind it: what it builds goes through the writer, and nothing the
    // server sends back reaches it.
    const auto device = std::make_shared<INDIDevice>(writer, INDITestPeer::ccdDevice, false);
    const std::string ccd = std::string(INDITestPeer::ccdDevice) + ".";

    ASSERT_TRUE(device->newSwitchVector("CONNECTION", {{"CONNECT", true}}));
    ASSERT_TRUE(waitForValues(peer, ccd + "CONNECTION.CONNECT", {ccd + "CONNECTION.CONNECT=On"}));
    // The connected camera defines its frame and its upload settings.
    ASSERT_TRUE(waitForValues(peer, ccd + "UPLOAD_SETTINGS.UPLOAD_PREFIX",
                              {ccd + "UPLOAD_SETTINGS.UPLOAD_PREFIX=IMAGE_XXX"}));
    // The default frame origin is awaited so the later check for 10 cannot pass on a value that
    // was set before the change.
    ASSERT_TRUE(waitForValues(peer, ccd + "CCD_FRAME.X", {ccd + "CCD_FRAME.X=0"}));

    // A quote, an ampersand and a less-than sign: the server can only store this prefix as given
    // if the model escapes each of them in the XML it writes.
    const std::string prefix = "IM'A&<GE_XXX";
    EXPECT_TRUE(device->newNumberVector("CCD_FRAME",
                                        {{"X", 10}, {"Y", 20}, {"WIDTH", 300}, {"HEIGHT", 200}}));
    EXPECT_TRUE(device->newTextVector("UPLOAD_SETTINGS", {{"UPLOAD_PREFIX", prefix}}));

    // Each of the four numbers must appear; a missing one or a different value keeps the query
    // going until the bound.
    EXPECT_TRUE(waitForValues(peer, ccd + "CCD_FRAME.*",
                              {ccd + "CCD_FRAME.X=10", ccd + "CCD_FRAME.Y=20",
                               ccd + "CCD_FRAME.WIDTH=300", ccd + "CCD_FRAME.HEIGHT=200"}));
    EXPECT_TRUE(waitForValues(peer, ccd + "UPLOAD_SETTINGS.UPLOAD_PREFIX",
                              {ccd + "UPLOAD_SETTINGS.UPLOAD_PREFIX=" + prefix}));
}
