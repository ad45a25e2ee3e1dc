// The servers table's side of the INDI controller: the host and port fields,
// Add and Remove, the selection, and the servers added by hand in the settings.
#include <algorithm>

#include "indi/client/INDIController.h"
#include "indi/client/INDIManualServers.h"
#include "support/Log.h"
#include "support/Settings.h"

void INDIController::setServersView(std::weak_ptr<INDIServersView> view) {
    // Taken under the lock because scheduleReload reads view_ from the parser threads.
    std::lock_guard lock(lock_);
    view_ = std::move(view);
}

void INDIController::loadPreferences() {
    if (const auto view = view_.lock()) {
        const auto settings = standardDefaults();
        view->setHostText(settings->stringForKey("indiHost", "localhost"));
        // A stored port the field would refuse shows the default.
        const std::string port =
            settings->stringForKey("indiPort", std::to_string(defaultINDIPort));
        // A stored "abc" or "70000", for example, shows defaultINDIPort instead.
        view->setPortText(parseINDIPort(port) ? port : std::to_string(defaultINDIPort));
    }
    // A new session of the sheet: what it may undo starts with its first edit.
    manualBeforeEdits_.reset();
    scheduleReload();
}

std::vector<ServiceRecord> INDIController::manualServers() const {
    // Re-entrant lock: callers such as cancelPreferences already hold it.
    std::lock_guard lock(lock_);
    std::vector<ServiceRecord> manual;
    for (const Entry& entry : services_) {
        if (entry.record.isManual()) {
            manual.push_back(entry.record);
        }
    }
    return manual;
}

void INDIController::keepManualServersBeforeEdits() {
    // Only the first edit of a session takes the snapshot. After Add A then Remove B, Cancel
    // removes A and restores B.
    if (!manualBeforeEdits_) {
        manualBeforeEdits_ = manualServers();
    }
}

void INDIController::savePreferences() {
    // Ends the session, so a Cancel after it finds no snapshot and changes nothing.
    manualBeforeEdits_.reset();
    const auto settings = standardDefaults();
    storeManualINDIServers(*settings, manualServers());
    if (const auto view = view_.lock()) {
        settings->setString("indiHost", view->hostText());
        // A port the field refuses leaves the stored one as it is.
        if (parseINDIPort(view->portText())) {
            settings->setString("indiPort", view->portText());
        }
    }
}

void INDIController::addServerAction() {
    const auto view = view_.lock();
    if (!view) {
        return;
    }
    reapFinishedAttempts();
    const std::string portText = view->portText();
    const std::optional<int> port = parseINDIPort(portText);
    // For example, "0" or "70000" is refused, and the list and snapshot stay unchanged.
    if (!port) {
        const std::string message = "INDI port \"" + portText + "\" is not a port from 1 to 65535";
        logMessage(message);
        view->showMessage(message);
        return;
    }
    view->showMessage("");
    const ServiceRecord server = manualINDIServer(view->hostText(), *port);
    // Taken before listing, so the new server is absent from the snapshot and Cancel takes it out
    // again.
    keepManualServersBeforeEdits();
    {
        std::lock_guard lock(lock_);
        listService(server, true);
        startAttempt(server);
    }
    scheduleReload();
}

void INDIController::removeServerAction() {
    const auto view = view_.lock();
    if (!view) {
        return;
    }
    const std::optional<INDIServerRow> row = view->selectedRow();
    if (!row || !row->manual) {
        return;
    }
    {
        std::lock_guard lock(lock_);
        // The row may be stale; a server no longer listed ends the action before any snapshot is
        // taken.
        if (!findService(row->key)) {
            return;
        }
        keepManualServersBeforeEdits();
        removeServer(row->key);
    }
    scheduleReload();
    view->setRemoveEnabled(false);
}

void INDIController::removeServer(const ServiceKey& key) {
    std::lock_guard lock(lock_);
    // Unlisted first, so an attempt still connecting is refused by registerClient; the stop makes
    // a running parse close its client through its stop callback.
    std::erase_if(services_, [&](const Entry& entry) { return entry.record.key() == key; });
    // The parser thread wakes, reports the disconnection and unregisters.
    for (Attempt& attempt : attempts_) {
        if (attempt.key == key) {
            attempt.thread.request_stop();
        }
    }
}

void INDIController::cancelPreferences() {
    if (!manualBeforeEdits_) {
        return;
    }
    const std::vector<ServiceRecord> before = std::move(*manualBeforeEdits_);
    manualBeforeEdits_.reset();
    const auto listedBefore = [&before](const ServiceKey& key) {
        return std::any_of(before.begin(), before.end(),
                           [&key](const ServiceRecord& record) { return record.key() == key; });
    };
    {
        std::lock_guard lock(lock_);
        // Iterates over a copy, so removeServer erasing from services_ does not disturb the loop.
        for (const ServiceRecord& added : manualServers()) {
            if (!listedBefore(added.key())) {
                logMessage("INDI server " + added.host() + ":" + std::to_string(added.tcpPort()) +
                           " added, then cancelled");
                removeServer(added.key());
            }
        }
        for (const ServiceRecord& removed : before) {
            if (!findService(removed.key())) {
                listService(removed, true);
                // Skipped while the ended connection's attempt still runs; the monitor then
                // connects the server, since it is listed as resolved.
                startAttempt(removed);
            }
        }
    }
    scheduleReload();
}

void INDIController::selectionChanged() {
    if (const auto view = view_.lock()) {
        const std::optional<INDIServerRow> row = view->selectedRow();
        view->setRemoveEnabled(row && row->manual);
    }
}
