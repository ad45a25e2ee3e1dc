#include "indi/server/INDIConnection.h"

#include <utility>

#include "indi/protocol/INDIParser.h"
#include "indi/server/INDIRequestReader.h"
#include "support/PXStream.h"

INDIConnection::INDIConnection(INDIRequestHandler& handler, std::shared_ptr<PXStream> stream,
                               Ended ended)
    : handler_(handler), stream_(std::move(stream)), ended_(std::move(ended)) {
    thread_ = std::thread([this] { run(); });
}

INDIConnection::~INDIConnection() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void INDIConnection::run() {
    {
        INDIParser parser(*stream_);
        parser.parseWithDelegate(std::make_shared<INDIRequestReader>(handler_));
    }
    ended_(*this);
}
