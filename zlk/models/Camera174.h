#pragma once

#include "zlk/models/Rid174Family.h"
#include "zlk/models/Rid174Row.h"

// The DOD174IV, the ZOR174OR and their cooled twins (Rid174Row.h).
using CCamera174C = Rid174Family<CCameraBase, kDod174IV>;
using CCamera174M = Rid174Family<CCameraBase, kZor174OR>;
using CCamera174C_Cool = Rid174Family<CCameraCool, kDod174IVCool>;
using CCamera174M_Cool = Rid174Family<CCameraCool, kZor174ORCool>;

// Compiled once, in Rid174Family.cpp.
extern template class Rid174Family<CCameraBase, kDod174IV>;
extern template class Rid174Family<CCameraBase, kZor174OR>;
extern template class Rid174Family<CCameraCool, kDod174IVCool>;
extern template class Rid174Family<CCameraCool, kZor174ORCool>;
