#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "indi/protocol/INDIEnums.h"

class INDIDevice;

// One user's hold on the connection of an INDI device. A device can be used
// twice at once, as the camera and as a guide output (a CCD driver with a
// guider interface is both), and its two users share the device's one
// connection on the server: each holds it through a hold of its own, and the
// device is asked to disconnect only when the last hold of it is let go, so
// that letting go of one user leaves the other connected.
//
// The holds of one INDIDevice object (one device of one server connection)
// count together. A hold counts once, however often it is taken; destroying
// one lets go of it without asking the server anything.
//
// The server's word on "CONNECTION" is read here too (confirmation): it
// confirms the connection with "CONNECT" On in state Ok, and its end with
// "DISCONNECT" On in state Ok or Idle (drivers say Idle). An end confirmed
// before the server has confirmed the connection the hold asked for answers an
// earlier request (a disconnect the server had yet to answer when the hold was
// taken) and says nothing of this connection. An end confirmed after it ends
// that connection, whoever asked for it: the hold no longer counts, and its
// user letting go asks nothing (the device is disconnected already). A
// connection the server confirms after that does not count it again: that was
// asked for by someone else, who holds it (the hold that asked counts).
//
// Threads: any. The holds of one device share one mutex; the disconnect
// request is sent under it, so that a hold taken on another thread meanwhile
// sends its connect request after it (writers queue what they send, and never
// wait for the server).
class INDIConnectionHold {
  public:
    explicit INDIConnectionHold(std::shared_ptr<INDIDevice> device);
    ~INDIConnectionHold();
    INDIConnectionHold(const INDIConnectionHold&) = delete;
    INDIConnectionHold& operator=(const INDIConnectionHold&) = delete;

    // The user connects: the hold counts (once). Its user then asks the
    // server to connect, as every user does: the server confirms the
    // connection to each of them.
    void take();
    // The user lets go: when this was the last hold of the device that
    // counts, `disconnect` is run (it asks the server to disconnect) before
    // this returns. Nothing is run for a hold not taken.
    void release(const std::function<void()>& disconnect);

    // What an update of the item ("CONNECT" or "DISCONNECT" of "CONNECTION"),
    // switched on or off, in its property's state, tells the held connection:
    // true that the server has confirmed it, false that it has confirmed its
    // end, nothing when it tells neither (any update while not held).
    std::optional<bool> confirmation(std::string_view item, bool on, INDIState state);

  private:
    struct Holds;
    // The holds of the device, shared by every hold of it.
    static std::shared_ptr<Holds> holdsOf(const INDIDevice* device);

    const std::shared_ptr<INDIDevice> device_;
    const std::shared_ptr<Holds> holds_;
    // Guarded by the holds' mutex.
    bool taken_ = false;
    bool counted_ = false;
    bool confirmed_ = false;
};
