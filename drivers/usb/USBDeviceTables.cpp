/*
 * Holds each camera family's device table as a private constant array and publishes it as a span
 * of the array's own length, plus a list pairing every family name with its table. No table has a
 * vendor-id-0 row, so usbMatchEntry scans each one to its last row. Several models appear under
 * two vendor ids or two product ids, each row carrying the same name, so any of those ids reports
 * the same camera name.
 */
#include "drivers/usb/USBDeviceTables.h"

namespace {

// One row per line, as the tables are read.
// clang-format off

// Starlight Xpress cameras. Two models have two product ids each.
constexpr USBDeviceEntry sxRows[] = {
    {0x4444, 0x4220, "SX-USB Camera"},
    {0x1278, 0x0105, "SXVF-M5"},
    {0x1278, 0x0305, "SXVF-M5C"},
    {0x1278, 0x0107, "SXVF-M7"},
    {0x1278, 0x0307, "SXVF-M7C"},
    {0x1278, 0x0308, "SXVF-M8C"},
    {0x1278, 0x0109, "SXVF-M9"},
    {0x1278, 0x0325, "SXVR-M25C"},
    {0x1278, 0x0326, "SXVR-M26C"},
    {0x1278, 0x0115, "SXVR-H5"},
    {0x1278, 0x0119, "SXVR-H9"},
    {0x1278, 0x0319, "SXVR-H9C"},
    {0x1278, 0x0100, "SXVR-H9"},
    {0x1278, 0x0300, "SXVR-H9C"},
    {0x1278, 0x0126, "SXVR-H16"},
    {0x1278, 0x0128, "SXVR-H18"},
    {0x1278, 0x0135, "SXVR-H35"},
    {0x1278, 0x0136, "SXVR-H36"},
    {0x1278, 0x0137, "SXVR-H360"},
    {0x1278, 0x0139, "SXVR-H390"},
    {0x1278, 0x0194, "SXVR-H694"},
    {0x1278, 0x0394, "SXVR-H694C"},
    {0x1278, 0x0174, "SXVR-H674"},
    {0x1278, 0x0374, "SXVR-H674C"},
    {0x1278, 0x0198, "SX-814"},
    {0x1278, 0x0398, "SX-814C"},
    {0x1278, 0x0189, "SX-825"},
    {0x1278, 0x0389, "SX-825C"},
    {0x1278, 0x0184, "SX-834"},
    {0x1278, 0x0384, "SX-834C"},
    {0x1278, 0x0507, "SX LodeStar"},
    {0x1278, 0x0517, "SX CoStar"},
    {0x1278, 0x0509, "SX SuperStar"},
    {0x1278, 0x0525, "SX UltraStar"},
    {0x1278, 0x0200, "SXMX Camera"},
};

// Atik IC24 family (314, 320, 383, 4xx, One, 16200, FS and TS models). Several models also
// answer with the generic vendor id 04b4 of their USB controller.
constexpr USBDeviceEntry ic24Rows[] = {
    {0x20e7, 0xdf2c, "Atik 314L"},
    {0x04b4, 0xdf2c, "Atik 314L"},
    {0x20e7, 0xdf2d, "Atik 314E"},
    {0x04b4, 0xdf2d, "Atik 314E"},
    {0x20e7, 0xdf30, "Atik 320E"},
    {0x04b4, 0xdf30, "Atik 320E"},
    {0x20e7, 0xdf31, "Atik 383L+"},
    {0x04b4, 0xdf31, "Atik 383L+"},
    {0x20e7, 0xdf33, "Atik 420"},
    {0x20e7, 0xdf34, "Atik 450"},
    {0x20e7, 0xdf35, "Atik 428ex"},
    {0x20e7, 0xdf36, "Atik 460ex"},
    {0x20e7, 0xdf3a, "Atik 490ex"},
    {0x20e7, 0xdf3c, "Atik One"},
    {0x20e7, 0xdf50, "Atik 16200"},
    {0x20e7, 0xdf3d, "Atik 414ex"},
    {0x20e7, 0xdf3e, "Atik 4120ex"},
    {0x20e7, 0xdfb3, "Atik FS20"},
    {0x20e7, 0xdfac, "Atik TS14"},
    {0x20e7, 0xdfb0, "Atik TS20"},
    {0x20e7, 0xdfb4, "Atik FS50"},
    {0x20e7, 0xdfb5, "Atik FS28"},
    {0x20e7, 0xdfb6, "Atik FS60"},
    {0x20e7, 0xdfb8, "Atik FS90"},
};

// Atik Sci family.
constexpr USBDeviceEntry sciRows[] = {
    {0x20e7, 0xdf3b, "Atik T5"},
    {0x20e7, 0xdfbb, "Atik VS"},
    {0x20e7, 0xdf3f, "Atik Infinity"},
};

// Atik Quicker family (Titan, Synoptics HS, QS models).
constexpr USBDeviceEntry quickerRows[] = {
    {0x20e7, 0xdf2e, "Atik Titan"},
    {0x04b4, 0xdf2e, "Atik Titan"},
    {0x20e7, 0xdf2f, "Synoptics HS"},
    {0x04b4, 0xdf2f, "Synoptics HS"},
    {0x20e7, 0xdfab, "Atik QS50"},
    {0x20e7, 0xdfad, "Atik QS14"},
    {0x20e7, 0xdfae, "Atik QS03"},
};

// Atik GP cameras.
constexpr USBDeviceEntry gpRows[] = {
    {0x1e10, 0x2004, "Atik GP Color"},
    {0x1e10, 0x2005, "Atik GP Mono"},
};

// Atik LF family.
constexpr USBDeviceEntry lfRows[] = {
    {0x04b4, 0xdf28, "Atik LF"},
    {0x20e7, 0xdf28, "Atik LF"},
    {0x20e7, 0xdfa8, "Artemis LF"},
    {0x20e7, 0xdfb7, "Atik KS11000p"},
};

// clang-format on

}  // namespace

// constinit makes these spans be set before any dynamic initialization runs, so code running
// during another file's static initialization already sees the full tables, not empty spans.
constinit const std::span<const USBDeviceEntry> sxDeviceTable(sxRows);
constinit const std::span<const USBDeviceEntry> ic24DeviceTable(ic24Rows);
constinit const std::span<const USBDeviceEntry> sciDeviceTable(sciRows);
constinit const std::span<const USBDeviceEntry> quickerDeviceTable(quickerRows);
constinit const std::span<const USBDeviceEntry> gpDeviceTable(gpRows);
constinit const std::span<const USBDeviceEntry> lfDeviceTable(lfRows);

// The array is built on the first call, which C++ makes thread-safe, from spans that are already
// set; every later call returns a view of the same six families.
std::span<const USBCameraFamily> usbCameraFamilies() {
    // These are family names, not camera names; the order follows the header's list of tables.
    static const USBCameraFamily families[] = {
        {"Starlight Xpress", sxDeviceTable}, {"Atik IC24", ic24DeviceTable},
        {"Atik Sci", sciDeviceTable},        {"Atik Quicker", quickerDeviceTable},
        {"Atik GP", gpDeviceTable},          {"Atik LF", lfDeviceTable},
    };
    // The array converts to a span over all its elements, and as a function-local static it lives
    // until the program ends, so the span stays valid.
    return families;
}
