#include "VeskParamMap.h"

#include "dsp/ParameterList.h"

#include <iterator>

namespace qv
{

ParamMap veskParamMap()
{
    ParamMap map;

    const auto defaults = sat::defaultValues();
    map.defaults.assign (defaults.begin(), defaults.end());
    map.defaults[sat::param::model] = 0.0f;    // flavour Tape
    map.defaults[sat::param::autoGain] = 1.0f; // auto gain on

    // The host's values in their order: drive, tone, mix, output, bypass.
    const int targets[] = { sat::param::drive, sat::param::tone, sat::param::mix, sat::param::out, sat::param::bypass };
    for (int host = 0; host < (int) std::size (targets); ++host)
        map.add (host, targets[host]);

    return map;
}

} // namespace qv
