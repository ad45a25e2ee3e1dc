#pragma once

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "indi/client/INDIClientDelegate.h"
#include "indi/protocol/INDIDevice.h"
#include "indi/protocol/INDIGroup.h"
#include "indi/protocol/INDIItem.h"
#include "indi/protocol/INDIProperty.h"

// Writes down each notification as one line, and keeps the objects it was
// given so that a test can look at the mirror after the connection is gone:
//   "connected", "message D: text" ("message -: text" without a device),
//   "added device D", "added group G", "defined property P",
//   "defined item P.I=value", "updated item P.I=value" (a BLOB's file path,
//   "none", or "none (kind: why)" when its content failed), "updated property P=Busy", "removed
//   device D", "removed group G", "removed property P", "disconnected <message>".
class RecordingClientDelegate : public INDIClientDelegate {
  public:
    void connected(const std::shared_ptr<INDIClient>& client) override;
    void message(const std::shared_ptr<INDIDevice>& device, const std::string& message) override;
    void added(const std::shared_ptr<INDIDevice>& device) override;
    void added(const std::shared_ptr<INDIGroup>& group) override;
    void defined(const std::shared_ptr<INDIProperty>& property) override;
    void defined(const std::shared_ptr<INDIItem>& item) override;
    void updated(const std::shared_ptr<INDIItem>& item) override;
    void updated(const std::shared_ptr<INDIProperty>& property) override;
    void removed(const std::shared_ptr<INDIDevice>& device) override;
    void removed(const std::shared_ptr<INDIGroup>& group) override;
    void removed(const std::shared_ptr<INDIProperty>& property) override;
    void disconnected(const std::shared_ptr<INDIClient>& client,
                      const std::string& message) override;

    std::vector<std::string> events() const;
    // What the BLOB file at the path held when its update was reported (the
    // client removes it once every delegate has been told).
    std::string fileContent(const std::string& path) const;
    // The devices announced so far, in order.
    std::vector<std::shared_ptr<INDIDevice>> devices() const;
    // Waits until the predicate holds for the events, or the bound passes.
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& predicate,
                 std::chrono::seconds bound) const;
    // Waits until the connection has ended, or the bound passes. Cheap however
    // many events came before: a predicate over all events, run on each one,
    // costs the square of their number.
    bool waitForDisconnection(std::chrono::seconds bound) const;

  private:
    void record(std::string line);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> events_;
    size_t disconnections_ = 0;
    std::vector<std::shared_ptr<INDIDevice>> devices_;
    std::map<std::string, std::string> fileContents_;
};

// "P.I=value" as the recording writes it.
inline std::string itemLine(const INDIItem& item) {
    std::string value = item.valueText();
    if (const auto* blob = dynamic_cast<const INDIBLOBItem*>(&item)) {
        value = blob->value().value_or("none");
        if (const auto& failure = blob->failure()) {
            value +=
                " (" + std::string(indiErrorKindText(failure->kind)) + ": " + failure->text + ")";
        }
    }
    return item.fullName() + "=" + value;
}

inline void RecordingClientDelegate::connected(const std::shared_ptr<INDIClient>&) {
    record("connected");
}

inline void RecordingClientDelegate::message(const std::shared_ptr<INDIDevice>& device,
                                             const std::string& message) {
    record("message " + (device ? device->name() : "-") + ": " + message);
}

inline void RecordingClientDelegate::added(const std::shared_ptr<INDIDevice>& device) {
    {
        std::lock_guard lock(mutex_);
        devices_.push_back(device);
    }
    record("added device " + device->name());
}

inline void RecordingClientDelegate::added(const std::shared_ptr<INDIGroup>& group) {
    record("added group " + group->name());
}

inline void RecordingClientDelegate::defined(const std::shared_ptr<INDIProperty>& property) {
    record("defined property " + property->name());
}

inline void RecordingClientDelegate::defined(const std::shared_ptr<INDIItem>& item) {
    record("defined item " + itemLine(*item));
}

inline void RecordingClientDelegate::updated(const std::shared_ptr<INDIItem>& item) {
    if (const auto* blob = dynamic_cast<const INDIBLOBItem*>(item.get()); blob && blob->value()) {
        std::ifstream file(*blob->value(), std::ios::binary);
        std::ostringstream content;
        content << file.rdbuf();
        std::lock_guard lock(mutex_);
        fileContents_[*blob->value()] = content.str();
    }
    record("updated item " + itemLine(*item));
}

inline std::string RecordingClientDelegate::fileContent(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto found = fileContents_.find(path);
    return found == fileContents_.end() ? std::string() : found->second;
}

inline void RecordingClientDelegate::updated(const std::shared_ptr<INDIProperty>& property) {
    record("updated property " + property->name() + "=" + std::string(wireWord(property->state())));
}

inline void RecordingClientDelegate::removed(const std::shared_ptr<INDIDevice>& device) {
    record("removed device " + device->name());
}

inline void RecordingClientDelegate::removed(const std::shared_ptr<INDIGroup>& group) {
    record("removed group " + group->name());
}

inline void RecordingClientDelegate::removed(const std::shared_ptr<INDIProperty>& property) {
    record("removed property " + property->name());
}

inline void RecordingClientDelegate::disconnected(const std::shared_ptr<INDIClient>&,
                                                  const std::string& message) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back("disconnected" + message);
        ++disconnections_;
    }
    changed_.notify_all();
}

inline std::vector<std::string> RecordingClientDelegate::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

inline std::vector<std::shared_ptr<INDIDevice>> RecordingClientDelegate::devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

inline bool RecordingClientDelegate::waitFor(
    const std::function<bool(const std::vector<std::string>&)>& predicate,
    std::chrono::seconds bound) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return predicate(events_); });
}

inline bool RecordingClientDelegate::waitForDisconnection(std::chrono::seconds bound) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return disconnections_ > 0; });
}

inline void RecordingClientDelegate::record(std::string line) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(line));
    }
    changed_.notify_all();
}
