/*
 * Builds the VelmoPilot device model and provides the helpers that relabel its error items and
 * rebuild or reselect a switch property's items. The constructor makes each group once with
 * addGroup and hangs its properties on it, and each addItem call appends an item, so the order of
 * these calls is the order clients see. Items held only in a field, such as SUSPEND and RESUME,
 * name their property but are never placed among its items. The helpers change the model in place;
 * the caller publishes the result.
 */
#include "indi/remote/VPServerDevice.h"

#include <algorithm>

#include "indi/protocol/INDIGroup.h"

namespace {

// Every number item gets the same "%g" format, the 0 to 10000 bounds and a starting value of 0, so
// the error items made again later by setErrorUnitLabels can match them.
std::shared_ptr<INDINumberItem> addNumber(INDINumberProperty& property, const char* name,
                                          const char* label) {
    return property.addItem<INDINumberItem>(name, label, "%g", 0.0, 10000.0, 0.0, 0.0);
}

}  // namespace

VPServerDevice::VPServerDevice(const std::shared_ptr<INDIWriter>& writer)
    : application(std::make_shared<INDIDevice>(writer, name, false)) {
    const auto camera = application->addGroup("Camera Controller");
    cameraProperty = camera->addProperty<INDISwitchProperty>(
        "CAMERA", INDIPermission::RW, INDIState::IDLE, "Camera", INDIRule::ONE_OF_MANY_RULE);
    guideProperty = camera->addProperty<INDISwitchProperty>(
        "GUIDE", INDIPermission::RW, INDIState::IDLE, "Guide", INDIRule::ONE_OF_MANY_RULE);
    guideItem = guideProperty->addItem<INDISwitchItem>("GUIDE", "Guide", false);
    // make_shared rather than addItem: the item has GUIDE as its property but stays out of GUIDE's
    // items, so def and set vectors list only GUIDE, DITHER, STOP and ABORT.
    suspendItem = std::make_shared<INDISwitchItem>(guideProperty, "SUSPEND", "Suspend", false);
    ditherItem = guideProperty->addItem<INDISwitchItem>("DITHER", "Dither", false);
    resumeItem = std::make_shared<INDISwitchItem>(guideProperty, "RESUME", "Resume", false);
    stopItem = guideProperty->addItem<INDISwitchItem>("STOP", "Stop", false);
    abortItem = guideProperty->addItem<INDISwitchItem>("ABORT", "Abort", false);
    binningProperty = camera->addProperty<INDISwitchProperty>(
        "BINNING", INDIPermission::RW, INDIState::IDLE, "Binning", INDIRule::ONE_OF_MANY_RULE);

    guiderProperty =
        application->addGroup("Guider Controller")
            ->addProperty<INDISwitchProperty>("GUIDER", INDIPermission::RW, INDIState::IDLE,
                                              "Guider", INDIRule::ONE_OF_MANY_RULE);

    statsProperty = application->addGroup("Statistics")
                        ->addProperty<INDINumberProperty>("STATS", INDIPermission::RO,
                                                          INDIState::IDLE, "Statistics");
    fpsItem = addNumber(*statsProperty, "FPS", "FPS [1/s]");
    raErrorItem = addNumber(*statsProperty, "RA_ERROR", "RA RMS Error [pixels]");
    decErrorItem = addNumber(*statsProperty, "DEC_ERROR", "Dec RMS Error [pixels]");

    // The group is "CCD Info", the label "CCD info".
    ccdInfoProperty = application->addGroup("CCD Info")
                          ->addProperty<INDINumberProperty>("CCD_INFO", INDIPermission::RO,
                                                            INDIState::IDLE, "CCD info");
    ccdWidthItem = addNumber(*ccdInfoProperty, "CCD_MAX_X", "Resolution x [pixels]");
    ccdHeightItem = addNumber(*ccdInfoProperty, "CCD_MAX_Y", "Resolution y [pixels]");
    pixelWidthItem = addNumber(*ccdInfoProperty, "CCD_PIXEL_SIZE_X", "Pixel size x [microns]");
    pixelHeightItem = addNumber(*ccdInfoProperty, "CCD_PIXEL_SIZE_Y", "Pixel size y [microns]");
}

namespace {

std::string errorLabel(const char* axis, const std::string& unit) {
    return std::string(axis) + " RMS Error [" + unit + "]";
}

}  // namespace

// Only the RA label is compared, which holds because both error labels are always replaced
// together. Example: unit "arcseconds" gives "RA RMS Error [arcseconds]"; a second call with the
// same unit returns false and changes nothing.
bool setErrorUnitLabels(VPServerDevice& device, const std::string& unit) {
    const std::string raLabel = errorLabel("RA", unit);
    if (device.raErrorItem->label() == raLabel) {
        return false;
    }
    // An item's label is fixed: each error item is made again in its place.
    const auto replace = [&](std::shared_ptr<INDINumberItem>& item, const std::string& label) {
        auto& items = device.statsProperty->items();
        // The new item keeps the old name and current value, so a unit change does not reset a
        // shown error to 0.
        const auto made = std::make_shared<INDINumberItem>(
            device.statsProperty, item->name(), label, "%g", 0.0, 10000.0, 0.0, item->value());
        // The shared_ptr comparison is by pointer, so only the entry holding the old item is
        // swapped, and it keeps its place after FPS.
        std::replace(items.begin(), items.end(), std::shared_ptr<INDIItem>(item),
                     std::shared_ptr<INDIItem>(made));
        // The field must follow the replacement, or later value updates would go to an item no
        // longer in the property.
        item = made;
    };
    replace(device.raErrorItem, raLabel);
    replace(device.decErrorItem, errorLabel("Dec", unit));
    return true;
}

void setSwitchItems(INDISwitchProperty& property, const std::vector<std::string>& titles,
                    int selected) {
    // With no titles the property ends with no items. A `selected` outside 0 to size-1, such as
    // -1, leaves every item Off.
    property.items().clear();
    for (size_t index = 0; index < titles.size(); ++index) {
        property.addItem<INDISwitchItem>(titles[index], std::nullopt,
                                         static_cast<int>(index) == selected);
    }
}

void selectSwitchItem(INDISwitchProperty& property, int selected) {
    int index = 0;
    // The index advances for every item, switch or not, so `selected` counts positions in items()
    // as they stand.
    for (const auto& item : property.items()) {
        if (const auto element = std::dynamic_pointer_cast<INDISwitchItem>(item)) {
            element->setValue(index == selected);
        }
        ++index;
    }
}
