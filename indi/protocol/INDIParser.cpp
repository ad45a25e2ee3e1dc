/*
 * Runs one parse. parseWithDelegate installs the delegate, builds a tokenizer over the descriptor
 * and lets a local handler turn tokenizer events into delegate calls. The handler gathers a start
 * tag's attributes within their byte budget and passes them on when the tag completes. After each
 * delegate call it stops on a refusal or skips text on request. The delegate is fetched under a
 * mutex for each event, so it can be swapped mid-parse.
 */
#include "indi/protocol/INDIParser.h"

#include <new>

#include "indi/protocol/INDITokenizer.h"
#include "support/PXStream.h"

namespace {

// Turns the tokenizer's events into delegate calls, keeps the attributes of a
// start tag within their budget, and stops the parse when the delegate refuses
// the peer.
class DelegateHandler final : public INDITokenizer::Handler {
  public:
    // Keeps references, so the parser and its limits must outlive the handler; it lives only
    // inside parseWithDelegate.
    DelegateHandler(const INDIParser& parser, const INDILimits& limits)
        : parser_(parser), limits_(limits) {}

    Handler* handleEvent(INDITokenizer& tokenizer, INDITokenizer::Event event,
                         std::string_view element, std::string_view attribute,
                         std::string_view value) override {
        switch (event) {
            case INDITokenizer::Event::ElementBegins:
                // A new start tag clears the previous tag's attributes and byte count.
                attributes_ = INDIAttributes();
                attributeBytes_ = 0;
                break;
            case INDITokenizer::Event::Attribute:
                // Names and values count together toward attributeBytes; when indiFits rejects the
                // total, the parse stops with indiStatusValueTooLong and the attribute is not
                // kept.
                if (!indiFits(attributeBytes_, attribute.size() + value.size(),
                              limits_.attributeBytes)) {
                    tokenizer.setStatus(indiStatusValueTooLong);
                    break;
                }
                attributeBytes_ += attribute.size() + value.size();
                // A repeated attribute name replaces the earlier value, though both count against
                // the byte budget.
                attributes_.insert_or_assign(std::string(attribute), std::string(value));
                break;
            case INDITokenizer::Event::StartTagComplete:
                tell(tokenizer, [&](INDIParserDelegate& delegate) {
                    delegate.parserDidStartElement(element, std::move(attributes_));
                });
                // The map was moved to the delegate, so it is reset before the next tag reuses it.
                attributes_ = INDIAttributes();
                break;
            case INDITokenizer::Event::Characters:
                tell(tokenizer,
                     [&](INDIParserDelegate& delegate) { delegate.parserFoundCharacters(value); });
                break;
            case INDITokenizer::Event::CharactersTooLong:
                tell(tokenizer, [&](INDIParserDelegate& delegate) {
                    delegate.parserFoundTooManyCharacters(element);
                });
                break;
            case INDITokenizer::Event::ElementEnds:
                tell(tokenizer,
                     [&](INDIParserDelegate& delegate) { delegate.parserDidEndElement(element); });
                break;
        }
        return this;
    }

  private:
    // Calls the delegate, if any; ends the parse when it refused the peer,
    // and drops the element's text when it asked to.
    template <class Call>
    void tell(INDITokenizer& tokenizer, const Call& call) {
        // With no delegate set, events are dropped without stopping the parse.
        if (const auto delegate = parser_.delegate()) {
            call(*delegate);
            if (delegate->refusal() != indiStatusRunning) {
                tokenizer.setStatus(delegate->refusal());
            }
            // Checked after every call, refusal or not, so a delegate can ask to skip text from
            // any event.
            if (delegate->takeSkipRequest()) {
                tokenizer.skipCharacters();
            }
        }
    }

    const INDIParser& parser_;
    const INDILimits& limits_;
    INDIAttributes attributes_;
    size_t attributeBytes_ = 0;
};

}  // namespace

INDIParser::INDIParser(const PXStream& stream, const INDILimits& limits)
    : INDIParser(stream.handle(), limits) {}

INDIParser::INDIParser(int descriptor, const INDILimits& limits)
    : socket_(descriptor), limits_(limits) {}

int INDIParser::parseWithDelegate(std::shared_ptr<INDIParserDelegate> delegate) {
    setDelegate(std::move(delegate));
    // Starts as out of memory, so a failed tokenizer allocation returns that status.
    int status = indiStatusOutOfMemory;
    std::unique_ptr<INDITokenizer> tokenizer;
    try {
        tokenizer = std::make_unique<INDITokenizer>(socket_, limits_);
    } catch (const std::bad_alloc&) {
        // Reported below as "out of memory".
    }
    // The delegate hears the stream start even when the tokenizer could not be made.
    if (const auto current = this->delegate()) {
        current->parserDidStartStream();
    }
    if (tokenizer) {
        DelegateHandler handler(*this, limits_);
        status = tokenizer->parse(handler);
        readError_ = tokenizer->readError();
        // A clean close needs both an end between elements and no read error.
        closedByPeer_ = tokenizer->endedBetweenElements() && readError_ == 0;
    }
    // Fetched again because the delegate may have been replaced during the parse; the current one
    // gets the results before parserDidFinishStream.
    if (const auto current = this->delegate()) {
        current->closedByPeer_ = closedByPeer_;
        current->readError_ = readError_;
        current->parserDidFinishStream(indiStatusMessage(status));
    }
    return status;
}

std::shared_ptr<INDIParserDelegate> INDIParser::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_;
}

void INDIParser::setDelegate(std::shared_ptr<INDIParserDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    if (delegate) {
        // Each delegate that is set is reset: it takes the parser's limits and starts unrefused,
        // with no skip pending.
        delegate->limits_ = limits_;
        delegate->refusal_ = indiStatusRunning;
        delegate->skipRequested_ = false;
    }
    delegate_ = std::move(delegate);
}
