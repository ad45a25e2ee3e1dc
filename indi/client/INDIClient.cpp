/*
 * Mirrors the devices, groups, properties and items one INDI server defines, driven by parser
 * callbacks. parserDidStartElement routes def elements to defineVector and defineItem, set vectors
 * to setVector, and one elements to startOneElement. Each of these leaves current device, group,
 * property, index entry and item for the characters and end callbacks. parserFoundCharacters
 * gathers trimmed value text or streams BLOB text into an INDIBLOBReceiver, and
 * parserDidEndElement stores the value and tells the delegates. index_ charges each addition
 * against a byte budget and count bounds and refuses what does not fit.
 */
#include "indi/client/INDIClient.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>

#include "indi/client/INDIBLOBContent.h"
#include "indi/client/INDIClientController.h"
#include "indi/client/INDIClientDelegate.h"
#include "indi/protocol/INDIDevice.h"
#include "indi/protocol/INDIGroup.h"
#include "indi/protocol/INDIItem.h"
#include "indi/protocol/INDINewVector.h"
#include "indi/protocol/INDIProperty.h"
#include "indi/protocol/INDIText.h"
#include "support/NumberText.h"
#include "support/PXStream.h"
#include "support/Settings.h"
#include "support/StringFormat.h"
#include "support/SystemError.h"

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool hasSuffix(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

const std::string* attribute(const INDIAttributes& attributes, const char* name) {
    const auto found = attributes.find(name);
    return found == attributes.end() ? nullptr : &found->second;
}

std::optional<std::string> label(const INDIAttributes& attributes) {
    const std::string* text = attribute(attributes, "label");
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// A property of a kind without fields of its own (all but switches).
template <class Property>
std::shared_ptr<INDIProperty> addPlainProperty(INDIGroup& group, const std::string& name,
                                               INDIPermission permission, INDIState state,
                                               const INDIAttributes& attributes) {
    return group.addProperty<Property>(name, permission, state, label(attributes));
}

template <class Enumeration>
std::optional<Enumeration> wireWordAttribute(const INDIAttributes& attributes, const char* name) {
    const std::string* text = attribute(attributes, name);
    return text ? fromWireWord<Enumeration>(*text) : std::nullopt;
}

// The type word of a def or set vector: the name without its first three and
// last six characters (defNumberVector gives Number).
std::optional<INDIType> vectorType(std::string_view element) {
    // Three for "def" or "set", six for "Vector": "setBLOBVector" gives "BLOB", and a name of nine
    // characters or fewer has no type word.
    constexpr size_t frame = 9;
    if (element.size() <= frame) {
        return std::nullopt;
    }
    return fromWireWord<INDIType>(element.substr(3, element.size() - frame));
}

// The type word of an item element: the name without "def" or "one".
std::optional<INDIType> itemType(std::string_view element) {
    // Callers pass only names beginning "def" or "one", so substr(3) never starts past the end.
    return fromWireWord<INDIType>(element.substr(3));
}

std::string_view trimmed(std::string_view text) {
    // Uses the same white-space set as BLOB text: "  4.5\n" becomes "4.5".
    while (!text.empty() && isINDIWhiteSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isINDIWhiteSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// What a message carries on to the delegates, and so to the status line and
// the main queue: INDI messages are a line of text, a longer one is cut.
constexpr size_t longestMessageBytes = 4096;

// Room the text of values keeps between elements; more is given back.
constexpr size_t retainedTextBytes = size_t{64} << 10;

void disableWriteDelay(int descriptor) {
    // Messages are small and each is written whole; a stream that is not TCP
    // refuses the option, which is harmless.
    const int on = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

INDIClient::INDIClient(std::shared_ptr<INDIClientController> controller, std::string host,
                       int64_t port, std::unique_ptr<PXStream> stream, bool enableBLOB,
                       std::shared_ptr<INDIBLOBFolder> blobFolder, bool serverIsLocal)
    : controller_(std::move(controller)),
      host_(std::move(host)),
      port_(port),
      stream_(std::move(stream)),
      enableBLOB_(enableBLOB),
      blobFolder_(std::move(blobFolder)),
      serverIsLocal_(serverIsLocal),
      filePrefix_(std::to_string(blobFolder_->uniqueNumber()) + "-"),
      sendQueue_(stream_->handle(), host_ + ":" + std::to_string(port_)) {
    // Set on the stream's handle before anything is queued on it.
    disableWriteDelay(stream_->handle());
}

INDIClient::~INDIClient() = default;

template <class Call>
void INDIClient::notify(const Call& call) {
    // The controller's lock is held across every delegate call, so the delegate list cannot change
    // during the loop.
    std::lock_guard lock(controller_->lock());
    for (const auto& delegate : controller_->delegates()) {
        call(*delegate);
    }
}

std::vector<std::shared_ptr<INDIDevice>> INDIClient::devices() const {
    std::lock_guard lock(devicesLock_);
    // A copy, so the caller iterates without holding devicesLock_.
    return devices_;
}

void INDIClient::removeAllDevices() {
    std::lock_guard lock(devicesLock_);
    // Delegates are told from a copy, then the list and index are emptied together.
    const auto devices = devices_;
    for (const auto& device : devices) {
        notify([&](INDIClientDelegate& delegate) { delegate.removed(device); });
    }
    devices_.clear();
    index_.clear();
}

void INDIClient::write(std::string_view text) {
    sendQueue_.push(text);
}

void INDIClient::requestBLOBs(std::string_view device, std::string_view property, bool wanted) {
    // With BLOBs disabled for this connection, every request goes out as a refusal and no pair is
    // recorded.
    const bool asked = wanted && enableBLOB_;
    {
        std::lock_guard lock(blobRequestsMutex_);
        std::pair<std::string, std::string> request(device, property);
        if (asked) {
            blobRequests_.insert(std::move(request));
        } else {
            blobRequests_.erase(request);
        }
    }
    INDIWriter::requestBLOBs(device, property, asked);
}

void INDIClient::parserDidStartStream() {
    // The budget is reset from the limits each time a stream starts.
    index_.setBudget(limits().mirrorBytes);
    const auto self = shared_from_this();
    notify([&](INDIClientDelegate& delegate) { delegate.connected(self); });
}

void INDIClient::parserDidStartElement(std::string_view name, INDIAttributes attributes) {
    // Left-over state of the previous element goes; a receiver from an unended oneBLOB is
    // destroyed, removing its temporary file.
    text_.clear();
    blobReceiver_.reset();
    blobTextBytes_ = 0;
    blobSkipped_ = false;
    // new vectors are the client's own kind, so their one elements are never applied to the
    // mirror.
    if (startsWith(name, "new")) {
        isSetVector_ = false;
        return;
    }
    if (startsWith(name, "def")) {
        status_ = INDIState::OK;
        if (hasSuffix(name, "Vector")) {
            defineVector(name, attributes);
        } else {
            defineItem(name, attributes);
        }
    }
    if (startsWith(name, "set")) {
        isSetVector_ = true;
        setVector(name, attributes);
    }
    // one elements are applied only inside a set vector; the items of a def are handled by
    // defineItem.
    if (isSetVector_ && startsWith(name, "one")) {
        startOneElement(name, attributes);
    }
    if (name == "delProperty") {
        if (const std::string* device = attribute(attributes, "device")) {
            deleteProperty(*device, attributes);
        }
    }
    // Any element may carry a message, reported after the element itself has been applied.
    reportMessage(attributes);
}

void INDIClient::defineVector(std::string_view element, const INDIAttributes& attributes) {
    currentProperty_.reset();
    currentEntry_.reset();
    // An overlong name refuses the whole definition and forgets the current objects, so its items
    // attach nowhere.
    if (!namesFit(attributes, {"device", "group", "name", "label"})) {
        clearCurrentReferences();
        return;
    }
    const std::string* deviceName = attribute(attributes, "device");
    if (!deviceName) {
        currentDevice_.reset();
        return;
    }
    {
        std::lock_guard lock(devicesLock_);
        if (!newDevice(*deviceName)) {
            clearCurrentReferences();
            return;
        }
    }
    const std::string* groupName = attribute(attributes, "group");
    if (!groupName) {
        currentGroup_.reset();
        return;
    }
    const auto type = vectorType(element);
    const std::string* propertyName = attribute(attributes, "name");
    // A repeated definition changes nothing of the property, whatever group
    // it names.
    if (type && propertyName) {
        // A repeated defNumberVector returns here with the known property current, so its items
        // update the known ones.
        if (auto known = index_.property(*deviceName, *propertyName)) {
            currentGroup_ = known->property->group();
            currentProperty_ = known->property;
            currentEntry_ = std::move(known);
            return;
        }
    }
    {
        // The device's groups lock is held while its group list may grow.
        std::lock_guard lock(currentDevice_->groupsLock());
        if (!newGroup(*groupName)) {
            clearCurrentReferences();
            return;
        }
    }
    // Without a type or name the group still stands but no property is made, and the items that
    // follow are ignored.
    if (!type || !propertyName) {
        return;
    }
    std::lock_guard lock(currentGroup_->propertiesLock());
    defineProperty(*propertyName, *type, attributes);
}

bool INDIClient::newDevice(const std::string& name) {
    if (const INDIMirrorIndex::Device* known = index_.device(name)) {
        currentDevice_ = known->device;
        return true;
    }
    const size_t cost = INDIMirrorIndex::deviceCost(name);
    // Both the device bound and the byte budget must hold; the cost is charged once the device is
    // added.
    if (index_.deviceCount() >= INDIMirrorBounds::devices || !index_.fits(cost)) {
        refuse(indiStatusTooManyItems);
        return false;
    }
    auto device = std::make_shared<INDIDevice>(shared_from_this(), name, serverIsLocal_);
    devices_.push_back(device);
    index_.charge(index_.add(device), cost);
    // Nothing is said about BLOBs: a connection starts without them, and a
    // camera in use asks for those of its frame property alone.
    //
    // The DEBUG switch goes to this server alone, the one that announced the
    // device: another server has no such device, and a server that announces
    // many must not fill the others' queues. It goes as one text, so that no
    // other message can land inside it.
    const bool debug = standardDefaults()->boolForKey("debugINDI", false);
    // Sent only when the device first appears; later definitions find it in the index above.
    write(newSwitchVectorText(name, "DEBUG", {{debug ? "ENABLE" : "DISABLE", true}}));
    notify([&](INDIClientDelegate& delegate) { delegate.added(device); });
    currentDevice_ = std::move(device);
    return true;
}

bool INDIClient::newGroup(const std::string& name) {
    INDIMirrorIndex::Device* entry = index_.device(currentDevice_->name());
    if (!entry) {
        return false;
    }
    if (const auto known = entry->groups.find(name); known != entry->groups.end()) {
        currentGroup_ = known->second;
        return true;
    }
    // Groups count against the same per-device bound as properties.
    if (entry->groups.size() >= INDIMirrorBounds::propertiesPerDevice ||
        !index_.charge(*entry, INDIMirrorIndex::groupCost(name))) {
        refuse(indiStatusTooManyItems);
        return false;
    }
    auto group = currentDevice_->addGroup(name);
    entry->groups.emplace(name, group);
    notify([&](INDIClientDelegate& delegate) { delegate.added(group); });
    currentGroup_ = std::move(group);
    return true;
}

void INDIClient::defineProperty(const std::string& name, INDIType type,
                                const INDIAttributes& attributes) {
    INDIMirrorIndex::Device* entry = index_.device(currentDevice_->name());
    if (!entry) {
        return;
    }
    if (entry->properties.size() >= INDIMirrorBounds::propertiesPerDevice) {
        refuse(indiStatusTooManyItems);
        return;
    }
    const auto permission = wireWordAttribute<INDIPermission>(attributes, "perm");
    const auto state = wireWordAttribute<INDIState>(attributes, "state");
    const auto rule = wireWordAttribute<INDIRule>(attributes, "rule");
    // A definition lacking perm or state, or a switch vector lacking rule, is ignored without a
    // refusal.
    if (!permission || !state || (type == INDIType::SWITCH && !rule)) {
        return;
    }
    // Charged before the property is made, so a failed charge adds nothing.
    if (!index_.charge(*entry, INDIMirrorIndex::propertyCost(name, label(attributes)))) {
        refuse(indiStatusTooManyItems);
        return;
    }
    INDIGroup& group = *currentGroup_;
    switch (type) {
        case INDIType::SWITCH:
            currentProperty_ = group.addProperty<INDISwitchProperty>(name, *permission, *state,
                                                                     label(attributes), *rule);
            break;
        case INDIType::TEXT:
            currentProperty_ =
                addPlainProperty<INDITextProperty>(group, name, *permission, *state, attributes);
            break;
        case INDIType::NUMBER:
            currentProperty_ =
                addPlainProperty<INDINumberProperty>(group, name, *permission, *state, attributes);
            break;
        case INDIType::LIGHT:
            currentProperty_ =
                addPlainProperty<INDILightProperty>(group, name, *permission, *state, attributes);
            break;
        case INDIType::BLOB:
            currentProperty_ =
                addPlainProperty<INDIBLOBProperty>(group, name, *permission, *state, attributes);
            break;
    }
    // Only a property that was made gets an index entry, which its items are found through.
    if (currentProperty_) {
        currentEntry_ = std::make_shared<INDIMirrorIndex::Property>();
        currentEntry_->property = currentProperty_;
        entry->properties.emplace(name, currentEntry_);
    }
}

void INDIClient::defineItem(std::string_view element, const INDIAttributes& attributes) {
    currentItem_.reset();
    if (!namesFit(attributes, {"name", "label", "format"})) {
        return;
    }
    const auto type = itemType(element);
    const std::string* name = attribute(attributes, "name");
    // Items need a property made or found by the enclosing definition; without one they are
    // dropped.
    if (!type || !name || !currentProperty_ || !currentEntry_) {
        return;
    }
    INDIProperty& property = *currentProperty_;
    std::lock_guard lock(property.itemsLock());
    // A repeated definition keeps the label and limits; the value is set again
    // at the element's end.
    auto& items = currentEntry_->items;
    if (const auto known = items.find(*name); known != items.end()) {
        currentItem_ = known->second;
        return;
    }
    if (items.size() >= INDIMirrorBounds::itemsPerProperty) {
        refuse(indiStatusTooManyItems);
        return;
    }
    const std::string* format = attribute(attributes, "format");
    const bool isNumber = *type == INDIType::NUMBER;
    // A number item needs format, min, max and step; missing any drops it without a refusal.
    if (isNumber && !(format && attribute(attributes, "min") && attribute(attributes, "max") &&
                      attribute(attributes, "step"))) {
        return;
    }
    INDIMirrorIndex::Device* entry = index_.device(currentDevice_->name());
    if (!entry || !index_.charge(*entry, INDIMirrorIndex::itemCost(
                                             property.name(), *name, label(attributes),
                                             isNumber ? std::string_view(*format) : ""))) {
        refuse(indiStatusTooManyItems);
        return;
    }
    switch (*type) {
        case INDIType::SWITCH:
            currentItem_ = property.addItem<INDISwitchItem>(*name, label(attributes), false);
            break;
        case INDIType::TEXT:
            currentItem_ = property.addItem<INDITextItem>(*name, label(attributes), std::string());
            break;
        case INDIType::NUMBER:
            currentItem_ = property.addItem<INDINumberItem>(
                *name, label(attributes), *format, leadingDouble(*attribute(attributes, "min")),
                leadingDouble(*attribute(attributes, "max")),
                leadingDouble(*attribute(attributes, "step")), 0.0);
            break;
        case INDIType::LIGHT:
            currentItem_ =
                property.addItem<INDILightItem>(*name, label(attributes), INDIState::IDLE);
            break;
        case INDIType::BLOB:
            currentItem_ =
                property.addItem<INDIBLOBItem>(*name, label(attributes), std::string(), int64_t{0});
            break;
    }
    if (currentItem_) {
        items.emplace(*name, currentItem_);
    }
}

void INDIClient::setVector(std::string_view element, const INDIAttributes& attributes) {
    currentProperty_.reset();
    currentEntry_.reset();
    const std::string* deviceName = attribute(attributes, "device");
    const std::string* propertyName = attribute(attributes, "name");
    if (!vectorType(element) || !deviceName || !propertyName) {
        return;
    }
    // devicesLock_ is held for the lookup and while the current references are taken.
    std::lock_guard devicesLock(devicesLock_);
    auto entry = index_.property(*deviceName, *propertyName);
    if (!entry) {
        return;
    }
    const auto& property = entry->property;
    const auto group = property->group();
    const auto device = group ? group->device() : nullptr;
    if (!device) {
        return;
    }
    const auto state = wireWordAttribute<INDIState>(attributes, "state");
    // Locks follow the order devices, groups, properties, as in defineVector.
    std::lock_guard groupsLock(device->groupsLock());
    std::lock_guard propertiesLock(group->propertiesLock());
    currentDevice_ = device;
    currentGroup_ = group;
    currentProperty_ = property;
    currentEntry_ = std::move(entry);
    // Only a change of state is reported: Busy repeated is not.
    if (state && *state != property->state()) {
        property->setState(*state);
        notify([&](INDIClientDelegate& delegate) { delegate.updated(currentProperty_); });
    }
}

void INDIClient::startOneElement(std::string_view element, const INDIAttributes& attributes) {
    currentItem_.reset();
    const std::string* name = attribute(attributes, "name");
    // An unknown item name leaves currentItem_ empty, so the element's text is ignored.
    if (!itemType(element) || !currentProperty_ || !currentEntry_ || !name) {
        return;
    }
    std::lock_guard lock(currentProperty_->itemsLock());
    const auto& items = currentEntry_->items;
    if (const auto known = items.find(*name); known != items.end()) {
        currentItem_ = known->second;
    }
    if (auto* blob = dynamic_cast<INDIBLOBItem*>(currentItem_.get())) {
        // Cleared again by takeBLOBContent at the element's end.
        blob->setDownloading(true);
        if (const std::string* format = attribute(attributes, "format")) {
            // An overlong or over-budget format drops the item for this element, so its text is
            // ignored and no update follows.
            if (!namesFit(attributes, {"format"}) || !chargeValue(*blob, format->size())) {
                currentItem_.reset();
                return;
            }
            blob->setFormat(*format);
        }
        std::optional<int64_t> declaredSize;
        if (const std::string* size = attribute(attributes, "size")) {
            // size="2048" gives 2048; an out-of-range size gives -1, which the receiver refuses.
            declaredSize = blobDeclaredSize(*size);
            blob->setSize(*declaredSize);
        }
        // With no size attribute the receiver takes any length, except for zlib content, which it
        // refuses.
        startBLOB(*blob, declaredSize);
    }
}

void INDIClient::startBLOB(const INDIBLOBItem& blob, std::optional<int64_t> declaredSize) {
    const auto property = blob.property();
    const auto device = property ? property->device() : nullptr;
    // Content nobody asked for is dropped as it streams in.
    if (!device || !blobsWanted(device->name(), property->name())) {
        skipCharacters();
        return;
    }
    // This connection's prefix keeps two connections sharing the folder from replacing each
    // other's files.
    blobReceiver_ = std::make_unique<INDIBLOBReceiver>(
        *blobFolder_, blobFileName(filePrefix_, device->name(), blob.format()), blob.format(),
        declaredSize);
    // A receiver that failed at once stays in place, so its failure is reported at the element's
    // end.
    if (!blobReceiver_->good()) {
        skipCharacters();
    }
}

void INDIClient::deleteProperty(const std::string& deviceName, const INDIAttributes& attributes) {
    std::lock_guard devicesLock(devicesLock_);
    const auto device = findDevice(deviceName);
    if (!device) {
        return;
    }
    // What the deletion removes is never current again.
    clearCurrentReferences();
    const std::string* propertyName = attribute(attributes, "name");
    if (!propertyName) {
        // Without a property name the whole device goes.
        removeDevice(device);
        return;
    }
    INDIMirrorIndex::Device& entry = *index_.device(deviceName);
    std::lock_guard groupsLock(device->groupsLock());
    if (const auto found = entry.properties.find(*propertyName); found != entry.properties.end()) {
        const auto property = found->second->property;
        // The property and its items are credited back to the budget before it is erased.
        index_.credit(entry, INDIMirrorIndex::propertyWithItemsCost(*property));
        entry.properties.erase(found);
        if (const auto group = property->group()) {
            std::lock_guard propertiesLock(group->propertiesLock());
            std::erase(group->properties(), property);
            notify([&](INDIClientDelegate& delegate) { delegate.removed(property); });
        }
    }
    // Every group left without properties goes.
    auto& groupList = device->groups();
    // A copy is iterated because erasing changes groupList.
    const auto groups = groupList;
    for (const auto& group : groups) {
        std::lock_guard propertiesLock(group->propertiesLock());
        if (group->properties().empty()) {
            std::erase(groupList, group);
            entry.groups.erase(group->name());
            index_.credit(entry, INDIMirrorIndex::groupCost(group->name()));
            notify([&](INDIClientDelegate& delegate) { delegate.removed(group); });
        }
    }
    // A device whose last group went is removed, as a device-wide deletion would.
    if (groupList.empty()) {
        removeDevice(device);
    }
}

void INDIClient::removeDevice(const std::shared_ptr<INDIDevice>& device) {
    // Both callers hold devicesLock_.
    std::erase(devices_, device);
    index_.remove(device->name());
    notify([&](INDIClientDelegate& delegate) { delegate.removed(device); });
}

void INDIClient::reportMessage(const INDIAttributes& attributes) {
    const std::string* whole = attribute(attributes, "message");
    if (!whole) {
        return;
    }
    // Cut to longestMessageBytes before any delegate sees it.
    const std::string cut(utf8Prefix(*whole, longestMessageBytes));
    const std::string* text = &cut;
    const std::string* deviceName = attribute(attributes, "device");
    if (!deviceName) {
        notify([&](INDIClientDelegate& delegate) { delegate.message(nullptr, *text); });
        return;
    }
    // A message naming an unknown device is dropped.
    std::lock_guard lock(devicesLock_);
    if (const auto device = findDevice(*deviceName)) {
        notify([&](INDIClientDelegate& delegate) { delegate.message(device, *text); });
    }
}

std::shared_ptr<INDIDevice> INDIClient::findDevice(const std::string& name) {
    const INDIMirrorIndex::Device* entry = index_.device(name);
    return entry ? entry->device : nullptr;
}

void INDIClient::clearCurrentReferences() {
    currentDevice_.reset();
    currentGroup_.reset();
    currentProperty_.reset();
    currentEntry_.reset();
    currentItem_.reset();
}

void INDIClient::parserFoundCharacters(std::string_view text) {
    // Text outside a known item, such as that of an unknown one element, is ignored.
    if (!currentItem_) {
        return;
    }
    // Held to the parse's limits as assembled, however many runs it comes in.
    if (dynamic_cast<INDIBLOBItem*>(currentItem_.get())) {
        // Content nobody takes (a definition's, one not asked for, one already
        // lost) is dropped unread.
        if (!blobReceiver_ || !blobReceiver_->good()) {
            skipCharacters();
            return;
        }
        // blobTextBytes_ counts raw text, white space included, across every run of the element.
        if (!indiFits(blobTextBytes_, text.size(), limits().blobTextBytes)) {
            // The content is abandoned; its end reports the reason through skippedBLOBError.
            skipBLOB();
            return;
        }
        blobTextBytes_ += text.size();
        // The receiver keeps its failure for takeBLOBContent; the rest of the text is skipped.
        if (!blobReceiver_->append(text)) {
            skipCharacters();
        }
    } else {
        // Each run is trimmed on its own, so white space between runs of one value is dropped as
        // well.
        const std::string_view value = trimmed(text);
        if (!indiFits(text_.size(), value.size(), limits().valueBytes)) {
            refuse(indiStatusValueTooLong);
            return;
        }
        text_ += value;
    }
}

void INDIClient::parserDidEndElement(std::string_view name) {
    if (startsWith(name, "def")) {
        if (hasSuffix(name, "Vector")) {
            if (currentProperty_) {
                notify([&](INDIClientDelegate& delegate) { delegate.defined(currentProperty_); });
            }
        } else if (currentItem_ && takeValue(*currentItem_)) {
            notify([&](INDIClientDelegate& delegate) { delegate.defined(currentItem_); });
        }
    } else if (isSetVector_ && startsWith(name, "one") && currentItem_ &&
               takeValue(*currentItem_)) {
        // The BLOB's path is settled before delegates hear of the update, and its file is removed
        // once they have.
        takeBLOBContent(*currentItem_);
        notify([&](INDIClientDelegate& delegate) { delegate.updated(currentItem_); });
        dropBLOBFile(*currentItem_);
    }
    // Runs after every element, so one long value does not keep a large buffer.
    releaseLargeText();
}

bool INDIClient::takeValue(INDIItem& item) {
    if (auto* text = dynamic_cast<INDITextItem*>(&item)) {
        // The text goes into the item as it is, not copied.
        if (!chargeValue(item, INDIMirrorIndex::textCost(text_))) {
            return false;
        }
        text->setValue(std::exchange(text_, std::string()));
    } else if (auto* number = dynamic_cast<INDINumberItem*>(&item)) {
        number->setValue(leadingDouble(text_));
    } else if (auto* light = dynamic_cast<INDILightItem*>(&item)) {
        // Only a recognised state word changes the light.
        if (const auto state = fromWireWord<INDIState>(text_)) {
            light->setValue(*state);
        }
    } else if (auto* on = dynamic_cast<INDISwitchItem*>(&item)) {
        // Any text other than exactly "On" turns the switch off.
        on->setValue(text_ == "On");
    }
    return true;
}

bool INDIClient::chargeValue(const INDIItem& item, size_t newCost) {
    const auto property = item.property();
    const auto device = property ? property->device() : nullptr;
    INDIMirrorIndex::Device* entry = device ? index_.device(device->name()) : nullptr;
    if (!entry) {
        // An item with no device entry is charged nothing.
        return true;
    }
    const size_t oldCost = INDIMirrorIndex::valueCost(item);
    // Old cost 300, new 200: 100 is credited; old 200, new 300: 100 more is charged.
    if (newCost <= oldCost) {
        index_.credit(*entry, oldCost - newCost);
        return true;
    }
    if (!index_.charge(*entry, newCost - oldCost)) {
        refuse(indiStatusTooManyItems);
        return false;
    }
    return true;
}

bool INDIClient::namesFit(const INDIAttributes& attributes,
                          std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (const std::string* text = attribute(attributes, name);
            text && text->size() > limits().nameBytes) {
            refuse(indiStatusValueTooLong);
            return false;
        }
    }
    return true;
}

void INDIClient::releaseLargeText() {
    if (text_.capacity() > retainedTextBytes) {
        // Swapping with an empty string gives the memory back, which clear() would not.
        std::string().swap(text_);
    }
}

void INDIClient::parserFoundTooManyCharacters(std::string_view element) {
    // For any other element nothing is done here.
    if (element != "oneBLOB") {
        return;
    }
    if (dynamic_cast<INDIBLOBItem*>(currentItem_.get())) {
        // A skipped BLOB is reported as failed at the element's end, not silently left out.
        skipBLOB();
    } else {
        // Nobody would read it.
        skipCharacters();
    }
}

void INDIClient::skipBLOB() {
    blobReceiver_.reset();
    blobSkipped_ = true;
    skipCharacters();
}

INDIError INDIClient::skippedBLOBError() const {
    // The limit holds the text as it comes, base64 and white space, which is a
    // third longer than the content it carries.
    const size_t limit = limits().blobTextBytes;
    const size_t mebibyte = size_t{1} << 20;
    // A limit of 67108864 gives "64 MiB"; 1000000 gives "1000000 bytes".
    const std::string size = limit % mebibyte == 0 ? std::to_string(limit / mebibyte) + " MiB"
                                                   : std::to_string(limit) + " bytes";
    return {INDIErrorKind::unsupported, "its base64 text is larger than " + size};
}

bool INDIClient::blobsWanted(const std::string& device, const std::string& property) const {
    std::lock_guard lock(blobRequestsMutex_);
    // Takes the same mutex as requestBLOBs.
    return blobRequests_.contains(std::pair(device, property));
}

void INDIClient::takeBLOBContent(INDIItem& item) {
    auto* blob = dynamic_cast<INDIBLOBItem*>(&item);
    if (!blob) {
        return;
    }
    blob->setDownloading(false);
    // std::exchange reads and clears the flag at once, so the next BLOB starts unskipped.
    if (std::exchange(blobSkipped_, false)) {
        // The update comes without a file, and says why: a camera in use
        // fails its exposure with that reason.
        blob->setValue(std::nullopt);
        blob->setFailure(skippedBLOBError());
        return;
    }
    // The file, or no value at all: never the path of an earlier content.
    // The receiver goes with its buffers.
    const auto receiver = std::move(blobReceiver_);
    // No receiver, as for content not asked for, gives neither a value nor a failure.
    blob->setValue(receiver ? receiver->finish() : std::nullopt);
    blob->setFailure(receiver ? receiver->failure() : std::nullopt);
}

void INDIClient::dropBLOBFile(INDIItem& item) {
    // Whoever wants a frame takes it while it is reported (the camera loads
    // the file then); what is left nobody will read, and it must not pile up.
    auto* blob = dynamic_cast<INDIBLOBItem*>(&item);
    if (!blob || !blob->value()) {
        return;
    }
    // remove accepts only paths inside the folder, which is where finish put this one.
    blobFolder_->remove(*blob->value());
    blob->setValue(std::nullopt);
}

void INDIClient::close() {
    // Set before the shutdown, so the stream end that follows is reported without a reason.
    closedHere_.store(true);
    stream_->shutdown();
}

void INDIClient::parserDidFinishStream(std::string_view reason) {
    const auto self = shared_from_this();
    // A close asked for, or a server that ends the stream between elements,
    // has no reason to give: what the parser makes of it ("no document tag
    // found") is no error. A read that failed says why, not what the parser
    // made of the input it cut short.
    std::string message = " Disconnected from " + host_;
    // A requested close or a peer's clean close gives no reason; otherwise a read error is
    // preferred to the parser's reason.
    if (!closedHere_.load() && !streamClosedByPeer()) {
        message += ": " + (streamReadError() != 0 ? systemErrorText(streamReadError())
                                                  : std::string(reason));
    }
    // Delegates hear of the disconnection before the devices are removed.
    notify([&](INDIClientDelegate& delegate) { delegate.disconnected(self, message); });
    std::lock_guard lock(devicesLock_);
    const auto devices = devices_;
    for (const auto& device : devices) {
        notify([&](INDIClientDelegate& delegate) { delegate.removed(device); });
    }
    devices_.clear();
    index_.clear();
    // A BLOB in progress is dropped, removing its temporary file.
    blobReceiver_.reset();
}
