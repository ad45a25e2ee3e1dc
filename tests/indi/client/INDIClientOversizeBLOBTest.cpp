// A BLOB over the limit is skipped and the connection kept: the other
// devices of the server go on, and a camera in use learns why its frame failed.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "indi/protocol/INDIDevice.h"
#include "support/Log.h"
#include "tests/indi/client/Base64TestSupport.h"
#include "tests/indi/client/ScriptedConnection.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/testsupport/TestThread.h"

using Events = std::vector<std::string>;

namespace {

constexpr std::chrono::seconds waitBound(60);

// Two cameras on one server; the guide camera is the one in use.
const std::string definitions =
    "<defBLOBVector device='Guide' name='CCD1' group='G' state='Idle' perm='ro'>"
    "<defBLOB name='CCD1'/></defBLOBVector>"
    "<defBLOBVector device='Main' name='CCD1' group='G' state='Idle' perm='ro'>"
    "<defBLOB name='CCD1'/></defBLOBVector>"
    "<defTextVector device='Main' name='T' group='G' state='Idle' perm='rw'>"
    "<defText name='Z'>first</defText></defTextVector>";

// A frame of that many bytes, in its base64 text.
std::string frame(const std::string& device, const std::string& content, size_t bytes = 1000) {
    return "<setBLOBVector device='" + device + "' name='CCD1'><oneBLOB name='CCD1' size='" +
           std::to_string(bytes) + "' format='.fits'>" + content + "</oneBLOB></setBLOBVector>";
}

// What follows the frame: another device's update, and a frame of the
// camera in use within the limit.
const std::string afterwards =
    "<setTextVector device='Main' name='T'><oneText name='Z'>after</oneText></setTextVector>" +
    frame("Guide", base64Encoded(std::string(1000, 'f')));

struct Outcome {
    Events events;
    std::string ending;
};

// The events after the definitions (a frame's path shown as "file"), and the
// message the connection ended with.
Outcome run(const std::string& xml) {
    INDILimits limits;
    limits.blobTextBytes = size_t{1} << 20;
    ScriptedConnection::Options options;
    options.limits = limits;
    ScriptedConnection connection(options);
    connection.send(definitions);
    const auto heard = [&](const std::string& line) {
        return connection.delegate().waitFor(
            [&](const Events& events) {
                return std::find(events.begin(), events.end(), line) != events.end();
            },
            waitBound);
    };
    EXPECT_TRUE(heard("defined property T"));
    for (const auto& device : connection.delegate().devices()) {
        if (device->name() == "Guide") {
            EXPECT_TRUE(device->requestBLOBs("CCD1", true));
        }
    }
    {
        // A client that hangs up first stops reading; ending the stream then
        // wakes the sender.
        TestThread sender([&] {
            connection.send(xml + afterwards);
            ::shutdown(connection.serverSocket(), SHUT_WR);
        });
        EXPECT_TRUE(connection.delegate().waitForDisconnection(waitBound));
        connection.finish();
    }
    Outcome outcome;
    const Events all = connection.delegate().events();
    const auto last = std::find(all.begin(), all.end(), "defined property T");
    for (auto line = last == all.end() ? all.end() : last + 1; line != all.end(); ++line) {
        if (line->starts_with("disconnected")) {
            outcome.ending = reasonOf(*line);
            break;
        }
        const std::string blob = "updated item CCD1.CCD1=";
        outcome.events.push_back(line->starts_with(blob + "/") ? blob + "file" : *line);
    }
    return outcome;
}

}  // namespace

TEST(INDIClientOversizeBLOBs, AreSkippedWithTheConnectionKept) {
    TestEnvironment environment;
    // Over the limit of 1 MiB in one run, and in four runs cut by comments,
    // each within it.
    const std::string over = base64Encoded(std::string(800000, 'x'));
    ASSERT_GT(over.size(), size_t{1} << 20);
    const std::string quarter = over.substr(0, over.size() / 4 + 4);
    const std::string inRuns =
        quarter + "<!-- c -->" + quarter + "<!-- c -->" + quarter + "<!-- c -->" + quarter;
    const std::string skipped = "updated item CCD1.CCD1=none";
    const Events carryOn = {"updated item T.Z=after", "updated item CCD1.CCD1=file"};
    // The camera in use learns why its frame has no file, once; the limit
    // holds the text on the wire, and the reason says so.
    const std::string tooLarge =
        "updated item CCD1.CCD1=none (unsupported: its base64 text is larger than 1 MiB)";
    struct Case {
        const char* name;
        std::string xml;
        Events events;
    };
    const std::vector<Case> cases = {
        {"another camera's frame in one run", frame("Main", over, 800000), {skipped}},
        {"another camera's frame in runs", frame("Main", inRuns, 800000), {skipped}},
        {"the frame of the camera in use", frame("Guide", over, 800000), {tooLarge}},
        {"the frame of the camera in use in runs", frame("Guide", inRuns, 800000), {tooLarge}},
        {"a frame of a device the server never defined", frame("Nobody", over, 800000), {}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        LogCapture log;
        const Outcome outcome = run(each.xml);
        // The camera that gets the reason tells it; the client logs nothing.
        EXPECT_FALSE(log.contains("larger than"));
        Events expected = each.events;
        expected.insert(expected.end(), carryOn.begin(), carryOn.end());
        EXPECT_EQ(outcome.events, expected);
        EXPECT_EQ(outcome.ending, kNormalEnd);
    }
}
