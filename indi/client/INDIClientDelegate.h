#pragma once

#include <memory>
#include <string>

class INDIClient;
class INDIDevice;
class INDIGroup;
class INDIItem;
class INDIProperty;

// What an INDI client tells about the server it mirrors. Every call comes on
// the client's parser thread while the client holds its controller's lock,
// so a delegate hears one notification at a time across all servers. A
// delegate may send new vectors through a device or broadcast through the
// controller from inside a call; it must not wait for another parser thread.
// The objects are those of the client's model (INDIDevice.h): reach the
// device of an item through item -> property -> group -> device.
class INDIClientDelegate {
  public:
    virtual ~INDIClientDelegate() = default;

    // The stream to the server has started.
    virtual void connected(const std::shared_ptr<INDIClient>& client) = 0;
    // A message of the server, about a device it has defined (device set)
    // or about none (device null).
    virtual void message(const std::shared_ptr<INDIDevice>& device, const std::string& message) = 0;
    // A device the server defined for the first time; its DEBUG request has
    // been sent.
    virtual void added(const std::shared_ptr<INDIDevice>& device) = 0;
    // A group a device has for the first time.
    virtual void added(const std::shared_ptr<INDIGroup>& group) = 0;
    // The end of a property's definition, every item in it reported before.
    virtual void defined(const std::shared_ptr<INDIProperty>& property) = 0;
    // An item's definition with its value.
    virtual void defined(const std::shared_ptr<INDIItem>& item) = 0;
    // An item's new value; for a BLOB item the path of the file just written,
    // or no value when its content could not be turned into a file.
    virtual void updated(const std::shared_ptr<INDIItem>& item) = 0;
    // A property's new state, already stored.
    virtual void updated(const std::shared_ptr<INDIProperty>& property) = 0;
    // A device deleted by the server or gone with the connection; its parts
    // are not reported one by one.
    virtual void removed(const std::shared_ptr<INDIDevice>& device) = 0;
    // A group left without properties by a deletion.
    virtual void removed(const std::shared_ptr<INDIGroup>& group) = 0;
    // A property the server deleted.
    virtual void removed(const std::shared_ptr<INDIProperty>& property) = 0;
    // The stream has ended, with " Disconnected from <host>: <reason>", the
    // reason being what ended the parse or the read that failed; a normal
    // end (the server closed the connection between elements, or the client
    // closed it) is " Disconnected from <host>" alone. The removal of each of
    // the client's devices follows.
    virtual void disconnected(const std::shared_ptr<INDIClient>& client,
                              const std::string& message) = 0;
};
