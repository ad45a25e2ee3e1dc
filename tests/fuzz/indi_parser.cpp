// Fuzz target: the INDI stream parser reading a peer's bytes from a socket.
// Small limits let short inputs reach every limit, and a small read buffer
// makes tokens cross its refills. Besides crashes and
// sanitizer reports it traps when the events break their contract: one start
// and one finish per stream, ends that match the open elements, no control
// characters in text, and no text beyond the limits.
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "indi/protocol/INDIParser.h"
#include "support/DescriptorIO.h"
#include "support/Log.h"
#include "support/UniqueDescriptor.h"

namespace {

class CheckingDelegate : public INDIParserDelegate {
  public:
    void parserDidStartStream() override { expect(starts++ == 0 && finishes == 0); }
    void parserDidStartElement(std::string_view name, INDIAttributes attributes) override {
        expect(starts == 1 && finishes == 0 && attributes.size() <= limits().attributes);
        open.emplace_back(name);
        expect(open.size() <= static_cast<size_t>(limits().depth));
    }
    void parserFoundCharacters(std::string_view text) override {
        expect(!open.empty() && text.size() <= limits().blobTextBytes);
        for (char byte : text) {
            expect(static_cast<unsigned char>(byte) >= ' ' || byte == '\t' || byte == '\n' ||
                   byte == '\r');
            expect(byte != '\x7f');
        }
    }
    void parserDidEndElement(std::string_view name) override {
        expect(!open.empty() && open.back() == name);
        open.pop_back();
    }
    void parserDidFinishStream(std::string_view message) override {
        expect(starts == 1 && finishes++ == 0 && !message.empty());
    }

    static void expect(bool holds) {
        if (!holds) {
            __builtin_trap();
        }
    }

    std::vector<std::string> open;
    int starts = 0;
    int finishes = 0;
};

constexpr size_t directWriteLimit = 32 << 10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const LogSink quiet = setLogSink([](std::string_view) {});
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return 0;
    }
    UniqueDescriptor reading(ends[0]);
    UniqueDescriptor writing(ends[1]);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Short inputs fit in the socket's buffer; longer ones need a writer.
    std::thread writer;
    if (size <= directWriteLimit) {
        writeAll(writing.get(), bytes);
        writing.reset();
    } else {
        writer =
            std::thread([writing = std::move(writing), bytes] { writeAll(writing.get(), bytes); });
    }
    auto delegate = std::make_shared<CheckingDelegate>();
    INDILimits limits = {.tokenBytes = 64,
                         .blobTextBytes = 256,
                         .valueBytes = 128,
                         .attributes = 4,
                         .attributeBytes = 128,
                         .depth = 8};
    // Reads of a few dozen bytes, varying with the input, cut it in many places.
    limits.readBytes = 32 + size % 61;
    INDIParser(reading.get(), limits).parseWithDelegate(delegate);
    reading.reset();  // a writer still writing gets an error and returns
    if (writer.joinable()) {
        writer.join();
    }
    CheckingDelegate::expect(delegate->finishes == 1);
    return 0;
}
