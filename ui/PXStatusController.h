#pragma once

#include <QLabel>
#include <QPointer>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/PXStatusFormat.h"
#include "ui/PXStringTable.h"

// The status line of the main window. Every status text goes through showMessage,
// which translates it, fills its placeholders, shows it unless it repeats the last
// message, and logs each new message in the program's own wording. Main thread only:
// callers on other threads post to the main queue first.
class PXStatusController {
  public:
    PXStatusController() = default;
    PXStatusController(QLabel* statusText, std::shared_ptr<const PXStringTable> strings);

    // Shows the text; arguments fill its placeholders (see fillPlaceholders). Without
    // arguments the (translated) text is the message as it is, percent signs included.
    void showMessage(std::string_view format, std::vector<PXStatusArgument> arguments = {});

    QLabel* statusText() const { return statusText_; }
    void setStatusText(QLabel* statusText);
    const std::string& lastMessage() const { return lastMessage_; }
    void setLastMessage(std::string message) { lastMessage_ = std::move(message); }

  private:
    std::string messageFrom(std::string_view format,
                            const std::vector<PXStatusArgument>& arguments) const;

    QPointer<QLabel> statusText_;
    std::shared_ptr<const PXStringTable> strings_ = std::make_shared<PXStringTable>();
    std::string lastMessage_;
};
