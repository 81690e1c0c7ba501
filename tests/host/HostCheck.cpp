// A small host: loads the plug-in bundle through the framework's VST3 hosting,
// prints what a host sees and checks it. Exits non-zero on any failed check.
//
//     plugin_host_check <path to the .vst3 bundle or to the library inside it> [editor screenshot.png]
//
// It needs an X display (run it under scripts/with-xvfb). Given a screenshot
// path, it also opens the plug-in's editor in a window; that needs a build
// with QV_TEST_HOOKS, whose editor answers through the remote control that
// QV_TEST_HOOK_DIR switches on.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <csignal>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>

namespace
{
int failures = 0;

void check (bool ok, const juce::String& what)
{
    std::cout << (ok ? "  ok    " : "  FAIL  ") << what << "\n";
    if (! ok)
        ++failures;
}

juce::File findBundle (juce::File f)
{
    for (auto g = f; g.exists() && g != g.getParentDirectory(); g = g.getParentDirectory())
        if (g.getFileExtension() == ".vst3" && g.isDirectory())
            return g;
    return f;
}

using Instance = std::unique_ptr<juce::AudioPluginInstance>;

Instance load (juce::AudioPluginFormat& format, const juce::PluginDescription& desc, double rate = 48000.0, int block = 512)
{
    juce::String error;
    auto instance = format.createInstanceFromDescription (desc, rate, block, error);
    if (instance == nullptr)
        std::cout << "  cannot create an instance: " << error << "\n";
    return instance;
}

juce::AudioProcessorParameter* param (juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* q : p.getParameters())
        if (q->getName (100) == name)
            return q;
    return nullptr;
}

void setPlain (juce::AudioPluginInstance& p, const juce::String& name, float normalised)
{
    if (auto* q = param (p, name))
        q->setValueNotifyingHost (normalised);
}

float sineAt (long t, double rate) { return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) t / rate); }

struct Run
{
    std::vector<float> in, left, right;
    bool finite = true;
};

// Plays `samples` of a sine through the instance in blocks of `block`.
Run play (juce::AudioPluginInstance& p, double rate, int block, long samples, int inChannels, int outChannels)
{
    Run r;
    const int channels = std::max (inChannels, outChannels);
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;

    for (long t0 = 0; t0 < samples; t0 += block)
    {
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
            r.right.push_back (buffer.getSample (outChannels > 1 ? 1 : 0, j));
            for (int c = 0; c < outChannels; ++c)
                r.finite = r.finite && std::isfinite (buffer.getSample (c, j));
        }
    }

    return r;
}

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

    juce::String ask (const juce::String& line, int timeoutMs = 10000)
    {
        const auto out = folder.getChildFile ("out");
        out.deleteFile();
        folder.getChildFile ("cmd.tmp").replaceWithText (line);
        folder.getChildFile ("cmd.tmp").moveFileTo (folder.getChildFile ("cmd"));

        for (auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs; juce::Time::getMillisecondCounter() < end;)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

            if (out.existsAsFile())
            {
                const auto text = out.loadFileAsString();
                out.deleteFile();
                return text;
            }
        }

        folder.getChildFile ("cmd").deleteFile();
        return "error: no answer";
    }

    juce::var info() { return juce::JSON::parse (ask ("info")); }

    // Runs the message loop until the editor's page has said "ready".
    bool waitForReady (int timeoutMs = 40000)
    {
        for (auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs; juce::Time::getMillisecondCounter() < end;)
            if ((bool) info()["ready"])
                return true;

        return false;
    }
};

// Processes whose environment carries the marker: the plug-in's web view and
// whatever it started, wherever they were re-parented.
int processesWith (const juce::String& marker)
{
    int count = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = entry.getFile().getFileName();
        if (! pid.containsOnly ("0123456789") || pid.getIntValue() == (int) getpid())
            continue;
        juce::MemoryBlock env;
        if (entry.getFile().getChildFile ("environ").loadFileAsData (env) && env.toString().contains (marker))
            ++count;
    }
    return count;
}

// What the host hears of the plug-in's parameters: gestures and changes.
struct HostSide : juce::AudioProcessorListener
{
    juce::StringArray events;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { add ("set", index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { add ("begin", index); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { add ("end", index); }

    void add (const char* what, int index)
    {
        const auto e = juce::String (what) + " " + juce::String (index);
        if (events.isEmpty() || events[events.size() - 1] != e)
            events.add (e);
    }
};

// Sends one "qv" message from the page, as its face would.
juce::String fromPage (EditorHook& hook, const juce::String& message)
{
    return hook.ask ("eval (window.__JUCE__.backend.emitEvent ('qv', " + message + "), true)");
}

struct EditorWindow : juce::DocumentWindow
{
    explicit EditorWindow (juce::AudioProcessorEditor* e)
        : juce::DocumentWindow ("host check", juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar (false);
        setTitleBarHeight (0);
        setContentNonOwned (e, true);
        setTopLeftPosition (40, 40);
        setVisible (true);
    }
};

void checkEditor (juce::AudioPluginFormat& format, const juce::PluginDescription& desc, const juce::File& shot)
{
    std::cout << "\neditor:\n";
    const auto folder = juce::File::createTempFile ("qv-host-hook");
    folder.createDirectory();
    EditorHook hook { folder };
    const auto marker = "QV_TEST_HOOK_DIR=" + folder.getFullPathName();
    setenv ("QV_TEST_HOOK_DIR", folder.getFullPathName().toRawUTF8(), 1);

    {
        auto plugin = load (format, desc);
        check (plugin != nullptr && plugin->hasEditor(), "the plug-in has an editor");
        if (plugin == nullptr)
            return;

        // Open: the page loads and sends "ready".
        auto* editor = plugin->createEditorIfNeeded();
        check (editor != nullptr, "the host opens the editor");
        if (editor == nullptr)
            return;
        auto window = std::make_unique<EditorWindow> (editor);
        check (hook.waitForReady(), "the page sends \"ready\"");
        const auto first = hook.info();
        std::cout << "  " << juce::JSON::toString (first, true) << "\n";
        check ((int) first["width"] == 900 && (int) first["height"] == 560, "the editor opens at 900 x 560");
        check (editor->getWidth() == 900 && editor->getHeight() == 560, "the host's view is 900 x 560");
        const auto drive = hook.ask ("eval document.querySelector ('.veskKnob[aria-label=\"Drive\"]').getAttribute ('aria-valuetext')");
        check (drive == "\"10.0 dB\"", "the page shows the drive (" + drive + ")");

        if (shot != juce::File())
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
            const auto taken = hook.ask ("shot " + shot.getFullPathName()) == "ok";
            check (taken && shot.getSize() > 20000, "screenshot " + shot.getFileName() + " (" + juce::String (shot.getSize()) + " bytes)");
        }

        // The page's gestures and changes reach the host; closing ends open gestures.
        HostSide host;
        plugin->addListener (&host);
        fromPage (hook, "{ t: 'grab', id: 'drive', v: true }");
        fromPage (hook, "{ t: 'set', id: 'drive', v: 20 }");
        fromPage (hook, "{ t: 'grab', id: 'tone', v: true }");
        for (int i = 0; i < 50 && (int) hook.info()["grabbed"] < 2; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        check (host.events.contains ("begin 0") && host.events.contains ("set 0") && host.events.contains ("begin 1"),
               "the page's gestures and changes reach the host (" + host.events.joinIntoString (", ") + ")");
        check (std::abs (plugin->getParameters()[0]->getValue() - 20.0f / 36.0f) < 1e-4f, "the page set the drive to 20 dB");

        // Close and open again.
        window.reset();
        delete editor;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        check (host.events.contains ("end 0") && host.events.contains ("end 1"),
               "closing the editor ends both open gestures (" + host.events.joinIntoString (", ") + ")");
        plugin->removeListener (&host);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        editor = plugin->createEditorIfNeeded();
        check (editor != nullptr, "the host opens the editor again");
        if (editor == nullptr)
            return;
        window = std::make_unique<EditorWindow> (editor);
        check (hook.waitForReady(), "the reopened page sends \"ready\"");

        // Resize as the host would; the editor keeps its aspect ratio.
        window->setSize (1350, 840);
        bool resized = false;
        juce::var big;
        for (int i = 0; i < 100 && ! resized; ++i)
        {
            big = hook.info();
            resized = std::abs ((int) big["width"] - 1350) <= 5 && std::abs ((int) big["height"] - 840) <= 5;
        }
        const auto width = (int) big["width"];
        check (resized, "a host resize reaches the editor (" + juce::JSON::toString (big, true) + ")");
        check (std::abs ((double) big["winScale"] - width / 900.0) < 1e-9, "and is kept as the window scale");

        juce::MemoryBlock state;
        plugin->getStateInformation (state);

        // A project loaded while the editor is open shows in the page.
        {
            auto other = load (format, desc);
            setPlain (*other, "Drive", 0.75f);
            juce::MemoryBlock loaded;
            other->getStateInformation (loaded);
            plugin->setStateInformation (loaded.getData(), (int) loaded.getSize());
        }
        juce::String shown;
        for (int i = 0; i < 100 && shown != "\"27.0 dB\""; ++i)
            shown = hook.ask ("eval document.querySelector ('.veskKnob[aria-label=\"Drive\"]').getAttribute ('aria-valuetext')");
        check (shown == "\"27.0 dB\"", "a state loaded with the editor open shows in the page (" + shown + ")");
        plugin->setStateInformation (state.getData(), (int) state.getSize());
        // Tear everything down in one go, with the page live and its timer running.
        window.reset();
        delete editor;
        plugin.reset();

        // A project reopened: the editor starts at the stored scale, as far as the display allows.
        auto again = load (format, desc);
        again->setStateInformation (state.getData(), (int) state.getSize());
        editor = again->createEditorIfNeeded();
        window = std::make_unique<EditorWindow> (editor);
        check (hook.waitForReady(), "an editor on the restored state sends \"ready\"");
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        const auto area = display != nullptr ? display->userArea : juce::Rectangle<int> (900, 560);
        const auto fit = std::max (0.4, std::min (area.getHeight() * 0.86 / 560.0, area.getWidth() * 0.88 / 900.0));
        const auto want = (int) std::nearbyint (900.0 * std::min (fit, width / 900.0));
        const auto reopened = (int) hook.info()["width"];
        check (reopened == want, "it opens at the stored window scale within the display (" + juce::String (reopened)
                                     + " wide, " + juce::String (want) + " expected)");
        window.reset();
        delete editor;
    }

    bool gone = false;
    for (int i = 0; i < 50 && ! gone; ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        gone = processesWith (marker) == 0;
    }
    check (gone, "no process of the web view is left after the plug-in is destroyed (" + juce::String (processesWith (marker)) + " left)");
    unsetenv ("QV_TEST_HOOK_DIR");
    folder.deleteRecursively();
}

juce::AudioProcessor::BusesLayout layout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}
} // namespace

int main (int argc, char** argv)
{
    // A web view without a display can close its pipe under us.
    std::signal (SIGPIPE, SIG_IGN);
    // Every line reaches the log even if the display goes away under us.
    std::cout.setf (std::ios::unitbuf);

    if (argc < 2)
    {
        std::cerr << "usage: plugin_host_check <bundle> [editor screenshot.png]\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI framework;
    const auto bundle = findBundle (juce::File (juce::String (argv[1])));
    std::cout << "bundle: " << bundle.getFullPathName() << "\n";

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    check (types.size() == 1, "the bundle holds one plug-in class (found " + juce::String (types.size()) + ")");
    if (types.isEmpty())
        return 1;

    const auto& desc = *types[0];
    std::cout << "\nwhat the host sees:\n"
              << "  name          " << desc.name << "\n"
              << "  vendor        " << desc.manufacturerName << "\n"
              << "  version       " << desc.version << "\n"
              << "  category      " << desc.category << "\n"
              << "  format        " << desc.pluginFormatName << "\n"
              << "  instrument    " << (desc.isInstrument ? "yes" : "no") << "\n";

    check (desc.name == "Tavrin Saturator Vesk", "name");
    check (desc.manufacturerName == "Quovella", "vendor");
    check (desc.version == "0.2.0", "version");
    check (desc.category == "Fx|Distortion", "category");
    check (! desc.isInstrument, "an effect, not an instrument");

    auto plugin = load (format, desc);
    check (plugin != nullptr, "instance created");
    if (plugin == nullptr)
        return 1;

    auto busText = [] (const juce::AudioProcessor::Bus* bus)
    {
        return bus == nullptr ? juce::String ("none")
                              : "\"" + bus->getName() + "\" " + bus->getCurrentLayout().getDescription();
    };
    std::cout << "  input bus     " << busText (plugin->getBus (true, 0)) << "\n"
              << "  output bus    " << busText (plugin->getBus (false, 0)) << "\n"
              << "  accepts MIDI  " << (plugin->acceptsMidi() ? "yes" : "no") << "\n"
              << "  produces MIDI " << (plugin->producesMidi() ? "yes" : "no") << "\n"
              << "  tail          " << plugin->getTailLengthSeconds() << " s\n"
              << "  programs      " << plugin->getNumPrograms() << "\n";
    check (busText (plugin->getBus (true, 0)) == "\"Input\" Stereo" && busText (plugin->getBus (false, 0)) == "\"Output\" Stereo",
           "a stereo \"Input\" and a stereo \"Output\" bus");

    // Parameters
    struct Expected
    {
        const char* id;
        const char* name;
        float def;
        const char* text;
        const char* label;
    };
    const Expected expected[] = { { "drive", "Drive", 10.0f / 36.0f, "10.0", "dB" }, { "tone", "Tone", 0.5f, "0.00", "%" },
                                  { "mix", "Mix", 1.0f, "100", "%" },             { "out", "Output", 0.5f, "0.00", "dB" },
                                  { "bypass", "Bypass", 0.0f, "Off", "" } };

    const auto& params = plugin->getParameters();
    std::cout << "\nparameters (" << params.size() << "):\n";
    for (auto* p : params)
    {
        const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        std::cout << "  " << (hosted ? hosted->getParameterID() : juce::String ("?")).paddedRight (' ', 11) << " "
                  << p->getName (100).paddedRight (' ', 8) << " default " << juce::String (p->getDefaultValue(), 4)
                  << "  text \"" << p->getText (p->getDefaultValue(), 100) << "\" label \"" << p->getLabel() << "\""
                  << " steps " << p->getNumSteps() << (p == plugin->getBypassParameter() ? "  (host bypass)" : "") << "\n";
    }

    check (params.size() == 5, "exactly five parameters");
    for (int i = 0; i < std::min (5, params.size()); ++i)
    {
        auto* p = params[i];
        const auto& e = expected[i];
        const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        const auto wantId = juce::String (juce::VST3ClientExtensions::convertJuceParameterId (e.id, true));
        check (hosted != nullptr && hosted->getParameterID() == wantId,
               juce::String (e.id) + ": VST3 id " + wantId + " (from \"" + e.id + "\")");
        check (p->getName (100) == e.name, juce::String (e.id) + ": name " + e.name);
        check (std::abs (p->getDefaultValue() - e.def) < 1e-4f, juce::String (e.id) + ": default");
        check (p->getText (p->getDefaultValue(), 100) == e.text, juce::String (e.id) + ": default text \"" + e.text + "\"");
        check (p->getLabel() == e.label, juce::String (e.id) + ": label \"" + e.label + "\"");
    }
    check (plugin->getBypassParameter() != nullptr && plugin->getBypassParameter()->getName (100) == "Bypass",
           "\"Bypass\" is the host's bypass");
    if (auto* drive = param (*plugin, "Drive"))
    {
        check (drive->getText (1.0f, 100) == "36.0", "drive at the top reads 36.0");
        check (std::abs (drive->getValueForText ("18") - 0.5f) < 1e-4f, "typed drive 18 is half way");
    }

    // Latency per sample-rate class
    std::cout << "\nlatency:\n";
    for (const auto& [rate, want] : { std::pair { 44100.0, 85 }, { 48000.0, 85 }, { 96000.0, 84 }, { 192000.0, 81 } })
    {
        plugin->setRateAndBufferSizeDetails (rate, 512);
        plugin->prepareToPlay (rate, 512);
        const auto got = plugin->getLatencySamples();
        std::cout << "  " << rate << " Hz: " << got << " samples\n";
        check (got == want, "latency " + juce::String (want) + " at " + juce::String (rate) + " Hz");
        plugin->releaseResources();
    }

    // Audio: drive changes the sound, bypass gives the input delayed by the latency.
    std::cout << "\naudio at 48 kHz, stereo, 512-sample blocks:\n";
    const double rate = 48000.0;
    const long seconds = 48000;
    auto playWith = [&] (float drive, float bypass)
    {
        auto p = load (format, desc);
        setPlain (*p, "Drive", drive);
        setPlain (*p, "Bypass", bypass);
        p->prepareToPlay (rate, 512);
        auto r = play (*p, rate, 512, seconds, 2, 2);
        p->releaseResources();
        return r;
    };

    const auto gentle = playWith (0.0f, 0.0f);
    const auto hot = playWith (1.0f, 0.0f);
    const auto bypassed = playWith (1.0f, 1.0f);

    std::vector<float> diff;
    for (size_t i = 0; i < gentle.left.size(); ++i)
        diff.push_back (hot.left[i] - gentle.left[i]);

    const auto from = (size_t) seconds / 2;
    std::cout << "  input RMS " << rmsOf (gentle.in, from) << ", output RMS at drive 0 dB " << rmsOf (gentle.left, from)
              << ", at 36 dB " << rmsOf (hot.left, from) << ", difference RMS " << rmsOf (diff, from) << "\n";
    check (gentle.finite && hot.finite && bypassed.finite, "output finite");
    check (rmsOf (gentle.left, from) > 0.05, "audio comes out");
    check (rmsOf (diff, from) > 0.05 * rmsOf (gentle.left, from), "drive audibly changes the output");

    double worst = 0.0;
    for (size_t t = 4096; t < bypassed.left.size(); ++t)
        worst = std::max (worst, (double) std::abs (bypassed.left[t] - bypassed.in[t - 85]));
    std::cout << "  bypass: largest difference to the input 85 samples earlier " << worst << "\n";
    check (worst < 1e-4, "bypass gives the input delayed by the latency");

    // Stored state
    std::cout << "\nstate:\n";
    {
        auto a = load (format, desc);
        setPlain (*a, "Drive", 0.75f);
        setPlain (*a, "Tone", 0.2f);
        setPlain (*a, "Mix", 0.4f);
        setPlain (*a, "Output", 0.625f);
        setPlain (*a, "Bypass", 1.0f);
        juce::MemoryBlock state;
        a->getStateInformation (state);
        std::cout << "  saved " << state.getSize() << " bytes\n";

        auto b = load (format, desc);
        b->setStateInformation (state.getData(), (int) state.getSize());
        bool same = true;
        for (int i = 0; i < a->getParameters().size(); ++i)
        {
            auto* pa = a->getParameters()[i];
            auto* pb = b->getParameters()[i];
            std::cout << "  " << pa->getName (100).paddedRight (' ', 8) << " saved \"" << pa->getCurrentValueAsText()
                      << "\" restored \"" << pb->getCurrentValueAsText() << "\"\n";
            same = same && std::abs (pa->getValue() - pb->getValue()) < 1e-5f;
        }
        check (same, "state saved from one instance restores in a second");
    }

    // Layouts
    std::cout << "\nlayouts:\n";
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
        auto p = load (format, desc);
        const auto accepted = p->setBusesLayout (layout (c.in, c.out));
        check (accepted == c.ok, juce::String (c.what) + (c.ok ? " accepted" : " refused"));
        if (! accepted || ! c.ok)
            continue;

        p->prepareToPlay (rate, 512);
        const auto r = play (*p, rate, 512, 24000, c.in.size(), c.out.size());
        p->releaseResources();
        bool sidesEqual = true;
        for (size_t i = 0; i < r.left.size(); ++i)
            sidesEqual = sidesEqual && r.left[i] == r.right[i];
        std::cout << "  " << c.what << ": output RMS " << rmsOf (r.left, 12000) << "\n";
        check (r.finite && rmsOf (r.left, 12000) > 0.05, juce::String (c.what) + " processes audio");
        if (c.out.size() == 2)
            check (sidesEqual, juce::String (c.what) + ": both sides alike for a centred input");
    }

    // Block sizes
    std::cout << "\nblock sizes:\n";
    {
        auto p = load (format, desc, rate, 1);
        p->prepareToPlay (rate, 1);
        const auto r = play (*p, rate, 1, 4800, 2, 2);
        std::cout << "  1-sample blocks: output RMS " << rmsOf (r.left, 2400) << "\n";
        check (r.finite && rmsOf (r.left, 2400) > 0.05, "blocks of 1 sample");
    }
    {
        auto p = load (format, desc, rate, 8192);
        p->prepareToPlay (rate, 8192);
        const auto r = play (*p, rate, 8192, 8192 * 4, 2, 2);
        std::cout << "  8192-sample blocks: output RMS " << rmsOf (r.left, 8192) << "\n";
        check (r.finite && rmsOf (r.left, 8192) > 0.05, "blocks of 8192 samples");
    }

    // Non-finite input
    {
        auto p = load (format, desc);
        p->prepareToPlay (rate, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        bool finite = true;
        for (int b = 0; b < 20; ++b)
        {
            for (int j = 0; j < 512; ++j)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, j, sineAt (b * 512L + j, rate));
            if (b % 3 == 0)
            {
                buffer.setSample (0, 17, std::numeric_limits<float>::quiet_NaN());
                buffer.setSample (1, 300, std::numeric_limits<float>::infinity());
                buffer.setSample (0, 301, -std::numeric_limits<float>::infinity());
            }
            p->processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int j = 0; j < 512; ++j)
                    finite = finite && std::isfinite (buffer.getSample (c, j));
        }
        check (finite, "non-finite input gives finite output");
    }

    if (argc > 2)
        checkEditor (format, desc, juce::File (juce::String (argv[2])));

    std::cout << "\n" << (failures == 0 ? "all host checks passed" : juce::String (failures) + " host checks FAILED") << "\n";
    return failures == 0 ? 0 : 1;
}
