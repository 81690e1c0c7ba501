/*
 * Builds one host parameter per record and supplies the curves between a host position of 0 to 1
 * and the plain value. Both conversion directions ask mappingFor for the curve and are inverses of
 * each other, so a change to one needs the matching change in the other. createParameterLayout
 * wires them into the ranges of frequency and time parameters; other continuous ones get a plain
 * linear range.
 */
#include "QvShell/ParameterLayout.h"

#include <algorithm>
#include <cmath>

namespace qv
{

namespace
{
enum class Mapping
{
    linear,
    logarithmic,
    squareLaw
};

// Resolved on every call: the parameter records are never changed, but their unit
// kind may be Auto.
Mapping mappingFor (const ParamSpec& spec)
{
    const auto kind = spec.effectiveUnitKind();

    if (kind == ParamSpec::Frequency)
        return Mapping::logarithmic;

    // The logarithmic curve divides by min, so a time range starting at 0 can't use it and takes
    // the square law. A Frequency gets no such test and needs a min above 0.
    if (kind == ParamSpec::Time)
        return spec.min > 0.0f ? Mapping::logarithmic : Mapping::squareLaw;

    return Mapping::linear;
}

juce::ParameterID idFor (const ParamSpec& spec)
{
    return { spec.id, 1 };
}
} // namespace

float convertFrom0to1 (const ParamSpec& spec, float proportion)
{
    const auto t = limit (proportion, 0.0f, 1.0f);
    const auto lo = spec.min, hi = spec.max;

    switch (mappingFor (spec))
    {
        case Mapping::logarithmic:
            // A range of 20 to 20000 at t = 0.5 gives 20 * sqrt (1000), about 632. The outer limit
            // keeps rounding from stepping past the ends.
            return limit ((float) ((double) lo * std::pow ((double) hi / (double) lo, (double) t)), lo, hi);

        case Mapping::squareLaw:
            // A range of 0 to 100 at t = 0.5 gives 25, and convertTo0to1 takes 25 back to 0.5.
            return limit ((hi - lo) * t * t + lo, lo, hi);

        case Mapping::linear:
            break;
    }

    return limit (lo + (hi - lo) * t, lo, hi);
}

float convertTo0to1 (const ParamSpec& spec, float value)
{
    const auto lo = spec.min, hi = spec.max;
    const auto e = limit (value, lo, hi);

    switch (mappingFor (spec))
    {
        case Mapping::logarithmic:
            return limit ((float) (std::log ((double) e / (double) lo) / std::log ((double) hi / (double) lo)), 0.0f, 1.0f);

        case Mapping::squareLaw:
            return limit (std::sqrt ((e - lo) / (hi - lo)), 0.0f, 1.0f);

        case Mapping::linear:
            break;
    }

    // A linear range without width yields 0 instead of dividing by zero.
    return hi > lo ? limit ((e - lo) / (hi - lo), 0.0f, 1.0f) : 0.0f;
}

float snapToLegalValue (const ParamSpec& spec, float value)
{
    // There is no step grid: a value inside the range stays as it is.
    return limit (value, spec.min, spec.max);
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (const PluginDefinition& definition)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& spec : definition.params)
    {
        std::unique_ptr<juce::RangedAudioParameter> param;

        if (spec.type == ParamSpec::Choice)
        {
            juce::StringArray labels;

            for (const auto& label : spec.choices)
                labels.add (repairUtf8 (label));

            param = std::make_unique<juce::AudioParameterChoice> (idFor (spec), repairUtf8 (spec.name), labels,
                                                                  (int) spec.def);
        }
        else if (spec.type == ParamSpec::Bool)
        {
            param = std::make_unique<juce::AudioParameterBool> (idFor (spec), repairUtf8 (spec.name), spec.def > 0.5f);
        }
        else
        {
            // The lambdas hold their own copy of the record, since the parameter keeps them and
            // may outlive definition. They ignore the range ends passed in and use the record's.
            juce::NormalisableRange<float> range (
                spec.min, spec.max,
                [spec] (float, float, float p) { return convertFrom0to1 (spec, p); },
                [spec] (float, float, float v) { return convertTo0to1 (spec, v); },
                [spec] (float, float, float v) { return snapToLegalValue (spec, v); });

            const auto kind = spec.effectiveUnitKind();

            if (kind != ParamSpec::Frequency && kind != ParamSpec::Time)
                range = juce::NormalisableRange<float> (spec.min, spec.max);

            const auto attributes = juce::AudioParameterFloatAttributes()
                                        .withLabel (repairUtf8 (spec.unit))
                                        .withStringFromValueFunction ([spec] (float v, int) { return stringFromValue (spec, v); })
                                        .withValueFromStringFunction ([spec] (const juce::String& text) { return valueFromString (spec, text); });

            param = std::make_unique<juce::AudioParameterFloat> (idFor (spec), repairUtf8 (spec.name), range, spec.def,
                                                                 attributes);
        }

        layout.add (std::move (param));
    }

    return layout;
}

} // namespace qv
