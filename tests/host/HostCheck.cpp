// A small host as GoogleTest cases: loads the plug-in bundle through the
// framework's VST3 hosting and checks what a host sees, hears and stores, and
// how the editor behaves in a real window. The view cases drive the editor's
// view through the SDK's own interfaces, call by call as a given host does.
//
//     plugin_host_check [gtest options] [<.vst3 bundle or the library inside it> [editor screenshot.png]]
//
// Without paths it checks the bundle of this build (and, in a build with
// QV_TEST_HOOKS, leaves the editor's screenshot in artifacts/). It needs an X
// display (CTest runs it under scripts/with-xvfb). The editor case needs a
// screenshot path and a build with QV_TEST_HOOKS, whose editor answers
// through the remote control that QV_TEST_HOOK_DIR switches on; without
// them it is skipped, and so is the case that kills a host (this program
// started again with --hold-editor <bundle>).
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include "ViewHost.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string_view>

namespace
{
// Set in main before any test runs.
juce::File bundlePath;
// Left as a default juce::File, this makes HostEditor::SetUp skip its case.
juce::File screenshotPath;

// Climbs from the given path to the nearest enclosing .vst3 directory, so a library at
// X.vst3/Contents/<arch>/X.so resolves to X.vst3. If there is none, or the path does not exist,
// the path comes back unchanged and the scan decides.
juce::File findBundle (juce::File f)
{
    // The root directory is its own parent, which ends the climb. The directory test matters
    // because a library file may itself end in .vst3; the climb then goes on to the bundle around
    // it.
    for (auto g = f; g.exists() && g != g.getParentDirectory(); g = g.getParentDirectory())
        if (g.getFileExtension() == ".vst3" && g.isDirectory())
            return g;
    return f;
}

using Instance = std::unique_ptr<juce::AudioPluginInstance>;

// Uses EXPECT because a gtest ASSERT can only return from a void function. A failed load therefore
// returns null after recording the error, and callers that go on to use the instance have to check
// it.
Instance load (juce::AudioPluginFormat& format, const juce::PluginDescription& desc, double rate = 48000.0, int block = 512)
{
    juce::String error;
    auto instance = format.createInstanceFromDescription (desc, rate, block, error);
    EXPECT_NE (instance, nullptr) << "cannot create an instance: " << error;
    return instance;
}

// Matches the exact display name, cut at 100 characters, and returns null when no parameter has
// it. The pointer belongs to the instance.
juce::AudioProcessorParameter* param (juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* q : p.getParameters())
        if (q->getName (100) == name)
            return q;
    return nullptr;
}

// Takes the normalised 0 to 1 value, not the plain unit: 0.75 on the 36 dB drive means 27 dB. A
// name that is not found is ignored, so a misspelt one leaves the default in place.
void setPlain (juce::AudioPluginInstance& p, const juce::String& name, float normalised)
{
    if (auto* q = param (p, name))
        q->setValueNotifyingHost (normalised);
}

// A 220 Hz sine with peak 0.5, so an RMS of about 0.354. The phase comes from the absolute sample
// index in double, which keeps the wave continuous across block borders whatever the block size.
float sineAt (long t, double rate) { return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) t / rate); }

struct Played
{
    // The input is stored once because each input channel gets the same samples. The three vectors
    // grow in step, so an index means the same moment in each.
    std::vector<float> in, left, right;
    bool finite = true;
};

// Plays `samples` of a sine through the instance in blocks of `block`.
Played play (juce::AudioPluginInstance& p, double rate, int block, long samples, int inChannels, int outChannels)
{
    Played r;
    // processBlock works in place, so the buffer has to hold the larger of the two channel counts:
    // mono in and stereo out needs 2.
    const int channels = std::max (inChannels, outChannels);
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;

    // Only whole blocks are played, so the length is rounded up: 48000 samples in blocks of 512
    // become 94 blocks, or 48128 samples.
    for (long t0 = 0; t0 < samples; t0 += block)
    {
        // The buffer still holds the last block's output. With mono in and stereo out the sine
        // overwrites channel 0 only, so old output would otherwise stay in channel 1.
        buffer.clear();
        for (int j = 0; j < block; ++j)
        {
            const auto x = sineAt (t0 + j, rate);
            r.in.push_back (x);
            for (int c = 0; c < inChannels; ++c)
                buffer.setSample (c, j, x);
        }

        p.processBlock (buffer, midi);

        for (int j = 0; j < block; ++j)
        {
            r.left.push_back (buffer.getSample (0, j));
            // With a mono output the right side repeats the left, so both vectors keep the same
            // length.
            r.right.push_back (buffer.getSample (outChannels > 1 ? 1 : 0, j));
            for (int c = 0; c < outChannels; ++c)
                r.finite = r.finite && std::isfinite (buffer.getSample (c, j));
        }
    }

    return r;
}

// `from` skips the start of a recording, where latency and settling would distort the level. With
// nothing left to measure the result is 0, as the divisor is kept at 1 or more.
double rmsOf (const std::vector<float>& v, size_t from)
{
    double s = 0.0;
    for (size_t i = from; i < v.size(); ++i)
        s += (double) v[i] * v[i];
    return std::sqrt (s / (double) std::max<size_t> (1, v.size() - from));
}

// The plug-in editor's remote control: a command file in, an answer file out,
// with the message loop running while the answer is awaited.
struct EditorHook
{
    juce::File folder;

    // Handles one command at a time and returns the answer's text, or "error: no answer" after the
    // timeout. It never returns early without running the message loop at least once for a
    // positive timeout.
    juce::String ask (const juce::String& line, int timeoutMs = 10000)
    {
        const auto out = folder.getChildFile ("out");
        // An answer left over from an earlier command would otherwise be taken for the answer to
        // this one.
        out.deleteFile();
        // The command is written under another name and then renamed, so "cmd" appears with its
        // full text and cannot be picked up half written.
        folder.getChildFile ("cmd.tmp").replaceWithText (line);
        folder.getChildFile ("cmd.tmp").moveFileTo (folder.getChildFile ("cmd"));

        for (auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs; juce::Time::getMillisecondCounter() < end;)
        {
            // The editor lives in this process and is served by this same message thread, so a
            // plain sleep here would keep it from answering.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

            if (out.existsAsFile())
            {
                const auto text = out.loadFileAsString();
                out.deleteFile();
                return text;
            }
        }

        // Withdraws a command nobody took, so that it cannot be carried out late and answer a
        // later question.
        folder.getChildFile ("cmd").deleteFile();
        return "error: no answer";
    }

    // When there is no answer the text is not valid JSON and parses to a void var, whose fields
    // read as false or 0. Callers can poll fields without checking for an error first.
    juce::var info() { return juce::JSON::parse (ask ("info")); }

    // Runs the message loop until the editor's page has said "ready".
    bool waitForReady (int timeoutMs = 40000)
    {
        // No extra sleep is needed, since each question runs the message loop. The deadline is
        // checked only between questions, so a question begun just before it can add its own 10 s
        // to the wait.
        for (auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs; juce::Time::getMillisecondCounter() < end;)
            if ((bool) info()["ready"])
                return true;

        return false;
    }
};

// Processes whose environment carries the marker: the plug-in's web view and
// whatever it started, wherever they were re-parented.
juce::StringArray processIdsWith (const juce::String& marker)
{
    juce::StringArray ids;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = entry.getFile().getFileName();
        if (! pid.containsOnly ("0123456789") || pid.getIntValue() == (int) getpid())
            continue;
        // Read to its end: a /proc file has no size, and juce::String would
        // end at the first of the NULs between the variables.
        juce::MemoryBlock env;
        juce::FileInputStream in (entry.getFile().getChildFile ("environ"));
        if (in.openedOk() && in.readIntoMemoryBlock (env) > 0
            && std::string_view (static_cast<const char*> (env.getData()), env.getSize()).find (marker.toStdString())
                   != std::string_view::npos)
            ids.add (pid);
    }
    return ids;
}

int processesWith (const juce::String& marker) { return processIdsWith (marker).size(); }

// What the host hears of the plug-in's parameters: gestures and changes.
struct HostSide : juce::AudioProcessorListener
{
    // Entries read "begin 0", "set 0", "end 0", where the number is the parameter's index: 0 is
    // the drive and 1 the tone.
    juce::StringArray events;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { add ("set", index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { add ("begin", index); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { add ("end", index); }

    void add (const char* what, int index)
    {
        const auto e = juce::String (what) + " " + juce::String (index);
        // Only a repeat of the latest entry is dropped, so a run of changes during one drag gives
        // a single "set 0" while the order of different events is kept.
        if (events.isEmpty() || events[events.size() - 1] != e)
            events.add (e);
    }
};

// Sends one "qv" message from the page, as its face would.
juce::String fromPage (EditorHook& hook, const juce::String& message)
{
    // The message is pasted in as JavaScript source, so it must be a valid expression. The
    // trailing "true" gives eval a plain result to return. The answer does not show that the
    // plug-in has handled the event, so callers poll for its effect.
    return hook.ask ("eval (window.__JUCE__.backend.emitEvent ('qv', " + message + "), true)");
}

struct EditorWindow : juce::DocumentWindow
{
    explicit EditorWindow (juce::AudioProcessorEditor* e)
        : juce::DocumentWindow ("host check", juce::Colours::black, 0, true)
    {
        // Without a title bar the window's size stays close to the editor's, which resizeTo relies
        // on when it compares the two within 5 pixels.
        setUsingNativeTitleBar (false);
        setTitleBarHeight (0);
        // The window does not own the editor: HostEditor::close deletes it after the window. The
        // second argument makes the window take its size from the editor.
        setContentNonOwned (e, true);
        setTopLeftPosition (40, 40);
        setVisible (true);
    }
};

juce::AudioProcessor::BusesLayout layout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}

// The bundle as the host scanned it; every test loads instances from it.
class HostCheck : public ::testing::Test
{
protected:
    // Runs once per suite, and again for HostEditor, which inherits it. It needs the bundle path
    // and a running JUCE, both set up in main.
    static void SetUpTestSuite()
    {
        format = std::make_unique<juce::VST3PluginFormat>();
        types = std::make_unique<juce::OwnedArray<juce::PluginDescription>>();
        format->findAllTypesForFile (*types, findBundle (bundlePath).getFullPathName());
    }

    static void TearDownTestSuite()
    {
        types.reset();
        format.reset();
    }

    void SetUp() override
    {
        // desc() reads entry 0 without a check, so this has to stop the test when the scan found
        // nothing.
        ASSERT_EQ (types->size(), 1) << "the bundle " << bundlePath.getFullPathName() << " should hold one plug-in class";
        // Each test gets its own instance, so parameter values and state do not carry over from
        // one test to the next.
        plugin = load();
        ASSERT_NE (plugin, nullptr);
    }

    const juce::PluginDescription& desc() const { return *(*types)[0]; }

    // The member hides the free function of the same name, hence the leading "::".
    Instance load (double rate = 48000.0, int block = 512) { return ::load (*format, desc(), rate, block); }

    // A fresh instance with drive and bypass set (normalised), `seconds` of sine.
    Played playWith (float drive, float bypass, long samples = 48000)
    {
        auto p = load();
        setPlain (*p, "Drive", drive);
        setPlain (*p, "Bypass", bypass);
        // The parameters are set before this call, so the run starts with them instead of changing
        // over while it is recorded.
        p->prepareToPlay (rate, 512);
        auto r = play (*p, rate, 512, samples, 2, 2);
        p->releaseResources();
        return r;
    }

    static constexpr double rate = 48000.0;
    static inline std::unique_ptr<juce::VST3PluginFormat> format;
    static inline std::unique_ptr<juce::OwnedArray<juce::PluginDescription>> types;
    Instance plugin;
};

juce::String busText (const juce::AudioProcessor::Bus* bus)
{
    return bus == nullptr ? juce::String ("none") : "\"" + bus->getName() + "\" " + bus->getCurrentLayout().getDescription();
}

TEST_F (HostCheck, IdentityAsTheHostSeesIt)
{
    const auto& d = desc();
    std::cout << "name " << d.name << ", vendor " << d.manufacturerName << ", version " << d.version << ", category "
              << d.category << ", format " << d.pluginFormatName << "\n";

    EXPECT_EQ (d.name, "Tavrin Saturator Vesk");
    EXPECT_EQ (d.manufacturerName, "Quovella");
    EXPECT_EQ (d.version, "0.2.0");
    EXPECT_EQ (d.category, "Fx|Distortion");
    EXPECT_FALSE (d.isInstrument) << "an effect, not an instrument";
}

TEST_F (HostCheck, StereoInputAndOutputBuses)
{
    std::cout << "input " << busText (plugin->getBus (true, 0)) << ", output " << busText (plugin->getBus (false, 0))
              << ", accepts MIDI " << plugin->acceptsMidi() << ", produces MIDI " << plugin->producesMidi() << ", tail "
              << plugin->getTailLengthSeconds() << " s, programs " << plugin->getNumPrograms() << "\n";

    EXPECT_EQ (busText (plugin->getBus (true, 0)), "\"Input\" Stereo");
    EXPECT_EQ (busText (plugin->getBus (false, 0)), "\"Output\" Stereo");
}

TEST_F (HostCheck, FiveParametersWithTheirIdsNamesDefaultsAndTexts)
{
    struct Expected
    {
        const char* id;
        const char* name;
        float def;
        const char* text;
        const char* label;
    };
    // The rows are in the plug-in's parameter order, as they are compared by index. Defaults are
    // normalised: 10 dB on a drive of 0 to 36 dB is 10 / 36, about 0.278, and 0.5 is the centre of
    // tone and output, shown as 0.00.
    const Expected expected[] = { { "drive", "Drive", 10.0f / 36.0f, "10.0", "dB" }, { "tone", "Tone", 0.5f, "0.00", "%" },
                                  { "mix", "Mix", 1.0f, "100", "%" },             { "out", "Output", 0.5f, "0.00", "dB" },
                                  { "bypass", "Bypass", 0.0f, "Off", "" } };

    const auto& params = plugin->getParameters();
    // Has to stop the test, because the loop indexes the five expected rows by the plug-in's own
    // count.
    ASSERT_EQ (params.size(), 5);

    for (int i = 0; i < params.size(); ++i)
    {
        auto* p = params[i];
        const auto& e = expected[i];
        SCOPED_TRACE (e.id);
        const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        // A VST3 host sees a number hashed from the text id, not the text. Passing true selects
        // the form with the top bit cleared. Renaming an id changes this number, and with it what
        // hosts have tied their automation to.
        const auto wantId = juce::String (juce::VST3ClientExtensions::convertJuceParameterId (e.id, true));
        ASSERT_NE (hosted, nullptr);
        EXPECT_EQ (hosted->getParameterID(), wantId) << "the VST3 id made from \"" << e.id << "\"";
        EXPECT_EQ (p->getName (100), e.name);
        EXPECT_NEAR (p->getDefaultValue(), e.def, 1e-4f);
        EXPECT_EQ (p->getText (p->getDefaultValue(), 100), e.text);
        EXPECT_EQ (p->getLabel(), e.label);
    }
}

TEST_F (HostCheck, BypassIsTheHostsBypassParameter)
{
    // The host finds this by the bypass flag on the VST3 parameter, not by name; the name check
    // then shows that the flag sits on the right one.
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (100), "Bypass");
}

TEST_F (HostCheck, DriveTextAtTheTopAndTyped)
{
    auto* drive = param (*plugin, "Drive");
    ASSERT_NE (drive, nullptr);
    EXPECT_EQ (drive->getText (1.0f, 100), "36.0");
    EXPECT_NEAR (drive->getValueForText ("18"), 0.5f, 1e-4f) << "typed drive 18 is half way";
}

TEST_F (HostCheck, LatencyPerSampleRateClass)
{
    // One instance goes through all the rates, so the latency has to be worked out again on each
    // prepare. The value at 48000 Hz, 85, is also the delay that the bypass test uses.
    for (const auto& [r, want] : { std::pair { 44100.0, 85 }, { 48000.0, 85 }, { 96000.0, 84 }, { 192000.0, 81 } })
    {
        plugin->setRateAndBufferSizeDetails (r, 512);
        plugin->prepareToPlay (r, 512);
        EXPECT_EQ (plugin->getLatencySamples(), want) << "at " << r << " Hz";
        plugin->releaseResources();
    }
}

TEST_F (HostCheck, DriveAudiblyChangesTheSound)
{
    const auto gentle = playWith (0.0f, 0.0f);
    const auto hot = playWith (1.0f, 0.0f);

    // Both runs start from a fresh instance with the same input, so their samples line up and can
    // be subtracted one by one.
    std::vector<float> diff;
    for (size_t i = 0; i < gentle.left.size(); ++i)
        diff.push_back (hot.left[i] - gentle.left[i]);

    // Measures the second half only, from sample 24064 of 48128, to leave the start-up out.
    const size_t from = gentle.left.size() / 2;
    std::cout << "input RMS " << rmsOf (gentle.in, from) << ", output RMS at drive 0 dB " << rmsOf (gentle.left, from)
              << ", at 36 dB " << rmsOf (hot.left, from) << ", difference RMS " << rmsOf (diff, from) << "\n";
    EXPECT_TRUE (gentle.finite && hot.finite) << "output finite";
    EXPECT_GT (rmsOf (gentle.left, from), 0.05) << "audio comes out";
    // The limit is relative, 5 % of the gentle output. It shows that the sound changes but not
    // how: a mere change of level would pass too.
    EXPECT_GT (rmsOf (diff, from), 0.05 * rmsOf (gentle.left, from));
}

TEST_F (HostCheck, BypassGivesTheInputDelayedByTheLatency)
{
    // Drive is at its top so that any processing left in the bypassed path would stand out.
    const auto bypassed = playWith (1.0f, 1.0f);
    ASSERT_TRUE (bypassed.finite);

    double worst = 0.0;
    // Starting at 4096 leaves the start-up out and keeps t - 85 from going below zero.
    for (size_t t = 4096; t < bypassed.left.size(); ++t)
        worst = std::max (worst, (double) std::abs (bypassed.left[t] - bypassed.in[t - 85]));
    EXPECT_LT (worst, 1e-4) << "largest difference to the input 85 samples earlier";
}

TEST_F (HostCheck, StateSavedFromOneInstanceRestoresInASecond)
{
    // Every value here differs from its default, so a second instance that ignored the state would
    // fail on each parameter.
    setPlain (*plugin, "Drive", 0.75f);
    setPlain (*plugin, "Tone", 0.2f);
    setPlain (*plugin, "Mix", 0.4f);
    setPlain (*plugin, "Output", 0.625f);
    setPlain (*plugin, "Bypass", 1.0f);
    juce::MemoryBlock state;
    plugin->getStateInformation (state);

    auto second = load();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (state.getData(), (int) state.getSize());
    for (int i = 0; i < plugin->getParameters().size(); ++i)
    {
        auto* saved = plugin->getParameters()[i];
        auto* restored = second->getParameters()[i];
        EXPECT_NEAR (saved->getValue(), restored->getValue(), 1e-5f)
            << saved->getName (100) << " saved \"" << saved->getCurrentValueAsText() << "\" restored \""
            << restored->getCurrentValueAsText() << "\"";
    }
}

TEST_F (HostCheck, BusLayouts)
{
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    struct LayoutCase
    {
        const char* what;
        juce::AudioChannelSet in, out;
        bool ok;
    };
    for (const auto& c : { LayoutCase { "mono/mono", mono, mono, true }, LayoutCase { "stereo/stereo", stereo, stereo, true },
                           LayoutCase { "mono/stereo", mono, stereo, true }, LayoutCase { "stereo/mono", stereo, mono, false } })
    {
        SCOPED_TRACE (c.what);
        // A new instance per case keeps a refused or changed layout from affecting the next one.
        auto p = load();
        ASSERT_NE (p, nullptr);
        const auto accepted = p->setBusesLayout (layout (c.in, c.out));
        EXPECT_EQ (accepted, c.ok) << (c.ok ? "should be accepted" : "should be refused");
        // A refused layout cannot be played, and one accepted against expectation has already been
        // reported.
        if (! accepted || ! c.ok)
            continue;

        p->prepareToPlay (rate, 512);
        const auto r = play (*p, rate, 512, 24000, c.in.size(), c.out.size());
        p->releaseResources();
        EXPECT_TRUE (r.finite);
        EXPECT_GT (rmsOf (r.left, 12000), 0.05) << "processes audio";
        if (c.out.size() == 2)
        {
            // Exact equality is meant: both inputs carry identical samples, and a mono input has
            // to reach both outputs alike.
            EXPECT_TRUE (r.left == r.right) << "both sides alike for a centred input";
        }
    }
}

TEST_F (HostCheck, BlocksOfOneAndOf8192Samples)
{
    for (const auto& [block, samples] : { std::pair { 1, 4800L }, { 8192, 8192L * 4 } })
    {
        SCOPED_TRACE (juce::String (block) + "-sample blocks");
        auto p = load (rate, block);
        ASSERT_NE (p, nullptr);
        p->prepareToPlay (rate, block);
        const auto r = play (*p, rate, block, samples, 2, 2);
        // Skips 2400 samples (50 ms) with one-sample blocks, and the whole first block of 8192
        // with the large ones.
        const auto from = (size_t) std::max (2400, block);
        EXPECT_TRUE (r.finite);
        EXPECT_GT (rmsOf (r.left, from), 0.05);
    }
}

TEST_F (HostCheck, NonFiniteInputGivesFiniteOutput)
{
    plugin->prepareToPlay (rate, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    bool finite = true;
    for (int b = 0; b < 20; ++b)
    {
        for (int j = 0; j < 512; ++j)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, j, sineAt (b * 512L + j, rate));
        // Blocks 0, 3, 6 and so on up to 18 carry bad samples and the two after each are clean.
        // The clean ones show whether a NaN has stuck in the plug-in's internal state.
        if (b % 3 == 0)
        {
            buffer.setSample (0, 17, std::numeric_limits<float>::quiet_NaN());
            buffer.setSample (1, 300, std::numeric_limits<float>::infinity());
            buffer.setSample (0, 301, -std::numeric_limits<float>::infinity());
        }
        plugin->processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < 512; ++j)
                finite = finite && std::isfinite (buffer.getSample (c, j));
    }
    EXPECT_TRUE (finite);
}

// The editor in a window, through the remote control. The case ends with
// the plug-ins destroyed and checks that no process of their web views is
// left.
class HostEditor : public HostCheck
{
protected:
    void SetUp() override
    {
        if (screenshotPath == juce::File())
            GTEST_SKIP() << "no screenshot path: a build without QV_TEST_HOOKS has no remote control";
        folder = juce::File::createTempFile ("qv-host-hook");
        folder.createDirectory();
        hook.folder = folder;
        setenv ("QV_TEST_HOOK_DIR", folder.getFullPathName().toRawUTF8(), 1);
        HostCheck::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE (plugin->hasEditor());
    }

    void TearDown() override
    {
        // gtest calls TearDown after a skip as well. The folder is then still unset and there is
        // nothing to undo.
        if (folder == juce::File())
            return;
        // The editor has to go before the plug-in it belongs to. After a failed test it may still
        // be open here; otherwise this does nothing.
        close();
        plugin.reset();
        restored.reset();

        const auto marker = "QV_TEST_HOOK_DIR=" + folder.getFullPathName();
        bool gone = false;
        for (int i = 0; i < 50 && ! gone; ++i)
        {
            // Gives the shutdown a message loop to finish on; the 50 rounds add up to about 5 s at
            // most.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
            gone = processesWith (marker) == 0;
        }
        EXPECT_TRUE (gone) << processesWith (marker) << " processes of the web view left after the plug-in is destroyed";
        unsetenv ("QV_TEST_HOOK_DIR");
        folder.deleteRecursively();
    }

    // Opens the editor of `p` in a window and waits for the page's "ready".
    void open (juce::AudioPluginInstance& p)
    {
        // The caller owns the editor that this returns, which is why close deletes it.
        editor = p.createEditorIfNeeded();
        ASSERT_NE (editor, nullptr) << "the host opens the editor";
        window = std::make_unique<EditorWindow> (editor);
        ASSERT_TRUE (hook.waitForReady()) << "the page sends \"ready\"";
    }

    void close()
    {
        // The window goes first because it still points at the editor. Clearing the pointer
        // afterwards lets close be called again without harm.
        window.reset();
        delete editor;
        editor = nullptr;
    }

    // Resizes the window as a host would, until the editor has followed.
    juce::var resizeTo (int width, int height)
    {
        // The editor follows later, so its reported size is polled; each question runs the message
        // loop. If it never comes within 5 pixels, the last report is returned and the caller's
        // checks show it.
        window->setSize (width, height);
        juce::var seen;
        for (int i = 0; i < 100; ++i)
        {
            seen = hook.info();
            if (std::abs ((int) seen["width"] - width) <= 5 && std::abs ((int) seen["height"] - height) <= 5)
                break;
        }
        return seen;
    }

    juce::File folder;
    EditorHook hook;
    juce::AudioProcessorEditor* editor = nullptr;
    std::unique_ptr<EditorWindow> window;
    Instance restored;
};

// One editor's life in a host: opened at the design size with the page
// showing the values, the page's gestures reaching the host and ending when
// it closes, opened again, resized by the host, a project loaded while it is
// open, and the project reopened at the stored scale as far as the display
// allows; the first plug-in goes down in one go, with its page live. One
// sequence: the steps are the ones a host takes one after another.
TEST_F (HostEditor, OpensReopensFollowsAResizeAndRestoresItsScale)
{
    open (*plugin);
    const auto first = hook.info();
    std::cout << juce::JSON::toString (first, true) << "\n";
    EXPECT_EQ ((int) first["width"], 900) << "the page's width";
    EXPECT_EQ ((int) first["height"], 560) << "the page's height";
    EXPECT_EQ (editor->getWidth(), 900) << "the host's view";
    EXPECT_EQ (editor->getHeight(), 560) << "the host's view";
    EXPECT_EQ (hook.ask ("eval document.querySelector ('.veskKnob[aria-label=\"Drive\"]').getAttribute ('aria-valuetext')"),
               "\"10.0 dB\"")
        << "the page shows the drive";

    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
    EXPECT_EQ (hook.ask ("shot " + screenshotPath.getFullPathName()), "ok");
    EXPECT_GT (screenshotPath.getSize(), 20000) << screenshotPath.getFullPathName();

    // The page's gestures and changes reach the host; closing ends open gestures.
    HostSide host;
    plugin->addListener (&host);
    fromPage (hook, "{ t: 'grab', id: 'drive', v: true }");
    fromPage (hook, "{ t: 'set', id: 'drive', v: 20 }");
    fromPage (hook, "{ t: 'grab', id: 'tone', v: true }");
    for (int i = 0; i < 50 && (int) hook.info()["grabbed"] < 2; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (host.events.contains ("begin 0") && host.events.contains ("set 0") && host.events.contains ("begin 1"))
        << "the page's gestures and changes reach the host (" << host.events.joinIntoString (", ") << ")";
    EXPECT_NEAR (plugin->getParameters()[0]->getValue(), 20.0f / 36.0f, 1e-4f) << "the page set the drive to 20 dB";

    close();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_TRUE (host.events.contains ("end 0") && host.events.contains ("end 1"))
        << "closing the editor ends both open gestures (" << host.events.joinIntoString (", ") << ")";
    plugin->removeListener (&host);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    open (*plugin);

    // The editor keeps its aspect ratio.
    const auto big = resizeTo (1350, 840);
    const auto width = (int) big["width"];
    EXPECT_NEAR (width, 1350, 5) << "a host resize reaches the editor: " << juce::JSON::toString (big, true);
    EXPECT_NEAR ((int) big["height"], 840, 5) << juce::JSON::toString (big, true);
    EXPECT_NEAR ((double) big["winScale"], width / 900.0, 1e-9) << "kept as the window scale";

    juce::MemoryBlock state;
    plugin->getStateInformation (state);

    // A project loaded while the editor is open shows in the page.
    {
        auto other = load();
        ASSERT_NE (other, nullptr);
        setPlain (*other, "Drive", 0.75f);
        juce::MemoryBlock loaded;
        other->getStateInformation (loaded);
        plugin->setStateInformation (loaded.getData(), (int) loaded.getSize());
    }
    juce::String shown;
    for (int i = 0; i < 100 && shown != "\"27.0 dB\""; ++i)
        shown = hook.ask ("eval document.querySelector ('.veskKnob[aria-label=\"Drive\"]').getAttribute ('aria-valuetext')");
    EXPECT_EQ (shown, "\"27.0 dB\"") << "a state loaded with the editor open shows in the page";
    plugin->setStateInformation (state.getData(), (int) state.getSize());

    close();
    plugin.reset();

    restored = load();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (state.getData(), (int) state.getSize());
    open (*restored);

    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const auto area = display != nullptr ? display->userArea : juce::Rectangle<int> (900, 560);
    const auto fit = std::max (0.4, std::min (area.getHeight() * 0.86 / 560.0, area.getWidth() * 0.88 / 900.0));
    const auto want = (int) std::nearbyint (900.0 * std::min (fit, width / 900.0));
    EXPECT_EQ ((int) hook.info()["width"], want) << "the restored editor opens at the stored window scale";
}

// Whether a library whose file name holds `name` is mapped into this process.
bool mapped (const char* name)
{
    return juce::File ("/proc/self/maps").loadFileAsString().contains (name);
}

// WebKit starts a thread of its JavaScript engine in the host that outlives
// the plug-in: the engine's code stays mapped after the last instance goes,
// or the thread's next wake-up, seconds later, ends the host.
TEST_F (HostEditor, TheWebViewsEngineOutlivesTheLastInstance)
{
    constexpr auto engine = "libjavascriptcoregtk";
    open (*plugin);
    if (! mapped (engine))
        GTEST_SKIP() << "the web view runs without loading its JavaScript engine into the host";

    close();
    plugin.reset();
    EXPECT_TRUE (mapped (engine)) << "the JavaScript engine is still mapped once the last instance has gone";
}

// The host that the case below kills: loads the bundle, shows the editor in
// a window, says so with the file "held" in the remote control's folder and
// runs until it is killed.
constexpr const char* holdEditorFlag = "--hold-editor";

int holdEditorOpen (const juce::File& bundle)
{
    juce::ScopedJuceInitialiser_GUI framework;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, findBundle (bundle).getFullPathName());
    juce::String error;
    auto plugin = types.isEmpty() ? nullptr : format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    auto* editor = plugin != nullptr ? plugin->createEditorIfNeeded() : nullptr;
    if (editor == nullptr)
        return 1;

    EditorWindow window (editor);
    EditorHook hook { juce::File (juce::SystemStats::getEnvironmentVariable ("QV_TEST_HOOK_DIR", {})) };
    if (! hook.waitForReady() || ! hook.folder.getChildFile ("held").create())
        return 1;

    juce::MessageManager::getInstance()->runDispatchLoop();
    return 0;
}

// What `ps` says of the processes.
juce::String listing (const juce::StringArray& ids)
{
    if (ids.isEmpty())
        return "    (none)\n";
    juce::ChildProcess ps;
    if (! ps.start (juce::StringArray { "ps", "-o", "pid,ppid,rss,args", "-p", ids.joinIntoString (",") }))
        return "    (ps failed)\n";
    juce::String out;
    for (const auto& line : juce::StringArray::fromLines (ps.readAllProcessOutput().trimEnd()))
        out << "    " << line.substring (0, 150) << "\n";
    return out;
}

// A host that dies takes its web view's processes with it: a host process
// with the editor showing its page is killed with SIGKILL, as a crash or the
// system would end it, and within 5 s no process that it started is left.
TEST (HostProcess, AKilledHostLeavesNoWebViewProcess)
{
    if (screenshotPath == juce::File())
        GTEST_SKIP() << "no screenshot path: a build without QV_TEST_HOOKS has no remote control";

    const auto folder = juce::File::createTempFile ("qv-host-killed");
    ASSERT_TRUE (folder.createDirectory());
    const auto marker = "QV_TEST_HOOK_DIR=" + folder.getFullPathName();
    setenv ("QV_TEST_HOOK_DIR", folder.getFullPathName().toRawUTF8(), 1);
    juce::ChildProcess host;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    const auto started = host.start (juce::StringArray { self, holdEditorFlag, bundlePath.getFullPathName() }, 0);
    unsetenv ("QV_TEST_HOOK_DIR");
    ASSERT_TRUE (started);

    const auto held = folder.getChildFile ("held");
    for (int i = 0; i < 600 && ! held.exists() && host.isRunning(); ++i)
        juce::Thread::sleep (100);
    const auto before = processIdsWith (marker);
    std::cout << "processes before SIGKILL:\n" << listing (before);
    EXPECT_TRUE (held.exists()) << "the host shows the editor's page";
    EXPECT_GE (before.size(), 3) << "the host, its web view's child and WebKit's processes run";

    const auto from = juce::Time::getMillisecondCounter();
    host.kill();
    auto left = processIdsWith (marker);
    while (! left.isEmpty() && juce::Time::getMillisecondCounter() - from < 5000)
    {
        juce::Thread::sleep (50);
        host.isRunning(); // reaps the killed host
        left = processIdsWith (marker);
    }
    const auto took = juce::Time::getMillisecondCounter() - from;
    EXPECT_TRUE (left.isEmpty()) << left.size() << " processes of the killed host left after 5 s:\n" << listing (left);
    if (took < 3000)
        juce::Thread::sleep ((int) (3000 - took));
    std::cout << (left.isEmpty() ? "all gone after " : "some left after ") << took
              << " ms; processes 3 s after SIGKILL:\n" << listing (processIdsWith (marker));

    for (const auto& id : processIdsWith (marker))
        kill (id.getIntValue(), SIGKILL);
    folder.deleteRecursively();
}

// The editor's view driven call by call as Ardour 7 drives it: getSize,
// canResize, attached, getSize, then onSize for every size its window takes,
// in a window that keeps the size at attach time as its minimum. The view is
// attached at the editor's smallest size and grows to its start size through
// the frame, so that no enlargement, stored and reopened, becomes a floor.
class MinimumAtAttachHost : public ::testing::Test
{
protected:
    using Size = viewhost::Size;

    struct ParentWindow : juce::Component
    {
        ParentWindow()
        {
            setOpaque (true);
            setBounds (20, 20, 1400, 900);
            addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
            setVisible (true);
        }
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    };

    // The plug-in's framework shuts down with its last instance and unloads
    // the web view's libraries while their threads still run; so one
    // instance stays until the program ends.
    static void SetUpTestSuite()
    {
        if (module != nullptr)
            return;
        module = new viewhost::Module (library());
        if (module->isOpen())
            keeper = new viewhost::Plugin (*module);
    }

    void SetUp() override
    {
        ASSERT_TRUE (module->isOpen()) << "cannot open " << library().getFullPathName();
        window = std::make_unique<ParentWindow>();
    }

    void TearDown() override
    {
        close();
        plugins.clear();
        window.reset();
        settle (200);

        if (hookFolder != juce::File())
        {
            unsetenv ("QV_TEST_HOOK_DIR");
            hookFolder.deleteRecursively();
        }
    }

    static juce::File library()
    {
        if (! bundlePath.isDirectory())
            return bundlePath;
        const auto found = findBundle (bundlePath).getChildFile ("Contents/x86_64-linux").findChildFiles (juce::File::findFiles, false, "*.so");
        return found.isEmpty() ? juce::File() : found[0];
    }

    viewhost::Plugin& makePlugin (const juce::MemoryBlock* state = nullptr)
    {
        auto& p = *plugins.emplace_back (std::make_unique<viewhost::Plugin> (*module));
        EXPECT_TRUE (p.isValid());
        if (state != nullptr)
        {
            EXPECT_TRUE (p.setState (*state)) << "the state loads";
        }
        return p;
    }

    // Creates the view of `p` and attaches it; true once the view has grown
    // and the window has handed back every size it asked for.
    bool open (viewhost::Plugin& p)
    {
        view = p.createView();
        return view != nullptr && frame.attach (view, window->getWindowHandle()) && settleAttached();
    }

    bool settleAttached()
    {
        return settleUntil ([this] { return frame.waiting() == 0 && frame.viewSize() != frame.minimum(); });
    }

    void close()
    {
        if (view == nullptr)
            return;
        frame.detach();
        view->release();
        view = nullptr;
        settle (100);
    }

    static void settle (int ms)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    }

    template <typename Done>
    static bool settleUntil (Done done, int timeoutMs = 5000)
    {
        for (auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs; juce::Time::getMillisecondCounter() < end;)
        {
            settle (20);
            if (done())
                return true;
        }
        return false;
    }

    // The window manager sets the size, and the view has its say.
    Size resizeByWindowManager (Size s)
    {
        frame.windowManagerResize (s);
        settle (150);
        return frame.viewSize();
    }

    static double winScaleIn (const juce::MemoryBlock& state)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        return xml != nullptr ? xml->getDoubleAttribute ("winScale") : 0.0;
    }

    // The first session: opened fresh, the window dragged larger, saved.
    juce::MemoryBlock savedAfterEnlargement()
    {
        auto& first = makePlugin();
        EXPECT_TRUE (open (first));
        EXPECT_EQ (resizeByWindowManager (enlarged), enlarged);
        const auto state = first.getState();
        close();
        return state;
    }

    // What the start size gives for a stored scale on the main display.
    static Size startSizeFor (double stored)
    {
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        const auto area = display != nullptr ? display->userArea : juce::Rectangle<int> (900, 560);
        const auto fit = std::max (0.4, std::min (area.getHeight() * 0.86 / 560.0, area.getWidth() * 0.88 / 900.0));
        const auto scale = std::min (fit, stored);
        return { (int) std::nearbyint (900.0 * scale), (int) std::nearbyint (560.0 * scale) };
    }

    static juce::String sizes (const std::vector<Size>& list)
    {
        juce::StringArray s;
        for (auto x : list)
            s.add (viewhost::toString (x));
        return "[" + s.joinIntoString (", ") + "]";
    }

    static constexpr Size smallest { 360, 224 }, design { 900, 560 }, enlarged { 1300, 809 };

    static inline viewhost::Module* module = nullptr;
    static inline viewhost::Plugin* keeper = nullptr;
    std::vector<std::unique_ptr<viewhost::Plugin>> plugins;
    std::unique_ptr<ParentWindow> window;
    viewhost::MinimumAtAttachFrame frame;
    Steinberg::IPlugView* view = nullptr;
    juce::File hookFolder; // the editor's remote control, when a case uses it
};

// A fresh view opens at the design size over a minimum of the smallest size;
// an enlargement is stored as the window scale.
TEST_F (MinimumAtAttachHost, FreshViewOpensAtTheDesignSizeOverTheSmallestMinimum)
{
    auto& p = makePlugin();
    ASSERT_TRUE (open (p)) << "asked " << sizes (frame.asked) << ", view " << frame.viewSize();
    EXPECT_EQ (frame.sizeBeforeAttach(), smallest) << "getSize before attached";
    EXPECT_EQ (frame.minimum(), smallest) << "getSize at attach: the window's minimum";
    EXPECT_EQ (frame.viewSize(), design) << "asked " << sizes (frame.asked);

    EXPECT_EQ (resizeByWindowManager (enlarged), enlarged);
    EXPECT_NEAR (winScaleIn (p.getState()), 1300.0 / 900.0, 1e-9);
}

// After an enlargement, a save and a reload, the view still opens at the
// stored scale as far as the display allows, but every smaller size the
// window manager sets is kept, down to the smallest, and the next save
// stores it. While the view waits to be attached, a save keeps the scale.
TEST_F (MinimumAtAttachHost, ReopenedAfterAnEnlargementEverySmallerSizeIsKept)
{
    const auto saved = savedAfterEnlargement();
    ASSERT_NEAR (winScaleIn (saved), 1300.0 / 900.0, 1e-9) << "the enlargement is stored";

    auto& p = makePlugin (&saved);
    view = p.createView();
    ASSERT_NE (view, nullptr);
    EXPECT_NEAR (winScaleIn (p.getState()), 1300.0 / 900.0, 1e-9) << "a save while the view waits to be attached keeps the stored scale, not the waiting size";

    ASSERT_TRUE (frame.attach (view, window->getWindowHandle()));
    settleAttached();
    const auto start = startSizeFor (1300.0 / 900.0);
    std::cout << "before attach " << frame.sizeBeforeAttach() << ", minimum " << frame.minimum() << ", asked "
              << sizes (frame.asked) << ", given " << sizes (frame.given) << ", view " << frame.viewSize() << "\n";
    EXPECT_EQ (frame.sizeBeforeAttach(), smallest) << "getSize before attached";
    EXPECT_EQ (frame.minimum(), smallest) << "getSize at attach: the window's minimum";
    EXPECT_EQ (frame.viewSize(), start) << "opens at the stored scale, capped by the display";
    ASSERT_FALSE (frame.asked.empty());
    EXPECT_EQ (frame.asked.back(), start) << "grows by asking the host: " << sizes (frame.asked);

    for (const auto s : { design, Size { 1000, 626 }, Size { 675, 420 }, smallest })
    {
        frame.asked.clear();
        EXPECT_EQ (resizeByWindowManager (s), s) << "the window manager's size is kept";
        EXPECT_TRUE (frame.asked.empty()) << "the view asks for nothing else: " << sizes (frame.asked);
    }
    EXPECT_NEAR (winScaleIn (p.getState()), 360.0 / 900.0, 1e-9) << "the next save stores the smallest size";
}

// The size menu of the reopened face: 75 % and 100 % reach the window, the
// editor asking for them and the window handing them back unchanged. Needs
// the editor's remote control, to choose sizes as the page does.
TEST_F (MinimumAtAttachHost, ReopenedAfterAnEnlargementTheMenusSmallerSizesAreKept)
{
    if (screenshotPath == juce::File())
        GTEST_SKIP() << "a build without QV_TEST_HOOKS has no remote control";

    const auto saved = savedAfterEnlargement();
    hookFolder = juce::File::createTempFile ("qv-view-hook");
    hookFolder.createDirectory();
    setenv ("QV_TEST_HOOK_DIR", hookFolder.getFullPathName().toRawUTF8(), 1);
    EditorHook hook { hookFolder };

    auto& p = makePlugin (&saved);
    ASSERT_TRUE (open (p));
    EXPECT_EQ (frame.viewSize(), startSizeFor (1300.0 / 900.0));
    ASSERT_TRUE (hook.waitForReady()) << "the page sends \"ready\"";

    struct Choice
    {
        const char* zoom;
        Size size;
    };
    for (const auto& c : { Choice { "0.75", { 675, 420 } }, Choice { "1", design } })
    {
        SCOPED_TRACE (c.zoom);
        frame.asked.clear();
        frame.given.clear();
        fromPage (hook, juce::String ("{ t: 'zoom', v: ") + c.zoom + " }");
        settleUntil ([&] { return frame.waiting() == 0 && ! frame.given.empty(); });
        EXPECT_EQ (frame.viewSize(), c.size) << "asked " << sizes (frame.asked) << ", given " << sizes (frame.given);
        EXPECT_EQ (sizes (frame.asked), sizes ({ c.size })) << "the editor asks for the menu's size";
        EXPECT_EQ (sizes (frame.given), sizes ({ c.size })) << "and the window hands it back";
    }
}
} // namespace

int main (int argc, char** argv)
{
    // A web view without a display can close its pipe under us.
    std::signal (SIGPIPE, SIG_IGN);
    // Every line reaches the log even if the display goes away under us.
    std::cout.setf (std::ios::unitbuf);

    if (argc == 3 && juce::String (argv[1]) == holdEditorFlag)
        return holdEditorOpen (juce::File (juce::String (argv[2])));

    ::testing::InitGoogleTest (&argc, argv);
    bundlePath = juce::File (juce::String (argc > 1 ? argv[1] : QV_HOST_CHECK_BUNDLE));
    screenshotPath = juce::File (juce::String (argc > 2 ? argv[2] : QV_HOST_CHECK_SCREENSHOT));

    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
