/*
 * Checks the INDI object model apart from message text. It covers the words each enumeration reads
 * and writes, the alias a device shows for its server, and the links an item, property, group and
 * device keep to one another. The last two tests check ownership: a writer that holds its devices
 * must not keep them in a cycle. A device, property or item kept after its owner is gone must
 * report a missing parent and not dangle.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "indi/protocol/INDIDevice.h"
#include "indi/protocol/INDIEnums.h"
#include "indi/protocol/INDIGroup.h"
#include "indi/protocol/INDIItem.h"
#include "indi/protocol/INDIProperty.h"
#include "support/FirstRun.h"
#include "tests/indi/protocol/RecordingWriter.h"

namespace {

// Each pair is checked both ways, value to word and word back to value. Every rejected word must
// give std::nullopt, so parsing is case-sensitive and never trims spaces.
template <class Enumeration>
void expectWords(const std::vector<std::pair<Enumeration, std::string>>& words,
                 const std::vector<std::string>& rejected) {
    for (const auto& [value, word] : words) {
        SCOPED_TRACE(word);
        EXPECT_EQ(wireWord(value), word);
        EXPECT_EQ(fromWireWord<Enumeration>(word), value);
    }
    for (const std::string& word : rejected) {
        SCOPED_TRACE("'" + word + "'");
        EXPECT_EQ(fromWireWord<Enumeration>(word), std::nullopt);
    }
}

}  // namespace

// "Undefined" is rejected as an INDIType, even though a plain INDIProperty reports "Undefined" as
// its typeName further down.
TEST(INDIWireWords, OnlyTheExactWordsParse) {
    expectWords<INDIState>({{INDIState::IDLE, "Idle"},
                            {INDIState::OK, "Ok"},
                            {INDIState::BUSY, "Busy"},
                            {INDIState::ALERT, "Alert"}},
                           {"OK", "ok", "Ok ", " Ok", "", "Idle\n", "Alarm"});
    expectWords<INDIType>({{INDIType::SWITCH, "Switch"},
                           {INDIType::TEXT, "Text"},
                           {INDIType::NUMBER, "Number"},
                           {INDIType::LIGHT, "Light"},
                           {INDIType::BLOB, "BLOB"}},
                          {"Blob", "blob", "switch", "Undefined"});
    expectWords<INDIPermission>(
        {{INDIPermission::RO, "ro"}, {INDIPermission::WO, "wo"}, {INDIPermission::RW, "rw"}},
        {"RW", "Rw", "r", "rw "});
    expectWords<INDIRule>({{INDIRule::ONE_OF_MANY_RULE, "OneOfMany"},
                           {INDIRule::AT_MOST_ONE_RULE, "AtMostOne"},
                           {INDIRule::ANY_OF_MANY_RULE, "AnyOfMany"}},
                          {"oneofmany", "ONEOFMANY", "OneOfMany "});
}

TEST(INDIDevice, AliasTellsLocalDevicesAndNamesOtherServersWithTheirPort) {
    initializeDefaults("");  // fills the local host names, "localhost" among them
    // isLocal is the flag passed to the constructor, while local is what isLocal() must then
    // report.
    struct Alias {
        std::string host;
        int64_t port;
        bool isLocal;
        std::string alias;
        bool local;
    };
    // A local host shows "[local]" whatever the port. Any other host shows its port only when it
    // is not 7624, so indi.example:7625 gives "CCD [indi.example:7625]". A true flag makes the
    // device local even on another host.
    const Alias cases[] = {
        {"localhost", 7624, false, "CCD [local]", true},
        {"localhost", 7625, false, "CCD [local]", true},
        {"indi.example", 7624, false, "CCD [indi.example]", false},
        {"indi.example", 7625, false, "CCD [indi.example:7625]", false},
        {"indi.example", 7624, true, "CCD [local]", true},
        // Host names are compared exactly.
        {"LOCALHOST", 7624, false, "CCD [LOCALHOST]", false},
        {"127.0.0.1", 40001, false, "CCD [127.0.0.1:40001]", false},
    };
    for (const Alias& each : cases) {
        SCOPED_TRACE(each.host + ":" + std::to_string(each.port));
        const auto writer = std::make_shared<RecordingWriter>(each.host, each.port);
        const auto device = std::make_shared<INDIDevice>(writer, "CCD", each.isLocal);
        EXPECT_EQ(device->alias(), each.alias);
        EXPECT_EQ(device->isLocal(), each.local);
        EXPECT_EQ(device->name(), "CCD");
    }
}

TEST(INDIModel, ItemsKnowTheirPropertyGroupAndDeviceAndTheirFullName) {
    const auto writer = std::make_shared<RecordingWriter>("indi.example", 7624);
    const auto device = std::make_shared<INDIDevice>(writer, "CCD", false);
    const auto group = device->addGroup("Main");
    const auto frame = group->addProperty<INDINumberProperty>("CCD_FRAME", INDIPermission::RW,
                                                              INDIState::IDLE, "Frame");
    // The arguments are name, label, format, min, max, step and value.
    const auto x = frame->addItem<INDINumberItem>("X", "Left", "%.f", 0, 1280, 1, 0);

    EXPECT_EQ(x->fullName(), "CCD_FRAME.X");
    EXPECT_EQ(x->property(), frame);
    EXPECT_EQ(frame->group(), group);
    EXPECT_EQ(frame->device(), device);
    EXPECT_EQ(group->device(), device);
    EXPECT_EQ(device->client(), writer);
    EXPECT_EQ(device->groups(), std::vector<std::shared_ptr<INDIGroup>>{group});
    EXPECT_EQ(group->properties(), std::vector<std::shared_ptr<INDIProperty>>{frame});
    EXPECT_EQ(frame->items(), std::vector<std::shared_ptr<INDIItem>>{x});

    // A kept item made without being appended (an item acted on by name only).
    const auto aside = std::make_shared<INDISwitchItem>(frame, "RESET", std::nullopt, false);
    EXPECT_EQ(aside->fullName(), "CCD_FRAME.RESET");
    // Making the item with its property as parent did not append it, so the property still lists
    // only X.
    EXPECT_EQ(frame->items().size(), 1u);

    // Each property class reports its own type word. The base INDIProperty reports "Undefined".
    const std::vector<std::pair<std::shared_ptr<INDIProperty>, std::string>> kinds = {
        {std::make_shared<INDITextProperty>(group, "T", INDIPermission::RW, INDIState::IDLE,
                                            std::nullopt),
         "Text"},
        {std::make_shared<INDISwitchProperty>(group, "S", INDIPermission::RW, INDIState::IDLE,
                                              std::nullopt, INDIRule::ANY_OF_MANY_RULE),
         "Switch"},
        {frame, "Number"},
        {std::make_shared<INDILightProperty>(group, "L", INDIPermission::RO, INDIState::IDLE,
                                             std::nullopt),
         "Light"},
        {std::make_shared<INDIBLOBProperty>(group, "B", INDIPermission::RO, INDIState::IDLE,
                                            std::nullopt),
         "BLOB"},
        {std::make_shared<INDIProperty>(group, "U", INDIPermission::RO, INDIState::IDLE,
                                        std::nullopt),
         "Undefined"},
    };
    for (const auto& [property, word] : kinds) {
        EXPECT_EQ(property->typeName(), word);
    }
}

// A connection that owns its devices, as a client does, while a device handler
// keeps one item. LeakSanitizer fails the test build should any of these
// references form a cycle.
TEST(INDIModel, AWriterHoldingItsDevicesAndAHandlerHoldingAnItemReleaseCleanly) {
    // The writer holds strong references to its devices, while each device is made with the
    // writer. The release checks below pass only if the device does not keep the writer alive.
    struct OwningWriter : RecordingWriter {
        using RecordingWriter::RecordingWriter;
        std::vector<std::shared_ptr<INDIDevice>> devices;
    };
    auto writer = std::make_shared<OwningWriter>("indi.example", 7624);
    writer->devices.push_back(std::make_shared<INDIDevice>(writer, "CCD", false));
    const auto property = writer->devices[0]->addGroup("Main")->addProperty<INDISwitchProperty>(
        "CONNECTION", INDIPermission::RW, INDIState::IDLE, std::nullopt,
        INDIRule::ONE_OF_MANY_RULE);
    std::shared_ptr<INDIItem> kept =
        property->addItem<INDISwitchItem>("CONNECT", std::nullopt, false);
    // Held weakly, so the test itself does not keep the device alive.
    std::weak_ptr<INDIDevice> device = writer->devices[0];

    // A send returns true when it goes through a client, and it makes exactly one recorded write.
    EXPECT_TRUE(device.lock()->newSwitchVector("CONNECTION", {{"CONNECT", true}}));
    EXPECT_EQ(writer->takeWrites().size(), 1u);

    // A device kept after its connection has gone sends nothing.
    const auto survivor = device.lock();
    // This drops the last owner of the writer. Its devices vector goes with it, but survivor still
    // holds the device.
    writer.reset();
    EXPECT_EQ(survivor->client(), nullptr);
    // With no client left, the send returns false.
    EXPECT_FALSE(survivor->newSwitchVector("CONNECTION", {{"CONNECT", true}}));
}

TEST(INDIModel, AKeptItemOutlivesItsTreeWithoutDanglingReferences) {
    const auto writer = std::make_shared<RecordingWriter>("indi.example", 7624);
    auto device = std::make_shared<INDIDevice>(writer, "CCD", false);
    const auto property = device->addGroup("Main")->addProperty<INDITextProperty>(
        "UPLOAD_SETTINGS", INDIPermission::RW, INDIState::IDLE, std::nullopt);
    const auto prefix = property->addItem<INDITextItem>("UPLOAD_PREFIX", std::nullopt, "IMAGE_XXX");
    const std::weak_ptr<INDIDevice> gone = device;
    // This drops the only owner of the device. The group goes with it, while the test still holds
    // the property and the item.
    device.reset();

    EXPECT_TRUE(gone.expired());
    // The property is still held here, but its group went with the device.
    EXPECT_EQ(property->group(), nullptr);
    EXPECT_EQ(property->device(), nullptr);
    EXPECT_EQ(prefix->property(), property);
    EXPECT_EQ(prefix->fullName(), "UPLOAD_SETTINGS.UPLOAD_PREFIX");
    EXPECT_EQ(prefix->valueText(), "IMAGE_XXX");
    // The missing device and group are written as empty attribute values, not left out, so the
    // attribute order stays the same.
    EXPECT_EQ(property->attributes(),
              "device='' name='UPLOAD_SETTINGS' group='' state='Idle' perm='rw'");
}
