// This product's definition, its exposed parameters, the edition's map and the
// engine factory.
#include "BinaryData.h"
#include "FakeEngine.h"
#include "Plugin.h"
#include "QvShell/VeskEngine.h"
#include "VeskParamMap.h"
#include "dsp/ParameterList.h"
#include "dsp/SatEngine.h"

#include <gtest/gtest.h>

using qv::ParamSpec;

TEST (PluginDefinition, ExposedParameters)
{
    const auto d = qv::pluginDefinition();
    // The engine's whole parameter list, of which the product exposes five entries.
    const auto full = sat::paramSpecs();

    struct Row
    {
        // Position in the full list; the position in the table itself is the one in the product's
        // list.
        int fullIndex;
        const char* id;
        const char* name;
        int type;
        float min, max, def;
        const char* unit;
    };

    // The order is part of the contract: the parameter map takes its input values by these
    // positions, so the row at position 1 is the one that lands at full index 2.
    const Row rows[] = {
        { 0, "drive", "Drive", ParamSpec::Float, 0.0f, 36.0f, 10.0f, "dB" },
        { 2, "tone", "Tone", ParamSpec::Float, -100.0f, 100.0f, 0.0f, "%" },
        { 5, "mix", "Mix", ParamSpec::Float, 0.0f, 100.0f, 100.0f, "%" },
        { 6, "out", "Output", ParamSpec::Float, -24.0f, 24.0f, 0.0f, "dB" },
        { 9, "bypass", "Bypass", ParamSpec::Bool, 0.0f, 1.0f, 0.0f, "" },
    };

    // Has to stop the test on a wrong count, because the loop indexes five entries.
    ASSERT_EQ (d.params.size(), 5u);

    for (size_t i = 0; i < 5; ++i)
    {
        const auto& p = d.params[i];
        const auto& r = rows[i];
        const auto& f = full[(size_t) r.fullIndex];
        EXPECT_EQ (p.id, r.id);
        EXPECT_EQ (p.name, r.name);
        EXPECT_EQ (p.type, r.type) << r.id;
        EXPECT_EQ (p.min, r.min) << r.id;
        EXPECT_EQ (p.max, r.max) << r.id;
        EXPECT_EQ (p.def, r.def) << r.id;
        EXPECT_EQ (p.unit, r.unit) << r.id;
        // Apart from the name, the full list's entry.
        EXPECT_EQ (p.id, f.id);
        EXPECT_EQ (p.unitKind, f.unitKind) << r.id;
        EXPECT_EQ (p.choices, f.choices) << r.id;
    }
}

TEST (PluginDefinition, SizeFlagsAndTable)
{
    const auto d = qv::pluginDefinition();
    EXPECT_EQ (d.width, 900);
    EXPECT_EQ (d.height, 560);
    // Ties the two sizes to the ratio 45:28: 900 * 28 and 560 * 45 are both 25200. A change of one
    // size alone fails here.
    EXPECT_EQ (d.width * 28, d.height * 45);
    EXPECT_EQ (d.bypassId, "bypass");
    EXPECT_EQ (d.params.back().id, d.bypassId);
    EXPECT_TRUE (d.engineBypass);
    EXPECT_FALSE (d.hasSidechain);
    EXPECT_FALSE (d.wantsMidi);
    EXPECT_FALSE (d.isSynth);
    EXPECT_FALSE (d.isMidiEffect);

    // The count is the generated table's own.
    EXPECT_EQ (d.resourceCount, BinaryData::namedResourceListSize);
    // Pins the number as well, so that a file added to or dropped from the table is noticed here.
    EXPECT_EQ (d.resourceCount, 15);
    // Compares the addresses: the definition must point at the generated array itself, not at a
    // copy with equal names.
    EXPECT_EQ (d.resourceNames, BinaryData::namedResourceList);
    EXPECT_EQ (d.getNamedResource, &BinaryData::getNamedResource);
    EXPECT_EQ (d.getNamedResourceOriginalFilename, &BinaryData::getNamedResourceOriginalFilename);
}

TEST (PluginDefinition, ExposedSpecIsARenamedCopy)
{
    auto full = sat::paramSpecs();
    // Only the name is replaced; id, choices and range come from entry 7.
    const auto model = qv::exposedSpec (full, 7, "Kind");
    EXPECT_EQ (model.name, "Kind");
    EXPECT_EQ (model.id, "model");
    EXPECT_EQ (model.choices, full[7].choices);
    EXPECT_EQ (model.max, full[7].max);

    // Changing the source after the copy shows that the choices are not shared: the copy still
    // begins with "Tape".
    full[7].choices.set (0, "changed");
    EXPECT_EQ (model.choices[0], "Tape");
    // The new name must not have been written back into the full list.
    EXPECT_EQ (full[7].name, "Flavour");
}

TEST (PluginDefinition, FactoryGivesDistinctAdaptedEngines)
{
    const auto d = qv::pluginDefinition();
    auto a = d.createEngine();
    auto b = d.createEngine();
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    EXPECT_NE (a.get(), b.get());

    // The factory wraps the product's engine in an adapter, so both layers are checked.
    auto* va = dynamic_cast<qv::VeskEngine*> (a.get());
    auto* vb = dynamic_cast<qv::VeskEngine*> (b.get());
    ASSERT_NE (va, nullptr);
    ASSERT_NE (vb, nullptr);
    // Separate adapters would not be enough: with a shared inner engine, two instances would work
    // on the same audio state.
    EXPECT_NE (va->inner.get(), vb->inner.get());
    EXPECT_NE (dynamic_cast<sat::Engine*> (va->inner.get()), nullptr);
    EXPECT_TRUE (a->getState().isEmpty());
}

TEST (VeskParamMap, DefaultsAndMappings)
{
    const auto m = qv::veskParamMap();
    // Ten values in the order of the full list. Indices 1, 3, 4, 7 and 8 have no exposed
    // parameter, so 0, 20, 20000, 0 and 1 are what the engine gets for them.
    EXPECT_EQ (m.defaults, (std::vector<float> { 10, 0, 0, 20, 20000, 100, 0, 0, 1, 0 }));
    ASSERT_EQ (m.mappings.size(), 5u);

    struct Case
    {
        float in[5];
        float out[10];
    };

    // Inputs 0 to 4 land at indices 0, 2, 5, 6 and 9; the other places repeat the defaults. In the
    // second row, -50 moves from input 1 to index 2.
    const Case cases[] = {
        { { 10, 0, 100, 0, 0 }, { 10, 0, 0, 20, 20000, 100, 0, 0, 1, 0 } },
        { { 36, -50, 25, 12, 1 }, { 36, 0, -50, 20, 20000, 25, 12, 0, 1, 1 } },
        { { 99, 500, -3, -80, 7 }, { 99, 0, 500, 20, 20000, -3, -80, 0, 1, 7 } }, // out of range stays so
    };

    for (const auto& c : cases)
    {
        // Starts at zero, so the 20, 20000 and 1 of the hidden places can only come from apply.
        float out[10] = {};
        m.apply (c.in, out);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ (out[i], c.out[i]) << "index " << i;
    }
}

TEST (VeskParamMap, HiddenParametersStayFixedInEveryOperation)
{
    auto inner = std::make_unique<qv::test::FakeEngine>();
    // Taken before the move, as the unique pointer is empty afterwards; valid as long as the
    // adapter owns the engine.
    auto* fake = inner.get();
    // The fake sits behind the map, so it deals with the ten full values and not with the five
    // exposed ones.
    fake->numValues = 10;
    qv::VeskEngine e (qv::veskParamMap(), std::move (inner));

    // These differ from the defaults except for the last, so a value in the wrong place shows. The
    // list below is the same set spread over the full order.
    const float in[5] = { 3, 77, 12, -9, 0 };
    const std::vector<float> full = { 3, 0, 77, 20, 20000, 12, -9, 0, 1, 0 };

    EXPECT_EQ (e.update (in), 0);
    EXPECT_EQ (fake->updateValues, full);
    e.idle (in);
    EXPECT_EQ (fake->idleValues, full);

    // Same channels and samples as the buffer below.
    fake->recordInput (2, 4);
    juce::AudioBuffer<float> buffer (2, 4);
    buffer.clear();
    e.process (buffer, in, {});
    EXPECT_EQ (fake->lastValues, full);
}
