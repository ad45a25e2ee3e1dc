#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "drivers/usb/USBDeviceContext.h"
#include "drivers/usb/USBDiscovery.h"
#include "drivers/usb/USBReadResult.h"
#include "drivers/usb/USBTargets.h"
#include "image/PlaneRecycler.h"

// The Starlight Xpress camera protocol (wire format in SXBlocks.h). Every function
// takes the device's context first and reports failure only by its result.
//
// Order of use: open once; per frame start, optionally the pre-read clear, then
// read; abort and guide at any time; close. Every command sequence holds the
// context mutex for its whole length, sleeps included, so a guide pulse waits for
// a running readout and holds readouts off while its relays are closed. A device
// that has been unplugged or closed fails every call without traffic.

// What the protocol keeps of an open camera.
class SXCameraState final : public USBFamilyState {
  public:
    bool interlaced = false;
    bool shutter = false;
    bool cooler = false;
    // The pause between the two steps of the clear that starts an interlaced
    // exposure at 1 x 1, in microseconds (0 to one second): what the first field
    // of the last two-field readout took beyond the exposure the camera timed.
    int32_t fieldDelayUs = 0;
    // The two fields of a two-field readout, one after the other; kept from frame
    // to frame so that each readout writes into memory already in place.
    std::vector<uint16_t> fields;
    // The planes of the camera's frames, back from the images no one holds any
    // more: each readout writes into one of them rather than into fresh memory.
    std::shared_ptr<PlaneRecycler> planes = std::make_shared<PlaneRecycler>();
};

// Reports the cameras of the family's device table to the driver.
std::unique_ptr<USBDiscovery> sxStartDiscovery(USBDriverTarget& driver);

// Opens the device and reads its parameters, which go to the camera (params) on
// this thread before it returns; the camera then receives remaining and image of
// every readout. A parameter read that fails is tried again after a reset, up to
// three times. A failed open closes the device again and logs why.
bool sxOpen(USBDeviceContext& context, USBCameraTarget& camera);
bool sxReadParams(USBDeviceContext& context);
bool sxReset(USBDeviceContext& context);

// Clears the sensor to start an exposure, opening the shutter first unless dark.
// At vertical binning 1 an interlaced sensor is cleared field by field, with the
// measured field delay between the two.
bool sxStartExposure(USBDeviceContext& context, bool dark, int verticalBinning);
// Closes the shutter; without one, succeeds without traffic.
bool sxAbortExposure(USBDeviceContext& context);
// The clear shortly before a readout of a counted exposure; without a shutter,
// succeeds without traffic.
bool sxClearPixels(USBDeviceContext& context);

// Reads the frame: x, y, width and height in unbinned sensor pixels, y counted
// from the top row. With a duration above 0 the camera times the exposure first.
// Reports remaining (the duration, then 0 once the read is out) and delivers the
// frame of (width / horizontal binning) x (rows / vertical binning) pixels through
// image after the context mutex is released; the rows are cut down to whole row
// steps. On failure nothing is delivered and the result says why.
USBReadResult sxReadPixels(USBDeviceContext& context, int x, int y, int width, int height,
                           int horizontalBinning, double duration, int verticalBinning);
// Reads exactly pixels.size() little-endian 16-bit pixels from the data pipe, in
// pieces of a few MiB; a time-out or stall clears the pipe again.
USBReadResult sxReadBulk(USBDeviceContext& context, std::span<uint16_t> pixels);

// One guide pulse on both axes at once, in signed seconds (positive RA west,
// positive Dec north): closes the relays, releases the shorter axis first and then
// all. Returns when the pulse is over; sends nothing for (0, 0).
void sxGuide(USBDeviceContext& context, double ra, double dec);
// One set-relays command, without the context mutex.
bool sxSetGuideRelays(USBDeviceContext& context, uint16_t relays);

void sxClose(USBDeviceContext& context);
