/*
 * Checks the parameter records that describe the saturator's controls, and the plain defaults of
 * ParamSpec and HostInfo. The tables hold the expected result beside each input, and the loops
 * compare them with effectiveUnitKind, sat::paramSpecs and sat::defaultValues. Position in the
 * list matters throughout: value arrays are indexed by sat::param names, so a record that moves
 * would feed one control's value to another.
 */
#include "QvFx/Engine.h"
#include "dsp/ParameterList.h"

#include <gtest/gtest.h>

using qv::ParamSpec;

namespace
{
// Sets just the fields that the unit rules are tested with; id, name, default and choices stay as
// ParamSpec creates them.
ParamSpec spec (int type, float min, float max, const char* unit, int unitKind)
{
    ParamSpec s;
    s.type = type;
    s.min = min;
    s.max = max;
    s.unit = unit;
    s.unitKind = unitKind;
    return s;
}
} // namespace

TEST (ParamSpec, EffectiveUnitKindRules)
{
    struct Case
    {
        const char* what;
        ParamSpec spec;
        int expected;
    };

    // With Auto the kind comes from the unit text, compared as a whole after trimming and without
    // regard to case, and the range can overrule it. "Hz" from 20 gives Frequency, but from 0 it
    // gives Plain, while "ms" may start at 0. A stored kind wins over the text, yet a stored
    // Frequency from -10 still falls back to Plain. Choice and Bool, and a range whose min is not
    // below max, are Plain even with "dB".
    const Case cases[] = {
        { "KHz with blanks", spec (ParamSpec::Float, 20, 500, "  KHz ", ParamSpec::Auto), ParamSpec::Frequency },
        { "Hz", spec (ParamSpec::Float, 20, 20000, "Hz", ParamSpec::Auto), ParamSpec::Frequency },
        { "Hz from 0", spec (ParamSpec::Float, 0, 500, "Hz", ParamSpec::Auto), ParamSpec::Plain },
        { "ms from 0", spec (ParamSpec::Float, 0, 500, "ms", ParamSpec::Auto), ParamSpec::Time },
        { "s", spec (ParamSpec::Float, 0, 10, "s", ParamSpec::Auto), ParamSpec::Time },
        { "sec", spec (ParamSpec::Float, 0, 10, "sec", ParamSpec::Auto), ParamSpec::Time },
        { "DB", spec (ParamSpec::Float, -24, 24, "DB", ParamSpec::Auto), ParamSpec::Decibels },
        { "dB on a Choice", spec (ParamSpec::Choice, 0, 4, "dB", ParamSpec::Auto), ParamSpec::Plain },
        { "dB on a Bool", spec (ParamSpec::Bool, 0, 1, "dB", ParamSpec::Auto), ParamSpec::Plain },
        { "min equals max", spec (ParamSpec::Float, 3, 3, "dB", ParamSpec::Auto), ParamSpec::Plain },
        { "min above max", spec (ParamSpec::Float, 5, 3, "ms", ParamSpec::Auto), ParamSpec::Plain },
        { "stored Frequency from -10", spec (ParamSpec::Float, -10, 100, "", ParamSpec::Frequency), ParamSpec::Plain },
        { "stored Frequency", spec (ParamSpec::Float, 10, 100, "", ParamSpec::Frequency), ParamSpec::Frequency },
        { "stored kind beats the text", spec (ParamSpec::Float, 0, 100, "%", ParamSpec::Decibels), ParamSpec::Decibels },
        { "stored Plain beats Hz", spec (ParamSpec::Float, 20, 500, "Hz", ParamSpec::Plain), ParamSpec::Plain },
        { "whole-text match only", spec (ParamSpec::Float, 20, 500, "Hz!", ParamSpec::Auto), ParamSpec::Plain },
        { "milliseconds is not ms", spec (ParamSpec::Float, 0, 5, "msec", ParamSpec::Auto), ParamSpec::Plain },
        { "percent", spec (ParamSpec::Float, 0, 100, "%", ParamSpec::Auto), ParamSpec::Plain },
        { "empty unit", spec (ParamSpec::Float, 0, 1, "", ParamSpec::Auto), ParamSpec::Plain },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.spec.effectiveUnitKind(), c.expected) << c.what;
}

TEST (ParamSpec, DefaultsAndCopies)
{
    // A record that nobody filled in has to be usable as it stands: a Float from 0 to 1 whose unit
    // kind is left to the text rules.
    const ParamSpec s;
    EXPECT_TRUE (s.id.isEmpty());
    EXPECT_TRUE (s.name.isEmpty());
    EXPECT_EQ (s.type, ParamSpec::Float);
    EXPECT_EQ (s.min, 0.0f);
    EXPECT_EQ (s.max, 1.0f);
    EXPECT_EQ (s.def, 0.0f);
    EXPECT_TRUE (s.choices.isEmpty());
    EXPECT_TRUE (s.unit.isEmpty());
    EXPECT_EQ (s.unitKind, ParamSpec::Auto);

    ParamSpec a;
    a.choices = { "A", "B" };
    ParamSpec b = a;
    // Changes the copy and then looks at the source, since records are passed around by value and
    // must not share their choices.
    b.choices.set (0, "Z");
    EXPECT_EQ (a.choices[0], "A");
}

TEST (HostInfo, Defaults)
{
    // The flags say whether tempo and position are real; 120 and 4/4 are stand-by numbers that
    // remain readable when the host gives none.
    const qv::HostInfo h;
    EXPECT_EQ (h.bpm, 120.0);
    EXPECT_FALSE (h.hasBpm);
    EXPECT_FALSE (h.playing);
    EXPECT_FALSE (h.hasPosition);
    EXPECT_EQ (h.ppq, 0.0);
    EXPECT_EQ (h.numerator, 4);
    EXPECT_EQ (h.denominator, 4);
}

TEST (SatParamSpecs, FullList)
{
    // Holds both the kind written in the record and the kind that comes out of the rules, because
    // they can differ: "model" stores Auto and works out as Plain.
    struct Row
    {
        const char* id;
        const char* name;
        int type;
        float min, max, def;
        const char* unit;
        int stored, effective;
    };

    using P = ParamSpec;
    // The order of the rows is the expected order of the list. The low cut starts at 20 and the
    // high cut at 2000, both above 0, so their stored Frequency stays in force.
    const Row rows[] = {
        { "drive", "DRIVE", P::Float, 0, 36, 10, "dB", P::Decibels, P::Decibels },
        { "bias", "BIAS", P::Float, -100, 100, 0, "%", P::Plain, P::Plain },
        { "tone", "TONE", P::Float, -100, 100, 0, "%", P::Plain, P::Plain },
        { "lowcut", "LOW CUT", P::Float, 20, 500, 20, "Hz", P::Frequency, P::Frequency },
        { "highcut", "HIGH CUT", P::Float, 2000, 20000, 20000, "Hz", P::Frequency, P::Frequency },
        { "mix", "MIX", P::Float, 0, 100, 100, "%", P::Plain, P::Plain },
        { "out", "OUTPUT", P::Float, -24, 24, 0, "dB", P::Decibels, P::Decibels },
        { "model", "Flavour", P::Choice, 0, 4, 0, "", P::Auto, P::Plain },
        { "auto", "Auto gain", P::Bool, 0, 1, 1, "", P::Auto, P::Plain },
        { "bypass", "Bypass", P::Bool, 0, 1, 0, "", P::Auto, P::Plain },
    };

    const auto specs = sat::paramSpecs();
    // Stops the test on a different length, because the loop below indexes rows by the position in
    // specs and would read past its end.
    ASSERT_EQ (specs.size(), std::size (rows));

    for (size_t i = 0; i < specs.size(); ++i)
    {
        const auto& s = specs[i];
        const auto& r = rows[i];
        // Adds the id to each failure message, so a mismatch names the parameter and not just a
        // value.
        SCOPED_TRACE (r.id);
        EXPECT_EQ (s.id, r.id);
        EXPECT_EQ (s.name, r.name);
        EXPECT_EQ (s.type, r.type);
        EXPECT_EQ (s.min, r.min);
        EXPECT_EQ (s.max, r.max);
        EXPECT_EQ (s.def, r.def);
        EXPECT_EQ (s.unit, r.unit);
        EXPECT_EQ (s.unitKind, r.stored);
        EXPECT_EQ (s.effectiveUnitKind(), r.effective);

        // The choice index is the parameter's value, so 0 to 4 needs exactly five names in this
        // order; the other types must carry none.
        if (s.type == P::Choice)
            EXPECT_EQ (s.choices, juce::StringArray ({ "Tape", "Tube", "Iron", "Diode", "Fold" }));
        else
            EXPECT_TRUE (s.choices.isEmpty());
    }
}

TEST (SatParamSpecs, EachCallGivesAnIndependentList)
{
    auto first = sat::paramSpecs();
    const auto second = sat::paramSpecs();

    ASSERT_EQ (first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i)
    {
        EXPECT_EQ (first[i].id, second[i].id);
        EXPECT_EQ (first[i].choices, second[i].choices);
    }

    // Record 7 is the model, the one that has choices. Changing, adding and renaming here would
    // show in second, or in a later call, if the lists shared storage.
    first[7].choices.set (0, "Changed");
    first[7].choices.add ("Extra");
    first[0].name = "Other";

    EXPECT_EQ (second[7].choices[0], "Tape");
    EXPECT_EQ (second[7].choices.size(), 5);
    EXPECT_EQ (second[0].name, "DRIVE");
    // A further call has to build its list from the original names, not from one an earlier caller
    // changed.
    EXPECT_EQ (sat::paramSpecs()[7].choices[0], "Tape");
}

// The named indices are what the engine, the plug-in, the tools and the tests
// use; a reordered list fails here, naming the index that moved.
TEST (SatParamSpecs, EachIndexNameSitsOnItsRecord)
{
    // Pairs each index name with the id it should lead to. The two spellings may differ, as with
    // lowCut and "lowcut", or autoGain and "auto".
    struct Row
    {
        const char* name;
        int index;
        const char* id;
    };
    const Row rows[] = {
        { "drive", sat::param::drive, "drive" },
        { "bias", sat::param::bias, "bias" },
        { "tone", sat::param::tone, "tone" },
        { "lowCut", sat::param::lowCut, "lowcut" },
        { "highCut", sat::param::highCut, "highcut" },
        { "mix", sat::param::mix, "mix" },
        { "out", sat::param::out, "out" },
        { "model", sat::param::model, "model" },
        { "autoGain", sat::param::autoGain, "auto" },
        { "bypass", sat::param::bypass, "bypass" },
    };

    const auto specs = sat::paramSpecs();
    ASSERT_EQ (specs.size(), (size_t) sat::param::count);
    // A new parameter needs a row here too; otherwise its index would go unchecked while the test
    // still passed.
    ASSERT_EQ (std::size (rows), (size_t) sat::param::count);

    const auto defaults = sat::defaultValues();
    for (const auto& r : rows)
    {
        // The bounds come first and stop the test, because the index is then used on specs and
        // defaults without a further check.
        ASSERT_GE (r.index, 0);
        ASSERT_LT (r.index, sat::param::count);
        EXPECT_EQ (specs[(size_t) r.index].id, r.id)
            << "sat::param::" << r.name << " is " << r.index << ", but that record is \""
            << specs[(size_t) r.index].id << "\"";
        // Default values and records are fetched by separate calls, so this checks that both agree
        // slot by slot.
        EXPECT_EQ (defaults[(size_t) r.index], specs[(size_t) r.index].def) << "default of " << r.id;
    }
}
