#pragma once

#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include "indi/client/INDIBLOBFolder.h"
#include "indi/client/INDIClientController.h"
#include "indi/client/INDIServersView.h"
#include "indi/discovery/ServiceDiscovery.h"
#include "indi/discovery/ServiceRecord.h"
#include "indi/protocol/INDILimits.h"
#include "support/Clock.h"

class INDIClient;

// The application's INDI servers on the client side: the servers found by
// browsing for "_indi._tcp" and "_indigo._tcp" services (both spoken to alike)
// and those added by hand, one connection with its own parser thread and
// INDIClient per server, a monitor thread that reconnects lost servers, the
// broadcast to every connected server, and the delegates every client reports
// to. It also serves the servers table (INDIServersView.h) and keeps the
// servers added by hand in the settings.
//
// Each server goes through these states (the row's INDIServerState):
//   found (browsing saw it) -> resolved (its address is known, or it was
//   added by hand) -> connected (a client is registered) -> back to resolved
//   when the connection ends; removal takes it out of the list.
// A resolved server without a connection is tried again by the monitor every
// period. Only one connection attempt per server runs at a time: a server
// being connected, or connected, gets no second thread from the monitor or
// from a second resolution. A connect gives up after the connect time-out.
//
// Threads and locks. The browse events, the table's actions and the settings
// run on the main thread; the monitor and every parser thread are threads of
// this object. One re-entrant lock, lock(), guards the tables and each
// notification of a client to the delegates. Connecting, parsing and writing
// happen outside it: a broadcast queues its text for each server (see
// INDISendQueue.h), so a server that stops reading holds up no caller; it is
// dropped, and the monitor connects it again.
//
// Lifetime. Made with std::make_shared. Clients hold their controller, so the
// owner calls shutdown() before letting go of it: shutdown stops browsing and
// the monitor, ends every connection, joins every thread and drops the clients
// and the delegates.
class INDIController : public INDIClientController,
                       public std::enable_shared_from_this<INDIController> {
  public:
    struct Options {
        std::shared_ptr<ServiceDiscovery> discovery = std::make_shared<NoServiceDiscovery>();
        // Between the monitor's passes, on this clock.
        Clock::Duration monitorPeriod = std::chrono::seconds(10);
        std::shared_ptr<Clock> clock = currentClock();
        // How long a connect may take before it is given up.
        std::chrono::milliseconds connectTimeout = std::chrono::seconds(5);
        std::shared_ptr<INDIBLOBFolder> blobFolder = INDIBLOBFolder::shared();
        // What each server's parse allows it. A server that sends more is
        // dropped with one log line and connected again by the monitor.
        INDILimits limits;
    };

    // enableBLOB is handed to every client: it asks servers for BLOBs. Nothing
    // starts before initialize().
    explicit INDIController(bool enableBLOB);
    INDIController(bool enableBLOB, Options options);
    ~INDIController() override;
    INDIController(const INDIController&) = delete;
    INDIController& operator=(const INDIController&) = delete;

    // At launch, on the main thread, once the delegates are registered:
    // restores the servers added by hand and connects them, then starts
    // browsing and the monitor ("INDI monitor thread started"). Only the
    // first call does anything.
    virtual void initialize();
    // Ends everything (see above); blocks until every thread has ended. A
    // delegate must not wait for the main thread meanwhile. Main thread; a
    // second call does nothing.
    void shutdown();

    bool enableBLOB() const { return enableBLOB_; }
    // The discovery the servers are found through; the application's own server
    // publishes itself through it too.
    const std::shared_ptr<ServiceDiscovery>& discovery() const { return options_.discovery; }
    // Registers a delegate of every client, before initialize().
    void addDelegate(std::shared_ptr<INDIClientDelegate> delegate);

    // INDIClientController.
    std::recursive_mutex& lock() override { return lock_; }
    const std::vector<std::shared_ptr<INDIClientDelegate>>& delegates() const override {
        return delegates_;
    }
    // Queues the text, whole, for every connected server; never waits for one.
    void write(std::string_view text) override;

    // The connected clients (a copy).
    std::vector<std::shared_ptr<INDIClient>> clients() const;
    // The list as the servers table shows it: every server in the order it
    // was first listed.
    std::vector<INDIServerRow> serverRows() const;

    // Starts a connection to the server unless one is under way (the list is
    // not changed).
    void addServer(const ServiceRecord& server);
    // Has the servers table reload on the main queue.
    void reloadList();

    // Browse events (main thread).
    void serviceFound(const ServiceRecord& service);
    void serviceResolved(const ServiceRecord& service);
    void serviceRemoved(const ServiceRecord& service);

    // The servers table (main thread). The controller holds the view weakly.
    void setServersView(std::weak_ptr<INDIServersView> view);
    // Fills the host and port fields from the settings ("indiHost", default
    // "localhost"; "indiPort", default "7624", also for a stored text that
    // parseINDIPort refuses) and reloads the table.
    virtual void loadPreferences();
    // Stores the servers added by hand and the two fields' texts; a port text
    // that parseINDIPort refuses is not stored.
    virtual void savePreferences();
    // The Preferences sheet cancelled: the servers added by hand since it was
    // opened (loadPreferences) are taken out of the list again, their
    // connections ended, and those removed meanwhile come back (at the end of the
    // list) and are connected again: at once, or, while the connection that the
    // removal ended is still winding down, by the monitor. Nothing is stored.
    void cancelPreferences();
    // Adds the server in the host and port fields and connects it; a port
    // that is not a TCP port is refused with a message.
    void addServerAction();
    // Removes the selected server, when it was added by hand, and ends its
    // connection; then disables Remove.
    void removeServerAction();
    // Enables Remove for a selected server added by hand, disables it otherwise.
    void selectionChanged();

  private:
    struct Entry {
        ServiceRecord record;
        // Resolved, or added by hand: a connection may be made.
        bool resolved = false;
    };
    // One connection attempt: its parser thread from the connect to the end
    // of the parse.
    struct Attempt {
        ServiceKey key;
        // Set under the lock as the thread's last step.
        bool finished = false;
        std::jthread thread;
    };

    // The callers hold the lock.
    Entry* findService(const ServiceKey& key);
    Entry& listService(const ServiceRecord& record, bool resolved);
    bool attemptRunning(const ServiceKey& key) const;
    std::vector<ServiceRecord> manualServers() const;
    // Takes the server out of the list and ends its connection.
    void removeServer(const ServiceKey& key);
    // Before an Add or Remove: keeps the list for cancelPreferences.
    void keepManualServersBeforeEdits();
    void startAttempt(const ServiceRecord& record);
    void scheduleReload();

    void runParser(std::stop_token stop, const ServiceRecord& record, Attempt& attempt);
    bool registerClient(const ServiceKey& key, const std::shared_ptr<INDIClient>& client,
                        const std::stop_token& stop);
    void unregisterClient(const ServiceKey& key, const std::shared_ptr<INDIClient>& client);
    void runMonitor(std::stop_token stop);
    // Joins the threads of finished attempts; never called with the lock held.
    void reapFinishedAttempts();
    void startBrowsing();

    const bool enableBLOB_;
    const Options options_;

    mutable std::recursive_mutex lock_;
    // Guarded by lock_.
    std::vector<Entry> services_;
    std::map<ServiceKey, std::shared_ptr<INDIClient>> servers_;
    std::vector<std::shared_ptr<INDIClientDelegate>> delegates_;
    std::list<Attempt> attempts_;
    std::weak_ptr<INDIServersView> view_;
    bool stopping_ = false;

    // Main thread.
    bool initialized_ = false;
    // The servers added by hand as they were before the first Add or Remove
    // since the Preferences sheet opened; none before that.
    std::optional<std::vector<ServiceRecord>> manualBeforeEdits_;
    std::vector<std::unique_ptr<DiscoveryHandle>> browsers_;
    std::map<ServiceKey, std::unique_ptr<DiscoveryHandle>> resolutions_;
    std::jthread monitor_;
};
