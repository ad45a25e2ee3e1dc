#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "indi/discovery/ServiceDiscovery.h"
#include "indi/discovery/ServiceRecord.h"

class PXStream;

// A small write-only INDI client for another application's INDI device on
// this computer: it browses for an "_indi._tcp" service in "local." whose name
// is exactly the application's name, resolves and connects to it, and sends
// new number and switch vectors to the device of that same name. What the
// server sends is read and dropped by a reader thread of its own.
//
// Discovery events arrive on the main queue; construct and destroy the client
// on the main thread. Sends may come from any thread; each is one write.
class INDIApplicationClient {
  public:
    INDIApplicationClient(ServiceDiscovery& discovery, std::string application);
    ~INDIApplicationClient();
    INDIApplicationClient(const INDIApplicationClient&) = delete;
    INDIApplicationClient& operator=(const INDIApplicationClient&) = delete;

    const std::string& application() const { return application_; }

    // True while connected to the application's service.
    bool isOpened() const;

    // Sends <newNumberVector device='APP' name='P'[ message='M']> with one
    // oneNumber per entry and a final line feed, names and message escaped.
    // False when not connected or when the write is short or fails.
    bool newNumberVector(std::string_view property, const std::map<std::string, double>& values,
                         const std::optional<std::string>& message = std::nullopt);
    // The same with oneSwitch elements holding the texts as given ("On").
    bool newSwitchVector(std::string_view property,
                         const std::map<std::string, std::string>& values,
                         const std::optional<std::string>& message = std::nullopt);

  private:
    void found(const ServiceRecord& service);
    void resolved(const ServiceRecord& service);
    void removed(const ServiceRecord& service);
    void close();
    bool send(const std::string& text);

    ServiceDiscovery& discovery_;
    const std::string application_;
    std::optional<ServiceRecord> netService_;
    std::unique_ptr<DiscoveryHandle> browse_;
    std::unique_ptr<DiscoveryHandle> resolution_;

    mutable std::mutex streamMutex_;
    std::shared_ptr<PXStream> stream_;
    std::jthread reader_;
};

// The texts the client sends, for the device and property given.
std::string applicationNumberVectorText(std::string_view device, std::string_view property,
                                        const std::map<std::string, double>& values,
                                        const std::optional<std::string>& message);
std::string applicationSwitchVectorText(std::string_view device, std::string_view property,
                                        const std::map<std::string, std::string>& values,
                                        const std::optional<std::string>& message);
