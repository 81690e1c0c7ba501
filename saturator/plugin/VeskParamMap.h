#pragma once
// This edition's map: the host's drive, tone, mix, output and bypass onto the
// saturation engine's ten values, with flavour Tape, bias 0, the cut filters
// open and auto gain on.
#include "QvShell/ParamMap.h"

namespace qv
{
ParamMap veskParamMap();
} // namespace qv
