// What a server can make the client hold: up to each bound its definitions
// are kept, one part more ends that server's connection alone.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "indi/client/INDIMirrorIndex.h"
#include "tests/indi/client/ScriptedConnection.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/testsupport/TestThread.h"

using Events = std::vector<std::string>;

namespace {

// Matches every disconnection event whatever reason follows the word, so the first such line marks
// the end of a run.
bool isDisconnection(const std::string& line) {
    return line.starts_with("disconnected");
}

// Sends the XML and ends the stream, on a thread of its own: a client that
// hangs up first stops reading, and ending the stream then wakes the sender.
// Returns once the connection has ended.
void sendAll(ScriptedConnection& connection, const std::string& xml) {
    // The sender runs apart from the test thread, which meanwhile waits for the disconnection. A
    // client that drops the connection mid-send leaves send blocked until the stream is ended.
    TestThread sender([&] {
        connection.send(xml);
        ::shutdown(connection.serverSocket(), SHUT_WR);
    });
    // A failed wait is only recorded: finish still runs, and the caller then reads whatever events
    // were heard.
    EXPECT_TRUE(connection.delegate().waitForDisconnection(std::chrono::seconds(60)));
    // Comes after the wait, so callers read the delegate's events once the connection has ended.
    connection.finish();
}

// count_if gives a signed count, cast here to compare with the size_t bounds. With prefix "added
// device ", each device the delegate heard about counts once.
size_t countStartingWith(const Events& events, const std::string& prefix) {
    return static_cast<size_t>(
        std::count_if(events.begin(), events.end(),
                      [&](const std::string& line) { return line.starts_with(prefix); }));
}

// Only the first disconnection counts. With none heard the result is empty, so comparing it with
// kNormalEnd or a message fails instead of passing by chance.
std::string ending(const Events& events) {
    const auto line = std::find_if(events.begin(), events.end(), isDisconnection);
    return line == events.end() ? std::string() : reasonOf(*line);
}

}  // namespace

// For each bound, exactly that many parts are sent and kept, and the stream ends with the normal
// reason. Bound plus one parts keep the same count, end with "too many xml items", and leave a
// second connection that shares the dropped one's controller and delegates still defining
// properties.
TEST(INDIClientBounds, DefinitionsUpToEachBoundAreKeptAndOneMoreDropsTheServer) {
    // name labels the SCOPED_TRACE, bound is the limit under test, xml builds that many parts, and
    // event is the prefix counted per kept part.
    struct Bound {
        const char* name;
        size_t bound;
        // The definitions of that many parts.
        std::function<std::string(size_t)> xml;
        // The event each part kept makes the delegate hear.
        std::string event;
    };
    // Builds one empty text vector. perm is passed in so the groups case can send definitions the
    // client rejects.
    const auto vectors = [](const std::string& device, const std::string& name,
                            const std::string& group, const std::string& perm) {
        return "<defTextVector device='" + device + "' name='" + name + "' group='" + group +
               "' state='Idle' perm='" + perm + "'/>";
    };
    const std::vector<Bound> bounds = {
        {"items of a vector", INDIMirrorBounds::itemsPerProperty,
         [](size_t count) {
             // One switch vector S whose items s0, s1, … are all distinct, so each item adds to
             // the item count of that single vector.
             std::string xml =
                 "<defSwitchVector device='D' name='S' group='G' state='Idle' "
                 "perm='rw' rule='AnyOfMany'>";
             for (size_t index = 0; index < count; ++index) {
                 xml += "<defSwitch name='s" + std::to_string(index) + "'>Off</defSwitch>";
             }
             return xml + "</defSwitchVector>";
         },
         "defined item S."},
        {"devices of a server", INDIMirrorBounds::devices,
         [&](size_t count) {
             std::string xml;
             // Each index makes a distinct device d0, d1, … with one property, so only the device
             // count grows.
             for (size_t index = 0; index < count; ++index) {
                 xml += vectors("d" + std::to_string(index), "P", "G", "ro");
             }
             return xml;
         },
         "added device "},
        {"properties of a device", INDIMirrorBounds::propertiesPerDevice,
         [&](size_t count) {
             std::string xml;
             // One device D with distinct properties p0, p1, …, so only that device's property
             // count grows.
             for (size_t index = 0; index < count; ++index) {
                 xml += vectors("D", "p" + std::to_string(index), "G", "ro");
             }
             return xml;
         },
         "defined property "},
        // Definitions the client cannot take still make their group.
        {"groups of a device", INDIMirrorBounds::propertiesPerDevice,
         [&](size_t count) {
             std::string xml;
             for (size_t index = 0; index < count; ++index) {
                 xml += vectors("D", "P", "g" + std::to_string(index), "none");
             }
             return xml;
         },
         "added group "},
    };
    for (const Bound& each : bounds) {
        SCOPED_TRACE(each.name);
        // A fresh environment per bound keeps devices and settings from one bound out of the next.
        TestEnvironment environment;
        {
            // The inner scope ends this connection before the dropped and other pair is built.
            ScriptedConnection connection;
            sendAll(connection, each.xml(each.bound));
            const Events events = connection.delegate().events();
            // Exactly bound events: none of the parts is lost below the limit.
            EXPECT_EQ(countStartingWith(events, each.event), each.bound);
            EXPECT_EQ(ending(events), kNormalEnd);
        }
        // One more ends this server's connection; another server, on the same
        // controller and delegates, carries on.
        ScriptedConnection dropped;
        ScriptedConnection::Options options;
        options.sharing = &dropped;
        // other is built with options.sharing pointing at dropped, and is never sent the oversized
        // XML.
        ScriptedConnection other(options);
        sendAll(dropped, each.xml(each.bound + 1));
        const Events events = dropped.delegate().events();
        // Still exactly bound. The part over the bound is not reported before the connection ends.
        EXPECT_EQ(countStartingWith(events, each.event), each.bound);
        EXPECT_EQ(ending(events), "too many xml items");
        // For the items case this shows the switch vector S is never defined once its items
        // overflow. In the other cases no property is named S.
        EXPECT_EQ(countStartingWith(events, "defined property S"), 0u);

        // Sent after dropped has ended. The event is heard from other's delegate, the one it
        // shares with dropped.
        other.send(vectors("Other", "P", "G", "ro"));
        EXPECT_TRUE(other.delegate().waitFor(
            [](const Events& heard) { return heard.back() == "defined property P"; },
            std::chrono::seconds(60)));
    }
}

namespace {

// The events of a connection with these limits that is sent the XML, and the
// message it ended with.
struct BoundedRun {
    Events events;
    std::string ending;
};

// Uses a connection of its own with the given limits, so cases never share state; the ending is
// derived with ending() above.
BoundedRun runWith(const INDILimits& limits, const std::string& xml) {
    ScriptedConnection::Options options;
    options.limits = limits;
    ScriptedConnection connection(options);
    sendAll(connection, xml);
    const Events events = connection.delegate().events();
    return {events, ending(events)};
}

// A text vector in group G that takes its items as ready-made XML.
std::string textVector(const std::string& device, const std::string& name,
                       const std::string& items) {
    return "<defTextVector device='" + device + "' name='" + name +
           "' group='G' state='Idle' perm='rw'>" + items + "</defTextVector>";
}

// Items are named t0 … t{count-1}, and all carry the same value. For example, textItems(2) gives
// t0 and t1 with value "v".
std::string textItems(size_t count, const std::string& value = "v") {
    std::string items;
    for (size_t index = 0; index < count; ++index) {
        items += "<defText name='t" + std::to_string(index) + "'>" + value + "</defText>";
    }
    return items;
}

// Builds a set vector that changes one text item of a property.
std::string setText(const std::string& device, const std::string& name, const std::string& item,
                    const std::string& value) {
    return "<setTextVector device='" + device + "' name='" + name + "'><oneText name='" + item +
           "'>" + value + "</oneText></setTextVector>";
}

}  // namespace

// With nameBytes at 16, a 16-byte text in any of the eight places is kept and its property
// defined. A 17-byte text ends the connection with "xml value too long".
TEST(INDIClientBounds, NamesLabelsAndFormatsAreShortOrTheServerIsDropped) {
    TestEnvironment environment;
    INDILimits limits;
    limits.nameBytes = 16;
    const std::string longest(16, 'n');
    const std::string tooLong(17, 'n');
    const auto number = [](const std::string& name, const std::string& label,
                           const std::string& format) {
        return "<defNumberVector device='D' name='N' group='G' state='Idle' perm='rw'>"
               "<defNumber name='" +
               name + "' label='" + label + "' format='" + format +
               "' min='0' max='1' step='1'>0</defNumber></defNumberVector>";
    };
    const auto vector = [](const std::string& device, const std::string& group,
                           const std::string& name, const std::string& label) {
        return "<defSwitchVector device='" + device + "' name='" + name + "' group='" + group +
               "' label='" + label +
               "' state='Idle' perm='rw' rule='AnyOfMany'><defSwitch name='S'>On</defSwitch>"
               "</defSwitchVector>";
    };
    // The format under test appears only in the set vector, after a BLOB definition that carries
    // no format.
    const auto blobFormat = [](const std::string& format) {
        return "<defBLOBVector device='D' name='B' group='G' state='Idle' perm='ro'>"
               "<defBLOB name='B'/></defBLOBVector><setBLOBVector device='D' name='B'>"
               "<oneBLOB name='B' size='1' format='" +
               format + "'>eA==</oneBLOB></setBLOBVector>";
    };
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> xml;
    };
    const std::vector<Case> cases = {
        {"a device", [&](const std::string& text) { return vector(text, "G", "P", "L"); }},
        {"a group", [&](const std::string& text) { return vector("D", text, "P", "L"); }},
        {"a property", [&](const std::string& text) { return vector("D", "G", text, "L"); }},
        {"a property's label",
         [&](const std::string& text) { return vector("D", "G", "P", text); }},
        {"an item", [&](const std::string& text) { return number(text, "L", "%g"); }},
        {"an item's label", [&](const std::string& text) { return number("I", text, "%g"); }},
        {"a number's format", [&](const std::string& text) { return number("I", "L", text); }},
        {"a BLOB's format", [&](const std::string& text) { return blobFormat(text); }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // The expectation of one property covers the BLOB case too: B is defined before its set
        // vector is read.
        const BoundedRun kept = runWith(limits, each.xml(longest));
        EXPECT_EQ(kept.ending, kNormalEnd);
        EXPECT_EQ(countStartingWith(kept.events, "defined property "), 1u);
        const BoundedRun dropped = runWith(limits, each.xml(tooLong));
        EXPECT_EQ(dropped.ending, "xml value too long");
    }
}

// mirrorBytes is 256 << 10 = 262144 bytes. Parts and values given back must free their room, while
// parts and values kept must end the connection once they exceed it.
TEST(INDIClientBounds, WhatAServerMakesTheClientKeepHasABudgetInBytes) {
    TestEnvironment environment;
    INDILimits limits;
    limits.mirrorBytes = size_t{256} << 10;
    // Three such values total 300000 bytes, over the 262144 budget, although each is under it.
    const std::string large(100000, 'x');
    struct Case {
        const char* name;
        std::string xml;
        std::string ending;
    };
    // A value in runs, which the client assembles in more room than it needs.
    const std::string run(30000, 'r');
    // Three runs of 30000 bytes joined around two comments make a value of 90000 bytes.
    const std::string inRuns = run + "<!-- c -->" + run + "<!-- c -->" + run;
    std::string churn;
    std::string devices;
    std::string values;
    std::string valuesInRuns;
    // Each of the 100 rounds adds to all four streams, so in total each is sent far more than the
    // budget.
    for (int round = 0; round < 100; ++round) {
        // Parts that go again are given back: many times the budget in all.
        churn += textVector("D" + std::to_string(round % 3), "P", textItems(200)) +
                 "<delProperty device='D" + std::to_string(round % 3) + "'/>";
        // A hundred distinct devices with 20 items each, none deleted, so everything stays held
        // until the budget is passed.
        devices += textVector("D" + std::to_string(round), "P", textItems(20));
        // So are values replaced by shorter ones.
        values += setText("D", "P", "t" + std::to_string(round % 2), large) +
                  setText("D", "P", "t" + std::to_string(round % 2), "short");
        valuesInRuns += setText("D", "P", "t" + std::to_string(round % 2), inRuns) +
                        setText("D", "P", "t" + std::to_string(round % 2), "short");
    }
    const std::vector<Case> cases = {
        {"parts defined and deleted again and again", churn, kNormalEnd},
        {"values replaced again and again", textVector("D", "P", textItems(2)) + values,
         kNormalEnd},
        {"values in runs replaced again and again",
         textVector("D", "P", textItems(2)) + valuesInRuns, kNormalEnd},
        {"many small parts", devices, "too many xml items"},
        {"many items of one vector", textVector("D", "P", textItems(2000)), "too many xml items"},
        {"large values", textVector("D", "P", textItems(3, large)), "too many xml items"},
        {"values that grow",
         textVector("D", "P", textItems(3)) + setText("D", "P", "t0", large) +
             setText("D", "P", "t1", large) + setText("D", "P", "t2", large),
         "too many xml items"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(runWith(limits, each.xml).ending, each.ending);
    }
}
