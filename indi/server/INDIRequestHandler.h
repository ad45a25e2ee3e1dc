#pragma once

#include <map>
#include <optional>
#include <string>

class INDIConnection;

// Item name to value, as a client's new vector carries them.
using INDITextRequest = std::map<std::string, std::string>;
using INDINumberRequest = std::map<std::string, double>;
// True is On.
using INDISwitchRequest = std::map<std::string, bool>;

// What a client's connection asks of the server that accepted it. Every call
// comes on the connection's own thread, with the connection it came from.
class INDIRequestHandler {
  public:
    virtual ~INDIRequestHandler() = default;

    // A getProperties request; an absent device or property means every one.
    virtual void getProperties(INDIConnection& from, const std::optional<std::string>& device,
                               const std::optional<std::string>& property) = 0;
    virtual void newTextVector(INDIConnection& from, const std::string& device,
                               const std::string& property, const INDITextRequest& values,
                               const std::optional<std::string>& message) = 0;
    virtual void newNumberVector(INDIConnection& from, const std::string& device,
                                 const std::string& property, const INDINumberRequest& values,
                                 const std::optional<std::string>& message) = 0;
    // False when the client already has too many requests waiting to be carried
    // out (INDIConnection::backlog()): the connection then ends.
    virtual bool newSwitchVector(INDIConnection& from, const std::string& device,
                                 const std::string& property, const INDISwitchRequest& values,
                                 const std::optional<std::string>& message) = 0;
};
