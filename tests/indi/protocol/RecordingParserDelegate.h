#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "indi/protocol/INDIParser.h"
#include "support/UniqueDescriptor.h"
#include "tests/testsupport/TestThread.h"

// Writes down what a parser reports, one line per event:
//   "start a {x=1,y=2}", "text abc", "end a", and the finishing message with
// how the stream ended.
class RecordingParserDelegate : public INDIParserDelegate {
  public:
    void parserDidStartStream() override { ++streamStarts; }
    void parserDidStartElement(std::string_view name, INDIAttributes attributes) override {
        std::string line = "start " + std::string(name) + " {";
        for (const auto& [key, value] : attributes) {
            line += (line.back() == '{' ? "" : ",") + key + "=" + value;
        }
        events.push_back(line + "}");
        kept.push_back(std::move(attributes));
    }
    void parserFoundCharacters(std::string_view text) override {
        events.push_back("text " + std::string(text));
    }
    void parserDidEndElement(std::string_view name) override {
        events.push_back("end " + std::string(name));
    }
    void parserDidFinishStream(std::string_view message) override {
        finishes.emplace_back(message);
        closedByPeer = streamClosedByPeer();
        readError = streamReadError();
    }

    // The one finishing message, or a note that there was not exactly one.
    std::string finish() const {
        return finishes.size() == 1 ? finishes.front()
                                    : std::to_string(finishes.size()) + " finishing messages";
    }

    int streamStarts = 0;
    std::vector<std::string> events;
    std::vector<std::string> finishes;
    // How the stream ended, as the delegate was told with the finishing message.
    bool closedByPeer = false;
    int readError = 0;
    std::vector<INDIAttributes> kept;
};

// Runs a parse over one end of a socket pair while the writer, on a thread of
// its own, writes to the other end; the writer's end closes when it returns,
// and the parser's end when the parse has finished (which stops a writer that
// would write forever).
inline std::shared_ptr<RecordingParserDelegate> parseFromWriter(std::function<void(int)> writer,
                                                                const INDILimits& limits = {}) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return nullptr;
    }
    UniqueDescriptor parserEnd(ends[0]);
    TestThread writing([writerEnd = UniqueDescriptor(ends[1]), writer = std::move(writer)] {
        writer(writerEnd.get());
    });
    auto delegate = std::make_shared<RecordingParserDelegate>();
    INDIParser(parserEnd.get(), limits).parseWithDelegate(delegate);
    EXPECT_GE(::fcntl(parserEnd.get(), F_GETFD), 0) << "the parser closed its descriptor";
    parserEnd.reset();
    writing.join("the writer did not end once the parse had");
    return delegate;
}
