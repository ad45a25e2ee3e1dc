#include "ui/PXStatusController.h"

#include <QString>
#include <cstdio>
#include <cstdlib>

#include "support/Log.h"

namespace {

bool canonicallyEqual(const std::string& a, const std::string& b) {
    if (a == b) {
        return true;
    }
    return QString::fromStdString(a).normalized(QString::NormalizationForm_C) ==
           QString::fromStdString(b).normalized(QString::NormalizationForm_C);
}

}  // namespace

PXStatusController::PXStatusController(QLabel* statusText,
                                       std::shared_ptr<const PXStringTable> strings)
    : strings_(std::move(strings)) {
    if (!strings_) {
        strings_ = std::make_shared<PXStringTable>();
    }
    setStatusText(statusText);
}

void PXStatusController::setStatusText(QLabel* statusText) {
    statusText_ = statusText;
    if (statusText_) {
        // Device and network texts are shown as they are, never as markup.
        statusText_->setTextFormat(Qt::PlainText);
    }
}

std::string PXStatusController::messageFrom(std::string_view format,
                                            const std::vector<PXStatusArgument>& arguments) const {
    if (arguments.empty()) {
        return std::string(format);
    }
    return fillPlaceholders(format, arguments);
}

void PXStatusController::showMessage(std::string_view format,
                                     std::vector<PXStatusArgument> arguments) {
    const std::string message = messageFrom(strings_->translate(format), arguments);
    if (canonicallyEqual(message, lastMessage_)) {
        return;
    }
    if (!statusText_) {
        std::fputs("PXStatusController: the status text field is not connected\n", stderr);
        std::abort();
    }
    statusText_->setText(QString::fromStdString(message));
    lastMessage_ = message;
    logMessage(messageFrom(format, arguments));
}
