/*
 * Builds a group that holds only a weak link to its device.
 */
#include "indi/protocol/INDIGroup.h"

#include "indi/protocol/INDIDevice.h"
#include "indi/protocol/INDIProperty.h"

INDIGroup::INDIGroup(const std::shared_ptr<INDIDevice>& device, std::string name)
    : device_(device), name_(std::move(name)) {}
