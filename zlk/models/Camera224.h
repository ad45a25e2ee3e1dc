#pragma once

#include "zlk/models/ModeSensorFamily.h"
#include "zlk/models/Ruv224Row.h"

// The RUV224EV, its cooled twin and the RUV226UV (Ruv224Row.h).
using CCamera224C = ModeSensorFamily<CCameraBase, kRuv224EV>;
using CCamera224C_Cool = ModeSensorFamily<CCameraCool, kRuv224EVCool>;
using CCamera226C = ModeSensorFamily<CCameraBase, kRuv226UV>;

// Compiled once, in ModeSensorFamily.cpp.
extern template class ModeSensorFamily<CCameraBase, kRuv224EV>;
extern template class ModeSensorFamily<CCameraCool, kRuv224EVCool>;
extern template class ModeSensorFamily<CCameraBase, kRuv226UV>;
