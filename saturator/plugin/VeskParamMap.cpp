#include "VeskParamMap.h"

#include "dsp/ParameterList.h"

namespace qv
{

ParamMap veskParamMap()
{
    ParamMap map;

    for (const auto& spec : sat::paramSpecs())
        map.defaults.push_back (spec.def);

    if (map.defaults.size() > 7)
        map.defaults[7] = 0.0f; // flavour Tape
    if (map.defaults.size() > 8)
        map.defaults[8] = 1.0f; // auto gain on

    map.add (0, 0)  // drive
        .add (1, 2) // tone
        .add (2, 5) // mix
        .add (3, 6) // out
        .add (4, 9); // bypass

    return map;
}

} // namespace qv
