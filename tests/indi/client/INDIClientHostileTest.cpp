// Servers that send what no INDI server should: the client keeps to its
// budgets and never misreads an element.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "tests/indi/client/Base64TestSupport.h"
#include "tests/indi/client/ScriptedConnection.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/testsupport/TestThread.h"

using Events = std::vector<std::string>;

namespace {

const std::string definitions =
    "<defBLOBVector device='D' name='B' group='G' state='Idle' perm='ro'><defBLOB name='B'/>"
    "</defBLOBVector>"
    "<defTextVector device='D' name='T' group='G' state='Idle' perm='rw'>"
    "<defText name='Z'>first</defText></defTextVector>"
    "<defLightVector device='D' name='L' group='G' state='Idle' perm='ro'>"
    "<defLight name='Y'>Idle</defLight></defLightVector>";

// The events after the definitions, and the message the connection ended with.
struct Outcome {
    Events events;
    std::string ending;
};

Outcome runAfterDefinitions(const std::string& xml, const INDILimits& limits = {}) {
    ScriptedConnection::Options options;
    options.limits = limits;
    ScriptedConnection connection(options);
    {
        // The stream ends after the XML. A client that hangs up first stops
        // reading; ending the stream below then wakes the sender.
        TestThread sender([&] {
            connection.send(definitions);
            connection.send(xml);
            ::shutdown(connection.serverSocket(), SHUT_WR);
        });
        EXPECT_TRUE(connection.delegate().waitForDisconnection(std::chrono::seconds(60)));
        connection.finish();
    }
    Outcome outcome;
    const Events all = connection.delegate().events();
    const auto last = std::find_if(all.begin(), all.end(), [](const std::string& line) {
        return line.starts_with("defined property L");
    });
    for (auto line = last == all.end() ? all.end() : last + 1; line != all.end(); ++line) {
        if (line->starts_with("disconnected")) {
            outcome.ending = reasonOf(*line);
            break;
        }
        outcome.events.push_back(*line);
    }
    return outcome;
}

}  // namespace

TEST(INDIClientBudgets, AValueCountsWholeHoweverManyRunsItComesIn) {
    TestEnvironment environment;
    INDILimits limits;
    limits.blobTextBytes = size_t{1} << 20;
    limits.valueBytes = 1000;
    const std::string quarter = base64Encoded(std::string(3 * 100000, 'x'));
    ASSERT_EQ(quarter.size(), 400000u);
    struct Case {
        const char* name;
        std::string separator;
    };
    for (const Case& each : std::vector<Case>{{"comments", "<!-- c -->"},
                                              {"processing instructions", "<?pi x?>"},
                                              {"declarations", "<!DOCTYPE d>"}}) {
        SCOPED_TRACE(each.name);
        // Four runs, each within the budget, together beyond it.
        const Outcome blob = runAfterDefinitions(
            "<setBLOBVector device='D' name='B'><oneBLOB name='B' size='1200000' format='.fits'>" +
                quarter + each.separator + quarter + each.separator + quarter + each.separator +
                quarter + "</oneBLOB></setBLOBVector>",
            limits);
        // A BLOB over the budget is skipped, the connection kept.
        EXPECT_EQ(blob.events, Events{"updated item B.B=none"});
        EXPECT_EQ(blob.ending, kNormalEnd);

        const std::string run(400, 't');
        const Outcome text = runAfterDefinitions(
            "<setTextVector device='D' name='T'><oneText name='Z'>" + run + each.separator + run +
                each.separator + run + "</oneText></setTextVector>",
            limits);
        EXPECT_EQ(text.events, Events{});
        EXPECT_EQ(text.ending, "xml value too long");
    }

    // Within the budgets, the runs join.
    const Outcome within = runAfterDefinitions(
        "<setTextVector device='D' name='T'><oneText name='Z'>" + std::string(500, 't') +
            "<!-- c -->" + std::string(500, 'u') + "</oneText></setTextVector>",
        limits);
    EXPECT_EQ(within.events,
              Events{"updated item T.Z=" + std::string(500, 't') + std::string(500, 'u')});
    EXPECT_EQ(within.ending, kNormalEnd);
}

TEST(INDIClientBudgets, ElementNamesTooShortForTheirTypeChangeNothing) {
    TestEnvironment environment;
    // Names that begin like def, set and one elements but are too short to hold
    // a type word between the prefix and "Vector"; a later set vector is still
    // applied.
    const Outcome outcome = runAfterDefinitions(
        "<setText device='D' name='T'><oneText name='Z'>a</oneText></setText>"
        "<setLight device='D' name='L' state='Alert'><oneLight name='Y'>Ok</oneLight></setLight>"
        "<setBLOB device='D' name='B'><oneBLOB name='B' format='.fits'>eA==</oneBLOB></setBLOB>"
        "<setTextVector device='D' name='T'><one name='Z'>b</one><oneX name='Z'>c</oneX>"
        "</setTextVector>"
        "<set/><def/><defX/><defVector/><defText/><one/><setVector device='D' name='T'/>"
        "<defTextVector device='D' group='G' name='Q' perm='rw' state='Idle'><defX name='Z'/>"
        "<def name='Z'/></defTextVector>"
        "<setTextVector device='D' name='T'><oneText name='Z'>last</oneText></setTextVector>");
    EXPECT_EQ(outcome.events, (Events{"defined property Q", "updated item T.Z=last"}));
    EXPECT_EQ(outcome.ending, kNormalEnd);
}

TEST(INDIClientBudgets, AMessageLongerThanALineIsCutWhereACharacterBegins) {
    TestEnvironment environment;
    // 4095 bytes, then a character of two: it does not fit whole.
    const std::string kept(4095, 'm');
    const Outcome outcome =
        runAfterDefinitions("<message device='D' message='" + kept + "\xc3\xa9" +
                            std::string(100000, 'm') + "'/><message message='short'/>");
    EXPECT_EQ(outcome.events, (Events{"message D: " + kept, "message -: short"}));
    EXPECT_EQ(outcome.ending, kNormalEnd);
}
