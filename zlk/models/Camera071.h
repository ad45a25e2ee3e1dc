#pragma once

#include "zlk/models/Ver071Family.h"
#include "zlk/models/Ver071OrRow.h"

// The VER071OR-Cool (Ver071OrRow.h).
using CCamera071C = Ver071Family<kVer071OR>;

// Compiled once, in Ver071Family.cpp.
extern template class Ver071Family<kVer071OR>;
