#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

class PXCamera;
class PXCameraDelegate;

// What a disconnect reports once it has let the delegate go: the ends without a
// frame of the exposures it ended, then the disconnection, both to the delegate
// of the connection that ended.
struct PXDisconnection {
    std::shared_ptr<PXCameraDelegate> delegate;
    uint64_t ends = 0;
};
// Makes those reports, when there is a delegate to make them to.
void reportDisconnection(const PXDisconnection& disconnection,
                         const std::shared_ptr<PXCamera>& camera);

// The reports that a camera's threads have taken under its lock (an exposure's
// end with its delegate, the connected report, a remaining time) and are making
// without it, the disconnection left to follow them, and the part of connect and
// disconnect that deals with them: one piece that every camera shares.
//
// An end taken before a disconnect is reported before the disconnection: a
// disconnect on one thread while another makes such a report leaves its reports
// here, and the last thread to finish its report makes them once its own has
// returned (made). The disconnect does not wait for those reports, so that a
// delegate whose report waits for the disconnecting thread cannot deadlock with
// it. A connect made before then reports that disconnection first: it belongs to
// the connection that ended, goes to that connection's delegate, and comes before
// anything of the new connection. A disconnect from inside a report on the same
// thread makes its reports at once.
//
// Guarded by the camera's own lock, given when it is made, which guards the
// camera's other fields too: the members whose names end in Locked are called
// with that lock held, the others without it. Every report is made with the lock
// released, so that a delegate may call the camera back from any of them.
class PXReportsUnderWay {
  public:
    explicit PXReportsUnderWay(std::mutex& cameraLock) : lock_(cameraLock) {}
    PXReportsUnderWay(const PXReportsUnderWay&) = delete;
    PXReportsUnderWay& operator=(const PXReportsUnderWay&) = delete;

    // Counts the calling thread as making a report it has taken (once for each
    // report under way on it), until it calls made.
    void beginLocked() { threads_.push_back(std::this_thread::get_id()); }
    // The delegate to report to, the calling thread then counted as making a
    // report to it (beginLocked); nothing is counted when there is none.
    std::shared_ptr<PXCameraDelegate> reporterLocked(std::shared_ptr<PXCameraDelegate> delegate) {
        if (delegate) {
            beginLocked();
        }
        return delegate;
    }
    // The calling thread's report has returned: it is no longer counted, and when
    // it was the last under way, the disconnection left to the reports is made.
    void made(const std::shared_ptr<PXCamera>& camera);

    // The part of a connect: under the lock, takes the disconnection still left
    // to reports under way and runs `connectLocked`, which keeps the new delegate;
    // then, with the lock released, makes that disconnection.
    template <class ConnectLocked>
    void connect(const std::shared_ptr<PXCamera>& camera, ConnectLocked connectLocked) {
        std::optional<PXDisconnection> earlier;
        {
            std::lock_guard lock(lock_);
            earlier = std::exchange(left_, std::nullopt);
            connectLocked();
        }
        if (earlier) {
            reportDisconnection(*earlier, camera);
        }
    }

    // The part of a disconnect: under the lock, `endLocked` ends the connection
    // and returns its disconnection (the delegate it let go, the exposures it
    // ended). While other threads make reports they took before, it is left to
    // the last of them; else it is made here, with the lock released.
    template <class EndLocked>
    void disconnect(const std::shared_ptr<PXCamera>& camera, EndLocked endLocked) {
        PXDisconnection disconnection;
        {
            std::lock_guard lock(lock_);
            disconnection = endLocked();
            if (leaveLocked(disconnection)) {
                return;
            }
        }
        reportDisconnection(disconnection, camera);
    }

  private:
    // Keeps the disconnection for the reports under way on other threads and
    // returns true; false, keeping nothing, when there is none (or no delegate to
    // report to, or one kept already, which no connect has taken).
    bool leaveLocked(PXDisconnection& disconnection);

    std::mutex& lock_;
    std::vector<std::thread::id> threads_;
    std::optional<PXDisconnection> left_;
};
