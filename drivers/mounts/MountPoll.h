#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

// The position poll of a connected mount: a thread of its own that runs the
// mount's poll at once and then once a second through the current clock, until
// it is stopped.
//
// The thread holds the mount only for the length of one poll. Should a poll end
// up holding the last reference, the mount goes away on the poll thread; its
// MountPoll then lets the thread finish on its own instead of joining itself.
// Start and stop are called by the mount's owner thread, or by the poll itself
// (a delegate that disconnects the mount from a position report).
class MountPoll {
  public:
    MountPoll() = default;
    ~MountPoll() { stop(); }
    MountPoll(const MountPoll&) = delete;
    MountPoll& operator=(const MountPoll&) = delete;

    // Starts polling `mount` with its member `poll`; `description` names the
    // thread in the log ("Thread for <description> started").
    template <class Mount>
    void start(const std::shared_ptr<Mount>& mount, std::string description,
               void (Mount::*poll)()) {
        const std::weak_ptr<Mount> weakMount = mount;
        startLoop(std::move(description), [weakMount, poll] {
            if (const auto held = weakMount.lock()) {
                ((*held).*poll)();
            }
        });
    }

    // Asks the thread to stop and waits for it to end (after the poll under
    // way, if any); called from the poll itself it only asks.
    void stop();

  private:
    void startLoop(std::string description, std::function<void()> poll);

    std::jthread thread_;
};
