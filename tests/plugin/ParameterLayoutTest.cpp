// Host parameters: the layout made from parameter records, the value ranges, the value
// texts in both directions and the repair of mis-decoded names.
#include "QvShell/ParameterLayout.h"
#include "QvShell/ShellProcessor.h"
#include "ShellTestDefinition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

using qv::ParamSpec;
using qv::test::makeSpec;

namespace
{
// Appends one code point at a time, so each number becomes one character of its own: { 0xc3, 0xa9
// } gives two characters, not the single one that decoding them as UTF-8 would give.
juce::String utf32 (std::initializer_list<juce::juce_wchar> chars)
{
    juce::String s;
    for (auto c : chars)
        s += juce::String::charToString (c);
    return s;
}

// A processor whose host parameters are made from these records.
struct Layout
{
    // The records reach the processor through the shared test setup, so they must be in place
    // before the processor is constructed. The first reset drops what an earlier test left there,
    // the second keeps these records from reaching a later one.
    explicit Layout (std::vector<ParamSpec> specs)
    {
        qv::test::resetShellSetup();
        qv::test::shellSetup().params = std::move (specs);
        processor = std::make_unique<qv::ShellProcessor>();
        qv::test::resetShellSetup();
    }

    // An id that is not among the records gives null, so tests that use the result directly rely
    // on the ids matching.
    juce::RangedAudioParameter* operator[] (const char* id) const { return processor->apvts.getParameter (id); }

    // Owns the parameters; pointers and ranges taken from them are valid only as long as this
    // object lives.
    std::unique_ptr<qv::ShellProcessor> processor;
};
} // namespace

TEST (ValueText, TextFromValue)
{
    // The range contains all values of the table, so limiting cannot be what shapes a text.
    const auto spec = makeSpec ("x", "X", ParamSpec::Float, -100000.0f, 100000.0f, 0.0f);
    // Magnitude picks the decimals: two below 10, one below 100, none from there on. The pick
    // comes before rounding, so 9.996 keeps two decimals and reads "10.00", not "10.0". Halves go
    // to the even neighbour: 100.5 gives "100", 101.5 gives "102".
    const std::pair<float, const char*> cases[] = {
        { 0.0f, "0.00" },    { 9.996f, "10.00" }, { 10.0f, "10.0" },  { -24.0f, "-24.0" }, { 99.96f, "100.0" },
        { 100.0f, "100" },   { 100.5f, "100" },   { 101.5f, "102" },  { 20000.0f, "20000" }, { -3.14159f, "-3.14" },
        { -150.5f, "-150" },
    };

    for (const auto& [value, text] : cases)
        EXPECT_EQ (qv::stringFromValue (spec, value), juce::String (text)) << value;
}

TEST (ValueText, ValueFromText)
{
    // The same typed number means different things depending on the parameter's own unit, hence
    // one spec each for hertz, milliseconds, seconds and decibels.
    const auto hz = makeSpec ("f", "F", ParamSpec::Float, 20.0f, 500.0f, 20.0f, "Hz");
    const auto ms = makeSpec ("t", "T", ParamSpec::Float, 0.0f, 5000.0f, 0.0f, "ms");
    const auto s = makeSpec ("s", "S", ParamSpec::Float, 0.0f, 10.0f, 0.0f, "s");
    const auto db = makeSpec ("g", "G", ParamSpec::Float, -24.0f, 24.0f, 0.0f, "dB");

    struct Case
    {
        const char* text;
        // Held by reference, so the specs above have to outlive the table.
        const ParamSpec& spec;
        float value;
    };

    // A typed unit is scaled to the parameter's unit before the range limits the result: "0.5 s"
    // is 500 on ms, "250 ms" is 0.25 on s, and "9k" becomes 9000 and then 500. Reading stops at
    // the comma, so "1,000 Hz" is 1 and is raised to the minimum of 20. "2.5 KHZ" shows that the
    // case of the unit does not matter.
    const Case cases[] = {
        { "250", hz, 250.0f },       { "0.3k", hz, 300.0f },      { "0.3 kHz", hz, 300.0f },
        { "9k", hz, 500.0f },        { "1,000 Hz", hz, 20.0f },   { "abc", hz, 20.0f },
        { "", hz, 20.0f },           { "0.5 s", ms, 500.0f },     { "2 seconds", ms, 2000.0f },
        { "2 sec", ms, 2000.0f },    { "20 ms", ms, 20.0f },      { "250 ms", s, 0.25f },
        { "2 sec", s, 2.0f },        { "1e3", ms, 1000.0f },      { "-6 dB", db, -6.0f },
        { "  +12  ", db, 12.0f },    { "100 dB", db, 24.0f },     { "2.5 KHZ", hz, 500.0f },
    };

    // The comparison allows a few units in the last place, because a scaled value need not hit the
    // float exactly.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (qv::valueFromString (c.spec, c.text), c.value) << '"' << c.text << "\" on " << c.spec.unit;
}

// Texts that do not start with a number count as 0, words for NaN and
// infinity among them; an exponent too large for a double is infinity, which
// the range then limits.
TEST (ValueText, TypedTextsAtTheEdges)
{
    // This range contains 0, so a text that counts as 0 shows up as 0. The hertz range below
    // starts at 20, where the same text ends up at the minimum.
    const auto out = makeSpec ("out", "Output", ParamSpec::Float, -24.0f, 24.0f, 0.0f, "dB", ParamSpec::Decibels);
    const auto hz = makeSpec ("f", "F", ParamSpec::Float, 20.0f, 500.0f, 20.0f, "Hz");

    struct Case
    {
        const char* text;
        const ParamSpec& spec;
        float value;
    };

    // An exponent without digits is dropped, so "5e" and "5e+" are both 5. "2.5e1 dB" is read in
    // full as 25 and only then limited to 24. "nano" and "info" make sure that words which merely
    // begin like NaN or infinity count as 0 too.
    const Case cases[] = {
        { "nan", out, 0.0f },           { "-nan", out, 0.0f },          { "NaN dB", out, 0.0f },
        { "nano", out, 0.0f },          { "inf", out, 0.0f },           { "-inf", out, 0.0f },
        { "info", out, 0.0f },          { "Infinity", out, 0.0f },      { "1e9999999999", out, 24.0f },
        { "-1e9999999999", out, -24.0f }, { "1e-9999999999", out, 0.0f }, { "1e400", out, 24.0f },
        { "-", out, 0.0f },             { "", out, 0.0f },              { ".", out, 0.0f },
        { "+.5", out, 0.5f },           { "5e", out, 5.0f },            { "5e+", out, 5.0f },
        { "2.5e1 dB", out, 24.0f },     { "-12.5 dB", out, -12.5f },    { "  3 dB ", out, 3.0f },
        { "1e9999999999 Hz", hz, 500.0f }, { "nan", hz, 20.0f },        { "0.25k", hz, 250.0f },
        { "120 Hz", hz, 120.0f },       { "1.2e2", hz, 120.0f },
    };

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (qv::valueFromString (c.spec, c.text), c.value) << '"' << c.text << "\" on " << c.spec.unit;
}

// Numbers the framework reads safely come out exactly as it reads them; longer
// exponents give infinity or 0 instead of overflowing.
TEST (ValueText, ReadNumber)
{
    using W = qv::NumberWords;
    // These hold no words, so both modes must agree on them. Among them are long digit strings,
    // numbers at and beyond both ends of the double range, and a four-digit exponent that is
    // harmless because it starts with a zero.
    const char* asTheFrameworkReads[] = {
        "0", "-0", "12.5", "  7.25", "1e3", "1E-3", "-2.5e+2", "123456789012345678901234567890", "0.1000000000000000055511151231257827",
        "1e308", "1e309", "4.9e-324", "1e-330", "26.28", "-39.99999618530273", "5e", "3.", ".5", "1e0300",
    };

    for (const auto* text : asTheFrameworkReads)
    {
        // Equality is exact, so a last-bit difference fails. The sign of "-0" is not checked,
        // since -0 equals 0 in this comparison.
        EXPECT_EQ (qv::readNumber (text, W::accepted), juce::String (text).getDoubleValue()) << text;
        EXPECT_EQ (qv::readNumber (text, W::refused), juce::String (text).getDoubleValue()) << text;
    }

    const auto inf = std::numeric_limits<double>::infinity();
    // The two modes differ only for the words: "inf", and "info" by its first three letters, are
    // infinity when accepted and 0 when refused. A zero mantissa stays 0 whatever its exponent,
    // and leading zeros do not make an exponent long: "2e0000000000000000001" is 20. A space after
    // the sign ends the reading, so "- 1" is 0.
    const std::tuple<const char*, double, double> cases[] = { // text, stored, typed
        { "1e9999999999", inf, inf },      { "-1e9999999999", -inf, -inf }, { "1e-9999999999", 0.0, 0.0 },
        { "0e99999999999", 0.0, 0.0 },     { "+1e99999", inf, inf },        { "2e0000000000000000001", 20.0, 20.0 },
        { ".5e99999", inf, inf },          { "-.5e-99999", 0.0, 0.0 },      { "25e-00001", 2.5, 2.5 },
        { "inf", inf, 0.0 },               { "-inf", -inf, 0.0 },           { "info", inf, 0.0 },
        { "x1", 0.0, 0.0 },                { "- 1", 0.0, 0.0 },             { "", 0.0, 0.0 },
    };

    for (const auto& [text, stored, typed] : cases)
    {
        EXPECT_EQ (qv::readNumber (text, W::accepted), stored) << text;
        EXPECT_EQ (qv::readNumber (text, W::refused), typed) << text;
    }

    // NaN is unequal to itself, so it cannot stand in the table above, which compares with
    // EXPECT_EQ.
    EXPECT_TRUE (std::isnan (qv::readNumber ("nan", W::accepted)));
    EXPECT_TRUE (std::isnan (qv::readNumber ("-nan", W::accepted)));
    EXPECT_EQ (qv::readNumber ("nan", W::refused), 0.0);
}

TEST (ValueText, ContinuousParametersUseThemWithTheUnitAsLabel)
{
    Layout l ({ makeSpec ("drive", "Drive", ParamSpec::Float, 0.0f, 36.0f, 10.0f, "dB", ParamSpec::Decibels) });
    juce::RangedAudioParameter* drive = l["drive"];
    // Also stops the test when the id is missing, since casting null gives null.
    ASSERT_NE (dynamic_cast<juce::AudioParameterFloat*> (drive), nullptr);
    EXPECT_EQ (drive->getLabel(), "dB");
    // The text is the bare number; the unit is found only in the label.
    EXPECT_EQ (drive->getCurrentValueAsText(), "10.0");
    // The 2 is the maximum text length. The four characters of "3.00" show that the value text is
    // not cut to it.
    EXPECT_EQ (drive->getText (drive->convertTo0to1 (3.0f), 2), "3.00");
    // getValueForText answers in 0..1, so the result is converted back before it is compared in
    // decibels.
    EXPECT_NEAR (drive->convertFrom0to1 (drive->getValueForText ("24.5 dB")), 24.5f, 1e-4f);
    EXPECT_EQ (drive->getVersionHint(), 1);
    EXPECT_TRUE (drive->isAutomatable());
    EXPECT_FALSE (drive->isMetaParameter());
    EXPECT_EQ (drive->getCategory(), juce::AudioProcessorParameter::genericParameter);
}

TEST (Ranges, LogarithmicFrequency)
{
    const auto spec = makeSpec ("f", "F", ParamSpec::Float, 20.0f, 20000.0f, 1000.0f, "Hz");
    // On a logarithmic range the middle is the geometric mean of the ends: sqrt (20 * 20000) =
    // 632.456.
    EXPECT_NEAR (qv::convertFrom0to1 (spec, 0.5f), 632.456f, 0.01f);
    EXPECT_NEAR (qv::convertTo0to1 (spec, qv::convertFrom0to1 (spec, 0.5f)), 0.5f, 1e-6f);
    // Positions outside 0..1 and values outside the range are limited in both directions, so -0.5
    // gives the minimum and not a frequency below it.
    EXPECT_FLOAT_EQ (qv::convertFrom0to1 (spec, -0.5f), 20.0f);
    EXPECT_FLOAT_EQ (qv::convertFrom0to1 (spec, 1.5f), 20000.0f);
    EXPECT_FLOAT_EQ (qv::convertTo0to1 (spec, 5.0f), 0.0f);
    EXPECT_FLOAT_EQ (qv::convertTo0to1 (spec, 30000.0f), 1.0f);
    EXPECT_FLOAT_EQ (qv::snapToLegalValue (spec, 10.0f), 20.0f);
    EXPECT_FLOAT_EQ (qv::snapToLegalValue (spec, 25000.0f), 20000.0f);

    // The layout installs them, also for a time range that starts above 0.
    Layout l ({ spec, makeSpec ("t", "T", ParamSpec::Float, 1.0f, 1000.0f, 10.0f, "ms") });
    // A reference into the parameter, which the layout's processor owns.
    const auto& range = l["f"]->getNormalisableRange();
    EXPECT_NEAR (range.convertFrom0to1 (0.5f), 632.456f, 0.01f);
    EXPECT_NEAR (range.convertTo0to1 (632.456f), 0.5f, 1e-5f);
    // The geometric mean again: sqrt (1 * 1000), about 31.6 ms.
    EXPECT_NEAR (l["t"]->getNormalisableRange().convertFrom0to1 (0.5f), std::sqrt (1000.0f), 1e-3f);
}

TEST (Ranges, SquareLawTime)
{
    // A time range that starts at 0 has no logarithm at its lower end, so it follows the square of
    // the position instead.
    const auto spec = makeSpec ("t", "T", ParamSpec::Float, 0.0f, 1000.0f, 0.0f, "ms");
    // 0.5 squared is 0.25, and a quarter of 1000 is 250; the way back takes the root of 250 /
    // 1000.
    EXPECT_FLOAT_EQ (qv::convertFrom0to1 (spec, 0.5f), 250.0f);
    EXPECT_FLOAT_EQ (qv::convertTo0to1 (spec, 250.0f), 0.5f);
    // Without the limit, position 2 would give 4000.
    EXPECT_FLOAT_EQ (qv::convertFrom0to1 (spec, 2.0f), 1000.0f);
    EXPECT_FLOAT_EQ (qv::convertTo0to1 (spec, -5.0f), 0.0f);

    Layout l ({ spec });
    EXPECT_FLOAT_EQ (l["t"]->getNormalisableRange().convertFrom0to1 (0.5f), 250.0f);
}

TEST (Ranges, PlainAndDecibelsAreLinear)
{
    Layout l ({ makeSpec ("g", "G", ParamSpec::Float, -24.0f, 24.0f, 0.0f, "dB"),
                makeSpec ("p", "P", ParamSpec::Float, -100.0f, 100.0f, 0.0f, "%"),
                // Hz on a range from 0 cannot be logarithmic.
                makeSpec ("f", "F", ParamSpec::Float, 0.0f, 1000.0f, 0.0f, "Hz") });

    for (const char* id : { "g", "p", "f" })
    {
        const auto& r = l[id]->getNormalisableRange();
        // Skew 1 and interval 0 mean a straight line without steps.
        EXPECT_FLOAT_EQ (r.skew, 1.0f) << id;
        EXPECT_FLOAT_EQ (r.interval, 0.0f) << id;
        // A quarter of the way tells the laws apart: "f" must give 250, where the square law would
        // give 62.5; "g" gives -24 + 0.25 * 48 = -12.
        EXPECT_FLOAT_EQ (r.convertFrom0to1 (0.25f), r.start + 0.25f * (r.end - r.start)) << id;
    }
}

TEST (Layout, ChoiceAndSwitchDefaults)
{
    // The default 2.7 is no whole index; the fraction is cut off, not rounded, so index 2 is
    // expected below.
    auto choice = makeSpec ("c", "Flavour", ParamSpec::Choice, 0.0f, 4.0f, 2.7f);
    choice.choices = { "Tape", "Tube", "Iron", "Diode", "Fold" };

    Layout l ({ choice, makeSpec ("half", "Half", ParamSpec::Bool, 0.0f, 1.0f, 0.5f),
                makeSpec ("more", "More", ParamSpec::Bool, 0.0f, 1.0f, 0.51f) });

    auto* c = dynamic_cast<juce::AudioParameterChoice*> (l["c"]);
    ASSERT_NE (c, nullptr);
    EXPECT_EQ (c->getIndex(), 2);
    EXPECT_EQ (c->choices, juce::StringArray ({ "Tape", "Tube", "Iron", "Diode", "Fold" }));
    EXPECT_EQ (c->getVersionHint(), 1);

    auto* half = dynamic_cast<juce::AudioParameterBool*> (l["half"]);
    auto* more = dynamic_cast<juce::AudioParameterBool*> (l["more"]);
    ASSERT_NE (half, nullptr);
    ASSERT_NE (more, nullptr);
    // A switch is on only above one half: 0.5 is off, 0.51 is on.
    EXPECT_FALSE (half->get());
    EXPECT_TRUE (more->get());
    EXPECT_EQ (half->getVersionHint(), 1);
}

TEST (Layout, DisplayTextsAreRepaired)
{
    const auto mangled = utf32 ({ 0xc3, 0xa9 }); // "é" read one byte per character
    auto choice = makeSpec ("c", "C", ParamSpec::Choice, 0.0f, 1.0f, 0.0f);
    // The plain letters in front must come through unchanged while the two characters after them
    // merge into one.
    choice.name = "Caf" + mangled;
    choice.choices = { "Caf" + mangled, "plain" };
    auto level = makeSpec ("deg", "Angle", ParamSpec::Float, 0.0f, 90.0f, 0.0f);
    level.unit = utf32 ({ 0xc2, 0xb0 }); // "°"

    Layout l ({ choice, level });
    const auto e = utf32 ({ 0xe9 });
    // The 100 is a maximum length, well above the name's own, so nothing is cut off.
    EXPECT_EQ (l["c"]->getName (100), "Caf" + e);
    // The choice texts are repaired one by one as well, not just the parameter's name.
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (l["c"])->choices[0], "Caf" + e);
    // The unit takes the same repair on its way to the label.
    EXPECT_EQ (l["deg"]->getLabel(), utf32 ({ 0xb0 }));
}

// Only well-formed UTF-8 is decoded; anything else, Latin-1 text among it,
// stays as it came.
TEST (RepairUtf8, Cases)
{
    // Each pair is input and expected output; where both are equal, the text must stay untouched.
    // Decoding joins the payload bits: 0xc3 gives 3 and 0xa9 gives 0x29, and 3 * 64 + 0x29 is
    // 0xe9. It is all or nothing: in the last pair the valid start is left alone too, because a
    // stray byte follows it.
    const std::pair<juce::String, juce::String> cases[] = {
        { utf32 ({ 0xc3, 0xa9 }), utf32 ({ 0xe9 }) },
        { "Gain" + utf32 ({ 0xb0 }), "Gain" + utf32 ({ 0xb0 }) },                      // lone 0xB0 is no UTF-8
        { utf32 ({ 0xc3, 0xa9, 0x100 }), utf32 ({ 0xc3, 0xa9, 0x100 }) },                // already wide text
        { utf32 ({ 0x20ac }), utf32 ({ 0x20ac }) },
        { "Drive", "Drive" },
        { "", "" },
        { "x" + utf32 ({ 0xe2, 0x82, 0xac }) + "y", "x" + utf32 ({ 0x20ac }) + "y" },  // three-byte sequence
        { utf32 ({ 0xf0, 0x9f, 0x8e, 0xb8 }), utf32 ({ 0x1f3b8 }) },                    // four-byte sequence
        { utf32 ({ 0xf4, 0x8f, 0xbf, 0xbf }), utf32 ({ 0x10ffff }) },                   // the highest code point
        { utf32 ({ 0xed, 0x9f, 0xbf }), utf32 ({ 0xd7ff }) },                           // just below the surrogates
        { utf32 ({ 'D', 0xe9, 'c', 'o', 'r' }), utf32 ({ 'D', 0xe9, 'c', 'o', 'r' }) },  // Latin-1 "Décor"
        { utf32 ({ 'a', 0xe9 }), utf32 ({ 'a', 0xe9 }) },                                // Latin-1 at the end
        { utf32 ({ 0xc0, 0xaf }), utf32 ({ 0xc0, 0xaf }) },                              // overlong "/"
        { utf32 ({ 0xe0, 0x80, 0xaf }), utf32 ({ 0xe0, 0x80, 0xaf }) },                  // overlong, three bytes
        { utf32 ({ 0xf0, 0x80, 0x80, 0xaf }), utf32 ({ 0xf0, 0x80, 0x80, 0xaf }) },      // overlong, four bytes
        { utf32 ({ 0xed, 0xa0, 0x80 }), utf32 ({ 0xed, 0xa0, 0x80 }) },                  // surrogate U+D800
        { utf32 ({ 0xed, 0xbf, 0xbf }), utf32 ({ 0xed, 0xbf, 0xbf }) },                  // surrogate U+DFFF
        { utf32 ({ 0xe2, 0x82 }), utf32 ({ 0xe2, 0x82 }) },                              // cut short at the end
        { utf32 ({ 0xe2, 0x82, 'x' }), utf32 ({ 0xe2, 0x82, 'x' }) },                    // cut short before a letter
        { utf32 ({ 0xf4, 0x90, 0x80, 0x80 }), utf32 ({ 0xf4, 0x90, 0x80, 0x80 }) },      // above U+10FFFF
        { utf32 ({ 0xf5, 0x80, 0x80, 0x80 }), utf32 ({ 0xf5, 0x80, 0x80, 0x80 }) },      // lead byte beyond F4
        { utf32 ({ 0x80, 'a' }), utf32 ({ 0x80, 'a' }) },                                // continuation without lead
        { utf32 ({ 0xc3, 0xa9, 0xe9 }), utf32 ({ 0xc3, 0xa9, 0xe9 }) },                  // valid, then Latin-1
    };

    for (const auto& [in, out] : cases)
        EXPECT_EQ (qv::repairUtf8 (in), out) << in;
}
