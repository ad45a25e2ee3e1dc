#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "usb/UsbTypes.h"

// What a readout came to: its frame delivered through USBCameraTarget::image, or
// why it could not be read, in words for the user (the log has the details).
// Tests true when the frame was delivered.
class USBReadResult {
  public:
    // The frame was delivered.
    USBReadResult() = default;
    static USBReadResult failed(std::string reason) {
        USBReadResult result;
        result.reason_ = std::move(reason);
        return result;
    }

    explicit operator bool() const { return !reason_; }
    // Empty when the frame was delivered.
    const std::string& reason() const {
        static const std::string none;
        return reason_ ? *reason_ : none;
    }

  private:
    std::optional<std::string> reason_;
};

// The reason of a readout whose pixel data did not arrive whole: how much of the
// `expected` bytes came, and the transfer's status when it failed.
USBReadResult usbPixelsNotRead(const UsbTransfer& transfer, size_t expected);
