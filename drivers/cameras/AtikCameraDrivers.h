/*
 * Defines the drivers of four Atik camera families. Each is a USBFamilyDriver that pairs the
 * family's camera class with its protocol's discovery function and a display name.
 */
#pragma once

#include "drivers/cameras/GPCamera.h"
#include "drivers/cameras/IC24Camera.h"
#include "drivers/cameras/QuickerCamera.h"
#include "drivers/cameras/SciCamera.h"
#include "drivers/cameras/USBFamilyDriver.h"
#include "drivers/usb/GPProtocol.h"
#include "drivers/usb/IC24Protocol.h"
#include "drivers/usb/QuickerProtocol.h"
#include "drivers/usb/SciProtocol.h"

// The drivers of the four Atik camera families.

inline constexpr char kIC24CameraDriverName[] = "Atik IC24 Camera Driver";
// Inline constexpr arrays give each name one definition across every source file that includes
// this header, so each alias names the same template instance everywhere.
inline constexpr char kSciCameraDriverName[] = "Atik Sci Camera Driver";
inline constexpr char kQuickerCameraDriverName[] = "Atik Quicker Camera Driver";
inline constexpr char kGPCameraDriverName[] = "Atik GP Camera Driver";

using IC24CameraDriver = USBFamilyDriver<IC24Camera, &ic24StartDiscovery, kIC24CameraDriverName>;
using SciCameraDriver = USBFamilyDriver<SciCamera, &sciStartDiscovery, kSciCameraDriverName>;
using QuickerCameraDriver =
    USBFamilyDriver<QuickerCamera, &quickerStartDiscovery, kQuickerCameraDriverName>;
using GPCameraDriver = USBFamilyDriver<GPCamera, &gpStartDiscovery, kGPCameraDriverName>;
