// The servers table's side of the INDI controller: the host and port fields,
// Add and Remove, the selection, and the servers added by hand in the settings.
#include <algorithm>

#include "indi/client/INDIController.h"
#include "indi/client/INDIManualServers.h"
#include "support/Log.h"
#include "support/Settings.h"

void INDIController::setServersView(std::weak_ptr<INDIServersView> view) {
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
        view->setPortText(parseINDIPort(port) ? port : std::to_string(defaultINDIPort));
    }
    scheduleReload();
}

void INDIController::savePreferences() {
    std::vector<ServiceRecord> manual;
    {
        std::lock_guard lock(lock_);
        for (const Entry& entry : services_) {
            if (entry.record.isManual()) {
                manual.push_back(entry.record);
            }
        }
    }
    const auto settings = standardDefaults();
    storeManualINDIServers(*settings, manual);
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
    if (!port) {
        const std::string message = "INDI port \"" + portText + "\" is not a port from 1 to 65535";
        logMessage(message);
        view->showMessage(message);
        return;
    }
    view->showMessage("");
    const ServiceRecord server = manualINDIServer(view->hostText(), *port);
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
        if (!findService(row->key)) {
            return;
        }
        std::erase_if(services_,
                      [&](const Entry& entry) { return entry.record.key() == row->key; });
        // The parser thread wakes, reports the disconnection and unregisters.
        for (Attempt& attempt : attempts_) {
            if (attempt.key == row->key) {
                attempt.thread.request_stop();
            }
        }
    }
    scheduleReload();
    view->setRemoveEnabled(false);
}

void INDIController::selectionChanged() {
    if (const auto view = view_.lock()) {
        const std::optional<INDIServerRow> row = view->selectedRow();
        view->setRemoveEnabled(row && row->manual);
    }
}
