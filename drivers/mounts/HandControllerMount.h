#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>

#include "drivers/mounts/HandControllerTelescope.h"
#include "drivers/mounts/MountLink.h"
#include "drivers/mounts/MountPoll.h"

// The connection of a mount reached through a hand controller (Derived) over a
// framed stream (Stream: LXStream, NexStarStream), shared by the LX200 and
// NexStar mounts: the opening of the link the settings name, the mount's own
// handshake, the report, the position poll, and the end of it all.
//
// Each connection is a session: its stream and one stop that ends every wait
// made for it (the TCP connect, the replies, the waits of guide pulses). A
// session ends at disconnect, at the next connect and at destruction, and
// whatever waits for it ends at once: a disconnect never waits out a reply, a
// position query or a pulse. interrupt() does the same from any thread without
// waiting for anything, and also ends the waits of the connects that begin
// before the next disconnect has completed, so that a caller can let go of the
// mount at once and run connect and disconnect in order on another thread.
//
// Threads: connect and disconnect take turns (a connect under way finishes,
// interrupted, before a disconnect tears it down); the poll runs on a thread of
// its own, started by connect and stopped and joined by the end of the session.
template <class Derived, class Stream>
class HandControllerMount : public HandControllerTelescope {
  public:
    ~HandControllerMount() override { endSession(); }

    void interrupt() override {
        std::lock_guard lock(sessionMutex_);
        ++interruptsRequested_;
        if (session_) {
            stop(*session_);
        }
    }

  protected:
    // A connection: the stream, once open, and the stop of every wait made for it.
    struct Session {
        std::stop_source stop;
        std::shared_ptr<Stream> stream;
        // The handshake is over: the mount's operations may use the stream.
        bool published = false;
    };

    // Reports a failure of the connect sequence to the connecting delegate as an
    // error, unless the connection was interrupted meanwhile; gives false.
    using Refuse = std::function<bool(const char* message)>;

    struct ConnectSteps {
        MountLinkKeys keys;
        // Names the poll thread in the log.
        std::string description;
        // Forgets what the last controller said about itself.
        std::function<void()> forget;
        // The mount's own exchanges after the link has opened; false (after a
        // refusal) when the controller is not to be used.
        std::function<bool(Stream& stream, const Refuse& refuse)> handshake;
        void (Derived::*poll)();
    };

    // The connect sequence: keeps the delegate in both references, ends the
    // previous connection, forgets the last controller, opens the link ("Connection
    // failed!" when there is none), runs the handshake, reports the connection
    // and starts the poll. True when the mount is connected.
    bool connectSession(const std::shared_ptr<PXTelescopeDelegate>& delegate,
                        const ConnectSteps& steps) {
        PXTelescope::connect(delegate);
        ownDelegate_.set(delegate);
        const std::lock_guard sequence(sequence_);
        // A previous connection ends here: its poll stops and its descriptor
        // closes, which also frees a serial port opened for exclusive use.
        endSession();
        steps.forget();
        const std::shared_ptr<Session> session = beginSession();
        const std::stop_token stop = session->stop.get_token();
        const Refuse refuse = [this, &delegate, stop](const char* message) {
            if (delegate && !stop.stop_requested()) {
                delegate->deviceNotification(me(), true, message);
            }
            return false;
        };
        const std::shared_ptr<Stream> stream = openMountLink<Stream>(steps.keys, stop);
        if (!stream) {
            refuse("Connection failed!");
            endSession();
            return false;
        }
        attach(*session, stream);
        if (!steps.handshake(*stream, refuse) || stop.stop_requested()) {
            endSession();
            return false;
        }
        {
            std::lock_guard lock(sessionMutex_);
            session->published = true;
        }
        if (delegate) {
            delegate->telescopeNotificationConnected(me(), true);
        }
        // Unless the delegate has disconnected the mount meanwhile.
        if (currentSession() == session && !stop.stop_requested()) {
            poll_.start(me(), steps.description, steps.poll);
        }
        return true;
    }

    // Ends the connection, if any, and reports the disconnection to the delegate
    // of PXTelescope, which it clears. Sends nothing to the mount.
    void disconnectSession() {
        uint64_t ticket = 0;
        {
            std::lock_guard lock(sessionMutex_);
            ticket = ++interruptsRequested_;
            if (session_) {
                stop(*session_);
            }
        }
        {
            const std::lock_guard sequence(sequence_);
            endSession();
            std::lock_guard lock(sessionMutex_);
            interruptsSettled_ = std::max(interruptsSettled_, ticket);
        }
        if (const auto delegate = delegate_.take()) {
            delegate->telescopeNotificationConnected(me(), false);
        }
    }

    // The connection whose handshake is over, or null.
    std::shared_ptr<const Session> session() const {
        std::lock_guard lock(sessionMutex_);
        return session_ && session_->published ? session_ : nullptr;
    }
    std::shared_ptr<Stream> stream() const {
        const auto current = session();
        return current ? current->stream : nullptr;
    }

    // Closes the stream of a session that has ended, once the poll has stopped;
    // its waits have been interrupted. A mount that serialises its exchanges
    // itself closes under its own lock.
    virtual void closeStream(Stream& stream) { stream.close(); }

    std::shared_ptr<Derived> me() { return selfAs<Derived>(); }

  private:
    static void stop(Session& session) {
        session.stop.request_stop();
        if (session.stream) {
            session.stream->interrupt();
        }
    }

    std::shared_ptr<Session> beginSession() {
        auto session = std::make_shared<Session>();
        std::lock_guard lock(sessionMutex_);
        if (interruptsRequested_ > interruptsSettled_) {
            session->stop.request_stop();
        }
        session_ = session;
        return session;
    }

    void attach(Session& session, std::shared_ptr<Stream> stream) {
        std::lock_guard lock(sessionMutex_);
        session.stream = std::move(stream);
        if (session.stop.stop_requested()) {
            session.stream->interrupt();
        }
    }

    std::shared_ptr<Session> currentSession() const {
        std::lock_guard lock(sessionMutex_);
        return session_;
    }

    void endSession() {
        std::shared_ptr<Session> ended;
        {
            std::lock_guard lock(sessionMutex_);
            ended = std::move(session_);
            if (ended) {
                stop(*ended);
            }
        }
        poll_.stop();
        if (ended && ended->stream) {
            closeStream(*ended->stream);
        }
    }

    // Connect and disconnect take turns; recursive for a delegate that
    // disconnects the mount from the connection report.
    std::recursive_mutex sequence_;

    mutable std::mutex sessionMutex_;
    std::shared_ptr<Session> session_;
    // interrupt() calls made, and those that a completed disconnect has answered.
    uint64_t interruptsRequested_ = 0;
    uint64_t interruptsSettled_ = 0;

    // Declared last so that the thread goes before the fields it reads.
    MountPoll poll_;
};
