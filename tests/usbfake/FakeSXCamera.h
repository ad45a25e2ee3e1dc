#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "support/Clock.h"
#include "tests/usbfake/FakeUsbEnvironment.h"

// What a fake Starlight Xpress camera reports of itself.
struct FakeSXSensor {
    // The model word, and whether it makes the sensor interlaced (0x45 does, 0x05
    // does not).
    uint16_t model = 0x05;
    bool interlaced = false;
    uint16_t width = 64;
    uint16_t height = 48;             // rows of one field on an interlaced sensor
    uint16_t pixelWidth = 9 * 256;    // 1/256 micrometre
    uint16_t pixelHeight = 10 * 256;  // 1/256 micrometre
    uint16_t colorMatrix = 0;
    uint8_t bitsPerPixel = 16;
    uint8_t capabilities = 0x01;  // bit 0 guide port, bit 4 cooler, bit 5 shutter
    // The bytes of the model and parameter replies that are sent (whole replies
    // have 2 and 17).
    size_t modelReplySize = 2;
    size_t paramsReplySize = 17;
};

// A Starlight Xpress camera on a fake USB device (pipe 2 = endpoint 0x02 for the
// commands, pipe 1 = endpoint 0x81 for replies and pixels). It answers the command
// blocks the way the camera does and logs each block with the time of the current
// clock. The pixels of a frame code where they sit on the full sensor: the pixel of
// frame row r (from the top, counting the rows of both fields of an interlaced
// sensor) and column c reads pixelCode(r, c). A binned pixel reads the code of its
// top-left sensor pixel; a field of an interlaced sensor holds every other frame
// row (the first field the even rows, the second the odd ones).
//
// Faults queued on the device's endpoints (FakeUsbDevice::queueFault) come before
// the camera's answers.
class FakeSXCamera {
  public:
    static constexpr uint16_t kVendor = 0x1278;
    static constexpr uint8_t kCommandEndpoint = 0x02;
    static constexpr uint8_t kDataEndpoint = 0x81;

    struct Command {
        uint8_t requestType = 0;
        uint8_t request = 0;
        uint16_t value = 0;
        uint16_t length = 0;
        std::vector<uint8_t> bytes;  // the whole write
        Clock::TimePoint at;

        // The frame of a read command.
        uint16_t x() const { return word(8); }
        uint16_t y() const { return word(10); }
        uint16_t width() const { return word(12); }
        uint16_t height() const { return word(14); }
        uint8_t horizontalBinning() const { return bytes.size() > 16 ? bytes[16] : 0; }
        uint8_t verticalBinning() const { return bytes.size() > 17 ? bytes[17] : 0; }
        uint32_t delayMs() const {
            return bytes.size() >= 22 ? static_cast<uint32_t>(word(18) | (word(20) << 16)) : 0;
        }

      private:
        uint16_t word(size_t at) const {
            return bytes.size() >= at + 2 ? static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8))
                                          : 0;
        }
    };

    // Plugs the camera in with the product id (0x0507 is the first of the
    // family's table with vendor 0x1278).
    FakeSXCamera(FakeUsbEnvironment& usb, FakeSXSensor sensor, uint16_t productId = 0x0507);
    FakeSXCamera(const FakeSXCamera&) = delete;
    FakeSXCamera& operator=(const FakeSXCamera&) = delete;

    FakeUsbDevice& device() { return *device_; }
    const FakeSXSensor& sensor() const { return sensor_; }

    static uint16_t pixelCode(int row, int column) {
        return static_cast<uint16_t>(row * 256 + column);
    }

    std::vector<Command> commands() const;
    // The commands with this request code.
    std::vector<Command> commands(uint8_t request) const;
    void clearCommands();
    // Read commands whose frame reached beyond the sensor.
    int outOfSensorReads() const;

    // How long the first field of a two-field readout takes, slept on the current
    // clock when its read command arrives.
    void setFieldReadTime(Clock::Duration duration);
    // How long every readout takes (the exposure the camera times included), slept
    // on the current clock when the read command of a frame arrives.
    void setReadTime(Clock::Duration duration);
    // The readouts of frames begun (the second field of a two-field readout is
    // part of its frame's).
    int readsBegun() const;

  private:
    // What the device's handlers use; it lives as long as the device needs it.
    class Responder;

    const FakeSXSensor sensor_;
    const std::shared_ptr<Responder> responder_;
    const std::shared_ptr<FakeUsbDevice> device_;
};
