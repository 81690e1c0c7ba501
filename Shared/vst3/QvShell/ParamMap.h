#pragma once
// Expands a short value array (what the host sees) into an engine's full one:
// every run starts from the full list's fixed values and then copies each
// mapped short value to its place.
#include <functional>
#include <vector>

namespace qv
{

struct ParamMap
{
    struct Mapping
    {
        int source = 0;
        std::function<void (float value, float* target)> set;
    };

    std::vector<float> defaults;
    std::vector<Mapping> mappings;

    // Adds a plain copy from source index to target index; returns the map so
    // that calls chain.
    ParamMap& add (int source, int target);

    // The caller guarantees that source holds every mapped index and target
    // has room for all defaults and every mapped index.
    void apply (const float* source, float* target) const;
};

} // namespace qv
