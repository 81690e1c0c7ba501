// The page protocol on the shell's test definition: what each "qv" message
// does to the processor, what is dropped, and the "qvState" object.
#include "FakeEngine.h"
#include "QvShell/PageProtocol.h"
#include "ShellTestDefinition.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qv;

namespace
{
// A void id or an undefined v leaves the property out altogether. A void v would still be set, so
// a missing value has to be asked for with undefined, as withoutValue does. The returned var
// shares ownership of the object by reference count.
juce::var message (const char* kind, const juce::var& id, const juce::var& v)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("t", kind);
    if (! id.isVoid())
        o->setProperty ("id", id);
    if (! v.isUndefined())
        o->setProperty ("v", v);
    return juce::var (o);
}

juce::var withoutValue (const char* kind, const char* id)
{
    return message (kind, id, juce::var::undefined());
}

juce::var fromJson (const char* json)
{
    return juce::JSON::parse (juce::String (json));
}

// Writes down gesture begins and ends in the order they arrive, by parameter id. The processor's
// parameter index is used directly as an index into definition.params, so both must be in the same
// order, and processor must be set before the first gesture.
struct Gestures : juce::AudioProcessorListener
{
    juce::StringArray events;
    ShellProcessor* processor = nullptr;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.add ("begin " + processor->definition.params[(size_t) index].id);
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.add ("end " + processor->definition.params[(size_t) index].id);
    }
};

class PageProtocolTest : public ::testing::Test
{
protected:
    // The shell setup outlives a single test, and one test below adds a parameter to it. Resetting
    // on both sides keeps such a change from reaching other tests.
    void SetUp() override { test::resetShellSetup(); }
    void TearDown() override { test::resetShellSetup(); }

    struct Page
    {
        ShellProcessor processor;
        juce::StringArray grabbed;
        Gestures gestures;
        int readies = 0;
        double fit = 1.5;
        std::vector<juce::Point<int>> sizes;
        PageHooks hooks;

        Page()
        {
            gestures.processor = &processor;
            processor.addListener (&gestures);
            hooks.ready = [this] { ++readies; };
            hooks.fitScale = [this] { return fit; };
            hooks.setSize = [this] (int w, int h) { sizes.push_back ({ w, h }); };
        }
        // Members go in reverse order, gestures before processor, so the processor would otherwise
        // be left with a pointer to a listener that is already gone.
        ~Page() { processor.removeListener (&gestures); }

        // grabbed carries over from one message to the next; it is how the handler knows which
        // gestures are open.
        void send (const juce::var& m) { handlePageMessage (processor, grabbed, m, hooks); }
        float value (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }

        std::vector<float> values()
        {
            // copyValues fills a plain array, so the vector needs its full length beforehand.
            std::vector<float> v (processor.definition.params.size());
            processor.copyValues (v.data());
            return v;
        }

        // The cast is unchecked and relies on the test definition creating a FakeEngine.
        test::FakeEngine& engine() { return static_cast<test::FakeEngine&> (*processor.engine); }
    };
};

// Properties come back in the order they were set, which lets a test check field order. The
// argument must hold an object, since the pointer is used without a check.
juce::StringArray keysOf (const juce::var& o)
{
    juce::StringArray keys;
    for (const auto& p : o.getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    return keys;
}
} // namespace

TEST_F (PageProtocolTest, SetClampsToTheParameterRange)
{
    struct Case
    {
        const char* id;
        juce::var v;
        float want;
    };
    // Booleans count as 1 and 0 here, and both integer widths are taken. 1e300 is beyond the range
    // of a float, so the limit has to apply to the double before it is narrowed.
    const Case cases[] = {
        { "drive", 100, 36.0f },       { "drive", -5, 0.0f },          { "drive", true, 1.0f },
        { "drive", 12.5, 12.5f },      { "drive", (juce::int64) 20, 20.0f }, { "drive", false, 0.0f },
        { "out", -99.0, -24.0f },      { "mix", 42, 42.0f },           { "bypass", true, 1.0f },
        { "tone", 1e300, 100.0f },     { "tone", -1e300, -100.0f },
    };

    for (const auto& c : cases)
    {
        Page page;
        page.send (message ("set", c.id, c.v));
        EXPECT_FLOAT_EQ (page.value (c.id), c.want) << c.id << " = " << c.v.toString();
    }
}

TEST_F (PageProtocolTest, SetThatChangesNothing)
{
    const auto inf = std::numeric_limits<double>::infinity();
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto longText = juce::String::repeatedString ("x", 1 << 20);

    // Finite numbers sent to drive are 20, away from its default of 10, so a message taken by
    // mistake would show. Ids and kinds have to match exactly, and a number is not read as a
    // parameter index. Engine values that the definition does not list cannot be reached by id.
    const std::pair<const char*, juce::var> cases[] = {
        { "value as text", message ("set", "drive", "12") },
        { "no value", withoutValue ("set", "drive") },
        { "infinite value", message ("set", "drive", inf) },
        { "minus infinity", message ("set", "drive", -inf) },
        { "NaN value", message ("set", "drive", nan) },
        { "id in other case", message ("set", "Drive", 20) },
        { "hidden engine id bias", message ("set", "bias", 20) },
        { "hidden engine id model", message ("set", "model", 2) },
        { "no id", message ("set", juce::var(), 20) },
        { "id as a number", message ("set", 0, 20) },
        { "huge id", message ("set", longText, 20) },
        { "value as an array", fromJson (R"({"t":"set","id":"drive","v":[20]})") },
        { "value as an object", fromJson (R"({"t":"set","id":"drive","v":{"v":20}})") },
        { "value null", fromJson (R"({"t":"set","id":"drive","v":null})") },
        { "kind in other case", message ("Set", "drive", 20) },
        { "kind with a space", message ("set ", "drive", 20) },
        { "no kind", fromJson (R"({"id":"drive","v":20})") },
        { "kind as a number", fromJson (R"({"t":1,"id":"drive","v":20})") },
        { "payload an array", fromJson (R"([{"t":"set","id":"drive","v":20}])") },
        { "payload a string", juce::var ("set drive 20") },
        { "payload a number", juce::var (20) },
        { "payload void", juce::var() },
    };

    for (const auto& [what, m] : cases)
    {
        Page page;
        const auto before = page.values();
        page.send (m);
        // NaN is not equal to itself, so this would also fail if a NaN had been stored.
        EXPECT_EQ (page.values(), before) << what;
        EXPECT_EQ (page.readies, 0) << what;
        EXPECT_TRUE (page.sizes.empty()) << what;
        EXPECT_TRUE (page.gestures.events.isEmpty()) << what;
    }
}

TEST_F (PageProtocolTest, IdIsCutToItsFirst64Characters)
{
    const auto longId = juce::String::repeatedString ("k", 64);
    // The setup must be changed before the Page is built, because the processor makes its
    // parameters from it. The default of 1 differs from the 7 sent below.
    test::shellSetup().params.push_back (test::makeSpec ("placeholder", "Long", ParamSpec::Float, 0.0f, 10.0f, 1.0f));
    test::shellSetup().params.back().id = longId;

    Page page;
    // 64 characters plus 6 make 70; the cut removes exactly the added ones, so the id matches.
    page.send (message ("set", longId + "extra1", 7));
    EXPECT_FLOAT_EQ (page.processor.apvts.getRawParameterValue (longId)->load(), 7.0f);

    // These 70 characters are cut to "drive" and 59 spaces. The spaces are not trimmed, so no
    // parameter matches and the default of 10 stays, although 30 is within the range.
    page.send (message ("set", "drive" + juce::String::repeatedString (" ", 65), 30));
    EXPECT_FLOAT_EQ (page.value ("drive"), 10.0f) << "the first 64 characters are not \"drive\"";
}

TEST_F (PageProtocolTest, GrabsPairUpAndCloseEndsTheOpenOnes)
{
    Page page;
    page.send (message ("grab", "drive", true));
    // Already grabbed, so no second begin is sent; the host expects begins and ends in pairs.
    page.send (message ("grab", "drive", true));
    // A release without a grab before it is dropped for the same reason.
    page.send (message ("grab", "tone", false));
    // A grab needs a real boolean, whereas set accepts numbers and booleans alike.
    page.send (message ("grab", "mix", 1));
    page.send (message ("grab", "Drive", true));
    page.send (message ("grab", "nothing", true));
    EXPECT_EQ (page.gestures.events, juce::StringArray ("begin drive"));
    EXPECT_EQ (page.grabbed, juce::StringArray ("drive"));

    page.send (message ("grab", "drive", false));
    page.send (message ("grab", "drive", false));
    EXPECT_EQ (page.gestures.events, juce::StringArray ("begin drive", "end drive"));
    EXPECT_TRUE (page.grabbed.isEmpty());

    page.send (message ("grab", "out", true));
    page.send (message ("grab", "bypass", true));
    // Closing the page in the middle of a drag must not leave the host with an open gesture. The
    // ends follow the order of the grabs: out, then bypass.
    endOpenGestures (page.processor, page.grabbed);
    EXPECT_EQ (page.gestures.events, juce::StringArray ("begin drive", "end drive", "begin out", "begin bypass", "end out", "end bypass"));
}

TEST_F (PageProtocolTest, ZoomSizes)
{
    struct Case
    {
        double v, fit;
        int w, h;
    };
    // The request is first held to 0.5 to 4 and then to the fit, which wins even below 0.5. So 0.2
    // gives 0.5 and 450 by 280, 10 with fit 5 gives 4 and 3600 by 2240, and 1 with fit 0.4 gives
    // 360 by 224. Infinity simply ends at the fit.
    const Case cases[] = {
        { 1.25, 1.1, 990, 616 }, { 0.2, 1.5, 450, 280 }, { 10.0, 1.5, 1350, 840 }, { 10.0, 5.0, 3600, 2240 },
        { 1.0, 0.4, 360, 224 },  { std::numeric_limits<double>::infinity(), 2.0, 1800, 1120 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (zoomSize (c.v, c.fit, 900, 560), juce::Point<int> (c.w, c.h)) << c.v << " with fit " << c.fit;

    EXPECT_FALSE (zoomSize (std::numeric_limits<double>::quiet_NaN(), 1.0, 900, 560).has_value());
}

TEST_F (PageProtocolTest, ZoomMessages)
{
    Page page;
    page.fit = 1.1;
    // Only the first two messages give a size: 1.25 is held to the fit of 1.1, and the plain
    // integer 1 gives the base size. Text, a boolean, a 64-bit integer, a missing value and NaN
    // are dropped.
    page.send (message ("zoom", juce::var(), 1.25));
    page.send (message ("zoom", juce::var(), 1));
    page.send (message ("zoom", juce::var(), "1.25"));
    page.send (message ("zoom", juce::var(), true));
    page.send (message ("zoom", juce::var(), (juce::int64) 1));
    page.send (withoutValue ("zoom", ""));
    page.send (message ("zoom", juce::var(), std::numeric_limits<double>::quiet_NaN()));
    // Stops the test here on a wrong count, as the next lines index the vector.
    ASSERT_EQ (page.sizes.size(), 2u);
    EXPECT_EQ (page.sizes[0], juce::Point<int> (990, 616));
    EXPECT_EQ (page.sizes[1], juce::Point<int> (900, 560));
}

TEST_F (PageProtocolTest, ReadyUiAndMsg)
{
    Page page;
    page.send (withoutValue ("ready", ""));
    EXPECT_EQ (page.readies, 1);

    page.send (message ("ui", juce::var(), "kept"));
    page.send (message ("ui", juce::var(), 12));
    page.send (withoutValue ("ui", ""));
    // Neither a number nor a missing value replaces the text or clears it.
    EXPECT_EQ (page.processor.uiText, "kept");

    page.send (message ("ui", juce::var(), juce::String::repeatedString ("u", 9000)));
    // Text that is too long is cut rather than refused.
    EXPECT_EQ (page.processor.uiText.length(), 8000);

    // Unlike ui, a msg without a value still reaches the engine, as void. With a value, the object
    // arrives with its structure intact.
    page.send (withoutValue ("msg", ""));
    page.send (fromJson (R"({"t":"msg","v":{"a":[1,2]}})"));
    ASSERT_EQ (page.engine().messages.size(), 2u);
    EXPECT_TRUE (page.engine().messages[0].isVoid());
    EXPECT_EQ (juce::JSON::toString (page.engine().messages[1], true), R"({"a": [1, 2]})");
}

TEST_F (PageProtocolTest, ValuesAsThePageSeesThem)
{
    const auto choice = test::makeSpec ("model", "Model", ParamSpec::Choice, 0.0f, 4.0f, 0.0f);
    const auto flag = test::makeSpec ("bypass", "Bypass", ParamSpec::Bool, 0.0f, 1.0f, 0.0f);
    const auto level = test::makeSpec ("drive", "Drive", ParamSpec::Float, 0.0f, 36.0f, 10.0f);

    EXPECT_TRUE (pageValue (flag, 0.5f).isBool());
    // Exactly 0.5 is still off; a flag is on only above it.
    EXPECT_FALSE ((bool) pageValue (flag, 0.5f));
    EXPECT_TRUE ((bool) pageValue (flag, 0.51f));
    EXPECT_TRUE (pageValue (choice, 2.5f).isInt());
    // Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
    EXPECT_EQ ((int) pageValue (choice, 2.5f), 2);
    EXPECT_EQ ((int) pageValue (choice, 3.5f), 4);
    EXPECT_EQ ((int) pageValue (choice, 1.4f), 1);
    EXPECT_TRUE (pageValue (level, 12.25f).isDouble());
    // 12.25 is exact as a float, so widening it to double adds no error.
    EXPECT_DOUBLE_EQ ((double) pageValue (level, 12.25f), 12.25);
}

TEST_F (PageProtocolTest, StateFieldsInOrder)
{
    Page page;
    page.send (message ("set", "drive", 24));
    page.send (message ("set", "bypass", true));
    page.processor.setUiText ("page text");
    page.processor.rms.store (0.25f);
    page.processor.bpm.store (97.0f);
    page.processor.playing.store (true);
    page.processor.ppq.store (8.5);
    page.processor.hasPosition.store (true);

    // The short form leaves out ui, sr and standalone, which the full form puts after the same
    // nine fields. The clip argument is passed through unchanged.
    const auto shortForm = makePageState (page.processor, false, 0.75);
    EXPECT_EQ (keysOf (shortForm), juce::StringArray ({ "p", "x", "peak", "rms", "clip", "bpm", "playing", "ppq", "hasPos" }));
    EXPECT_EQ (keysOf (shortForm["p"]), juce::StringArray ({ "drive", "tone", "mix", "out", "bypass" }));
    EXPECT_DOUBLE_EQ ((double) shortForm["p"]["drive"], 24.0);
    EXPECT_TRUE (shortForm["p"]["bypass"].isBool());
    EXPECT_TRUE ((bool) shortForm["p"]["bypass"]);
    EXPECT_EQ (shortForm["x"]["type"].toString(), "meter");
    EXPECT_DOUBLE_EQ ((double) shortForm["rms"], 0.25);
    EXPECT_DOUBLE_EQ ((double) shortForm["clip"], 0.75);
    EXPECT_DOUBLE_EQ ((double) shortForm["bpm"], 97.0);
    EXPECT_TRUE ((bool) shortForm["playing"]);
    EXPECT_DOUBLE_EQ ((double) shortForm["ppq"], 8.5);
    EXPECT_TRUE ((bool) shortForm["hasPos"]);

    const auto fullForm = makePageState (page.processor, true, 1.0);
    EXPECT_EQ (keysOf (fullForm), juce::StringArray ({ "p", "x", "peak", "rms", "clip", "bpm", "playing", "ppq", "hasPos", "ui", "sr", "standalone" }));
    EXPECT_EQ (fullForm["ui"].toString(), "page text");
    EXPECT_DOUBLE_EQ ((double) fullForm["sr"], 0.0) << "not prepared yet";
    EXPECT_FALSE ((bool) fullForm["standalone"]);

    page.processor.setRateAndBufferSizeDetails (48000.0, 256);
    EXPECT_DOUBLE_EQ ((double) makePageState (page.processor, true, 1.0)["sr"], 48000.0);
}

TEST_F (PageProtocolTest, PeakReachesOneStateOnly)
{
    Page page;
    page.processor.peak.store (0.7f);
    // Building a state takes the peak and leaves 0 behind, so the second state reads 0. The value
    // is narrowed again because 0.7 stored as a float is not the double 0.7.
    EXPECT_FLOAT_EQ ((float) (double) makePageState (page.processor, false, 1.0)["peak"], 0.7f);
    EXPECT_DOUBLE_EQ ((double) makePageState (page.processor, false, 1.0)["peak"], 0.0);
}

TEST_F (PageProtocolTest, FullStateAfterAStateLoad)
{
    // No load count is negative, so -1 makes the first comparison report a change and the page
    // starts with a full state.
    int seen = -1;
    EXPECT_TRUE (stateCountChanged (seen, 0)) << "the first tick";
    EXPECT_FALSE (stateCountChanged (seen, 0));
    EXPECT_TRUE (stateCountChanged (seen, 1)) << "after a load";
    EXPECT_FALSE (stateCountChanged (seen, 1));
    EXPECT_TRUE (stateCountChanged (seen, 3)) << "two loads between ticks give one full state";
    EXPECT_FALSE (stateCountChanged (seen, 3));

    Page page;
    juce::MemoryBlock block;
    page.processor.getStateInformation (block);
    const auto before = page.processor.stateLoads.load();
    page.processor.setStateInformation (block.getData(), (int) block.getSize());
    // seen still holds 3 from above while this page has its own counter, so the check relies on a
    // difference between the two.
    EXPECT_TRUE (stateCountChanged (seen, page.processor.stateLoads.load()));
    EXPECT_EQ (page.processor.stateLoads.load(), before + 1);
}
