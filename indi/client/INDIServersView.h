#pragma once

#include <optional>
#include <string>

#include "indi/discovery/ServiceRecord.h"

// Where a server of the list stands.
enum class INDIServerState {
    Found,      // found by browsing, not yet resolved
    Resolved,   // resolved or added by hand, not connected (or being retried)
    Connected,  // a connection is open
};

// One row of the servers table, as the controller lists it.
struct INDIServerRow {
    ServiceKey key;
    std::string host;
    // The TCP port in decimal.
    std::string port;
    INDIServerState state = INDIServerState::Found;
    // Added by hand (and so removable), not found by browsing.
    bool manual = false;
};

// The servers table with its host and port fields and Remove button, as the
// INDI controller sees them: whatever shows them implements this, and the
// controller calls it on the main thread only.
class INDIServersView {
  public:
    virtual ~INDIServersView() = default;

    // Shows the controller's rows anew (INDIController::serverRows()).
    virtual void reloadData() = 0;
    virtual std::string hostText() const = 0;
    virtual void setHostText(const std::string& text) = 0;
    virtual std::string portText() const = 0;
    virtual void setPortText(const std::string& text) = 0;
    // The row the user has selected, as it was last shown; none without one.
    virtual std::optional<INDIServerRow> selectedRow() const = 0;
    virtual void setRemoveEnabled(bool enabled) = 0;
    // A short note next to the fields; the empty text clears it.
    virtual void showMessage(const std::string& text) = 0;
};
