#include "indi/protocol/INDIParser.h"

#include <new>

#include "indi/protocol/INDITokenizer.h"
#include "support/PXStream.h"

namespace {

// Turns the tokenizer's events into delegate calls.
class DelegateHandler final : public INDITokenizer::Handler {
  public:
    explicit DelegateHandler(const INDIParser& parser) : parser_(parser) {}

    Handler* handleEvent(INDITokenizer&, INDITokenizer::Event event, std::string_view element,
                         std::string_view attribute, std::string_view value) override {
        switch (event) {
            case INDITokenizer::Event::ElementBegins:
                attributes_ = INDIAttributes();
                break;
            case INDITokenizer::Event::Attribute:
                attributes_.insert_or_assign(std::string(attribute), std::string(value));
                break;
            case INDITokenizer::Event::StartTagComplete:
                if (const auto delegate = parser_.delegate()) {
                    delegate->parserDidStartElement(element, std::move(attributes_));
                }
                attributes_ = INDIAttributes();
                break;
            case INDITokenizer::Event::Characters:
                if (const auto delegate = parser_.delegate()) {
                    delegate->parserFoundCharacters(value);
                }
                break;
            case INDITokenizer::Event::ElementEnds:
                if (const auto delegate = parser_.delegate()) {
                    delegate->parserDidEndElement(element);
                }
                break;
        }
        return this;
    }

  private:
    const INDIParser& parser_;
    INDIAttributes attributes_;
};

}  // namespace

INDIParser::INDIParser(const PXStream& stream, const INDILimits& limits)
    : INDIParser(stream.handle(), limits) {}

INDIParser::INDIParser(int descriptor, const INDILimits& limits)
    : socket_(descriptor), limits_(limits) {}

void INDIParser::parseWithDelegate(std::shared_ptr<INDIParserDelegate> delegate) {
    setDelegate(std::move(delegate));
    int status = indiStatusOutOfMemory;
    std::unique_ptr<INDITokenizer> tokenizer;
    try {
        tokenizer = std::make_unique<INDITokenizer>(socket_, limits_);
    } catch (const std::bad_alloc&) {
        // Reported below as "out of memory".
    }
    if (const auto current = this->delegate()) {
        current->parserDidStartStream();
    }
    if (tokenizer) {
        DelegateHandler handler(*this);
        status = tokenizer->parse(handler);
    }
    if (const auto current = this->delegate()) {
        current->parserDidFinishStream(indiStatusMessage(status));
    }
}

std::shared_ptr<INDIParserDelegate> INDIParser::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_;
}

void INDIParser::setDelegate(std::shared_ptr<INDIParserDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}
