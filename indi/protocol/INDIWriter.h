#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "indi/protocol/INDIText.h"

// Where the messages of INDI devices leave: a client's connection to one server,
// or the application's own server, which passes them on to each of its clients.
class INDIWriter {
  public:
    virtual ~INDIWriter() = default;

    // Sends the text unchanged, adding no separator. A text holds one or more
    // whole messages and may come from any thread: the implementation writes it
    // in one piece under its own lock, so that no other text lands inside it.
    virtual void write(std::string_view text) = 0;

    // Asks the peer to send the device's BLOBs along with its other messages
    // ("Also") or not at all ("Never").
    virtual void requestBLOBs(std::string_view device, bool wanted) {
        write("<enableBLOB device='" + indiEscaped(device) + "'>" + (wanted ? "Also" : "Never") +
              "</enableBLOB>");
    }

    // The host name and TCP port of the peer the messages go to.
    virtual std::string host() const = 0;
    virtual int64_t port() const = 0;
};
