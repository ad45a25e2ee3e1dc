/*
 * Opens a USB 2 camera, and when the image endpoint reports 1024-byte packets, downloads the
 * controller image, resets the device and reopens it. Any other packet size leaves the open handle
 * as it is, including 0 when there is no backend or no matching device.
 */
#include "zlk/models/ControllerImageOpen.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/Clock.h"
#include "usb/UsbBackend.h"
#include "zlk/CameraBase.h"
#include "zlk/DebugPrint.h"
#include "zlk/OpenUsbDevice.h"

namespace {

constexpr uint8_t kImageEndpoint = 0x82;
constexpr uint16_t kOwnImagePacketBytes = 1024;
constexpr auto kReopenPause = std::chrono::milliseconds(1000);

}  // namespace

bool OpenLoadingControllerImage(CCameraBase& camera, int32_t instance,
                                const ControllerImageFile& imageFile) {
    if (camera.fx3.connected) {
        return true;
    }
    if (!camera.OpenHandle(instance)) {
        return false;
    }
    uint8_t version = 0;
    camera.fx3.GetFirmwareVer(&version);
    camera.fx3.fwVersion = version;
    uint16_t packetBytes = 0;
    if (const std::shared_ptr<UsbBackend> backend = usbBackend()) {
        // An instance outside 1..255 searches with index 0.
        const uint8_t index = instance > 0 && instance <= 255 ? static_cast<uint8_t>(instance) : 0;
        if (const auto device = FindUSBDevice(*backend, camera.vendorId, camera.productId,
                                              std::string(camera.usbPath.data()), index)) {
            packetBytes = EndpointPacketBytes(*device, kImageEndpoint);
        }
    }
    DebugPrintf("OpenCamera", "End point size: %d\n", packetBytes);
    // 512-byte packets: the controller already runs our program.
    if (packetBytes != kOwnImagePacketBytes) {
        return true;
    }
    const std::optional<std::vector<uint8_t>> image =
        loadControllerImage(camera.shortName, imageFile);
    if (!image || !camera.fx3.DownloadFirmware(*image)) {
        camera.DropHandle();
        DebugPrintf("OpenCamera", "open camera fail\n");
        return false;
    }
    DebugPrintf("OpenCamera", "update to 512FWCode finished\n");
    // After a successful download the device is reset and closed. The method returns the result of
    // reopening after the 1 s pause.
    camera.fx3.ResetDevice();
    camera.DropHandle();
    currentClock()->sleepFor(kReopenPause);
    return camera.OpenHandle(instance);
}
