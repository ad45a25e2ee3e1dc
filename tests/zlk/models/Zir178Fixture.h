#pragma once

#include "tests/zlk/models/ModelFixture.h"
#include "zlk/models/Camera178.h"

// The ZIR178 cameras' tests run on the common model fixture.
using Zir178Fixture = ZlkModelFixture;
