#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "image/FITSImage.h"
#include "indi/client/INDIClient.h"
#include "indi/protocol/INDIDevice.h"
#include "indi/protocol/INDIGroup.h"
#include "indi/protocol/INDIItem.h"
#include "indi/protocol/INDIParser.h"
#include "indi/protocol/INDIProperty.h"
#include "support/PXStream.h"
#include "tests/indi/client/FakeINDIController.h"
#include "tests/indi/client/RecordingClientDelegate.h"
#include "tests/testsupport/Eventually.h"
#include "tests/testsupport/INDITestPeer.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/testsupport/TestThread.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Events = std::vector<std::string>;

namespace {

// Generous bound for a simulator on a busy machine.
constexpr auto answerBound = 60s;
// The simulator's pixels: 1280 x 1024 of 16 bits.
constexpr uintmax_t frameBytes = 1280 * 1024 * 2;

size_t countStartingWith(const Events& events, const std::string& prefix) {
    return static_cast<size_t>(
        std::count_if(events.begin(), events.end(),
                      [&](const std::string& line) { return line.starts_with(prefix); }));
}

std::shared_ptr<INDIDevice> deviceNamed(const INDIClient& client, const std::string& name) {
    for (const auto& device : client.devices()) {
        if (device->name() == name) {
            return device;
        }
    }
    return nullptr;
}

std::shared_ptr<INDIBLOBItem> blobItem(const INDIDevice& device, const std::string& fullName) {
    std::lock_guard lock(device.groupsLock());
    for (const auto& group : device.groups()) {
        std::lock_guard properties(group->propertiesLock());
        for (const auto& property : group->properties()) {
            std::lock_guard items(property->itemsLock());
            for (const auto& item : property->items()) {
                if (item->fullName() == fullName) {
                    return std::dynamic_pointer_cast<INDIBLOBItem>(item);
                }
            }
        }
    }
    return nullptr;
}

// Asks the server until it lists every line, or the bound passes.
bool serverLists(const INDITestPeer& peer, const std::vector<std::string>& lines) {
    const auto deadline = std::chrono::steady_clock::now() + answerBound;
    while (std::chrono::steady_clock::now() < deadline) {
        // indi_getprop waits for the answers itself.
        const auto listed = peer.getProperties({"*.DEBUG.ENABLE"}, 3);
        if (std::all_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return std::find(listed.begin(), listed.end(), line) != listed.end();
            })) {
            return true;
        }
    }
    return false;
}

}  // namespace

TEST(INDIClientAgainstAServer, MirrorsBothSimulatorsReceivesFramesAndSeesTheServerGo) {
    TestEnvironment environment;
    environment.settings().setBool("debugINDI", true);
    std::optional<INDITestPeer> peer(std::in_place);
    ASSERT_TRUE(peer->ready());
    const std::string ccdName = INDITestPeer::ccdDevice;
    const std::string telescopeName = INDITestPeer::telescopeDevice;

    auto controller = std::make_shared<FakeINDIController>();
    auto delegate = std::make_shared<RecordingClientDelegate>();
    controller->addDelegate(delegate);
    auto stream = PXStream::initWithHost(INDITestPeer::host, peer->port());
    ASSERT_TRUE(stream);
    const auto client = std::make_shared<INDIClient>(controller, INDITestPeer::host, peer->port(),
                                                     std::move(stream), true);
    controller->addClient(client);
    client->stream().write("<getProperties version='1.7'/>");
    TestThread parser([client] { INDIParser(client->stream()).parseWithDelegate(client); });
    // Runs before the parser is joined, also when an assertion ends the test
    // early: the server's end of the connection ends the parser's read.
    struct ServerGoesFirst {
        std::optional<INDITestPeer>& peer;
        ~ServerGoesFirst() { peer.reset(); }
    } serverGoesFirst{peer};
    const auto waitFor = [&](const std::function<bool(const Events&)>& predicate) {
        return delegate->waitFor(predicate, answerBound);
    };

    ASSERT_TRUE(waitFor([&](const Events& events) {
        return countStartingWith(events, "added device " + ccdName) == 1 &&
               countStartingWith(events, "added device " + telescopeName) == 1 &&
               // The simulators define everything again for each client's
               // getProperties that the server passes on (the start-up
               // probe's may come late), so the count can grow past two.
               countStartingWith(events, "defined property CONNECTION") >= 2;
    })) << peer->serverLog();
    EXPECT_TRUE(
        serverLists(*peer, {ccdName + ".DEBUG.ENABLE=On", telescopeName + ".DEBUG.ENABLE=On"}));

    const auto ccd = deviceNamed(*client, ccdName);
    ASSERT_TRUE(ccd);
    ASSERT_TRUE(ccd->newSwitchVector("CONNECTION", {{"CONNECT", true}}));
    ASSERT_TRUE(waitFor([](const Events& events) {
        return countStartingWith(events, "defined property CCD_EXPOSURE") > 0 &&
               countStartingWith(events, "defined property CCD1") > 0 &&
               countStartingWith(events, "defined property CCD_COMPRESSION") > 0;
    }));

    // A connection starts without BLOBs: an exposure ends without a frame.
    ASSERT_TRUE(ccd->newNumberVector("CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", 0.1}}));
    ASSERT_TRUE(waitFor([](const Events& events) {
        return countStartingWith(events, "updated property CCD_EXPOSURE=Ok") > 0;
    }));
    EXPECT_EQ(countStartingWith(delegate->events(), "updated item CCD1.CCD1="), 0u);
    // As the camera in use does.
    ASSERT_TRUE(ccd->requestBLOBs("CCD1", true));

    // One frame as it comes, one compressed: each a FITS file of the private
    // folder, there while the update is reported. This simulator compresses by tiles (".fits.fz"),
    // which the client stores as it comes; the image lies in the file's first extension.
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        if (compressed) {
            ASSERT_TRUE(ccd->newSwitchVector("CCD_COMPRESSION",
                                             {{"INDI_ENABLED", true}, {"INDI_DISABLED", false}}));
            ASSERT_TRUE(waitFor([](const Events& events) {
                return countStartingWith(events, "updated item CCD_COMPRESSION.INDI_ENABLED=On") >
                       0;
            }));
        }
        const size_t framesBefore =
            countStartingWith(delegate->events(), "updated item CCD1.CCD1=");
        ASSERT_TRUE(ccd->newNumberVector("CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", 0.1}}));
        ASSERT_TRUE(waitFor([&](const Events& events) {
            return countStartingWith(events, "updated item CCD1.CCD1=") > framesBefore;
        }));
        const auto item = blobItem(*ccd, "CCD1.CCD1");
        ASSERT_TRUE(item);
        const Events events = delegate->events();
        const auto update = std::find_if(events.rbegin(), events.rend(), [](const auto& line) {
            return line.starts_with("updated item CCD1.CCD1=");
        });
        const fs::path path = update->substr(update->find('=') + 1);
        EXPECT_EQ(path.parent_path(), client->blobFolder()->path()) << *update;
        EXPECT_TRUE(path.filename().string().ends_with("-CCD_Simulator" + item->format()));
        const std::string content = delegate->fileContent(path);
        if (!compressed) {
            EXPECT_EQ(item->format(), ".fits");
            EXPECT_EQ(content.size(), static_cast<uintmax_t>(item->size()));
            EXPECT_GE(content.size(), frameBytes);
        }
        // Removed by the client's thread once the delegate has been told; what
        // the delegate saw is a whole frame.
        EXPECT_TRUE(eventually([&] { return !fs::exists(path); })) << path;
        const fs::path copy = environment.folder() / path.filename();
        std::ofstream(copy, std::ios::binary) << content;
        const auto image = FITSImage::withPath(copy.string() + (compressed ? "[1]" : ""));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), 1280);
        EXPECT_EQ(image->height(), 1024);
    }

    peer.reset();
    ASSERT_TRUE(waitFor(
        [](const Events& events) { return countStartingWith(events, "removed device") == 2; }));
    const Events events = delegate->events();
    const auto disconnection = std::find_if(events.begin(), events.end(), [](const auto& line) {
        return line.starts_with("disconnected Disconnected from 127.0.0.1");
    });
    ASSERT_NE(disconnection, events.end());
    const Events removals(disconnection + 1, events.end());
    const Events additions = {"removed device " + delegate->devices().at(0)->name(),
                              "removed device " + delegate->devices().at(1)->name()};
    EXPECT_EQ(removals, additions);
    parser.join("the parser went on after the server ended");
    EXPECT_TRUE(client->devices().empty());
}
