#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "indi/client/INDIBLOBContent.h"
#include "indi/client/INDIBLOBFolder.h"
#include "indi/client/INDIMirrorIndex.h"
#include "indi/client/INDISendQueue.h"
#include "indi/protocol/INDIEnums.h"
#include "indi/protocol/INDIParserDelegate.h"
#include "indi/protocol/INDIWriter.h"

class INDIClientController;
class INDIBLOBItem;
class INDIDevice;
class INDIGroup;
class INDIItem;
class INDIProperty;
class PXStream;

// The client side of one connection to one INDI server. Its controller opens
// the stream, asks the server for its properties and runs an INDIParser on
// the stream with the client as delegate, on a thread of the connection's
// own. From what the server sends the client builds and keeps a mirror of the
// server's devices (INDIDevice.h), turns the contents of the BLOBs asked for
// (requestBLOBs) into files of a private folder (INDIBLOBFolder.h) that last
// while their update is reported (a delegate that wants one reads it then),
// and reports every change to the controller's delegates
// (INDIClientDelegate.h). It is also the writer of its devices: the new
// vectors they send leave on this connection, and so does what the client
// says about a device (its DEBUG switch), to the server that announced it.
//
// Bounds. The mirror holds at most 1,000 devices, 10,000 properties (and
// 10,000 groups) per device and 10,000 items per property (INDIMirrorBounds),
// and what they hold in bytes keeps within INDILimits::mirrorBytes, as
// INDIMirrorIndex charges it; a server that defines more is refused, and its
// connection ends with "too many xml items". A name, label or format longer
// than INDILimits::nameBytes ends it with "xml value too long". Parts are
// found by name in constant time (INDIMirrorIndex.h), so definitions cost
// time in proportion to their size.
//
// BLOBs are never held whole: the content of one asked for is decoded and
// written to its file piece by piece as it arrives (INDIBLOBReceiver), the
// content of any other is dropped unread, and its update comes without a file.
// Content that cannot be taken (no base64, not its declared size, over the
// limit, a file that cannot be written) comes without a file too, its item's
// failure() saying why; the client writes no log line of its own about it.
//
// Threads and locks. The parser callbacks, every change of the mirror and
// every notification run on the parser thread. The mirror's lists each have
// a re-entrant lock: devicesLock() here, and the group, property and item
// list locks of the model. The client takes them from the outside in and its
// controller's lock last, once around each notification's pass over the
// delegates; readers on other threads take the same locks the same way.
// write() may come from any thread and never waits for the server: texts
// are queued and written by the connection's own sender (INDISendQueue.h),
// which ends the connection when the server stops reading.
class INDIClient final : public INDIParserDelegate,
                         public INDIWriter,
                         public std::enable_shared_from_this<INDIClient> {
  public:
    // Made with std::make_shared, on a stream that is already open. Turns off
    // the delay of small writes on a TCP stream. BLOB files go to the folder
    // given, under names that begin with a number of this connection's own.
    // serverIsLocal tells that the server runs on this computer (its
    // discovery said so), whatever its host name; the devices are then local.
    INDIClient(std::shared_ptr<INDIClientController> controller, std::string host, int64_t port,
               std::unique_ptr<PXStream> stream, bool enableBLOB,
               std::shared_ptr<INDIBLOBFolder> blobFolder = INDIBLOBFolder::shared(),
               bool serverIsLocal = false);
    ~INDIClient() override;
    INDIClient(const INDIClient&) = delete;
    INDIClient& operator=(const INDIClient&) = delete;

    const std::shared_ptr<INDIClientController>& controller() const { return controller_; }
    PXStream& stream() const { return *stream_; }
    // Whether devices may be asked for BLOBs at all. A connection starts
    // without BLOBs and a new device is told nothing about them; a camera in
    // use asks for its own (requestBLOBs) and refuses them when it is done.
    bool enableBLOB() const { return enableBLOB_; }
    const std::shared_ptr<INDIBLOBFolder>& blobFolder() const { return blobFolder_; }
    // IDLE until the server first defines something, then OK.
    INDIState status() const { return status_.load(); }

    // The server's devices in the order they were first defined (a copy,
    // taken under devicesLock()).
    std::vector<std::shared_ptr<INDIDevice>> devices() const;
    std::recursive_mutex& devicesLock() const { return devicesLock_; }
    // Reports each device as removed, in order, and forgets them all.
    void removeAllDevices();
    // Ends the connection from this side (its controller does when the server
    // is removed or the application stops), any thread: the stream is shut
    // down, and the end of the parse is reported as a close that was asked
    // for, " Disconnected from <host>" without a reason, as no error (as is a
    // server that closes the connection between elements).
    void close();

    // INDIWriter: each text is queued whole and goes out whole, in order, so
    // texts from several threads never interleave. Returns at once.
    void write(std::string_view text) override;
    // Only this server hears it; with enableBLOB() false the answer is
    // always "Never".
    void requestBLOBs(std::string_view device, std::string_view property, bool wanted) override;
    std::string host() const override { return host_; }
    int64_t port() const override { return port_; }

    // INDIParserDelegate.
    void parserDidStartStream() override;
    void parserDidStartElement(std::string_view name, INDIAttributes attributes) override;
    void parserFoundCharacters(std::string_view text) override;
    void parserDidEndElement(std::string_view name) override;
    void parserDidFinishStream(std::string_view message) override;
    // A BLOB over the parse's limit is skipped, the connection kept: its
    // update comes without a file, with the reason as its failure.
    void parserFoundTooManyCharacters(std::string_view element) override;

  private:
    // Calls each delegate in turn under the controller's lock.
    template <class Call>
    void notify(const Call& call);

    void defineVector(std::string_view element, const INDIAttributes& attributes);
    // Each makes its part current, found or added; false, with the peer
    // refused, when adding would pass a bound.
    bool newDevice(const std::string& name);
    bool newGroup(const std::string& name);
    void defineProperty(const std::string& name, INDIType type, const INDIAttributes& attributes);
    void defineItem(std::string_view element, const INDIAttributes& attributes);
    void setVector(std::string_view element, const INDIAttributes& attributes);
    void startOneElement(std::string_view element, const INDIAttributes& attributes);
    void deleteProperty(const std::string& device, const INDIAttributes& attributes);
    void removeDevice(const std::shared_ptr<INDIDevice>& device);
    void reportMessage(const INDIAttributes& attributes);
    // The device named so in devices_; the caller holds devicesLock_.
    std::shared_ptr<INDIDevice> findDevice(const std::string& name);
    void clearCurrentReferences();

    // Values at the end of an item element; false, with the server refused,
    // when the value would pass the mirror's budget.
    bool takeValue(INDIItem& item);
    // Charges the change of the item's value to what newCost says (see
    // INDIMirrorIndex::valueCost); false, with the server refused, when that
    // passes the budget.
    bool chargeValue(const INDIItem& item, size_t newCost);
    // Whether each of the named attributes that is present is short enough
    // to be kept as a name; false, with the server refused, for one that is not.
    bool namesFit(const INDIAttributes& attributes, std::initializer_list<const char*> names);
    // Gives back the room of a large value's text.
    void releaseLargeText();
    void takeBLOBContent(INDIItem& item);
    // After an update has been reported: removes the BLOB's file, if any is
    // left, and the item then names none.
    void dropBLOBFile(INDIItem& item);
    // Drops the BLOB being read: its text so far and the rest, unread.
    void skipBLOB();
    // Why a BLOB over the limit has no file.
    INDIError skippedBLOBError() const;
    // At a oneBLOB's start: a receiver for the content, of the size the
    // element declares, when it is wanted; else the content is dropped unread.
    void startBLOB(const INDIBLOBItem& blob, std::optional<int64_t> declaredSize);
    // Whether the BLOBs of the device's property were asked for.
    bool blobsWanted(const std::string& device, const std::string& property) const;

    const std::shared_ptr<INDIClientController> controller_;
    const std::string host_;
    const int64_t port_;
    const std::unique_ptr<PXStream> stream_;
    const bool enableBLOB_;
    const std::shared_ptr<INDIBLOBFolder> blobFolder_;
    const bool serverIsLocal_;
    // What BLOB file names of this connection begin with.
    const std::string filePrefix_;

    std::atomic<INDIState> status_{INDIState::IDLE};
    // The connection was ended from this side (close()).
    std::atomic<bool> closedHere_{false};
    mutable std::recursive_mutex devicesLock_;
    std::vector<std::shared_ptr<INDIDevice>> devices_;
    // The mirror's parts by name, kept with devices_ and the model's lists.
    INDIMirrorIndex index_;
    // After stream_, so that it goes first.
    INDISendQueue sendQueue_;
    // The devices and properties whose BLOBs were asked for last
    // (requestBLOBs).
    mutable std::mutex blobRequestsMutex_;
    std::set<std::pair<std::string, std::string>> blobRequests_;

    // The parse state, touched by the parser thread alone.
    std::string text_;
    // The content of the oneBLOB being read, while it is wanted.
    std::unique_ptr<INDIBLOBReceiver> blobReceiver_;
    // Bytes of its text so far, white space included.
    size_t blobTextBytes_ = 0;
    std::shared_ptr<INDIDevice> currentDevice_;
    std::shared_ptr<INDIGroup> currentGroup_;
    std::shared_ptr<INDIProperty> currentProperty_;
    std::shared_ptr<INDIMirrorIndex::Property> currentEntry_;
    std::shared_ptr<INDIItem> currentItem_;
    bool isSetVector_ = false;
    // The BLOB being read goes beyond the limit and is dropped.
    bool blobSkipped_ = false;
};
