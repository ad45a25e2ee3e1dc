/*
 * Default device behaviour: name is abstract, baseName falls back to name, and isINDI is false.
 */
#include "DriverAPI/PXDevice.h"

#include "DriverAPI/Abstract.h"

std::string PXDevice::name() const {
    abstractMethodCalled();
}

std::string PXDevice::baseName() const {
    return name();
}

bool PXDevice::isINDI() const {
    return false;
}
