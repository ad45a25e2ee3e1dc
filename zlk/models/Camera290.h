#pragma once

#include "zlk/models/ModeSensorFamily.h"
#include "zlk/models/Vav290Row.h"

// The ZOR290IR, the VAV290MM and their cooled twins (Vav290Row.h).
using CCamera290C = ModeSensorFamily<CCameraBase, kZor290IR>;
using CCamera290M = ModeSensorFamily<CCameraBase, kVav290MM>;
using CCamera290C_Cool = ModeSensorFamily<CCameraCool, kZor290IRCool>;
using CCamera290M_Cool = ModeSensorFamily<CCameraCool, kVav290MMCool>;

// Compiled once, in ModeSensorFamily.cpp.
extern template class ModeSensorFamily<CCameraBase, kZor290IR>;
extern template class ModeSensorFamily<CCameraBase, kVav290MM>;
extern template class ModeSensorFamily<CCameraCool, kZor290IRCool>;
extern template class ModeSensorFamily<CCameraCool, kVav290MMCool>;
