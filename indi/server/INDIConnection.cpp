/*
 * Runs one client's connection: a thread parses the stream through an INDIRequestReader that calls
 * the handler, notes a limit overrun or a read error, then calls `ended`. The clock stamps share
 * one atomic count, so any thread may write or read them.
 */
#include "indi/server/INDIConnection.h"

#include <utility>

#include "indi/protocol/INDIParser.h"
#include "indi/server/INDIRequestReader.h"
#include "support/PXStream.h"
#include "support/SystemError.h"

INDIConnection::INDIConnection(INDIRequestHandler& handler, std::shared_ptr<PXStream> stream,
                               Ended ended, std::shared_ptr<Clock> clock, INDIClientLog log)
    : handler_(handler),
      stream_(std::move(stream)),
      ended_(std::move(ended)),
      clock_(std::move(clock)),
      log_(std::move(log)) {
    // The thread starts in the body, after every member it reads (backlog, stamps, log) has been
    // built.
    thread_ = std::thread([this] { run(); });
}

INDIConnection::~INDIConnection() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void INDIConnection::heard() {
    lastHeard_.store(clock_->now().time_since_epoch().count());
}

std::optional<Clock::TimePoint> INDIConnection::lastHeard() const {
    const auto count = lastHeard_.load();
    if (count == never) {
        return std::nullopt;
    }
    return Clock::TimePoint(Clock::Duration(count));
}

void INDIConnection::run() {
    {
        // In its own block, so the parser and its reader, which refer to this connection, are gone
        // before `ended` runs.
        INDIParser parser(*stream_, INDILimits::server());
        const int status =
            parser.parseWithDelegate(std::make_shared<INDIRequestReader>(handler_, *this));
        if (indiStatusIsLimit(status)) {
            beyondLimit_.store(true);
            log_("INDI client dropped: " + std::string(indiStatusMessage(status)));
        } else if (const int error = parser.readError()) {
            log_("read: " + systemErrorText(error));
        }
    }
    ended_(*this);
}
