#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "drivers/usb/AtikTransport.h"
#include "drivers/usb/QuickerDoubleSampling.h"
#include "drivers/usb/USBDeviceContext.h"
#include "drivers/usb/USBDiscovery.h"
#include "drivers/usb/USBReadResult.h"
#include "drivers/usb/USBTargets.h"

// The protocol of the Atik Quicker cameras (Titan, Synoptics HS and the QS
// models), over the shared Atik transport (AtikTransport.h). The camera has no
// command interpreter: the open programs the sensor with the set-up words kept in
// the camera's EEPROM, clocking them out bit by bit over the set-up port lines, and
// exposures are driven with 2-byte control packets, each transfer request 6 (value
// 1, value16 0, index16 1) with a 2-byte reply that is not used.
//
// Order of use: open once; per frame start, then read (exposures under 1.3 s right
// away with their duration; longer ones once counted down, with duration 0); abort
// and guide at any time; close. Every readout delivers the whole binned sensor.
// Start, readout and guide hold the context mutex for their whole length, sleeps
// included; a device that has been unplugged or closed fails every call without
// traffic.

enum class QuickerCommand : uint8_t {
    outputs = 2,   // bits 0-3 the guide relays, bits 5 and 7-10 control lines
    exposure = 5,  // the exposure time code
    binning = 8,   // ((vertical - 1) << 8) | ((horizontal - 1) << 4)
};

// The products the open accepts, whatever the table row: the EEPROM must name one.
constexpr uint16_t kQuickerTitanProduct = 0xdf2e;
constexpr uint16_t kQuickerSynopticsProduct = 0xdf2f;

// Where the EEPROM keeps what the open reads.
constexpr uint16_t kQuickerProductIdAddress = 3;
constexpr uint16_t kQuickerSetupWordsAddress = 10;
constexpr uint16_t kQuickerDescriptionAddress = 42;
constexpr size_t kQuickerSetupWords = 8;
constexpr size_t kQuickerDescriptionBytes = 64;

// Flags of the description.
constexpr uint8_t kQuickerGuiderPort = 1 << 0;
constexpr uint8_t kQuickerDoubleSampling = 1 << 2;

// The set-up port lines the sensor programming drives.
constexpr uint8_t kQuickerSelectLine = 0x04;
constexpr uint8_t kQuickerDataLine = 0x20;
constexpr uint8_t kQuickerClockLine = 0x40;

// The largest binning a control packet carries, on either axis.
constexpr int kQuickerLargestBinning = 16;
// How long past the exposure a readout waits for the camera to stop being busy.
constexpr std::chrono::seconds kQuickerBusyAllowance{10};
// A double-sampled frame arrives in reads of at most this many bytes, each turned
// into pixels while it is still in the cache.
constexpr size_t kQuickerSamplePieceBytes = size_t{256} << 10;

// A control packet: the command in the high half of the first byte, the 12-bit
// argument in the rest.
std::array<uint8_t, 2> quickerControlPacket(QuickerCommand command, uint16_t argument);

// The exposure time code for a duration in seconds, in units of 1024 / 3,000,000 s
// (the duration taken at single precision, truncated, 1 to 4095), and the seconds
// it stands for.
struct QuickerExposure {
    uint16_t code = 0;
    double seconds = 0;
};
QuickerExposure quickerExposureCode(double duration);

// The binning argument, or none for a binning the packet cannot carry.
std::optional<uint16_t> quickerBinningArgument(int horizontalBinning, int verticalBinning);

// The fields of the sensor description that are used.
struct QuickerDescription {
    uint8_t flags = 0;
    int16_t width = 0;
    int16_t height = 0;
    uint8_t pixelWidth = 0;  // 1/10 micrometre
    uint8_t pixelHeight = 0;
    int8_t pedestal = 0;  // in units of 32
};

// Reads the 64-byte description: two bytes, two NUL-terminated strings, then the
// fields. None, with a log line, when a string does not end within the bytes or
// the fields behind it are not all in them.
std::optional<QuickerDescription> quickerParseDescription(std::span<const uint8_t> bytes);

// The set-up port patterns (request 1, each a Q pattern) that clock out the set-up
// words: per word select low, sixteen bits from the highest with data, clock high
// and clock low, then select high.
std::vector<std::array<uint8_t, 16>> quickerSetupPatterns(std::span<const uint16_t> words);

std::unique_ptr<USBDiscovery> quickerStartDiscovery(USBDriverTarget& driver);

// Opens the camera: checks the device data files, opens the device, logs its
// pipes, loads the firmware, configures the interface, checks the product id in
// the EEPROM (logging one it refuses), reads the sensor description, which must
// give a usable sensor, and programs the sensor. The parameters go to the camera
// on this thread before it returns. A failed open closes the device again.
bool quickerOpen(USBDeviceContext& context, USBCameraTarget& camera);

// Starts a counted exposure.
bool quickerStartExposure(USBDeviceContext& context);
// Sends nothing and takes no lock.
bool quickerAbortExposure(USBDeviceContext& context);

// Reads the whole sensor at this binning. With a duration above 0 the camera
// exposes for that long first (remaining reports it, then 0); with 0 it ends the
// counted exposure. Waits while the camera reports busy, at most the exposure and
// kQuickerBusyAllowance in all. Delivers (sensor width / horizontal binning) x
// (sensor height / vertical binning) pixels through image once the context mutex
// is released; on any failure image receives null and the result says why.
USBReadResult quickerReadPixels(USBDeviceContext& context, int horizontalBinning,
                                int verticalBinning, double duration);

// One guide pulse on both axes, in signed seconds (positive RA west, positive Dec
// north). Returns when the pulse is over; sends nothing for (0, 0).
void quickerGuide(USBDeviceContext& context, double ra, double dec);

void quickerClose(USBDeviceContext& context);

// Without the context mutex: one control packet.
bool quickerCommand(USBDeviceContext& context, QuickerCommand command, uint16_t argument);
// Reads the status; busy while bit 4 of its first byte is set.
bool quickerReadStatus(USBDeviceContext& context, bool& busy);
// Keeps the relay bits (the low four) in the state and sends them as the outputs.
bool quickerSetGuideRelays(USBDeviceContext& context, AtikCameraState& state, uint16_t relays);
// Whether the EEPROM names a product of the family; logs one it refuses.
bool quickerCheckModel(USBDeviceContext& context);
