#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "indi/protocol/INDIParserDelegate.h"
#include "indi/server/INDIRequestHandler.h"

// Turns the elements a client sends into requests to the server: getProperties
// at its start, each new text, number or switch vector at its end with the
// values of its one elements. Names compare exactly.
//
// The getProperties attribute naming a property is "property"; a "name" there
// is not read, so such a request asks for every property. A new vector without
// a device or a name is dropped; a one element without a name adds nothing. A
// one element counts in the table of its own kind wherever it stands, so a
// oneNumber inside a newSwitchVector reaches no one. Values are trimmed of
// white space; a number is the decimal number its text begins with (0 for
// none), a switch is On exactly for "On". Other elements are ignored.
//
// Budget (the parse's limits()): a value may hold valueBytes, however many
// runs it comes in; the one elements kept since the last vector began, inside
// it or outside any, may number requestItems and hold requestBytes of names
// and values. A client that goes beyond, or whose switch request the handler
// refuses for the requests it has waiting, is refused: the parse ends.
//
// Every part of an element is reported to the connection (INDIConnection::heard).
// Used by one parse on one thread.
class INDIRequestReader final : public INDIParserDelegate {
  public:
    // The handler and the connection must outlive the parse.
    INDIRequestReader(INDIRequestHandler& handler, INDIConnection& connection)
        : handler_(handler), connection_(connection) {}

    void parserDidStartStream() override {}
    void parserDidStartElement(std::string_view name, INDIAttributes attributes) override;
    void parserFoundCharacters(std::string_view text) override;
    void parserDidEndElement(std::string_view name) override;
    void parserDidFinishStream(std::string_view) override {}

  private:
    // Counts one more value kept; false (the client refused) beyond the budget.
    bool keep(const std::string& item, size_t valueBytes);

    INDIRequestHandler& handler_;
    INDIConnection& connection_;
    std::optional<std::string> device_;
    std::optional<std::string> property_;
    std::optional<std::string> item_;
    std::optional<std::string> text_;
    std::optional<std::string> message_;
    INDITextRequest textValues_;
    INDINumberRequest numberValues_;
    INDISwitchRequest switchValues_;
    size_t keptItems_ = 0;
    size_t keptBytes_ = 0;
};
