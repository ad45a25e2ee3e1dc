/*
 * Plays an INDI server against INDIClient through ScriptedConnection: each test sends XML and
 * checks the event lines its delegate records, the mirrored devices, and the text the client
 * writes back. Events are only compared after the connection has finished or after a waitFor has
 * seen a marker line. expectCases runs each case on a fresh environment and connection. Given a
 * shared prefix, it waits for a marker message and then cuts the prefix's events from the case's.
 * Covered are the announcement of new devices, repeated and unusable definitions, set vectors,
 * deletions, messages, the reasons given on disconnection, and bytes outside ASCII.
 */
#include "indi/client/INDIClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "indi/protocol/INDIDevice.h"
#include "indi/protocol/INDIGroup.h"
#include "indi/protocol/INDIItem.h"
#include "indi/protocol/INDINewVector.h"
#include "indi/protocol/INDIParseStatus.h"
#include "indi/protocol/INDIProperty.h"
#include "tests/indi/client/ScriptedConnection.h"
#include "tests/testsupport/TestEnvironment.h"

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

namespace {

// One expectCases case: a trace name, the XML the server sends, and the events run must return.
struct Case {
    const char* name;
    std::string xml;
    Events events;
};

// Runs each case on a connection of its own. When a prefix is given, it is
// sent first and what the delegate hears for it is left out.
void expectCases(const std::vector<Case>& cases, const std::string& prefix = "") {
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        TestEnvironment environment;
        ScriptedConnection connection;
        // Counts the events the prefix produced plus its marker message, to be cut from the run's
        // list.
        size_t known = 0;
        if (!prefix.empty()) {
            // A message marks the end of what the prefix makes the delegate hear.
            connection.send(prefix + "<message message='end of prefix'/>");
            // An ASSERT here returns from expectCases, so a prefix that never produces its marker
            // skips every later case.
            ASSERT_TRUE(connection.delegate().waitFor(
                [](const Events& events) {
                    return !events.empty() && events.back() == "message -: end of prefix";
                },
                60s));
            // The expected lists show that run's events hold no "connected" line, but the recorded
            // events do. Subtracting one leaves exactly the prefix's events and the marker. For
            // example, five recorded lines with "connected" first give known = 4.
            known = connection.delegate().events().size() - 1;  // without "connected"
        }
        Events events = connection.run(each.xml);
        if (!prefix.empty()) {
            // The cast turns the size_t count into the signed type iterator arithmetic takes.
            events.erase(events.begin(), events.begin() + static_cast<long>(known));
        }
        EXPECT_EQ(events, each.events);
    }
}

// DISCONNECT's value is wrapped in newlines and spaces, which the client trims: the first test
// expects "=On".
const std::string connectionVector =
    "<defSwitchVector device='CCD' name='CONNECTION' group='Main' label='Connection' "
    "state='Idle' perm='rw' rule='OneOfMany' timeout='60'>\n"
    "  <defSwitch name='CONNECT' label='Connect'>Off</defSwitch>\n"
    "  <defSwitch name='DISCONNECT'>\n On\n </defSwitch>\n"
    "</defSwitchVector>\n";

const std::string exposureVector =
    "<defNumberVector device='CCD' name='EXPOSURE' group='Main' state='Ok' perm='rw'>"
    "<defNumber name='VALUE' format='%5.2f' min='0.001' max='3600' step='0.01'>1</defNumber>"
    "</defNumberVector>";

// Looks a part up by name in a list of the model.
template <class Part>
std::shared_ptr<Part> named(const std::vector<std::shared_ptr<Part>>& parts,
                            const std::string& name) {
    for (const auto& part : parts) {
        if (part->name() == name) {
            return part;
        }
    }
    return nullptr;
}

}  // namespace

// One definition of a new device gives its device, group, items and then property, in document
// order. It also triggers one DEBUG switch, sent only to this server.
TEST(INDIClient, ANewDeviceIsAnnouncedThenReportedInDocumentOrder) {
    TestEnvironment environment;
    ScriptedConnection connection;
    // IDLE before any data arrives, OK once a device has been defined.
    EXPECT_EQ(connection.client().status(), INDIState::IDLE);
    const Events events = connection.run(connectionVector);
    EXPECT_EQ(events,
              (Events{"added device CCD", "added group Main", "defined item CONNECTION.CONNECT=Off",
                      "defined item CONNECTION.DISCONNECT=On", "defined property CONNECTION"}));
    // The DEBUG switch, to the device's own server alone; nothing about BLOBs,
    // which a camera in use asks of that server too.
    const std::string announcement =
        "<newSwitchVector device='CCD' name='DEBUG'><oneSwitch "
        "name='DISABLE'>On</oneSwitch></newSwitchVector>";
    // Nothing goes to every server; the announcement is the only text this server receives.
    EXPECT_EQ(connection.controller().takeBroadcasts(), std::vector<std::string>{});
    EXPECT_EQ(connection.receive(announcement.size()), announcement);
    EXPECT_EQ(connection.client().status(), INDIState::OK);

    // The mirrored device points back to this client. Its alias adds the connection's host in
    // brackets, with no port here.
    const auto device = connection.delegate().devices().at(0);
    EXPECT_EQ(device->client().get(), &connection.client());
    EXPECT_EQ(device->alias(), "CCD [indi.example.org]");
}

// The debugINDI setting picks ENABLE or DISABLE for the DEBUG switch. enableBLOB picks Also or
// Never for a camera's request. The device name, sent as entities and read back as &, ', < and >,
// is escaped again on the way out.
TEST(INDIClient, TheAnnouncementFollowsTheBLOBChoiceTheDebugSettingAndEscapesTheName) {
    struct Announcement {
        bool enableBLOB;
        bool debug;
        std::string device;
        std::vector<std::string> texts;
    };
    // The texts this server receives: the announcement, then what the camera
    // in use gets when it asks for BLOBs (they are refused when the client
    // may ask for none).
    const std::vector<Announcement> announcements = {
        {false,
         true,
         "CCD",
         {"<newSwitchVector device='CCD' name='DEBUG'><oneSwitch "
          "name='ENABLE'>On</oneSwitch></newSwitchVector>",
          "<enableBLOB device='CCD' name='CCD1'>Never</enableBLOB>"}},
        {true,
         false,
         "A&amp;B&apos;s &lt;cam&gt;",
         {"<newSwitchVector device='A&amp;B&apos;s &lt;cam&gt;' name='DEBUG'><oneSwitch "
          "name='DISABLE'>On</oneSwitch></newSwitchVector>",
          "<enableBLOB device='A&amp;B&apos;s &lt;cam&gt;' name='CCD1'>Also</enableBLOB>"}},
    };
    for (const Announcement& each : announcements) {
        SCOPED_TRACE(each.device);
        TestEnvironment environment;
        // Set before the connection is built, so the announcement it sends follows the setting.
        environment.settings().setBool("debugINDI", each.debug);
        ScriptedConnection::Options options;
        options.enableBLOB = each.enableBLOB;
        ScriptedConnection connection(options);
        connection.send("<defTextVector device='" + each.device +
                        "' name='P' group='G' state='Idle' perm='ro'/>");
        ASSERT_TRUE(connection.delegate().waitFor(
            [](const Events& events) {
                return !events.empty() && events.back() == "defined property P";
            },
            60s));
        // The return value is ignored: even a refused request is expected to send its Never text.
        connection.delegate().devices().at(0)->requestBLOBs("CCD1", true);
        connection.finish();
        std::string expected;
        for (const std::string& text : each.texts) {
            expected += text;
        }
        EXPECT_EQ(connection.receive(expected.size()), expected);
        EXPECT_EQ(connection.controller().takeBroadcasts(), std::vector<std::string>{});
    }
}

TEST(INDIClient, ADeviceDefinedAfterACameraAskedForBLOBsLeavesTheRequestStanding) {
    // A server may take an enableBLOB that names a device alone as the choice
    // for every device of the connection (indiserver does): a Never for a
    // device that shows up later would stop the frames of the camera in use.
    // A connection starts without BLOBs, so none is needed.
    TestEnvironment environment;
    ScriptedConnection connection;
    // Looks anywhere in the events, not only at the last line, since other lines may follow the
    // definition.
    const auto definedProperty = [&](const std::string& line) {
        return connection.delegate().waitFor(
            [&](const Events& events) {
                return std::find(events.begin(), events.end(), line) != events.end();
            },
            60s);
    };
    connection.send(connectionVector);
    ASSERT_TRUE(definedProperty("defined property CONNECTION"));
    ASSERT_TRUE(connection.delegate().devices().at(0)->requestBLOBs("CCD1", true));
    connection.send("<defTextVector device='Mount' name='P' group='G' state='Idle' perm='ro'/>");
    ASSERT_TRUE(definedProperty("defined property P"));

    // Everything the client sends up to the later device's announcement.
    const std::string mountAnnounced = newSwitchVectorText("Mount", "DEBUG", {{"DISABLE", true}});
    std::string sent;
    // Reads byte by byte until the Mount announcement ends what was read. An empty read means the
    // stream ended first and fails with everything received.
    while (!sent.ends_with(mountAnnounced)) {
        const std::string next = connection.receive(1);
        ASSERT_FALSE(next.empty()) << sent;
        sent += next;
    }
    // Every enableBLOB element sent so far. Exactly one, the CCD's Also, shows that Mount's
    // arrival sent no Never.
    static const std::regex request("<enableBLOB[^>]*>[^<]*</enableBLOB>");
    std::vector<std::string> requests;
    for (auto it = std::sregex_iterator(sent.begin(), sent.end(), request);
         it != std::sregex_iterator(); ++it) {
        requests.push_back(it->str());
    }
    EXPECT_EQ(requests,
              std::vector<std::string>{"<enableBLOB device='CCD' name='CCD1'>Also</enableBLOB>"})
        << sent;
}

// Defining an existing property again takes the new values, and adds the new item EXTRA as a
// third. Label, state, permission, rule, item label and number format, min, max and step stay as
// first defined.
TEST(INDIClient, ARepeatedDefinitionKeepsThePropertyAndTakesNewValues) {
    TestEnvironment environment;
    ScriptedConnection connection;
    const std::string again =
        "<defSwitchVector device='CCD' name='CONNECTION' group='Main' label='Other' "
        "state='Busy' perm='ro' rule='AnyOfMany'>"
        "<defSwitch name='CONNECT' label='Other'>On</defSwitch>"
        "<defSwitch name='DISCONNECT'>Off</defSwitch>"
        "<defSwitch name='EXTRA'>On</defSwitch></defSwitchVector>"
        "<defNumberVector device='CCD' name='EXPOSURE' group='Main' state='Ok' perm='rw'>"
        "<defNumber name='VALUE' format='%g' min='5' max='6' step='1'>2.5</defNumber>"
        "</defNumberVector>";
    const Events events = connection.run(connectionVector + exposureVector + again);
    // The last six events belong to the repeated definitions: four for the switch vector, two for
    // the number vector.
    const Events repeated(events.end() - 6, events.end());
    EXPECT_EQ(repeated, (Events{"defined item CONNECTION.CONNECT=On",
                                "defined item CONNECTION.DISCONNECT=Off",
                                "defined item CONNECTION.EXTRA=On", "defined property CONNECTION",
                                "defined item EXPOSURE.VALUE=2.5", "defined property EXPOSURE"}));
    // The device is announced once (its DEBUG switch to its server).
    const std::string announcement = newSwitchVectorText("CCD", "DEBUG", {{"DISABLE", true}});
    // "<end/>" is six bytes. Reading the announcement plus six and finding the marker right after
    // it shows no second announcement was sent in between.
    connection.client().write("<end/>");
    EXPECT_EQ(connection.receive(announcement.size() + 6), announcement + "<end/>");

    const auto device = connection.delegate().devices().at(0);
    ASSERT_EQ(device->groups().size(), 1u);
    const auto group = device->groups()[0];
    const auto property =
        std::dynamic_pointer_cast<INDISwitchProperty>(named(group->properties(), "CONNECTION"));
    ASSERT_TRUE(property);
    EXPECT_EQ(property->label(), "Connection");
    EXPECT_EQ(property->state(), INDIState::IDLE);
    EXPECT_EQ(property->permission(), INDIPermission::RW);
    EXPECT_EQ(property->rule(), INDIRule::ONE_OF_MANY_RULE);
    ASSERT_EQ(property->items().size(), 3u);
    EXPECT_EQ(property->items()[0]->label(), "Connect");
    const auto number = std::dynamic_pointer_cast<INDINumberItem>(
        named(group->properties(), "EXPOSURE")->items().at(0));
    EXPECT_EQ(number->format(), "%5.2f");
    EXPECT_EQ(number->min(), 0.001);
    EXPECT_EQ(number->max(), 3600);
    EXPECT_EQ(number->step(), 0.01);
}

// Each case shows what a definition the client cannot use leaves behind: the group alone, or only
// its usable items. For example, a number without step is dropped while its complete neighbour
// stays.
TEST(INDIClient, DefinitionsItCannotUseAreIgnored) {
    expectCases({
        {"a light vector without perm",
         "<defLightVector device='D' name='L' group='G' state='Idle'>"
         "<defLight name='A'>Ok</defLight></defLightVector>",
         {"added device D", "added group G"}},
        {"a switch rule in small letters",
         "<defSwitchVector device='D' name='S' group='G' state='Idle' perm='rw' "
         "rule='oneofmany'><defSwitch name='A'>On</defSwitch></defSwitchVector>",
         {"added device D", "added group G"}},
        {"the rule as written",
         "<defSwitchVector device='D' name='S' group='G' state='Idle' perm='rw' "
         "rule='OneOfMany'><defSwitch name='A'>On</defSwitch></defSwitchVector>",
         {"added device D", "added group G", "defined item S.A=On", "defined property S"}},
        {"a number without step, beside a complete one",
         "<defNumberVector device='D' name='N' group='G' state='Idle' perm='rw'>"
         "<defNumber name='A' format='%g' min='0' max='9'>1</defNumber>"
         "<defNumber name='B' format='%g' min='0' max='9' step='1'>2</defNumber>"
         "</defNumberVector>",
         {"added device D", "added group G", "defined item N.B=2", "defined property N"}},
        {"an unknown type, an unknown state, no name: the group stays",
         "<defFooVector device='D' name='F' group='G' state='Idle' perm='rw'/>"
         "<defTextVector device='D' name='T' group='H' state='idle' perm='rw'/>"
         "<defTextVector device='D' group='I' state='Idle' perm='rw'/>",
         {"added device D", "added group G", "added group H", "added group I"}},
        {"no group, or no device",
         "<defTextVector device='D' name='T' state='Idle' perm='rw'><defText name='x'/>"
         "</defTextVector><defTextVector name='T' group='G' state='Idle' perm='rw'/>",
         {"added device D"}},
        {"an item of unknown type or without name inside a good vector",
         "<defTextVector device='D' name='T' group='G' state='Idle' perm='ro'>"
         "<defFoo name='x'>1</defFoo><defText>2</defText><defText name='y'>3</defText>"
         "</defTextVector>",
         {"added device D", "added group G", "defined item T.y=3", "defined property T"}},
        {"an item's type comes from its element, not from its vector",
         "<defTextVector device='D' name='T' group='G' state='Idle' perm='ro'>"
         "<defSwitch name='x'>On</defSwitch></defTextVector>",
         {"added device D", "added group G", "defined item T.x=On", "defined property T"}},
    });
}

// Set vectors only touch properties and items already defined. A changed state is reported before
// the item values. The cases also show how switch, number, light and text values are read from
// their text.
TEST(INDIClient, SetVectorsChangeStatesAndValuesOfKnownPartsOnly) {
    const std::string prefix =
        "<defNumberVector device='D' name='N' group='G' state='Idle' perm='rw'>"
        "<defNumber name='A' format='%g' min='0' max='99' step='1'>1</defNumber>"
        "<defNumber name='B' format='%g' min='0' max='99' step='1'>2</defNumber>"
        "</defNumberVector>"
        "<defSwitchVector device='D' name='S' group='G' state='Idle' perm='rw' rule='AnyOfMany'>"
        "<defSwitch name='X'>Off</defSwitch></defSwitchVector>"
        "<defLightVector device='D' name='L' group='G' state='Idle' perm='ro'>"
        "<defLight name='Y'>Busy</defLight></defLightVector>"
        "<defTextVector device='D' name='T' group='G' state='Idle' perm='ro'>"
        "<defText name='Z'>a</defText></defTextVector>";
    expectCases(
        {
            {"the same state: the items only",
             "<setNumberVector device='D' name='N' state='Idle'>"
             "<oneNumber name='A'>5</oneNumber><oneNumber name='B'>6</oneNumber></setNumberVector>",
             {"updated item N.A=5", "updated item N.B=6"}},
            {"a new state first, already stored",
             "<setNumberVector device='D' name='N' state='Busy' timeout='3'>"
             "<oneNumber name='A'>5</oneNumber></setNumberVector>",
             {"updated property N=Busy", "updated item N.A=5"}},
            {"a state word that is not one",
             "<setNumberVector device='D' name='N' state='busy'>"
             "<oneNumber name='A'>5</oneNumber></setNumberVector>",
             {"updated item N.A=5"}},
            {"an unknown device, with its message",
             "<setNumberVector device='E' name='N' state='Busy' message='m'>"
             "<oneNumber name='A'>5</oneNumber></setNumberVector>",
             {}},
            {"an unknown property; the device's message still counts",
             "<setNumberVector device='D' name='Q' state='Busy' message='m'>"
             "<oneNumber name='A'>5</oneNumber></setNumberVector>",
             {"message D: m"}},
            {"an unknown item beside a known one",
             "<setNumberVector device='D' name='N'><oneNumber name='A'>5</oneNumber>"
             "<oneNumber name='C'>7</oneNumber></setNumberVector>",
             {"updated item N.A=5"}},
            {"switches are On only as written",
             "<setSwitchVector device='D' name='S'><oneSwitch name='X'>On</oneSwitch>"
             "<oneSwitch name='X'>on</oneSwitch><oneSwitch name='X'> On </oneSwitch>"
             "</setSwitchVector>",
             {"updated item S.X=On", "updated item S.X=Off", "updated item S.X=On"}},
            {"numbers read their leading number",
             "<setNumberVector device='D' name='N'><oneNumber name='A'>12:30:00</oneNumber>"
             "<oneNumber name='B'>abc</oneNumber><oneNumber name='A'> -1.5e2x</oneNumber>"
             "</setNumberVector>",
             {"updated item N.A=12", "updated item N.B=0", "updated item N.A=-150"}},
            {"a light keeps its state for a word that is none",
             "<setLightVector device='D' name='L'><oneLight name='Y'>Bogus</oneLight>"
             "<oneLight name='Y'>Alert</oneLight></setLightVector>",
             {"updated item L.Y=Busy", "updated item L.Y=Alert"}},
            {"texts lose the white space at their ends",
             "<setTextVector device='D' name='T'><oneText name='Z'>\n  two words \t</oneText>"
             "</setTextVector>",
             {"updated item T.Z=two words"}},
            {"the element's type word is not compared with the item's",
             "<setNumberVector device='D' name='N'><oneText name='A'>7</oneText>"
             "<oneFoo name='A'>8</oneFoo></setNumberVector>",
             {"updated item N.A=7"}},
            {"a new vector turns set mode off until the next set vector",
             "<setNumberVector device='D' name='N'><oneNumber name='A'>3</oneNumber>"
             "</setNumberVector><newNumberVector device='D' name='N'>"
             "<oneNumber name='A'>4</oneNumber></newNumberVector><oneNumber name='A'>5</oneNumber>"
             "<setNumberVector device='D' name='N'><oneNumber name='A'>6</oneNumber>"
             "</setNumberVector>",
             {"updated item N.A=3", "updated item N.A=6"}},
            {"a set element too short for a type leaves no property",
             "<setNumberVector device='D' name='N'><oneNumber name='A'>3</oneNumber>"
             "</setNumberVector><setVector device='D' name='N'><oneNumber name='A'>4</oneNumber>"
             "</setVector>",
             {"updated item N.A=3"}},
        },
        prefix);
}

// Deletions report items' properties, then groups, then the device. A group left empty by a failed
// definition goes with the last property deleted: C's state 'Bogus' leaves G3 empty, and F's
// missing perm leaves G empty.
TEST(INDIClient, DeletionsReportWhatGoesInnermostFirst) {
    const std::string prefix =
        "<defTextVector device='D' name='A' group='G1' state='Idle' perm='ro'>"
        "<defText name='x'>1</defText></defTextVector>"
        "<defTextVector device='D' name='B' group='G2' state='Idle' perm='ro'/>"
        "<defTextVector device='D' name='C' group='G3' state='Bogus' perm='ro'/>"
        "<defTextVector device='E' name='P' group='G' state='Idle' perm='ro'/>"
        "<defTextVector device='F' name='P' group='G' state='Idle'/>";
    expectCases(
        {
            {"without a name, the device alone", "<delProperty device='D'/>", {"removed device D"}},
            {"a property, its group, and a group a failed definition left empty",
             "<delProperty device='D' name='A'/>",
             {"removed property A", "removed group G1", "removed group G3"}},
            {"the last property of a device",
             "<delProperty device='E' name='P'/>",
             {"removed property P", "removed group G", "removed device E"}},
            {"an unknown property of a device whose only group is empty",
             "<delProperty device='F' name='Q'/>",
             {"removed group G", "removed device F"}},
            {"an unknown device",
             "<delProperty device='X'/><delProperty device='X' name='A'/>",
             {}},
            {"the message of a deletion that removes its device is dropped",
             "<delProperty device='E' message='bye'/><delProperty device='D' name='B' "
             "message='gone'/>",
             {"removed device E", "removed property B", "removed group G2", "removed group G3",
              "message D: gone"}},
            {"one elements after a deletion have no target",
             "<setTextVector device='D' name='A'><oneText name='x'>2</oneText></setTextVector>"
             "<delProperty device='D' name='A'/><oneText name='x'>3</oneText>",
             {"updated item A.x=2", "removed property A", "removed group G1", "removed group G3"}},
            {"a deleted device comes back as new",
             "<delProperty device='E'/><defTextVector device='E' name='P' group='G' "
             "state='Idle' perm='ro'/>",
             {"removed device E", "added device E", "added group G", "defined property P"}},
        },
        prefix);
}

// A message is reported only without a device or for a known one. A definition's message is
// reported as soon as its start tag is read, before its items.
TEST(INDIClient, MessagesReachTheDelegatesForKnownDevicesOrNone) {
    expectCases({
        {"without a device", "<message message='hello'/>", {"message -: hello"}},
        {"for an unknown device", "<message device='X' message='hi'/>", {}},
        {"a definition's message comes after the work of its start",
         "<defTextVector device='D' name='T' group='G' state='Idle' perm='ro' message='m'>"
         "<defText name='x'>1</defText></defTextVector><message device='D' message='n'/>",
         {"added device D", "added group G", "message D: m", "defined item T.x=1",
          "defined property T", "message D: n"}},
        {"new elements carry no message", "<newTextVector device='D' message='x'/>", {}},
    });
}

// An end of stream between elements gives a disconnection with no reason. Devices are then removed
// in the order they were first defined: Second before First.
TEST(INDIClient, TheEndOfTheStreamDisconnectsThenRemovesEachDeviceInOrder) {
    TestEnvironment environment;
    ScriptedConnection::Options options;
    options.host = "server.local";
    options.port = 7625;
    ScriptedConnection connection(options);
    connection.send(
        "<defTextVector device='Second' name='P' group='G' state='Idle' perm='ro'/>"
        "<defTextVector device='First' name='P' group='G' state='Idle' perm='ro'/>"
        "<defTextVector device='Second' name='Q' group='G' state='Idle' perm='ro'/>");
    connection.finish();
    const Events events = connection.delegate().events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), "connected");
    // A server that ends the stream between elements is no error: no reason.
    EXPECT_EQ(Events(events.end() - 3, events.end()),
              (Events{"disconnected Disconnected from server.local", "removed device Second",
                      "removed device First"}));
    // The client holds no devices any more, while the delegate's pointer still answers with an
    // alias that now shows host and port.
    EXPECT_TRUE(connection.client().devices().empty());
    EXPECT_EQ(connection.delegate().devices().at(0)->alias(), "Second [server.local:7625]");
}

// Only an end that is an error gives a reason: what ended the parse, or the
// read that failed.
TEST(INDIClient, TheDisconnectionGivesAReasonOnlyWhenTheStreamDidNotEndNormally) {
    // finish ends the stream from the server side, breakOff resets the connection, and closeHere
    // closes it from the client before the stream ends.
    enum class End { finish, breakOff, closeHere };
    struct Case {
        const char* name;
        std::string xml;
        End end;
        std::string disconnection;
    };
    const std::string vector =
        "<defTextVector device='D' name='P' group='G' state='Idle' perm='ro'/>";
    // Starts with a space because it follows the word "disconnected" in the event. Reasons are
    // appended after a colon.
    const std::string host = " Disconnected from indi.example.org";
    const Case cases[] = {
        {"closed after a whole element", vector, End::finish, host},
        {"closed after white space and a comment", vector + "\n <!-- bye -->\n", End::finish, host},
        {"closed before anything was sent", "", End::finish, host},
        {"closed by the client", vector, End::closeHere, host},
        {"closed inside an element", "<defTextVector device='D' name='P'>", End::finish,
         host + ": unexpected end of xml data"},
        {"closed inside a start tag's name", vector + "<defText", End::finish,
         host + ": no document tag found"},
        {"text where an element should begin", vector + "stray text", End::finish,
         host + ": no document tag found"},
        {"a connection reset", vector, End::breakOff, host + ": Connection reset by peer"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        TestEnvironment environment;
        ScriptedConnection connection;
        connection.send(each.xml);
        switch (each.end) {
            case End::finish:
                connection.finish();
                break;
            case End::breakOff:
                // Waits for the definition first, so the reset comes after the vector was read and
                // is the only error.
                ASSERT_TRUE(connection.delegate().waitFor(
                    [](const Events& events) {
                        return std::find(events.begin(), events.end(), "defined property P") !=
                               events.end();
                    },
                    60s));
                connection.breakOff();
                break;
            case End::closeHere:
                connection.client().close();
                connection.finish();
                break;
        }
        Events disconnections;
        for (const std::string& event : connection.delegate().events()) {
            if (event.starts_with("disconnected")) {
                disconnections.push_back(event);
            }
        }
        EXPECT_EQ(disconnections, Events{"disconnected" + each.disconnection});
    }
}

TEST(INDIClient, NamesAndValuesOutsideASCIIPassByteForByteBothWays) {
    TestEnvironment environment;
    ScriptedConnection connection;
    // UTF-8 and a lone byte above 127 arrive as sent; a control character as '?'.
    const std::string device = "Cam\xc3\xa9ra \xc3\x9c";
    const std::string property = "P\xc3\xb6\x01";
    const std::string item = "I\xe9";
    connection.send("<defTextVector device='" + device + "' name='" + property +
                    "' group='G' state='Idle' perm='rw'><defText name='" + item +
                    "'>\xe2\x82\xac</defText></defTextVector>"
                    "<setTextVector device='" +
                    device + "' name='P\xc3\xb6&#1;'><oneText name='" + item +
                    "'>gr\xc3\xbc\xc3\x9f</oneText></setTextVector>");
    const std::string seen = "P\xc3\xb6?";
    ASSERT_TRUE(connection.delegate().waitFor(
        [&](const Events& events) {
            return !events.empty() &&
                   events.back() == "updated item " + seen + "." + item + "=gr\xc3\xbc\xc3\x9f";
        },
        60s));
    EXPECT_EQ(
        connection.delegate().events(),
        (Events{"connected", "added device " + device, "added group G",
                "defined item " + seen + "." + item + "=\xe2\x82\xac", "defined property " + seen,
                "updated item " + seen + "." + item + "=gr\xc3\xbc\xc3\x9f"}));
    const auto mirrored = connection.delegate().devices().at(0);
    EXPECT_EQ(mirrored->name(), device);

    // A command names the device, property and item as the server does.
    const std::string announcement = "<newSwitchVector device='" + device +
                                     "' name='DEBUG'><oneSwitch "
                                     "name='DISABLE'>On</oneSwitch></newSwitchVector>";
    ASSERT_EQ(connection.receive(announcement.size()), announcement);
    // The command uses the name as the client shows it, with '?', and the text is written back
    // with its bytes unchanged.
    ASSERT_TRUE(mirrored->newTextVector(seen, {{item, "\xc3\xa9t\xc3\xa9"}}));
    const std::string command = "<newTextVector device='" + device + "' name='" + seen +
                                "'><oneText name='" + item +
                                "'>\xc3\xa9t\xc3\xa9</oneText></newTextVector>";
    EXPECT_EQ(connection.receive(command.size()), command);
}
