#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indi/protocol/INDIWriter.h"
#include "indi/server/INDIBroadcaster.h"
#include "indi/server/INDIRequestHandler.h"
#include "indi/server/PXServer.h"
#include "support/Clock.h"

class INDIDevice;
class INDIProperty;

// An INDI server for devices that live inside the application. It listens on a
// port the system assigns, published as an "_indi._tcp" service, keeps one
// INDIConnection per client, answers getProperties with the def vectors of the
// devices it serves, applies clients' new vectors to their properties and
// broadcasts the resulting set vectors, and is the INDIWriter through which
// the devices it serves send their messages.
//
// By itself it serves no device: a subclass overrides devices() (and may take
// over newSwitchVector()).
//
// Threads. Requests arrive on the connections' threads; every text goes to
// every client (answers to getProperties to the asking client alone) through
// one sender (INDIBroadcaster), in the order handed over.
// The served devices' model is shared by the connection threads and the
// subclass's publishers: both hold modelLock() while they read or change it.
//
// Limits: at most maxClients connections at once; when every place is taken,
// a newcomer takes the place of a client of an address that holds more places
// than its own, or of its own address, never one of the settlingPlaces newest
// of its own address admitted within settleTime (see
// INDIBroadcaster for whose place goes and what that bounds), and is refused
// only when no client may give its place up. A client that closes its side
// gets what was handed over for it, within idleTimeout of its end, before the
// connection is closed. A client that lets more
// than maxQueuedBytes of output wait unread is dropped, and so is one idle for
// idleTimeout that never sent anything or reads nothing. Each client's input is
// held to INDILimits::server(); its requests are read no faster than their
// answers go out (at most handOverBytes wait for the sender before its
// connection waits), and at most INDIConnection::maxWaitingRequests of its
// requests may wait to be carried out on the main queue; one that goes beyond
// is dropped.
//
// Log. Every line about a client (one dropped or refused, a read or write
// that failed) goes through logClientLine(), so that a subclass can hold them
// all to one budget however many clients come and go. A client that closes
// its connection, or one that the server closes, is no error and logs nothing.
class INDIApplicationServer : public PXServer, public INDIWriter, public INDIRequestHandler {
  public:
    static constexpr size_t maxClients = 16;
    static constexpr size_t maxQueuedBytes = 4 * 1024 * 1024;
    static constexpr Clock::Duration idleTimeout = std::chrono::seconds(60);
    static constexpr size_t handOverBytes = size_t{256} << 10;
    static constexpr Clock::Duration settleTime = std::chrono::seconds(10);
    static constexpr size_t settlingPlaces = 4;

    // Idle time is measured on the clock.
    explicit INDIApplicationServer(ServiceDiscovery& discovery,
                                   std::shared_ptr<Clock> clock = currentClock());
    // Stops serving (see stopServing()).
    ~INDIApplicationServer() override;

    // Listens on a port the system assigns and publishes it under the name in
    // the default domains; the publication joins localServices(). False when
    // the listener cannot be set up. Call once, on the main thread.
    bool init(const std::string& name);

    // Stops listening, ends every connection, joins their threads and the
    // sender. A subclass whose devices() or handlers use its own members calls
    // it first thing in its destructor. Safe to call more than once.
    void stopServing();

    // The devices served, in order; none here. Called with modelLock() held.
    virtual std::vector<std::shared_ptr<INDIDevice>> devices() const;

    // Sends the def vector of every matching property (all of every device
    // when both are absent) to the client that asked, one text per property.
    void getProperties(INDIConnection& from, const std::optional<std::string>& device,
                       const std::optional<std::string>& property) override;
    // Sets the named items of the first matching property of that kind, makes
    // it OK and broadcasts its set vector. A property that is missing,
    // read-only or of another kind is left alone and nothing is sent. Numbers
    // are stored as given; no switch rule is enforced.
    void newTextVector(INDIConnection& from, const std::string& device, const std::string& property,
                       const INDITextRequest& values,
                       const std::optional<std::string>& message) override;
    void newNumberVector(INDIConnection& from, const std::string& device,
                         const std::string& property, const INDINumberRequest& values,
                         const std::optional<std::string>& message) override;
    // As above, at once; always true.
    bool newSwitchVector(INDIConnection& from, const std::string& device,
                         const std::string& property, const INDISwitchRequest& values,
                         const std::optional<std::string>& message) override;

    // Hands the text to every client and returns at once; any thread.
    void write(std::string_view text) override;
    std::string host() const override { return "localhost"; }
    int64_t port() const override { return 0; }

    // Writes a line about a client; any thread, the table lock possibly held
    // (it must not call into the server). Here: to the log as it stands. The
    // server's threads call it until they stop: a subclass that overrides it
    // stops serving (stopServing) in its own destructor, before its members
    // go.
    virtual void logClientLine(std::string_view line);

    // Guards the served devices' model (see above).
    std::recursive_mutex& modelLock() const { return modelLock_; }
    size_t connectionCount() const { return clients_.clientCount(); }

  protected:
    void accept(std::unique_ptr<PXStream> stream) override;
    // What newSwitchVector does, for a subclass that takes requests over.
    void applySwitchVector(const std::string& device, const std::string& property,
                           const INDISwitchRequest& values);
    // The table of clients and their sender: a subclass's request handlers
    // wait for it (INDIBroadcaster::waitForRoom), tests look into it.
    INDIBroadcaster& clients() { return clients_; }

  private:
    // The first property of that name of a device of that name (modelLock held).
    std::shared_ptr<INDIProperty> findProperty(const std::string& device,
                                               const std::string& property) const;
    template <class Property, class Item, class Values>
    void applyNewVector(const std::string& device, const std::string& property,
                        const Values& values);

    mutable std::recursive_mutex modelLock_;
    const std::shared_ptr<Clock> clock_;
    INDIBroadcaster clients_;
    // A refusal is logged once until a client is let in again (accept thread).
    bool refusalLogged_ = false;
};
