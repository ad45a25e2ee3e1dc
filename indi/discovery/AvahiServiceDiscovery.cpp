/*
 * Implements service discovery over Avahi's threaded poll. browse, resolve and publish each wrap a
 * request in a handle that registers it with a shared Core on creation and unregisters it on
 * destruction. The Core owns the event thread and one AvahiClient, and keeps every request listed.
 * That way each request starts when the client reaches running, is re-added after a host-name
 * change, and is made anew after the daemon goes and a fresh client is connected. Avahi callbacks
 * post results to the main queue only through postIfLive, whose flag the handle clears first, so
 * no result reaches a caller after its handle is gone.
 */
#include "indi/discovery/AvahiServiceDiscovery.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "support/Dispatch.h"
#include "support/Log.h"

namespace {

// Cleared on the main thread when a handle goes; every event checks it there
// before it runs, so no event of a handle runs after the handle has gone.
using LiveFlag = std::shared_ptr<std::atomic<bool>>;

LiveFlag newLiveFlag() {
    return std::make_shared<std::atomic<bool>>(true);
}

template <class Call>
void postIfLive(const LiveFlag& live, Call call) {
    // The flag is read when the block runs on the main queue, not when it is posted, so a handle
    // destroyed in between still suppresses the call.
    runOnMainQueue([live, call = std::move(call)] {
        if (live->load()) {
            call();
        }
    });
}

// Avahi's spelling of a domain: none for the default domains, no trailing dot.
std::string avahiDomain(const std::string& domain) {
    // "local." becomes "local"; an empty domain stays empty, and domainOrNull then passes null for
    // Avahi's default domains.
    if (!domain.empty() && domain.back() == '.') {
        return domain.substr(0, domain.size() - 1);
    }
    return domain;
}

const char* domainOrNull(const std::string& domain) {
    return domain.empty() ? nullptr : domain.c_str();
}

std::string text(const char* value) {
    // Avahi may pass null strings; they become empty strings.
    return value ? std::string(value) : std::string();
}

ServiceRecord browsedRecord(const char* name, const char* type, const char* domain) {
    ServiceRecord record;
    record.name = text(name);
    record.type = text(type);
    record.domain = normalizedDomain(text(domain));
    return record;
}

using Place = std::pair<AvahiIfIndex, AvahiProtocol>;

struct BrowseRequest {
    std::string type;
    std::string domain;
    ServiceDiscovery::BrowseEvents events;
    LiveFlag live = newLiveFlag();
    // Null until the client runs and again after the daemon is lost; start makes a browser only
    // while it is null.
    AvahiServiceBrowser* browser = nullptr;
    // Where each service has been seen; found on the first place, removed
    // with the last.
    std::map<ServiceKey, std::set<Place>> sightings;
};

struct ResolveRequest {
    ServiceRecord service;
    std::function<void(const ServiceRecord&)> resolved;
    LiveFlag live = newLiveFlag();
    AvahiServiceResolver* resolver = nullptr;
    // Set after the first answer, found or failed, so start never resolves this request again,
    // even after a reconnect.
    bool done = false;
};

struct PublishRequest {
    // The service as asked for; its name is the one first tried.
    ServiceRecord service;
    ServiceDiscovery::PublishEvents events;
    // Set by Core::add; groupChanged needs it to rename and re-add after a collision.
    AvahiServiceDiscovery::Core* core = nullptr;
    LiveFlag live = newLiveFlag();
    AvahiEntryGroup* group = nullptr;

    // The name now published or tried; the event thread changes it on a
    // collision while other threads may read it.
    std::string name() const {
        std::lock_guard lock(nameMutex);
        return currentName;
    }
    void setName(std::string name) {
        std::lock_guard lock(nameMutex);
        currentName = std::move(name);
    }

  private:
    mutable std::mutex nameMutex;
    std::string currentName;
};

}  // namespace

// Everything below runs with the event thread's lock held: on the event thread
// (every Avahi callback) or inside a Lock.
class AvahiServiceDiscovery::Core {
  public:
    Core();
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    class Lock {
      public:
        // With no poll, as after a failed start in the constructor, locking is skipped.
        explicit Lock(Core& core) : poll_(core.poll_) {
            if (poll_) {
                // Taken from threads other than the event thread; Avahi callbacks already run with
                // this lock held.
                avahi_threaded_poll_lock(poll_);
            }
        }
        ~Lock() {
            if (poll_) {
                avahi_threaded_poll_unlock(poll_);
            }
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        AvahiThreadedPoll* poll_;
    };

    void add(BrowseRequest* request);
    void add(ResolveRequest* request);
    void add(PublishRequest* request);
    void remove(BrowseRequest* request);
    void remove(ResolveRequest* request);
    void remove(PublishRequest* request);

  private:
    static void clientChanged(AvahiClient* client, AvahiClientState state, void* core);
    static void reconnectDue(AvahiTimeout* timeout, void* core);
    static void browserEvent(AvahiServiceBrowser* browser, AvahiIfIndex interface,
                             AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                             const char* type, const char* domain, AvahiLookupResultFlags flags,
                             void* request);
    static void resolverEvent(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                              AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                              const char* type, const char* domain, const char* hostName,
                              const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                              AvahiLookupResultFlags flags, void* request);
    static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* request);

    void connect();
    void clientRunning();
    void clientLost();
    void start(BrowseRequest& request);
    void start(ResolveRequest& request);
    void start(PublishRequest& request);
    void addService(PublishRequest& request);
    void rename(PublishRequest& request);
    std::optional<Place> placeOf(const ServiceKey& key) const;
    void logUnavailable(const std::string& reason);
    const char* clientError() const;

    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiTimeout* reconnect_ = nullptr;
    // True only while the client is in the running state; every start checks it before making
    // Avahi objects.
    bool running_ = false;
    bool unavailableLogged_ = false;
    // Raw pointers owned by the handles; add and remove keep each one listed exactly while its
    // handle exists.
    std::vector<BrowseRequest*> browses_;
    std::vector<ResolveRequest*> resolves_;
    std::vector<PublishRequest*> publications_;
};

namespace {

// The handles own their requests and keep the core alive.
template <class Request>
class RequestHandle final : public DiscoveryHandle {
  public:
    RequestHandle(std::shared_ptr<AvahiServiceDiscovery::Core> core,
                  std::unique_ptr<Request> request)
        : core_(std::move(core)), request_(std::move(request)) {
        // add may start the request at once, so its callbacks can arrive while request_ is owned
        // here.
        AvahiServiceDiscovery::Core::Lock lock(*core_);
        core_->add(request_.get());
    }
    ~RequestHandle() override {
        // Cleared before the lock is taken, so results already queued on the main queue are
        // dropped even while the event thread is busy.
        request_->live->store(false);
        AvahiServiceDiscovery::Core::Lock lock(*core_);
        // remove frees the request's Avahi object under the lock, so no callback can reach the
        // request after the unique_ptr frees it.
        core_->remove(request_.get());
    }

  private:
    const std::shared_ptr<AvahiServiceDiscovery::Core> core_;
    const std::unique_ptr<Request> request_;
};

class AvahiPublication final : public ServicePublication {
  public:
    // request_ is declared before handle_, so the raw pointer is taken before the unique_ptr moves
    // into the handle.
    AvahiPublication(std::shared_ptr<AvahiServiceDiscovery::Core> core,
                     std::unique_ptr<PublishRequest> request)
        : request_(request.get()), handle_(std::move(core), std::move(request)) {}

    ServiceRecord record() const override {
        ServiceRecord record = request_->service;
        // After collisions the published name differs from the one asked for.
        record.name = request_->name();
        return record;
    }

  private:
    // Owned by the handle; only its current name changes.
    const PublishRequest* const request_;
    RequestHandle<PublishRequest> handle_;
};

}  // namespace

AvahiServiceDiscovery::Core::Core() {
    poll_ = avahi_threaded_poll_new();
    if (!poll_) {
        logUnavailable("no event loop");
        return;
    }
    // The client is made before the thread starts, so its first state callback can run on this
    // thread inside avahi_client_new.
    connect();
    if (avahi_threaded_poll_start(poll_) < 0) {
        logUnavailable("no event thread");
        // After a failed start poll_ is null: every Lock is a no-op and the destructor returns at
        // once.
        if (client_) {
            avahi_client_free(client_);
            client_ = nullptr;
        }
        avahi_threaded_poll_free(poll_);
        poll_ = nullptr;
    }
}

AvahiServiceDiscovery::Core::~Core() {
    if (!poll_) {
        return;
    }
    // Stopping the thread first means no callback runs while the client and poll are freed.
    avahi_threaded_poll_stop(poll_);
    // Frees the browsers, resolvers and entry groups still made with it.
    if (client_) {
        avahi_client_free(client_);
    }
    avahi_threaded_poll_free(poll_);
}

void AvahiServiceDiscovery::Core::connect() {
    int error = 0;
    // Without the daemon the client waits for it instead of failing.
    AvahiClient* client = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
                                           &Core::clientChanged, this, &error);
    // With no client the state never reaches running, so every request stays unstarted.
    if (!client) {
        logUnavailable(avahi_strerror(error));
    }
    // clientChanged may already have stored this pointer; storing it here also covers a client
    // that never called back.
    client_ = client;
}

void AvahiServiceDiscovery::Core::logUnavailable(const std::string& reason) {
    // One log line per outage: clientRunning clears the flag, so the next outage logs again.
    if (unavailableLogged_) {
        return;
    }
    unavailableLogged_ = true;
    logFormat(
        "Avahi is not available (%s): INDI servers are neither found nor published on "
        "the network",
        reason.c_str());
}

const char* AvahiServiceDiscovery::Core::clientError() const {
    // Without a client the text given is that of a disconnection.
    return avahi_strerror(client_ ? avahi_client_errno(client_) : AVAHI_ERR_DISCONNECTED);
}

void AvahiServiceDiscovery::Core::clientChanged(AvahiClient* client, AvahiClientState state,
                                                void* opaque) {
    auto& core = *static_cast<Core*>(opaque);
    // The first call may come from inside avahi_client_new, before it returns.
    core.client_ = client;
    switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            core.clientRunning();
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host's own name is being registered anew; the services follow
            // once it is done.
            core.running_ = false;
            // Each reset empties its group, so start's is_empty check adds the service again when
            // the client runs once more.
            for (PublishRequest* request : core.publications_) {
                if (request->group) {
                    avahi_entry_group_reset(request->group);
                }
            }
            break;
        case AVAHI_CLIENT_CONNECTING:
            // With AVAHI_CLIENT_NO_FAIL this is the wait for a daemon; requests stay unstarted
            // until it appears.
            core.running_ = false;
            core.logUnavailable("no daemon");
            break;
        case AVAHI_CLIENT_FAILURE:
            core.running_ = false;
            // Only a lost daemon schedules a reconnect; any other failure is logged and leaves
            // running_ false.
            if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
                logMessage("The Avahi daemon went away; waiting for it to return");
                core.clientLost();
            } else {
                logFormat("Avahi failed: %s", avahi_strerror(avahi_client_errno(client)));
            }
            break;
    }
}

void AvahiServiceDiscovery::Core::clientRunning() {
    // Each start skips a request that already has its Avahi object or is done, so running again
    // does not duplicate browsers or resolvers.
    running_ = true;
    unavailableLogged_ = false;
    for (BrowseRequest* request : browses_) {
        start(*request);
    }
    for (ResolveRequest* request : resolves_) {
        start(*request);
    }
    for (PublishRequest* request : publications_) {
        start(*request);
    }
}

// The daemon has gone with everything made through the client: forget it all,
// report the services found as removed, and connect anew from a fresh client.
void AvahiServiceDiscovery::Core::clientLost() {
    for (BrowseRequest* request : browses_) {
        // The pointers are dropped, not freed: these objects belong to the lost client and go with
        // it when reconnectDue frees it.
        request->browser = nullptr;
        for (const auto& [key, places] : request->sightings) {
            ServiceRecord record;
            record.name = key.name;
            record.type = key.type;
            record.domain = key.domain;
            // Each key in sightings is reported removed once, with the events copied into the
            // posted call.
            postIfLive(request->live, [events = request->events, record] {
                if (events.removed) {
                    events.removed(record);
                }
            });
        }
        request->sightings.clear();
    }
    for (ResolveRequest* request : resolves_) {
        // An unfinished resolve keeps done false, so the new client's clientRunning starts it
        // again.
        request->resolver = nullptr;
    }
    for (PublishRequest* request : publications_) {
        request->group = nullptr;
    }
    // A pending reconnect timeout is reused rather than a second one made.
    if (!reconnect_) {
        reconnect_ = avahi_threaded_poll_get(poll_)->timeout_new(
            avahi_threaded_poll_get(poll_), nullptr, &Core::reconnectDue, this);
    } else {
        avahi_threaded_poll_get(poll_)->timeout_update(reconnect_, nullptr);
    }
}

void AvahiServiceDiscovery::Core::reconnectDue(AvahiTimeout* timeout, void* opaque) {
    auto& core = *static_cast<Core*>(opaque);
    // A due timeout stays armed until it is disarmed.
    avahi_threaded_poll_get(core.poll_)->timeout_update(timeout, nullptr);
    avahi_threaded_poll_get(core.poll_)->timeout_free(timeout);
    // Cleared so the next clientLost makes a new timeout.
    core.reconnect_ = nullptr;
    if (core.client_) {
        // Freeing the old client also frees whatever browsers, resolvers and groups it still had.
        avahi_client_free(core.client_);
        core.client_ = nullptr;
    }
    core.connect();
}

void AvahiServiceDiscovery::Core::add(BrowseRequest* request) {
    // Listed before start, so a request added before the client runs is started later by
    // clientRunning.
    browses_.push_back(request);
    start(*request);
}

void AvahiServiceDiscovery::Core::add(ResolveRequest* request) {
    resolves_.push_back(request);
    start(*request);
}

void AvahiServiceDiscovery::Core::add(PublishRequest* request) {
    request->core = this;
    publications_.push_back(request);
    start(*request);
}

void AvahiServiceDiscovery::Core::remove(BrowseRequest* request) {
    // Freeing the browser under the lock ends its callbacks before the handle frees the request.
    std::erase(browses_, request);
    if (request->browser) {
        avahi_service_browser_free(request->browser);
        request->browser = nullptr;
    }
}

void AvahiServiceDiscovery::Core::remove(ResolveRequest* request) {
    std::erase(resolves_, request);
    if (request->resolver) {
        avahi_service_resolver_free(request->resolver);
        request->resolver = nullptr;
    }
}

void AvahiServiceDiscovery::Core::remove(PublishRequest* request) {
    std::erase(publications_, request);
    if (request->group) {
        avahi_entry_group_free(request->group);
        request->group = nullptr;
    }
}

void AvahiServiceDiscovery::Core::start(BrowseRequest& request) {
    // Not running yet, or already browsing: clientRunning calls this again when the client runs.
    if (!running_ || request.browser) {
        return;
    }
    const std::string domain = avahiDomain(request.domain);
    // Every interface, IPv4 only; the request's address is passed as the callback's userdata.
    request.browser = avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                                request.type.c_str(), domainOrNull(domain),
                                                AvahiLookupFlags(0), &Core::browserEvent, &request);
    if (!request.browser) {
        logFormat("Cannot browse for %s services: %s", request.type.c_str(), clientError());
    }
}

void AvahiServiceDiscovery::Core::browserEvent(AvahiServiceBrowser*, AvahiIfIndex interface,
                                               AvahiProtocol protocol, AvahiBrowserEvent event,
                                               const char* name, const char* type,
                                               const char* domain, AvahiLookupResultFlags,
                                               void* opaque) {
    auto& request = *static_cast<BrowseRequest*>(opaque);
    switch (event) {
        case AVAHI_BROWSER_NEW: {
            const ServiceRecord record = browsedRecord(name, type, domain);
            // operator[] makes an empty set for a new key, so first is true only when no place had
            // reported the service yet.
            auto& places = request.sightings[record.key()];
            const bool first = places.empty();
            places.insert({interface, protocol});
            if (first) {
                postIfLive(request.live, [events = request.events, record] {
                    if (events.found) {
                        events.found(record);
                    }
                });
            }
            break;
        }
        case AVAHI_BROWSER_REMOVE: {
            const ServiceRecord record = browsedRecord(name, type, domain);
            const auto seen = request.sightings.find(record.key());
            // A removal for a service never reported found is ignored.
            if (seen == request.sightings.end()) {
                break;
            }
            seen->second.erase({interface, protocol});
            if (seen->second.empty()) {
                request.sightings.erase(seen);
                postIfLive(request.live, [events = request.events, record] {
                    if (events.removed) {
                        events.removed(record);
                    }
                });
            }
            break;
        }
        // The failure is only logged; request.browser stays set, so start will not replace this
        // browser.
        case AVAHI_BROWSER_FAILURE:
            logFormat("Browsing for %s services failed: %s", request.type.c_str(),
                      avahi_strerror(
                          avahi_client_errno(avahi_service_browser_get_client(request.browser))));
            break;
        case AVAHI_BROWSER_ALL_FOR_NOW:
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
            break;
    }
}

std::optional<Place> AvahiServiceDiscovery::Core::placeOf(const ServiceKey& key) const {
    for (const BrowseRequest* request : browses_) {
        const auto seen = request->sightings.find(key);
        if (seen != request->sightings.end() && !seen->second.empty()) {
            // The first place, in the set's order, where any browse has seen the service.
            return *seen->second.begin();
        }
    }
    return std::nullopt;
}

void AvahiServiceDiscovery::Core::start(ResolveRequest& request) {
    if (!running_ || request.resolver || request.done) {
        return;
    }
    // Resolves on the interface and protocol the service was browsed on; an unbrowsed service
    // falls back to any interface over IPv4.
    const Place place =
        placeOf(request.service.key()).value_or(Place{AVAHI_IF_UNSPEC, AVAHI_PROTO_INET});
    const std::string domain = avahiDomain(request.service.domain);
    request.resolver = avahi_service_resolver_new(
        client_, place.first, place.second, request.service.name.c_str(),
        request.service.type.c_str(), domainOrNull(domain), AVAHI_PROTO_INET, AvahiLookupFlags(0),
        &Core::resolverEvent, &request);
    if (!request.resolver) {
        logFormat("Cannot resolve %s: %s", request.service.name.c_str(), clientError());
    }
}

void AvahiServiceDiscovery::Core::resolverEvent(AvahiServiceResolver* resolver, AvahiIfIndex,
                                                AvahiProtocol, AvahiResolverEvent event,
                                                const char*, const char*, const char*,
                                                const char* hostName, const AvahiAddress* address,
                                                uint16_t port, AvahiStringList*,
                                                AvahiLookupResultFlags flags, void* opaque) {
    auto& request = *static_cast<ResolveRequest*>(opaque);
    if (event == AVAHI_RESOLVER_FOUND) {
        ServiceRecord record = request.service;
        record.hostName = text(hostName);
        record.port = port;
        // AVAHI_LOOKUP_RESULT_LOCAL marks a service published by this host.
        record.local = (flags & AVAHI_LOOKUP_RESULT_LOCAL) != 0;
        if (address) {
            // Zero-filled, so the printed text is always terminated.
            char printed[AVAHI_ADDRESS_STR_MAX] = {};
            avahi_address_snprint(printed, sizeof printed, address);
            record.address = printed;
        }
        postIfLive(request.live, [resolved = request.resolved, record] { resolved(record); });
    } else {
        logFormat("Cannot resolve %s: %s", request.service.name.c_str(),
                  avahi_strerror(avahi_client_errno(avahi_service_resolver_get_client(resolver))));
    }
    // Found or not, the resolver is freed and never restarted; on failure `resolved` is never
    // called.
    request.done = true;
    request.resolver = nullptr;
    avahi_service_resolver_free(resolver);
}

void AvahiServiceDiscovery::Core::start(PublishRequest& request) {
    if (!running_) {
        return;
    }
    // The group is kept across renames and host-name changes; only clientLost drops it.
    if (!request.group) {
        request.group = avahi_entry_group_new(client_, &Core::groupChanged, &request);
        if (!request.group) {
            logFormat("Cannot publish %s: %s", request.name().c_str(), clientError());
            return;
        }
    }
    // A group that already holds the service is left as it is, so running again does not add it
    // twice.
    if (avahi_entry_group_is_empty(request.group)) {
        addService(request);
    }
}

// Adds the service to the empty group and commits it, choosing another name
// while the name is taken.
void AvahiServiceDiscovery::Core::addService(PublishRequest& request) {
    const std::string domain = avahiDomain(request.service.domain);
    int result = AVAHI_ERR_COLLISION;
    // At most 100 names are tried, renaming after each collision; a 100th collision ends the loop
    // with the collision error, which is reported as a failure.
    for (int attempt = 0; attempt < 100 && result == AVAHI_ERR_COLLISION; ++attempt) {
        const std::string name = request.name();
        result = avahi_entry_group_add_service(
            request.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0), name.c_str(),
            request.service.type.c_str(), domainOrNull(domain), nullptr,
            static_cast<uint16_t>(request.service.tcpPort()), nullptr);
        if (result == AVAHI_ERR_COLLISION) {
            rename(request);
        }
    }
    if (result >= 0) {
        // Commits only when the service was added; the group's progress then arrives through
        // groupChanged.
        result = avahi_entry_group_commit(request.group);
    }
    if (result < 0) {
        const std::string reason = avahi_strerror(result);
        logFormat("Cannot publish %s: %s", request.name().c_str(), reason.c_str());
        // Every failure is both logged and posted to `failed` with its reason copied.
        postIfLive(request.live, [events = request.events, reason] {
            if (events.failed) {
                events.failed(reason);
            }
        });
    }
}

void AvahiServiceDiscovery::Core::rename(PublishRequest& request) {
    // Avahi returns a newly allocated name derived from the current one, for example "INDI"
    // becoming "INDI #2"; it is freed once copied.
    char* alternative = avahi_alternative_service_name(request.name().c_str());
    request.setName(alternative);
    avahi_free(alternative);
    logFormat("Service name taken; publishing as \"%s\"", request.name().c_str());
}

void AvahiServiceDiscovery::Core::groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state,
                                               void* opaque) {
    auto& request = *static_cast<PublishRequest*>(opaque);
    // The first call may come from inside avahi_entry_group_new, before it returns.
    request.group = group;
    switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            // The name is read now, on the event thread, so the report names what was established
            // even if a later collision renames it.
            postIfLive(request.live, [events = request.events, name = request.name()] {
                if (events.published) {
                    events.published(name);
                }
            });
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Another computer published the name meanwhile: take another one.
            request.core->rename(request);
            // The reset empties the group, so addService can add the new name and commit again.
            avahi_entry_group_reset(group);
            request.core->addService(request);
            break;
        case AVAHI_ENTRY_GROUP_FAILURE: {
            const std::string reason =
                avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group)));
            logFormat("Cannot publish %s: %s", request.name().c_str(), reason.c_str());
            postIfLive(request.live, [events = request.events, reason] {
                if (events.failed) {
                    events.failed(reason);
                }
            });
            break;
        }
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
    }
}

// The Core is shared, so every handle keeps it and its event thread alive after this object is
// gone.
AvahiServiceDiscovery::AvahiServiceDiscovery() : core_(std::make_shared<Core>()) {}

AvahiServiceDiscovery::~AvahiServiceDiscovery() = default;

std::unique_ptr<DiscoveryHandle> AvahiServiceDiscovery::browse(const std::string& type,
                                                               const std::string& domain,
                                                               BrowseEvents events) {
    auto request = std::make_unique<BrowseRequest>();
    request->type = type;
    request->domain = domain;
    request->events = std::move(events);
    return std::make_unique<RequestHandle<BrowseRequest>>(core_, std::move(request));
}

std::unique_ptr<DiscoveryHandle> AvahiServiceDiscovery::resolve(
    const ServiceRecord& service, std::function<void(const ServiceRecord&)> resolved) {
    auto request = std::make_unique<ResolveRequest>();
    request->service = service;
    request->resolved = std::move(resolved);
    return std::make_unique<RequestHandle<ResolveRequest>>(core_, std::move(request));
}

std::shared_ptr<ServicePublication> AvahiServiceDiscovery::publish(const ServiceRecord& service,
                                                                   PublishEvents events) {
    auto request = std::make_unique<PublishRequest>();
    request->service = service;
    // The domain is normalized once here; the requested name seeds the current name that renames
    // replace.
    request->service.domain = normalizedDomain(service.domain);
    request->setName(service.name);
    request->events = std::move(events);
    return std::make_shared<AvahiPublication>(core_, std::move(request));
}
