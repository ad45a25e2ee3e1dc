#pragma once

#include "zlk/models/Ver071Family.h"
#include "zlk/models/Zod128Row.h"

// The ZOD128IZ (Zod128Row.h).
using CCamera128C = Ver071Family<kZod128IZ>;

// Compiled once, in Ver071Family.cpp.
extern template class Ver071Family<kZod128IZ>;
