#pragma once

#include <cstdint>

#include "zlk/models/ControllerImage.h"

class CCameraBase;

// Opening a USB 2 camera whose controller may still run its own program: the
// device is opened (CCameraBase::OpenHandle) and its firmware version read
// (0xAD, into fx3.fwVersion); the host's speed is not asked. Then, only when the
// image endpoint (0x82) reports 1024-byte packets, the model's image (read from
// the file the user supplies, loadControllerImage) is downloaded, the device
// reset and closed, and after a 1 s pause opened again, asking nothing. With
// 512-byte packets the controller already runs our program and nothing more is
// read or sent. True when connected afterwards (also when it already was); a
// missing or malformed image or a failed download closes the handle and sends
// nothing more.
bool OpenLoadingControllerImage(CCameraBase& camera, int32_t instance,
                                const ControllerImageFile& imageFile);
