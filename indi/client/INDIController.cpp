/*
 * Runs the life of each INDI server connection. initialize restores the servers added by hand,
 * then starts browsing and the monitor. Browse events list a service (serviceFound), resolve it
 * and start a connection attempt (serviceResolved). Each attempt is a std::jthread in attempts_
 * running runParser, which connects, registers an INDIClient in servers_, parses until the stream
 * ends, unregisters it and marks the attempt finished under lock_. The monitor joins finished
 * attempts and restarts every resolved server that has neither a client nor a running attempt. The
 * controller must be owned by a shared_ptr, because weak_from_this feeds the callbacks and the
 * clients.
 */
#include "indi/client/INDIController.h"

#include <algorithm>
#include <climits>
#include <string>
#include <system_error>

#include "indi/client/INDIClient.h"
#include "indi/client/INDIManualServers.h"
#include "indi/discovery/LocalServices.h"
#include "indi/protocol/INDIParseStatus.h"
#include "indi/protocol/INDIParser.h"
#include "support/Dispatch.h"
#include "support/Log.h"
#include "support/PXStream.h"
#include "support/Settings.h"
#include "support/SystemError.h"

namespace {

// Used for log lines; a host "scope.local" with port 7624 gives "scope.local:7624".
std::string hostAndPort(const ServiceRecord& record) {
    return record.host() + ":" + std::to_string(record.tcpPort());
}

}  // namespace

INDIController::INDIController(bool enableBLOB) : INDIController(enableBLOB, Options()) {}

INDIController::INDIController(bool enableBLOB, Options options)
    : enableBLOB_(enableBLOB), options_(std::move(options)) {}

// Joins any threads still left when the owner did not call shutdown first.
INDIController::~INDIController() {
    shutdown();
}

void INDIController::initialize() {
    if (initialized_) {
        return;
    }
    // Set before anything starts, so every later call returns at once.
    initialized_ = true;
    // Each server is listed as resolved, so the monitor retries it if this first attempt fails;
    // startAttempt needs lock_ held.
    for (const ServiceRecord& server : restoreManualINDIServers(*standardDefaults())) {
        std::lock_guard lock(lock_);
        listService(server, true);
        startAttempt(server);
    }
    startBrowsing();
    // Started last, after the list holds the restored servers; shutdown's reassignment of monitor_
    // requests this token's stop and joins the thread.
    monitor_ = std::jthread([this](std::stop_token stop) { runMonitor(std::move(stop)); });
}

void INDIController::startBrowsing() {
    // Needs a shared owner (std::make_shared); the callbacks hold the controller weakly, so an
    // event that comes after it is gone does nothing and keeps nothing alive.
    const std::weak_ptr<INDIController> weak = weak_from_this();
    ServiceDiscovery::BrowseEvents events;
    events.found = [weak](const ServiceRecord& service) {
        if (const auto self = weak.lock()) {
            self->serviceFound(service);
        }
    };
    events.removed = [weak](const ServiceRecord& service) {
        if (const auto self = weak.lock()) {
            self->serviceRemoved(service);
        }
    };
    // Both service types feed the same handlers; the handles are kept until shutdown clears them.
    for (const char* type : {"_indi._tcp", "_indigo._tcp"}) {
        browsers_.push_back(options_.discovery->browse(type, "", events));
    }
}

void INDIController::shutdown() {
    browsers_.clear();
    resolutions_.clear();
    // Move-assigning an empty jthread requests the monitor's stop and joins it before the attempts
    // are touched.
    monitor_ = std::jthread();
    std::list<Attempt> attempts;
    {
        std::lock_guard lock(lock_);
        // From here startAttempt, registerClient, serviceFound and serviceResolved refuse, so no
        // attempt is added after the splice below.
        stopping_ = true;
        for (Attempt& attempt : attempts_) {
            attempt.thread.request_stop();
        }
        // Joined outside the lock: a parser thread takes lock_ to unregister and to mark itself
        // finished, so joining under it would deadlock. Splicing keeps the list nodes, so each
        // thread's Attempt reference stays valid until it is joined.
        attempts.splice(attempts.end(), attempts_);
    }
    for (Attempt& attempt : attempts) {
        // Only when the last holder let go without shutting down, from a
        // parser thread: that thread is in its last step.
        if (attempt.thread.get_id() == std::this_thread::get_id()) {
            // A jthread cannot join itself; joining it here would fail.
            attempt.thread.detach();
        }
    }
    // Each jthread's destructor joins its thread; the stop was requested above.
    attempts.clear();
    std::map<ServiceKey, std::shared_ptr<INDIClient>> clients;
    std::vector<std::shared_ptr<INDIClientDelegate>> delegates;
    {
        std::lock_guard lock(lock_);
        // Swapped out under the lock and released when these locals go out of scope, after the
        // lock is let go.
        clients.swap(servers_);
        delegates.swap(delegates_);
    }
}

void INDIController::addDelegate(std::shared_ptr<INDIClientDelegate> delegate) {
    std::lock_guard lock(lock_);
    delegates_.push_back(std::move(delegate));
}

void INDIController::write(std::string_view text) {
    // Queued, never written here: a server that does not read holds up no
    // caller, and the table is not held meanwhile.
    for (const auto& client : clients()) {
        client->write(text);
    }
}

// A copy in ServiceKey order, so callers use the clients without holding lock_.
std::vector<std::shared_ptr<INDIClient>> INDIController::clients() const {
    std::lock_guard lock(lock_);
    std::vector<std::shared_ptr<INDIClient>> clients;
    for (const auto& [key, client] : servers_) {
        clients.push_back(client);
    }
    return clients;
}

std::vector<INDIServerRow> INDIController::serverRows() const {
    std::lock_guard lock(lock_);
    std::vector<INDIServerRow> rows;
    rows.reserve(services_.size());
    for (const Entry& entry : services_) {
        INDIServerRow row;
        row.key = entry.record.key();
        row.host = entry.record.host();
        row.port = std::to_string(entry.record.tcpPort());
        // A connected server wins over its entry's flag: a manual server with no client yet shows
        // Resolved, one seen by browsing but not resolved shows Found.
        row.state = servers_.contains(row.key) ? INDIServerState::Connected
                    : entry.resolved           ? INDIServerState::Resolved
                                               : INDIServerState::Found;
        row.manual = entry.record.isManual();
        rows.push_back(std::move(row));
    }
    return rows;
}

void INDIController::addServer(const ServiceRecord& server) {
    std::lock_guard lock(lock_);
    // The list is left as it is, and registerClient accepts the client only while the key is
    // listed in services_.
    startAttempt(server);
}

void INDIController::reloadList() {
    scheduleReload();
}

INDIController::Entry* INDIController::findService(const ServiceKey& key) {
    const auto found = std::find_if(services_.begin(), services_.end(),
                                    [&](const Entry& entry) { return entry.record.key() == key; });
    // Linear search by key; the pointer stays valid only until services_ changes.
    return found == services_.end() ? nullptr : &*found;
}

// Updates an entry in place, keeping its position, or appends a new one. The flag is overwritten
// too, so a service found again after it was resolved goes back to unresolved.
INDIController::Entry& INDIController::listService(const ServiceRecord& record, bool resolved) {
    Entry* entry = findService(record.key());
    if (!entry) {
        entry = &services_.emplace_back();
    }
    entry->record = record;
    entry->resolved = resolved;
    return *entry;
}

bool INDIController::attemptRunning(const ServiceKey& key) const {
    return std::any_of(attempts_.begin(), attempts_.end(), [&](const Attempt& attempt) {
        // A finished attempt that is not yet joined does not block a new one.
        return !attempt.finished && attempt.key == key;
    });
}

void INDIController::startAttempt(const ServiceRecord& record) {
    if (stopping_ || attemptRunning(record.key())) {
        return;
    }
    // Listed before the thread starts so the thread can hold a reference to it; std::list keeps it
    // at one address. The caller holds lock_, so the thread cannot set finished before the handle
    // is stored here.
    Attempt& attempt = attempts_.emplace_back();
    attempt.key = record.key();
    try {
        attempt.thread = std::jthread([this, record, &attempt](std::stop_token stop) {
            runParser(std::move(stop), record, attempt);
        });
    } catch (const std::system_error& error) {
        logFormat("Cannot start a parser thread for %s: %s", hostAndPort(record).c_str(),
                  error.what());
        // The thread never started, so its entry is dropped and the monitor may try again on its
        // next pass.
        attempts_.pop_back();
    }
}

void INDIController::scheduleReload() {
    std::weak_ptr<INDIServersView> view;
    {
        std::lock_guard lock(lock_);
        // Only the weak pointer is copied under the lock; reloadData runs later on the main queue,
        // so this may be called with lock_ held.
        view = view_;
    }
    runOnMainQueue([view] {
        if (const auto shown = view.lock()) {
            shown->reloadData();
        }
    });
}

void INDIController::runParser(std::stop_token stop, const ServiceRecord& record,
                               Attempt& attempt) {
    const std::string where = hostAndPort(record);
    logMessage("INDI parser thread for " + where + " started ");
    // Declared first, so that it goes last: it may hold the last reference to
    // this controller.
    std::shared_ptr<INDIClient> client;
    // Clamped for the stream's int port: a port above INT_MAX becomes INT_MAX.
    const int port = static_cast<int>(std::min<int64_t>(record.tcpPort(), INT_MAX));
    if (auto stream =
            PXStream::initWithHost(record.connectHost(), port, options_.connectTimeout, stop)) {
        // A controller that is going away gets no client.
        if (auto self = weak_from_this().lock()) {
            client = std::make_shared<INDIClient>(std::move(self), record.host(), record.tcpPort(),
                                                  std::move(stream), enableBLOB_,
                                                  options_.blobFolder, record.local);
        }
    }
    if (client && registerClient(record.key(), client, stop)) {
        // Sent only once the client is registered, so the replies reach a listed server.
        client->write("<getProperties version='1.7'/>");
        {
            // A removal or shutdown ends the connection from another thread by
            // shutting the socket down; it is closed here, after the parse.
            const std::stop_callback wake(stop, [&client] { client->close(); });
            INDIParser parser(client->stream(), options_.limits);
            // Blocks until the stream ends or a limit in options_.limits is passed; a read error
            // of 0 is a normal close and is not logged.
            const int status = parser.parseWithDelegate(client);
            if (indiStatusIsLimit(status)) {
                logMessage("INDI server " + where +
                           " dropped: " + std::string(indiStatusMessage(status)));
            } else if (const int error = parser.readError()) {
                // A server that closes the connection is no error; one that
                // breaks it is.
                logMessage("read: " + systemErrorText(error));
            }
        }
        unregisterClient(record.key(), client);
    }
    // Logged and marked in one step: once the line is out, the monitor's next
    // pass may start the next attempt.
    std::lock_guard lock(lock_);
    logMessage("INDI parser thread " + where + " finished");
    attempt.finished = true;
}

bool INDIController::registerClient(const ServiceKey& key,
                                    const std::shared_ptr<INDIClient>& client,
                                    const std::stop_token& stop) {
    // Lock taken so the check and the insertion are one step against shutdown and removal.
    std::lock_guard lock(lock_);
    // A server removed from the list while it was being connected is not
    // connected after all.
    if (stopping_ || stop.stop_requested() || !findService(key)) {
        return false;
    }
    servers_[key] = client;
    scheduleReload();
    return true;
}

// Erases only this client, so an entry holding another client is left alone; the table reloads
// either way.
void INDIController::unregisterClient(const ServiceKey& key,
                                      const std::shared_ptr<INDIClient>& client) {
    std::lock_guard lock(lock_);
    const auto found = servers_.find(key);
    if (found != servers_.end() && found->second == client) {
        servers_.erase(found);
    }
    scheduleReload();
}

void INDIController::runMonitor(std::stop_token stop) {
    logMessage("INDI monitor thread started");
    // A do-while, so the first pass runs at once; the loop goes on while sleepFor returns true,
    // and the stop request from shutdown ends it.
    do {
        // Called before the lock is taken, because it joins threads that take lock_ themselves.
        reapFinishedAttempts();
        // Released at the end of each pass, so the monitor sleeps without the lock.
        std::lock_guard lock(lock_);
        for (const Entry& entry : services_) {
            const ServiceKey key = entry.record.key();
            // An unresolved or connected server, or one with an attempt still running, is skipped.
            if (entry.resolved && !servers_.contains(key) && !attemptRunning(key)) {
                logMessage("Restarting parser thread for " + hostAndPort(entry.record));
                startAttempt(entry.record);
            }
        }
    } while (options_.clock->sleepFor(options_.monitorPeriod, stop));
}

// Splices the finished attempts out under the lock. The local list is destroyed after the lock is
// let go, and its jthread destructors join threads whose only work left is unwinding their locals.
void INDIController::reapFinishedAttempts() {
    std::list<Attempt> finished;
    {
        std::lock_guard lock(lock_);
        for (auto attempt = attempts_.begin(); attempt != attempts_.end();) {
            const auto next = std::next(attempt);
            if (attempt->finished) {
                finished.splice(finished.end(), attempts_, attempt);
            }
            attempt = next;
        }
    }
}

void INDIController::serviceFound(const ServiceRecord& service) {
    {
        std::lock_guard lock(lock_);
        if (stopping_) {
            return;
        }
        // A service found again goes back to unresolved until its new resolution arrives.
        listService(service, false);
    }
    scheduleReload();
    const std::weak_ptr<INDIController> weak = weak_from_this();
    // resolutions_ is used only on the main thread, so it is not guarded; a new resolution for the
    // same key replaces the handle kept for the earlier one.
    resolutions_[service.key()] =
        options_.discovery->resolve(service, [weak](const ServiceRecord& resolved) {
            if (const auto self = weak.lock()) {
                self->serviceResolved(resolved);
            }
        });
}

void INDIController::serviceResolved(const ServiceRecord& service) {
    reapFinishedAttempts();
    resolutions_.erase(service.key());
    {
        std::lock_guard lock(lock_);
        // Ignores a resolution for a service that was removed in the meantime.
        if (stopping_ || !findService(service.key())) {
            return;
        }
        if (isOwnService(service)) {
            // A service that isOwnService accepts is taken out of the list rather than connected.
            std::erase_if(services_,
                          [&](const Entry& entry) { return entry.record.key() == service.key(); });
        } else {
            // The thread's lambda copies the record, so the reference into services_ need not
            // outlive this call.
            startAttempt(listService(service, true).record);
        }
    }
    scheduleReload();
}

void INDIController::serviceRemoved(const ServiceRecord& service) {
    resolutions_.erase(service.key());
    {
        std::lock_guard lock(lock_);
        // A connection that is open runs on until the server ends it.
        servers_.erase(service.key());
        std::erase_if(services_,
                      [&](const Entry& entry) { return entry.record.key() == service.key(); });
    }
    scheduleReload();
}
