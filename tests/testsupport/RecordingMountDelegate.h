/*
 * Records every report a mount or guide port makes to its delegate, from any thread, in lists kept
 * under one mutex. Each notification appends through record(), which changes a list under the lock
 * and then wakes every waiter. Getters copy a list under that lock, and waitUntil checks its
 * condition under it, so conditions may read the private lists directly, as waitForGuiding and
 * waitForPositions do.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "DriverAPI/PXDelegates.h"

// A mount delegate that records every report, from any thread, for tests of
// mounts and guide ports.
class RecordingMountDelegate : public PXTelescopeDelegate {
  public:
    struct Message {
        bool error;
        std::string text;
        // Defaulted equality compares flag and text, so tests can compare whole message lists;
        // PrintTo lets gtest print one as error "text" or "text".
        bool operator==(const Message&) const = default;
        friend void PrintTo(const Message& message, std::ostream* out) {
            *out << (message.error ? "error \"" : "\"") << message.text << '"';
        }
    };
    struct Position {
        double ra;
        double dec;
    };

    void deviceNotification(const std::shared_ptr<PXDevice>&, bool error,
                            const std::string& message) override {
        // The lambda captures by reference safely: record() runs it at once, before the
        // notification returns.
        record([&] { messages_.push_back({error, message}); });
    }
    void guiderNotification(const std::shared_ptr<PXGuider>&, bool guiding) override {
        record([&] { guiding_.push_back(guiding); });
    }
    void telescopeNotificationConnected(const std::shared_ptr<PXTelescope>&,
                                        bool connected) override {
        record([&] { connected_.push_back(connected); });
    }
    void telescopeNotificationPosition(const std::shared_ptr<PXTelescope>&, double ra,
                                       double dec) override {
        record([&] { positions_.push_back({ra, dec}); });
    }

    std::vector<Message> messages() const { return read(messages_); }
    std::vector<bool> connected() const { return read(connected_); }
    std::vector<bool> guiding() const { return read(guiding_); }
    std::vector<Position> positions() const { return read(positions_); }
    std::vector<Position> takePositions() {
        std::lock_guard lock(mutex_);
        // Hands back the positions so far and leaves the list empty, so a later waitForPositions
        // counts only newer reports.
        return std::exchange(positions_, {});
    }

    // Waits (real time) until the reports satisfy the condition, which runs under
    // the recorder's lock.
    bool waitUntil(const std::function<bool(const RecordingMountDelegate&)>& condition,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
        std::unique_lock lock(mutex_);
        // With a predicate, wait_for checks first, returning true at once if reports already
        // suffice, and on timeout returns the condition's last value.
        return changed_.wait_for(lock, timeout, [&] { return condition(*this); });
    }
    bool waitForGuiding(size_t count) const {
        return waitUntil([count](const auto& self) { return self.guiding_.size() >= count; });
    }
    bool waitForPositions(size_t count) const {
        return waitUntil([count](const auto& self) { return self.positions_.size() >= count; });
    }

  private:
    template <class Change>
    void record(Change change) {
        {
            std::lock_guard lock(mutex_);
            change();
        }
        // The change was made under the lock, so a waiter woken here always sees it.
        changed_.notify_all();
    }
    template <class T>
    std::vector<T> read(const std::vector<T>& list) const {
        std::lock_guard lock(mutex_);
        return list;
    }

    // Mutable so the const readers and waiters can lock and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Message> messages_;
    std::vector<bool> connected_;
    std::vector<bool> guiding_;
    std::vector<Position> positions_;
};
