/*
 * Copies the defaults into the target, then runs the mappings in the order added, so a later one
 * wins on a shared target.
 */
#include "QvShell/ParamMap.h"

#include <algorithm>

namespace qv
{

ParamMap& ParamMap::add (int source, int target)
{
    mappings.push_back ({ source, [target] (float value, float* full) { full[target] = value; } });
    return *this;
}

void ParamMap::apply (const float* source, float* target) const
{
    std::copy (defaults.begin(), defaults.end(), target);

    for (const auto& m : mappings)
        m.set (source[m.source], target);
}

} // namespace qv
