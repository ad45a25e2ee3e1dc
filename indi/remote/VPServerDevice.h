#pragma once

#include <memory>
#include <string>
#include <vector>

#include "indi/protocol/INDIDevice.h"
#include "indi/protocol/INDIItem.h"
#include "indi/protocol/INDIProperty.h"

class INDIWriter;

// The INDI device "VelmoPilot" as it stands at start, with a handle on each of
// its properties and items:
//
//   group "Camera Controller"  CAMERA   switch rw OneOfMany  (items from the camera list)
//                              GUIDE    switch rw OneOfMany  GUIDE, DITHER, STOP, ABORT
//                              BINNING  switch rw OneOfMany  (items from the binning list)
//   group "Guider Controller"  GUIDER   switch rw OneOfMany  (items from the guide outputs)
//   group "Statistics"         STATS    number ro            FPS, RA_ERROR, DEC_ERROR
//                                                            (errors in pixels; see
//                                                            setErrorUnitLabels)
//   group "CCD Info"           CCD_INFO number ro            CCD_MAX_X, CCD_MAX_Y,
//                                                            CCD_PIXEL_SIZE_X, CCD_PIXEL_SIZE_Y
//
// every property Idle, every switch Off, every number 0 ("%g", 0 to 10000). The
// SUSPEND and RESUME items belong to GUIDE but are not among its items, so no
// def or set vector carries them; requests name them all the same.
//
// Plain model: whoever changes it holds the serving server's model lock.
struct VPServerDevice {
    static constexpr const char* name = "VelmoPilot";

    // The writer is the server that publishes the device.
    explicit VPServerDevice(const std::shared_ptr<INDIWriter>& writer);

    std::shared_ptr<INDIDevice> application;
    std::shared_ptr<INDISwitchProperty> cameraProperty;
    std::shared_ptr<INDISwitchProperty> guideProperty;
    std::shared_ptr<INDISwitchItem> guideItem;
    std::shared_ptr<INDISwitchItem> suspendItem;
    std::shared_ptr<INDISwitchItem> ditherItem;
    std::shared_ptr<INDISwitchItem> resumeItem;
    std::shared_ptr<INDISwitchItem> stopItem;
    std::shared_ptr<INDISwitchItem> abortItem;
    std::shared_ptr<INDISwitchProperty> binningProperty;
    std::shared_ptr<INDISwitchProperty> guiderProperty;
    std::shared_ptr<INDINumberProperty> statsProperty;
    std::shared_ptr<INDINumberItem> fpsItem;
    std::shared_ptr<INDINumberItem> raErrorItem;
    std::shared_ptr<INDINumberItem> decErrorItem;
    std::shared_ptr<INDINumberProperty> ccdInfoProperty;
    std::shared_ptr<INDINumberItem> ccdWidthItem;
    std::shared_ptr<INDINumberItem> ccdHeightItem;
    std::shared_ptr<INDINumberItem> pixelWidthItem;
    std::shared_ptr<INDINumberItem> pixelHeightItem;
};

// Gives STATS's RA_ERROR and DEC_ERROR items the labels of the unit named
// ("RA RMS Error [pixels]", "Dec RMS Error [arcseconds]"), keeping their values
// and places; false when they have them already.
bool setErrorUnitLabels(VPServerDevice& device, const std::string& unit);

// Replaces the switch property's items by one per title, in order, named by the
// title as it stands and unlabelled; only the item at `selected` is On.
void setSwitchItems(INDISwitchProperty& property, const std::vector<std::string>& titles,
                    int selected);
// Turns On the item at `selected` and every other item Off.
void selectSwitchItem(INDISwitchProperty& property, int selected);
