#pragma once

#include <cstdint>
#include <span>

class CCameraBase;

// Opening a USB 2 camera whose controller may still run its own program: the
// camera is opened as the base opens it, then, only when the image endpoint
// (0x82) reports 1024-byte packets, `image` is downloaded, the device reset and
// closed, and after a 1 s pause opened again. With 512-byte packets the
// controller already runs our program and nothing is sent. True when connected
// afterwards (also when it already was); a failed download closes the camera.
bool OpenLoadingControllerImage(CCameraBase& camera, int32_t instance,
                                std::span<const uint8_t> image);
