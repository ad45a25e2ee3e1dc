#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "support/SerialPort.h"
#include "support/TcpConnection.h"
#include "support/UniqueDescriptor.h"

// A byte stream over one descriptor: a serial port, a TCP connection or an
// accepted socket. Text goes out as its bytes; bytes read come back as text that
// ends at the first NUL byte, if any.
//
// The stream owns its descriptor: close() releases it, and so does destruction
// when the owner has not closed it. A stream takes no lock; its owner
// serialises the exchanges on it.
//
// A stream made interruptible (the hand-controller streams are) can have its
// waits ended from another thread: see interrupt().
class PXStream {
  public:
    // A stream without a descriptor yet (handle() is -1).
    PXStream();
    // Takes over an open descriptor.
    explicit PXStream(UniqueDescriptor descriptor);
    virtual ~PXStream();
    PXStream(const PXStream&) = delete;
    PXStream& operator=(const PXStream&) = delete;

    // Wraps an accepted socket or another open descriptor; never fails.
    static std::unique_ptr<PXStream> initWithHandle(int handle);
    // A TCP connection to the host at the port, or nullptr (see connectToHost).
    static std::unique_ptr<PXStream> initWithHost(const std::string& host, int port);
    // The same, giving up after the timeout or at a stop request (see connectToHost).
    static std::unique_ptr<PXStream> initWithHost(const std::string& host, int port,
                                                  std::chrono::milliseconds timeout,
                                                  std::stop_token stop = {});
    // A configured serial port, or nullptr when the device cannot be opened
    // (see openSerialPort).
    static std::unique_ptr<PXStream> initWithTTY(const std::string& path);

    // True when the descriptor becomes readable within the timeout (readable
    // includes end of stream and errors, which the next read reports).
    bool wait(int seconds) const;
    bool waitu(int microseconds) const;

    // Writes every byte of the text; an empty text writes nothing. A failure is
    // logged ("write() failed - <error text> (<error number>)"), the rest of the
    // text is dropped and the result is false.
    bool write(std::string_view text);
    // Writes the low byte of the value; false (logged) on failure.
    bool writeByte(int value);

    // Blocks until exactly count bytes have arrived; nullopt on end of stream or
    // a read error. A count of 0 or less gives the empty text.
    virtual std::optional<std::string> read(int count);
    // Reads count bytes, waiting up to timeoutSeconds for each piece: the empty
    // text when a wait times out (the bytes so far are dropped), nullopt on end
    // of stream or a read error.
    std::optional<std::string> read(int count, int timeoutSeconds);

    void close();
    // On an interruptible stream: ends every wait on it at once, as if its time
    // had run out, and makes every later wait, read and write fail at once, so
    // that whoever is exchanging on the stream lets go of it promptly. The
    // descriptor stays open until close(). Any thread; never blocks. A stream
    // that is not interruptible ignores it.
    void interrupt();
    bool interrupted() const { return interrupted_.load(); }
    // Ends both directions of a socket stream but keeps its descriptor: a read
    // blocked on another thread returns end of stream, and the descriptor number
    // cannot be given to another file until close() or destruction. May come
    // from any thread while the stream exists.
    void shutdown();

    // The descriptor, -1 when there is none (not yet set or closed).
    int handle() const { return handle_.load(); }
    // Seconds to wait for each byte of a reply: the "serialTimeout" setting,
    // read when the stream is created; absent or 0 gives 5.
    int serialTimeout() const { return serialTimeout_; }

  protected:
    enum class Interruptible { no, yes };
    // Takes over an open descriptor; with Interruptible::yes the stream can be
    // interrupted.
    PXStream(UniqueDescriptor descriptor, Interruptible interruptible);

    // The descriptor that wakes the waits of an interrupted stream (-1 when the
    // stream is not interruptible).
    int wakeDescriptor() const { return wake_.get(); }

    template <class Stream>
    static std::unique_ptr<Stream> adopt(int handle) {
        return std::make_unique<Stream>(UniqueDescriptor(handle));
    }
    template <class Stream>
    static std::unique_ptr<Stream> connect(const std::string& host, int port) {
        return adoptOpened<Stream>(connectToHost(host, port));
    }
    template <class Stream>
    static std::unique_ptr<Stream> connect(const std::string& host, int port,
                                           std::chrono::milliseconds timeout,
                                           std::stop_token stop) {
        return adoptOpened<Stream>(connectToHost(host, port, timeout, std::move(stop)));
    }
    template <class Stream>
    static std::unique_ptr<Stream> openTTY(const std::string& path) {
        return adoptOpened<Stream>(openSerialPort(path));
    }

  private:
    template <class Stream>
    static std::unique_ptr<Stream> adoptOpened(UniqueDescriptor descriptor) {
        if (!descriptor) {
            return nullptr;
        }
        return std::make_unique<Stream>(std::move(descriptor));
    }

    std::atomic<int> handle_{-1};
    const int serialTimeout_;
    // An event descriptor, readable once the stream is interrupted.
    const UniqueDescriptor wake_;
    std::atomic<bool> interrupted_{false};
};

// The text of received bytes: everything before the first NUL byte.
std::string textBeforeNul(std::string bytes);
