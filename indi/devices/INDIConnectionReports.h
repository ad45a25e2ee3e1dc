#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// A device's connection as its server confirms it, on its way to the main
// queue. A confirmed connection is reported half a second later (the server
// defines the device's properties meanwhile), a confirmed end of it at once.
// However often the server confirms, at most one report of each kind waits on
// the main queue, and a report runs only while what it tells is still what the
// server confirmed last: a connection that ends before its report runs is told
// as ended alone, and an end followed by a new connection as the connection
// alone. The report's state and whether it waits are changed together, under
// one lock, so no confirmation is lost between them.
//
// Threads: confirmations come from any thread (the parser thread of the
// device's server); reports run on the main queue.
class INDIConnectionReports {
  public:
    using Report = std::function<void(bool connected)>;

    static constexpr double connectedDelay = 0.5;

    // The server confirmed the device connected or disconnected; `report` is
    // run with that state unless a report of this kind already waits.
    void confirmed(bool connected, Report report);

  private:
    struct State {
        std::mutex mutex;
        std::optional<bool> latest;
        // A report of a connection, of a disconnection, waits.
        bool waiting[2] = {false, false};
    };
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};
