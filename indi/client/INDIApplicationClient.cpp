/*
 * Turns service-discovery events into one TCP connection to the named application and writes INDI
 * new-vector texts over it. The constructor starts browsing. found() picks the service whose name
 * matches and resolves it. resolved() closes any earlier connection, publishes the new stream
 * under streamMutex_, and starts a thread that drains incoming data. removed() tears this down for
 * the same service key. send() holds the mutex for its whole write, so writes from several threads
 * never interleave and the stream cannot be swapped mid-write.
 */
#include "indi/client/INDIApplicationClient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "indi/protocol/INDIText.h"
#include "support/Log.h"
#include "support/NumberText.h"
#include "support/PXStream.h"

namespace {

// Passed to PXStream::initWithHost for each connection attempt.
constexpr auto connectTimeout = std::chrono::seconds(5);

// The vector with the element type word (Number, Switch), the message
// attribute when there is one, and the final line feed.
template <class Values, class ValueText>
std::string vectorText(std::string_view type, std::string_view device, std::string_view property,
                       const Values& values, const std::optional<std::string>& message,
                       ValueText valueText) {
    std::string text = "<new";
    text += type;
    text += "Vector device='";
    // The device, property and message go through appendEscaped because each sits inside a
    // single-quoted attribute.
    appendEscaped(text, device);
    text += "' name='";
    appendEscaped(text, property);
    text += "'";
    if (message) {
        text += " message='";
        appendEscaped(text, *message);
        text += "'";
    }
    text += ">";
    // A std::map is iterated in key order, so the elements follow the sorted item names.
    for (const auto& [item, value] : values) {
        appendOneElement(text, type, item, valueText(value));
    }
    text += "</new";
    text += type;
    text += "Vector>\n";
    return text;
}

}  // namespace

std::string applicationNumberVectorText(std::string_view device, std::string_view property,
                                        const std::map<std::string, double>& values,
                                        const std::optional<std::string>& message) {
    return vectorText("Number", device, property, values, message,
                      [](double value) { return doubleText(value); });
}

std::string applicationSwitchVectorText(std::string_view device, std::string_view property,
                                        const std::map<std::string, std::string>& values,
                                        const std::optional<std::string>& message) {
    // Switch texts pass through unchanged, with no check that they read "On" or "Off".
    return vectorText("Switch", device, property, values, message,
                      [](const std::string& value) -> std::string_view { return value; });
}

INDIApplicationClient::INDIApplicationClient(ServiceDiscovery& discovery, std::string application)
    : discovery_(discovery), application_(std::move(application)) {
    ServiceDiscovery::BrowseEvents events;
    // The callbacks capture this. The destructor therefore resets the browse and resolution
    // handles before close().
    events.found = [this](const ServiceRecord& service) { found(service); };
    events.removed = [this](const ServiceRecord& service) { removed(service); };
    browse_ = discovery_.browse("_indi._tcp", "local.", std::move(events));
}

INDIApplicationClient::~INDIApplicationClient() {
    browse_.reset();
    resolution_.reset();
    close();
}

bool INDIApplicationClient::isOpened() const {
    const std::lock_guard lock(streamMutex_);
    // close() leaves stream_ assigned, so a non-null stream_ alone does not mean the stream is
    // open.
    return stream_ && stream_->handle() >= 0;
}

void INDIApplicationClient::found(const ServiceRecord& service) {
    if (service.name != application_) {
        return;
    }
    logMessage(application_ + " detected");
    // Kept so that removed() can match the departing service by its key.
    netService_ = service;
    resolution_ = discovery_.resolve(
        service, [this](const ServiceRecord& resolvedService) { resolved(resolvedService); });
}

void INDIApplicationClient::resolved(const ServiceRecord& service) {
    // close() first shuts down the old socket and joins its reader. Only then is reader_ assigned,
    // since assigning over a running reader would wait for a read that only the shutdown ends.
    close();
    auto stream = PXStream::initWithHost(service.connectHost(), static_cast<int>(service.tcpPort()),
                                         connectTimeout);
    if (!stream) {
        logMessage("Failed to connnect to " + application_);
        return;
    }
    // The reader thread holds its own reference, so its stream stays alive even after stream_ is
    // replaced.
    std::shared_ptr<PXStream> opened = std::move(stream);
    {
        const std::lock_guard lock(streamMutex_);
        stream_ = opened;
    }
    // What the server says is not needed: read it so that its sends never stall.
    reader_ = std::jthread([opened] {
        char buffer[1024];
        // The loop ends when read returns 0 (shutdown or the peer closing) or -1.
        while (::read(opened->handle(), buffer, sizeof buffer) > 0) {
        }
    });
    logMessage(application_ + " connected");
}

void INDIApplicationClient::removed(const ServiceRecord& service) {
    // Only the removal of the service that was found ends the connection; other services' removals
    // are ignored.
    if (!netService_ || netService_->key() != service.key()) {
        return;
    }
    resolution_.reset();
    close();
    logMessage(application_ + " disconnected");
}

void INDIApplicationClient::close() {
    std::shared_ptr<PXStream> stream;
    {
        const std::lock_guard lock(streamMutex_);
        // The lock is not held across the shutdown and join, so send and isOpened callers are not
        // held up while the reader ends.
        stream = stream_;
    }
    if (!stream) {
        return;
    }
    // shutdown makes the reader's blocked read return, which lets the join finish.
    stream->shutdown();
    if (reader_.joinable()) {
        reader_.join();
    }
    const std::lock_guard lock(streamMutex_);
    stream_->close();
}

bool INDIApplicationClient::newNumberVector(std::string_view property,
                                            const std::map<std::string, double>& values,
                                            const std::optional<std::string>& message) {
    // The device name is always the application name.
    return send(applicationNumberVectorText(application_, property, values, message));
}

bool INDIApplicationClient::newSwitchVector(std::string_view property,
                                            const std::map<std::string, std::string>& values,
                                            const std::optional<std::string>& message) {
    return send(applicationSwitchVectorText(application_, property, values, message));
}

bool INDIApplicationClient::send(const std::string& text) {
    const std::lock_guard lock(streamMutex_);
    if (!stream_ || stream_->handle() < 0) {
        return false;
    }
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE. A short
    // write counts as failure, and the rest of the text is not sent.
    const ssize_t sent = ::send(stream_->handle(), text.data(), text.size(), MSG_NOSIGNAL);
    return sent == static_cast<ssize_t>(text.size());
}
