/*
 * Builds the engine's parameter records and derives the default values from them. Three helpers
 * each fill one kind of record, and paramSpecs() lists the results in the order of the param::
 * indices; position alone ties a record to its index. defaultValues() reads that list by position,
 * so a record added, removed or moved needs the same change in param.
 */
#include "dsp/ParameterList.h"

#include <algorithm>

namespace sat
{

namespace
{
qv::ParamSpec makeFloat (const char* id, const char* name, float min, float max, float def,
                         const char* unit, int unitKind)
{
    qv::ParamSpec s;
    s.id = id;
    s.name = name;
    s.type = qv::ParamSpec::Float;
    s.min = min;
    s.max = max;
    s.def = def;
    s.unit = unit;
    s.unitKind = unitKind;
    return s;
}

qv::ParamSpec makeChoice (const char* id, const char* name, const juce::StringArray& labels, float def)
{
    qv::ParamSpec s;
    s.id = id;
    s.name = name;
    s.type = qv::ParamSpec::Choice;
    s.min = 0.0f;
    // A choice's value is its label's index, so five labels give 0 .. 4; the floor of 1 keeps the
    // range from collapsing with one label or none.
    s.max = (float) std::max (1, labels.size() - 1);
    s.def = def;
    s.choices = labels;
    return s;
}

qv::ParamSpec makeBool (const char* id, const char* name, bool def)
{
    qv::ParamSpec s;
    s.id = id;
    s.name = name;
    s.type = qv::ParamSpec::Bool;
    s.min = 0.0f;
    s.max = 1.0f;
    s.def = def ? 1.0f : 0.0f;
    return s;
}
} // namespace

std::vector<qv::ParamSpec> paramSpecs()
{
    using P = qv::ParamSpec;

    return {
        makeFloat ("drive", "DRIVE", 0.0f, 36.0f, 10.0f, "dB", P::Decibels),
        makeFloat ("bias", "BIAS", -100.0f, 100.0f, 0.0f, "%", P::Plain),
        makeFloat ("tone", "TONE", -100.0f, 100.0f, 0.0f, "%", P::Plain),
        makeFloat ("lowcut", "LOW CUT", 20.0f, 500.0f, 20.0f, "Hz", P::Frequency),
        makeFloat ("highcut", "HIGH CUT", 2000.0f, 20000.0f, 20000.0f, "Hz", P::Frequency),
        makeFloat ("mix", "MIX", 0.0f, 100.0f, 100.0f, "%", P::Plain),
        makeFloat ("out", "OUTPUT", -24.0f, 24.0f, 0.0f, "dB", P::Decibels),
        makeChoice ("model", "Flavour", { "Tape", "Tube", "Iron", "Diode", "Fold" }, 0.0f),
        makeBool ("auto", "Auto gain", true),
        makeBool ("bypass", "Bypass", false),
    };
}

std::array<float, param::count> defaultValues()
{
    const auto specs = paramSpecs();
    std::array<float, param::count> values {};
    // Counts to param::count, not to the list's length, so the list must hold at least that many
    // records.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = specs[i].def;
    return values;
}

} // namespace sat
