#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

class INDIClientDelegate;

// What an INDI client needs of the controller that made it: the delegates it
// reports to, the lock it reports under, and the write that reaches every
// connected server.
//
// Lock order: a client takes its list locks (INDIClient.h) first and the
// controller's lock last, inside them; so whoever holds the controller's lock
// must not wait for a client's list lock.
class INDIClientController {
  public:
    virtual ~INDIClientController() = default;

    // Re-entrant: a delegate called under it may broadcast.
    virtual std::recursive_mutex& lock() = 0;
    // The delegates in the order they were registered; read under lock(). The
    // list is filled before the first connection and not changed after.
    virtual const std::vector<std::shared_ptr<INDIClientDelegate>>& delegates() const = 0;
    // Sends the text, whole, to every connected server (nowhere when there is
    // none). Returns at once: the text is queued for each server and nothing
    // is written while lock() is held.
    virtual void write(std::string_view text) = 0;
};
