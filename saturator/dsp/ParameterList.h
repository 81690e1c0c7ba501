#pragma once
// The saturation engine's full parameter list, in engine index order. The
// plug-in definition copies the exposed ones from it and the edition adapter
// takes its defaults from it.
#include "QvFx/Engine.h"

#include <vector>

namespace sat
{
// A fresh list on every call; nothing caches it.
std::vector<qv::ParamSpec> paramSpecs();
} // namespace sat
