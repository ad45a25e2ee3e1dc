#pragma once

#include "zlk/models/Var094Row.h"
#include "zlk/models/Ver071Family.h"

// The VAR094AD (Var094Row.h).
using CCamera094C = Ver071Family<kVar094AD>;

// Compiled once, in Ver071Family.cpp.
extern template class Ver071Family<kVar094AD>;
