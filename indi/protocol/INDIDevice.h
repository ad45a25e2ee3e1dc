#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "indi/protocol/INDINewVector.h"

class INDIGroup;
class INDIWriter;

// One INDI device in memory, with its groups in the order they were added. The
// same model serves both directions: a client mirrors the devices a server
// defines, and the application's own server publishes a device built from it.
//
// Ownership runs downwards: a device holds its groups, a group its properties,
// a property its items, all through std::shared_ptr, and each refers back to its
// holder weakly. Whoever holds the device keeps the whole tree; a part kept
// elsewhere stays valid on its own, its back reference then empty.
//
// The model takes no lock itself: whoever builds or changes a tree says on
// which thread. For a tree shared between threads, each list has a re-entrant
// lock beside it (groupsLock, propertiesLock, itemsLock) that its changer and
// its readers take; several are taken from the outside in.
class INDIDevice : public std::enable_shared_from_this<INDIDevice> {
  public:
    // Made with std::make_shared. The writer's host and port are read here:
    // the device is local when isLocal is true or the host is one of
    // localHostNames(), and its alias is then the name followed by " [local]";
    // otherwise it is the name followed by " [host]" for port 7624 and by
    // " [host:port]" for any other port. The writer is held weakly (its owner
    // usually holds the device too); a null writer counts as host "", port 0.
    INDIDevice(const std::shared_ptr<INDIWriter>& client, std::string name, bool isLocal);
    INDIDevice(const INDIDevice&) = delete;
    INDIDevice& operator=(const INDIDevice&) = delete;

    // The writer, or null once its owner has released it.
    std::shared_ptr<INDIWriter> client() const { return client_.lock(); }
    // The INDI device name, as in the device attribute of every message.
    const std::string& name() const { return name_; }
    // The name under which the device is shown.
    const std::string& alias() const { return alias_; }
    // True when the device's server runs on this computer.
    bool isLocal() const { return isLocal_; }

    std::vector<std::shared_ptr<INDIGroup>>& groups() { return groups_; }
    const std::vector<std::shared_ptr<INDIGroup>>& groups() const { return groups_; }
    // Guards groups() where the tree is shared.
    std::recursive_mutex& groupsLock() const { return groupsLock_; }
    // Makes a group of this device and appends it to groups().
    std::shared_ptr<INDIGroup> addGroup(std::string name);

    // Ask the server to change one of this device's properties: each builds its
    // whole message (INDINewVector.h) and hands it to the writer in one write,
    // so sends from several threads never interleave. False, with nothing
    // sent, when the writer has gone.
    bool newSwitchVector(std::string_view property, const INDISwitchValues& values) const;
    bool newNumberVector(std::string_view property, const INDINumberValues& values) const;
    bool newTextVector(std::string_view property, const INDITextValues& values) const;

    // Asks the server for this device's BLOBs, or to send none; false, with
    // nothing sent, when the writer has gone.
    bool requestBLOBs(bool wanted) const;

  private:
    bool send(const std::string& text) const;

    const std::weak_ptr<INDIWriter> client_;
    const std::string name_;
    bool isLocal_ = false;
    std::string alias_;
    std::vector<std::shared_ptr<INDIGroup>> groups_;
    mutable std::recursive_mutex groupsLock_;
};
