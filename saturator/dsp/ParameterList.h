#pragma once
// The saturation engine's full parameter list, in engine index order. The
// plug-in definition copies the exposed ones from it and the edition adapter
// takes its defaults from it.
#include "QvFx/Engine.h"

#include <array>
#include <vector>

namespace sat
{
// Where each value sits in the engine's value array. A namespace rather than
// an enum: the engine has members named drive, bias and tone.
namespace param
{
inline constexpr int drive = 0;
inline constexpr int bias = 1;
inline constexpr int tone = 2;
inline constexpr int lowCut = 3;
inline constexpr int highCut = 4;
inline constexpr int mix = 5;
inline constexpr int out = 6;
inline constexpr int model = 7;
inline constexpr int autoGain = 8;
inline constexpr int bypass = 9;
inline constexpr int count = 10;
} // namespace param

// A fresh list on every call; nothing caches it.
std::vector<qv::ParamSpec> paramSpecs();

// Every value at its record's default.
std::array<float, param::count> defaultValues();
} // namespace sat
