#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

// The requests of one client that wait to be carried out on another thread
// (the application's device carries out switch requests on the main queue),
// so that one client cannot make that queue grow without bound. A handler
// that defers a request takes a ticket; the request counts as waiting until
// the ticket goes, whether the deferred work ran or was dropped. Tickets may
// outlive the backlog. Thread-safe.
class INDIRequestBacklog {
  public:
    // Only a backlog makes tickets.
    class Key {
        friend class INDIRequestBacklog;
        Key() = default;
    };

    class Ticket {
      public:
        Ticket(Key, std::shared_ptr<std::atomic<size_t>> waiting) : waiting_(std::move(waiting)) {}
        ~Ticket() { waiting_->fetch_sub(1); }
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

      private:
        const std::shared_ptr<std::atomic<size_t>> waiting_;
    };

    explicit INDIRequestBacklog(size_t limit) : limit_(limit) {}

    // A ticket for one more waiting request; null, with nothing counted, when
    // `limit` requests wait already.
    std::shared_ptr<Ticket> enter() {
        size_t now = waiting_->load();
        do {
            if (now >= limit_) {
                return nullptr;
            }
        } while (!waiting_->compare_exchange_weak(now, now + 1));
        return std::make_shared<Ticket>(Key(), waiting_);
    }

    size_t waiting() const { return waiting_->load(); }

  private:
    const size_t limit_;
    const std::shared_ptr<std::atomic<size_t>> waiting_ = std::make_shared<std::atomic<size_t>>(0);
};
