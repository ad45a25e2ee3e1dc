#include "support/TerminatedReply.h"

#include "support/DescriptorIO.h"
#include "support/PXStream.h"

std::optional<std::string> collectTerminatedReply(int descriptor,
                                                  std::chrono::microseconds perByteTimeout,
                                                  ReplyBytes kind) {
    std::string reply;
    reply.reserve(terminatedReplyCapacity);
    for (;;) {
        if (!waitReadable(descriptor, perByteTimeout)) {
            return std::nullopt;
        }
        unsigned char byte = 0;
        if (readSome(descriptor, &byte, 1) != 1) {
            return std::nullopt;
        }
        if (kind == ReplyBytes::Text && byte >= 0x80) {
            byte = ':';
        } else if (byte == '#') {
            break;
        }
        reply.push_back(static_cast<char>(byte));
        if (reply.size() == terminatedReplyCapacity) {
            return std::nullopt;
        }
    }
    if (kind == ReplyBytes::Text) {
        return textBeforeNul(std::move(reply));
    }
    return reply;
}
