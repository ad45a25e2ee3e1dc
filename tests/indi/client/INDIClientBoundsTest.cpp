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

using Events = std::vector<std::string>;

namespace {

bool isDisconnection(const std::string& line) {
    return line.starts_with("disconnected");
}

// Sends the XML and ends the stream, on a thread of its own: a client that
// hangs up first stops reading, and ending the stream then wakes the sender.
// Returns once the connection has ended.
void sendAll(ScriptedConnection& connection, const std::string& xml) {
    std::jthread sender([&] {
        connection.send(xml);
        ::shutdown(connection.serverSocket(), SHUT_WR);
    });
    EXPECT_TRUE(connection.delegate().waitFor(
        [](const Events& events) {
            return std::any_of(events.begin(), events.end(), isDisconnection);
        },
        std::chrono::seconds(60)));
    connection.finish();
}

size_t countStartingWith(const Events& events, const std::string& prefix) {
    return static_cast<size_t>(
        std::count_if(events.begin(), events.end(),
                      [&](const std::string& line) { return line.starts_with(prefix); }));
}

std::string ending(const Events& events) {
    const auto line = std::find_if(events.begin(), events.end(), isDisconnection);
    return line == events.end() ? std::string() : line->substr(line->rfind(": ") + 2);
}

}  // namespace

TEST(INDIClientBounds, DefinitionsUpToEachBoundAreKeptAndOneMoreDropsTheServer) {
    struct Bound {
        const char* name;
        size_t bound;
        // The definitions of that many parts.
        std::function<std::string(size_t)> xml;
        // The event each part kept makes the delegate hear.
        std::string event;
    };
    const auto vectors = [](const std::string& device, const std::string& name,
                            const std::string& group, const std::string& perm) {
        return "<defTextVector device='" + device + "' name='" + name + "' group='" + group +
               "' state='Idle' perm='" + perm + "'/>";
    };
    const std::vector<Bound> bounds = {
        {"items of a vector", INDIMirrorBounds::itemsPerProperty,
         [](size_t count) {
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
             for (size_t index = 0; index < count; ++index) {
                 xml += vectors("d" + std::to_string(index), "P", "G", "ro");
             }
             return xml;
         },
         "added device "},
        {"properties of a device", INDIMirrorBounds::propertiesPerDevice,
         [&](size_t count) {
             std::string xml;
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
        TestEnvironment environment;
        {
            ScriptedConnection connection;
            sendAll(connection, each.xml(each.bound));
            const Events events = connection.delegate().events();
            EXPECT_EQ(countStartingWith(events, each.event), each.bound);
            EXPECT_EQ(ending(events), "no document tag found");
        }
        // One more ends this server's connection; another server, on the same
        // controller and delegates, carries on.
        ScriptedConnection dropped;
        ScriptedConnection::Options options;
        options.sharing = &dropped;
        ScriptedConnection other(options);
        sendAll(dropped, each.xml(each.bound + 1));
        const Events events = dropped.delegate().events();
        EXPECT_EQ(countStartingWith(events, each.event), each.bound);
        EXPECT_EQ(ending(events), "too many xml items");
        EXPECT_EQ(countStartingWith(events, "defined property S"), 0u);

        other.send(vectors("Other", "P", "G", "ro"));
        EXPECT_TRUE(other.delegate().waitFor(
            [](const Events& heard) { return heard.back() == "defined property P"; },
            std::chrono::seconds(60)));
    }
}
