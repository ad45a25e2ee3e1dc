#pragma once

#include <memory>
#include <vector>

#include "indi/discovery/ServiceDiscovery.h"
#include "indi/discovery/ServiceRecord.h"

// The services this application publishes itself, kept for the whole process
// so that the INDI server list does not connect the application to itself. A
// publication counts for as long as it lives. Any thread.

// Adds a publication (the INDI server adds the one it publishes).
void addLocalService(const std::shared_ptr<ServicePublication>& publication);

// The records of the live publications, in the order they were added.
std::vector<ServiceRecord> localServices();

// Whether a resolved service is one of ours: in the domain "local.", at the port
// of one of our services, and either running on this computer or carrying that
// service's name. A service of another computer that happens to use the same
// port under another name is not ours.
bool isOwnService(const ServiceRecord& resolved);
