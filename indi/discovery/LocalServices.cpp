/*
 * Keeps one process-wide list of weak references to publications, guarded by one mutex.
 * addLocalService appends to it, localServices turns the live entries into records, and
 * isOwnService checks a resolved record against those records.
 */
#include "indi/discovery/LocalServices.h"

#include <algorithm>
#include <mutex>

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<ServicePublication>> publications;
};

Registry& registry() {
    // This is a function-local static, built on first use; C++ makes that first construction
    // thread-safe.
    static Registry instance;
    return instance;
}

}  // namespace

void addLocalService(const std::shared_ptr<ServicePublication>& publication) {
    Registry& local = registry();
    std::lock_guard lock(local.mutex);
    // Drops publications that are already destroyed, so dead entries do not pile up in the list.
    std::erase_if(local.publications, [](const auto& weak) { return weak.expired(); });
    local.publications.push_back(publication);
}

std::vector<ServiceRecord> localServices() {
    std::vector<std::shared_ptr<ServicePublication>> live;
    {
        Registry& local = registry();
        std::lock_guard lock(local.mutex);
        for (const auto& weak : local.publications) {
            if (auto publication = weak.lock()) {
                live.push_back(std::move(publication));
            }
        }
    }
    // Read outside the registry's lock: a publication has a lock of its own.
    std::vector<ServiceRecord> records;
    records.reserve(live.size());
    for (const auto& publication : live) {
        records.push_back(publication->record());
    }
    return records;
}

bool isOwnService(const ServiceRecord& resolved) {
    if (resolved.domain != "local.") {
        return false;
    }
    const auto records = localServices();
    return std::any_of(records.begin(), records.end(), [&](const ServiceRecord& own) {
        // Example: we publish "Mac" at port 7624. A resolved "Other" at port 7624 counts as ours
        // only when its local flag is true.
        return own.tcpPort() == resolved.tcpPort() && (resolved.local || own.name == resolved.name);
    });
}
