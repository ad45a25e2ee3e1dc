/*
 * Tests how a connection turns XML arriving on a socket into calls on its request handler.
 * RecordingHandler writes each call it gets as one text line, and requestsOf runs a fresh
 * connection on one end of a socket pair. It sends the XML from the other end, closes that end,
 * waits for the connection's end callback and returns the recorded lines. Each table case then
 * compares those lines with the expected ones, so a case's text shows exactly which values and
 * arguments reached the handler.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "indi/server/INDIConnection.h"
#include "indi/server/INDIRequestHandler.h"
#include "support/PXStream.h"
#include "support/UniqueDescriptor.h"
#include "tests/testsupport/StreamPeers.h"

namespace {

// Writes each request as one line: the call, then its arguments ("-" for an
// absent one), the values sorted by item name.
class RecordingHandler final : public INDIRequestHandler {
  public:
    void getProperties(INDIConnection&, const std::optional<std::string>& device,
                       const std::optional<std::string>& property) override {
        // An absent device or property prints as "-", so "getProperties - -" is a request for
        // everything.
        add("getProperties " + device.value_or("-") + " " + property.value_or("-"));
    }
    void newTextVector(INDIConnection&, const std::string& device, const std::string& property,
                       const INDITextRequest& values,
                       const std::optional<std::string>& message) override {
        add(line("text", device, property, values, message));
    }
    void newNumberVector(INDIConnection&, const std::string& device, const std::string& property,
                         const INDINumberRequest& values,
                         const std::optional<std::string>& message) override {
        add(line("number", device, property, values, message));
    }
    bool newSwitchVector(INDIConnection&, const std::string& device, const std::string& property,
                         const INDISwitchRequest& values,
                         const std::optional<std::string>& message) override {
        add(line("switch", device, property, values, message));
        return true;
    }

    // Returns a copy taken under the mutex, so the caller reads a whole list even while the
    // connection may still be calling add.
    std::vector<std::string> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    template <class Values>
    static std::string line(const std::string& kind, const std::string& device,
                            const std::string& property, const Values& values,
                            const std::optional<std::string>& message) {
        std::ostringstream out;
        out << kind << " " << device << " " << property;
        // Items print in the order the values container yields them; for the number case X, Y, Z,
        // W arrive but print as "W=0 X=12.5 Y=0 Z=12", and switch states print as 1 and 0.
        for (const auto& [item, value] : values) {
            out << " " << item << "=" << value;
        }
        // The message goes in brackets, "-" when absent, so an escaped "hi &amp; bye" shows as
        // "[hi & bye]".
        out << " [" << message.value_or("-") << "]";
        return out.str();
    }
    // Called from the handler methods, which may run on the connection's own thread rather than
    // the test's.
    void add(std::string call) {
        const std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Runs a connection on one end of a socket pair, sends the XML from the other
// end, closes it, and returns the requests once the connection has ended.
std::vector<std::string> requestsOf(const std::string& xml) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        ADD_FAILURE() << "no socket pair";
        return {};
    }
    UniqueDescriptor client(ends[0]);
    std::mutex mutex;
    std::condition_variable endedSignal;
    bool ended = false;
    RecordingHandler handler;
    // The end callback only sets the flag under the mutex and wakes the waiter; it is the single
    // signal that no more handler calls will come.
    INDIConnection connection(handler, PXStream::initWithHandle(ends[1]), [&](INDIConnection&) {
        const std::lock_guard lock(mutex);
        ended = true;
        endedSignal.notify_all();
    });
    EXPECT_TRUE(sendBytes(client.get(), xml));
    // Closing the client's end gives the connection end of stream, which ends it and fires the
    // callback; without this the wait below would run to its bound whenever the XML is well
    // formed.
    client.reset();
    std::unique_lock lock(mutex);
    // After 20 s the expectation fails, but the lines recorded so far are still returned, so the
    // case's comparison shows what did arrive.
    EXPECT_TRUE(endedSignal.wait_for(lock, std::chrono::seconds(20), [&] { return ended; }));
    return handler.calls();
}

// A case's description, the XML the client sends, and the handler lines expected in order; an
// empty list means no call at all.
struct RequestCase {
    const char* what;
    std::string xml;
    std::vector<std::string> requests;
};

}  // namespace

TEST(INDIConnection, HandsEachCompleteRequestToTheServer) {
    const std::vector<RequestCase> cases = {
        {"a standard request asks for everything",
         "<getProperties version='1.7'/>",
         {"getProperties - -"}},
        {"device and property",
         "<getProperties version='1.7' device='D' property='P'/>",
         {"getProperties D P"}},
        {"a name attribute is not the property",
         "<getProperties device='D' name='P'/>",
         {"getProperties D -"}},
        {"switches at the vector's end",
         "<newSwitchVector device='D' name='P'><oneSwitch name='A'>On</oneSwitch>"
         "<oneSwitch name='B'>Off</oneSwitch></newSwitchVector>",
         {"switch D P A=1 B=0 [-]"}},
        {"number values are trimmed and read from their start",
         "<newNumberVector device='D' name='P'><oneNumber name='X'>\n 12.5\n</oneNumber>"
         "<oneNumber name='Y'>abc</oneNumber><oneNumber name='Z'>12:30:00</oneNumber>"
         "<oneNumber name='W'>nan</oneNumber></newNumberVector>",
         {"number D P W=0 X=12.5 Y=0 Z=12 [-]"}},
        {"a switch is On only for On",
         "<newSwitchVector device='D' name='P'><oneSwitch name='A'>on</oneSwitch>"
         "<oneSwitch name='B'> On </oneSwitch></newSwitchVector>",
         {"switch D P A=0 B=1 [-]"}},
        {"text values are trimmed",
         "<newTextVector device='D' name='P'><oneText name='T'>\n  a b \n</oneText>"
         "</newTextVector>",
         {"text D P T=a b [-]"}},
        {"no device: nothing",
         "<newNumberVector name='P'><oneNumber name='X'>1</oneNumber></newNumberVector>",
         {}},
        {"two vectors in a row each carry their own values",
         "<newNumberVector device='D' name='P'><oneNumber name='X'>1</oneNumber>"
         "</newNumberVector><newNumberVector device='D' name='Q'><oneNumber name='Y'>2"
         "</oneNumber></newNumberVector>",
         {"number D P X=1 [-]", "number D Q Y=2 [-]"}},
        {"a message is handed on",
         "<newSwitchVector device='D' name='P' message='hi &amp; bye'>"
         "<oneSwitch name='A'>On</oneSwitch></newSwitchVector>",
         {"switch D P A=1 [hi & bye]"}},
        {"one elements count only in a vector of their kind, and only with a name",
         "<newSwitchVector device='D' name='P'><oneNumber name='X'>1</oneNumber>"
         "<oneSwitch>On</oneSwitch></newSwitchVector>",
         {"switch D P [-]"}},
        {"malformed XML ends the connection after what came before",
         "<getProperties version='1.7'/><newSwitchVector device='D' <<>",
         {"getProperties - -"}},
    };
    // Each case runs on its own socket pair and connection, so malformed XML in one case cannot
    // end or disturb another, and the description labels any mismatch.
    for (const auto& testCase : cases) {
        EXPECT_EQ(requestsOf(testCase.xml), testCase.requests) << testCase.what;
    }
}
