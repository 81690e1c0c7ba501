/*
 * Runs the product's engine in the host's audio callback and supplies what surrounds it: parameter
 * values, transport, side chain, bypass, metering and saved state. For audio, a block copies the
 * side chain, spreads the input, takes a delayed dry copy, lets the engine work in place and then
 * crossfades and measures. MIDI effects take a shorter path without audio. A timer gives the
 * engine idle time and reports latency once prepareToPlay has run. Meter and transport figures
 * leave the audio thread through atomics, and uiLock guards the page's text.
 */
#include "QvShell/ShellProcessor.h"

#include "QvShell/ShellEditor.h"

#include "QvFx/AtomicPeak.h"
#include "QvShell/Platform.h"
#include "QvShell/StateBlock.h"
#include "QvShell/Utf8.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace qv
{

namespace
{

bool isMonoOrStereo (const juce::AudioChannelSet& set)
{
    return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}

// A missing bus counts as 0 channels, so callers can compare or take a minimum without a null
// check.
int busChannels (const juce::AudioProcessor& p, bool isInput, int index)
{
    const auto* bus = p.getBus (isInput, index);
    return bus != nullptr ? bus->getNumberOfChannels() : 0;
}
} // namespace

//==============================================================================
ShellProcessor::BusesProperties ShellProcessor::makeBuses (const PluginDefinition& d)
{
    const auto stereo = juce::AudioChannelSet::stereo();

    // Tested first, so a MIDI effect gets no audio buses even if other switches are set.
    if (d.isMidiEffect)
        return BusesProperties();

    if (d.isSynth)
        return BusesProperties().withOutput ("Output", stereo, true);

    auto buses = BusesProperties().withInput ("Input", stereo, true).withOutput ("Output", stereo, true);

    // The side chain starts disabled and the host may turn it on, which is why copySidechain
    // checks the bus on each block.
    if (d.hasSidechain)
        buses = buses.withInput ("Sidechain", stereo, false);

    return buses;
}

// The base class is built before the definition member exists, so it gets a definition of its own.
// The member must stay declared ahead of apvts, whose parameter layout is made from it.
ShellProcessor::ShellProcessor()
    : juce::AudioProcessor (makeBuses (pluginDefinition())),
      definition (pluginDefinition()),
      apvts (*this, nullptr, stateNames::type, createParameterLayout (definition))
{
    // Same order as definition.params, so one index fits the specs, rawValues and values. The
    // pointers belong to apvts.
    for (const auto& spec : definition.params)
        rawValues.push_back (apvts.getRawParameterValue (spec.id));

    // Sized once here, so that refreshValues() on the audio thread does not allocate.
    values.assign (definition.params.size(), 0.0f);
    // Null when the id names no on/off parameter. bypassIndex is -1 when the id is not in the list
    // at all.
    bypassParam = dynamic_cast<juce::AudioParameterBool*> (apvts.getParameter (definition.bypassId));
    bypassIndex = paramIndex (definition.bypassId);
    engine = definition.createEngine();
    startTimer (50);

    if (wrapperType == wrapperType_Standalone)
        platform::quitOnTerminationSignal();
}

ShellProcessor::~ShellProcessor()
{
    // The callback uses the engine, so it must end before the members are destroyed.
    stopTimer();
}

//==============================================================================
const juce::String ShellProcessor::getName() const
{
    return "Tavrin Saturator Vesk";
}

void ShellProcessor::releaseResources()
{
    // Buffers stay for the next prepareToPlay.
}

double ShellProcessor::getTailLengthSeconds() const
{
    // A local copy, because values belongs to the audio thread, which rewrites it while this may
    // be called from another.
    std::vector<float> current (rawValues.size());
    copyValues (current.data());
    return engine->tailSeconds (current.data());
}

bool ShellProcessor::acceptsMidi() const
{
    return definition.wantsMidi || definition.isSynth || definition.isMidiEffect;
}

bool ShellProcessor::producesMidi() const
{
    return definition.isMidiEffect;
}

bool ShellProcessor::isMidiEffect() const
{
    return definition.isMidiEffect;
}

juce::AudioProcessorParameter* ShellProcessor::getBypassParameter() const
{
    return bypassParam;
}

juce::AudioProcessorEditor* ShellProcessor::createEditor()
{
    // The caller takes ownership of the editor.
    return new ShellEditor (*this);
}

bool ShellProcessor::hasEditor() const
{
    return true;
}

int ShellProcessor::getNumPrograms()
{
    // At least one program is reported, as some hosts cope badly with none.
    return 1;
}

int ShellProcessor::getCurrentProgram()
{
    return 0;
}

void ShellProcessor::setCurrentProgram (int)
{
}

const juce::String ShellProcessor::getProgramName (int)
{
    return {};
}

void ShellProcessor::changeProgramName (int, const juce::String&)
{
}

// An effect accepts equal input and output, or mono into stereo; stereo into mono is refused. A
// synth needs its main input disabled, and a MIDI effect needs both main buses disabled.
bool ShellProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    const auto in = layouts.getMainInputChannelSet();

    if (definition.isMidiEffect)
        return out.isDisabled() && in.isDisabled();

    if (! isMonoOrStereo (out))
        return false;

    if (definition.isSynth)
        return in.isDisabled();

    if (! (in == out || (in == juce::AudioChannelSet::mono() && out == juce::AudioChannelSet::stereo())))
        return false;

    // The side chain is the second input bus. It may be off, mono or stereo, whatever the main
    // buses are.
    if (layouts.inputBuses.size() >= 2)
    {
        const auto side = layouts.getChannelSet (true, 1);

        if (! (side.isDisabled() || isMonoOrStereo (side)))
            return false;
    }

    return true;
}

void ShellProcessor::timerCallback()
{
    // The engine has no sample rate or block size before the first prepareToPlay.
    if (! prepared)
        return;

    // Again a local copy, leaving values to the audio thread.
    std::vector<float> current (rawValues.size());
    copyValues (current.data());
    engine->idle (current.data());

    const auto latency = engine->latency();

    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

// Needs an exact match of the id; -1 when none is found. The result also indexes rawValues and
// values.
int ShellProcessor::paramIndex (const juce::String& id) const
{
    for (size_t i = 0; i < definition.params.size(); ++i)
        if (definition.params[i].id == id)
            return (int) i;

    return -1;
}

void ShellProcessor::copyValues (float* dest) const
{
    for (size_t i = 0; i < rawValues.size(); ++i)
        dest[i] = rawValues[i]->load();
}

// Takes one snapshot for the engine to work from, so a parameter that moves during the call does
// not change under it.
void ShellProcessor::refreshValues() noexcept
{
    for (size_t i = 0; i < rawValues.size(); ++i)
        values[i] = rawValues[i]->load();
}

//==============================================================================
float ShellProcessor::bypassTarget() const noexcept
{
    // 1 means fully dry, 0 fully wet. When the engine does its own bypass the target stays 0, so
    // the shell does not fade on top of it.
    if (bypassIndex < 0 || definition.engineBypass)
        return 0.0f;

    return rawValues[(size_t) bypassIndex]->load() > 0.5f ? 1.0f : 0.0f;
}

void ShellProcessor::prepareToPlay (double sampleRate, int maxBlock)
{
    // Must come before update() below, which works out the latency from these values.
    refreshValues();
    engine->prepare (sampleRate, maxBlock, definition.isMidiEffect ? 0 : getTotalNumOutputChannels());
    setLatencySamples (engine->update (values.data()));

    dryCopy.setSize (2, maxBlock);
    sideCopy.setSize (2, maxBlock);

    // Starts at the target, so playback that begins bypassed does not open with a fade.
    bypassFade = bypassTarget();
    // A full fade takes 20 ms: at 48000 Hz that is 960 samples, so the step is 1/960.
    fadeStep = 1.0f / (float) (sampleRate * 0.02);

    // One sample more than the latency, as copyDelayedDry uses the size less one as its ring
    // length. A latency of 64 gives 65 samples and a ring of 64; a latency of 0 gives 1 sample and
    // a ring of 0, which means no delay.
    bypassDelay.setSize (2, std::max (0, engine->latency()) + 1);
    bypassDelay.clear();

    prepared = true;
    delayPos = 0;
}

// To be called from within the audio callback, where the play head's position is valid. Whatever
// the host does not report, or reports out of range, keeps the defaults of HostInfo.
HostInfo ShellProcessor::readHostInfo()
{
    HostInfo info;

    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            if (const auto tempo = position->getBpm(); tempo && *tempo > 1.0 && std::isfinite (*tempo))
            {
                info.bpm = *tempo;
                info.hasBpm = true;
            }

            info.playing = position->getIsPlaying();

            if (const auto quarters = position->getPpqPosition(); quarters && std::isfinite (*quarters))
            {
                info.ppq = *quarters;
                info.hasPosition = true;
            }

            if (const auto metre = position->getTimeSignature())
            {
                const auto d = metre->denominator;

                // Both numbers are taken together or not at all: 7/8 passes, while 4/3 leaves the
                // default metre.
                if (metre->numerator >= 1 && metre->numerator <= 64
                    && (d == 1 || d == 2 || d == 4 || d == 8 || d == 16 || d == 32))
                {
                    info.numerator = metre->numerator;
                    info.denominator = d;
                }
            }
        }
    }

    // Published for readers outside the audio thread; the engine gets the returned struct instead.
    bpm.store ((float) info.bpm);
    playing.store (info.playing);
    ppq.store (info.ppq);
    hasPosition.store (info.hasPosition);
    return info;
}

void ShellProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    if (definition.isMidiEffect)
    {
        runMidiEffect (buffer, midi);
        return;
    }

    if (definition.wantsMidi)
    {
        refreshValues();
        engine->processMidi (midi, buffer.getNumSamples(), values.data(), readHostInfo());
    }

    if (definition.isSynth)
    {
        // A synth has no input, and the host's buffer may hold old samples that the engine would
        // otherwise process as one.
        buffer.clear();
        refreshValues();
        engine->processMidi (midi, buffer.getNumSamples(), values.data(), readHostInfo());
    }

    // Comes after the MIDI calls, so the engine has the block's events before it renders the
    // audio.
    runEffect (buffer);
}

void ShellProcessor::runMidiEffect (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    buffer.clear();
    refreshValues();
    engine->processMidi (midi, buffer.getNumSamples(), values.data(), readHostInfo());

    for (const auto event : midi)
    {
        const auto* bytes = event.data;

        // Looks for a note-on in any channel: 0x95 & 0xf0 is 0x90. A note-on with velocity 0 means
        // note-off in MIDI and does not count. There is no audio to measure, so one such note sets
        // the meter to full.
        if (event.numBytes >= 3 && (bytes[0] & 0xf0) == 0x90 && bytes[2] != 0)
        {
            peak.store (1.0f);
            break;
        }
    }
}

void ShellProcessor::runEffect (juce::AudioBuffer<float>& buffer)
{
    const auto n = buffer.getNumSamples();
    // The buffer may carry more channels than the main output, such as those of the side chain; at
    // most two are processed.
    const auto ch = std::min ({ buffer.getNumChannels(), busChannels (*this, false, 0), 2 });

    // Also keeps the RMS division by n * ch away from zero.
    if (n == 0 || ch == 0)
        return;

    // Must come first, since inputs and outputs share channels. With a mono input and a stereo
    // side chain, channel 1 is the side chain's left, and spreadInput overwrites it with the main
    // input.
    const auto side = copySidechain (buffer, n);
    spreadInput (buffer, ch, n);

    refreshValues();
    const auto host = readHostInfo();

    // Taken after the spread, so that a doubled mono input is in both dry channels, and before the
    // engine overwrites the samples in place.
    copyDelayedDry (buffer, ch, n);

    engine->setSidechain (side.left, side.right);
    // Refers to the same samples but shows the engine just the ch main channels.
    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), ch, n);
    engine->process (view, values.data(), host);

    crossfadeAndMeasure (buffer, ch, n);
}

// Both sides of the side chain, a mono one doubled; none when the definition
// has no side chain or the host left its bus off.
ShellProcessor::SidechainView ShellProcessor::copySidechain (juce::AudioBuffer<float>& buffer, int n)
{
    if (! definition.hasSidechain)
        return {};

    const auto* bus = getBus (true, 1);
    if (bus == nullptr || ! bus->isEnabled())
        return {};

    const auto side = getBusBuffer (buffer, true, 1);
    const auto k = side.getNumChannels();
    if (k < 1)
        return {};

    // Grows if the host sends a longer block than it announced in prepareToPlay.
    if (sideCopy.getNumSamples() < n)
        sideCopy.setSize (2, n, false, false, true);

    sideCopy.copyFrom (0, 0, side, 0, 0, n);
    // With one channel, min(1, 0) picks channel 0 again; with two or more it picks channel 1.
    sideCopy.copyFrom (1, 0, side, std::min (1, k - 1), 0, n);
    return { sideCopy.getReadPointer (0), sideCopy.getReadPointer (1) };
}

// A mono input feeds both sides of a stereo output; outputs beyond the
// inputs start silent.
void ShellProcessor::spreadInput (juce::AudioBuffer<float>& buffer, int ch, int n)
{
    if (busChannels (*this, true, 0) == 1 && ch == 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, n);

    // Starts past the processed channels, so the copy made above survives: with mono in and stereo
    // out, the loop begins at channel 2.
    for (auto c = std::max (ch, getTotalNumInputChannels()); c < getTotalNumOutputChannels() && c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, n);
}

// The dry input delayed by the latency of the last preparation.
void ShellProcessor::copyDelayedDry (const juce::AudioBuffer<float>& buffer, int ch, int n)
{
    if (dryCopy.getNumSamples() < n)
        dryCopy.setSize (2, n, false, false, true);

    const auto ringLength = bypassDelay.getNumSamples() - 1;

    for (int c = 0; c < ch; ++c)
    {
        const auto* in = buffer.getReadPointer (c);
        auto* dry = dryCopy.getWritePointer (c);

        // Without latency the dry signal is a straight copy. Non-finite input becomes zero here,
        // as in the ring below.
        if (ringLength <= 0)
        {
            for (int j = 0; j < n; ++j)
                dry[j] = std::isfinite (in[j]) ? in[j] : 0.0f;
            continue;
        }

        auto* ring = bypassDelay.getWritePointer (c);
        // Each channel runs from the same start with its own position; the shared delayPos moves
        // on once, after the loop.
        auto p = delayPos;

        for (int j = 0; j < n; ++j)
        {
            const auto x = std::isfinite (in[j]) ? in[j] : 0.0f;
            // Read before write: the slot still holds the sample from ringLength samples ago. With
            // a ring of 3, the sample stored at j = 0 comes out at j = 3.
            dry[j] = ring[p];
            ring[p] = x;

            if (++p == ringLength)
                p = 0;
        }
    }

    // Ends where the channel loops ended: from 60, a block of 100 in a ring of 64 gives 160 % 64 =
    // 32. The ring advances without bypass too, so the dry signal is ready when a fade starts.
    if (ringLength > 0)
        delayPos = (int) ((delayPos + (juce::int64) n) % ringLength);
}

// The shell's own bypass crossfade toward the delayed dry copy, with the
// engine's non-finite samples as zero; then the block's peak and RMS for the
// page.
void ShellProcessor::crossfadeAndMeasure (juce::AudioBuffer<float>& buffer, int ch, int n)
{
    const auto target = bypassTarget();
    float blockPeak = 0.0f;
    double sum = 0.0;

    // The second pointer is null for mono; the loop over ch does not reach it.
    float* out[2] = { buffer.getWritePointer (0), ch > 1 ? buffer.getWritePointer (1) : nullptr };
    const float* delayed[2] = { dryCopy.getReadPointer (0), dryCopy.getReadPointer (1) };

    for (int j = 0; j < n; ++j)
    {
        // Moves one step per sample, so a fade can run over several blocks and turn round midway
        // if the target changes.
        if (bypassFade < target)
            bypassFade += fadeStep;
        else if (bypassFade > target)
            bypassFade -= fadeStep;

        // The targets are the limits themselves, so cutting off an overshoot makes the fade settle
        // exactly on 0 or 1 in spite of rounding.
        bypassFade = juce::jlimit (0.0f, 1.0f, bypassFade);

        for (int c = 0; c < ch; ++c)
        {
            // Needed even when fully bypassed, because 0 times NaN is still NaN and would spoil
            // the dry signal.
            const auto wet = std::isfinite (out[c][j]) ? out[c][j] : 0.0f;
            // Linear mix: a fade of 0.25 gives a quarter dry and three quarters wet.
            const auto y = delayed[c][j] * bypassFade + (1.0f - bypassFade) * wet;
            out[c][j] = y;
            blockPeak = std::max (blockPeak, std::abs (y));
            sum += (double) y * (double) y;
        }
    }

    qv::fx::raisePeak (peak, blockPeak);
    // One figure for all processed channels together: a constant 0.5 on both sides gives 0.5.
    rms.store ((float) std::sqrt (sum / ((double) n * (double) ch)));
}

//==============================================================================
void ShellProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto copy = apvts.copyState();

    juce::String ui;
    {
        // Held just for the copy, not while the XML is built.
        const juce::ScopedLock lock (uiLock);
        ui = uiText;
    }

    copy.setProperty (stateNames::ui, ui, nullptr);

    // A scale of 0 or less means none is known. It is left out, and loading such a block keeps the
    // current scale.
    if (const auto scale = winScale.load(); scale > 0.0)
        copy.setProperty (stateNames::winScale, scale, nullptr);

    copy.setProperty (stateNames::engine, engine->getState(), nullptr);

    if (const auto xml = copy.createXml())
        copyXmlToBinary (*xml, destData);
}

void ShellProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto loaded = readStateBlock (data, sizeInBytes, storedParams());

    // A block that cannot be read changes nothing; the checks come before the first write.
    if (! loaded)
        return;

    setUiText (loaded->ui);

    if (loaded->winScale)
        winScale.store (*loaded->winScale);

    engine->setState (loaded->engine);
    // Has to run before replaceState, as it compares the current values with the ones about to be
    // loaded.
    leaveRoundingStep (loaded->tree);
    apvts.replaceState (loaded->tree);
    // Counted last, so an editor that sees the new count finds the loaded state in place.
    ++stateLoads;
}

std::vector<StoredParam> ShellProcessor::storedParams() const
{
    std::vector<StoredParam> params;

    // Defaults are converted to plain units, since the framework gives them as 0..1.
    for (const auto& spec : definition.params)
        if (const auto* param = apvts.getParameter (spec.id))
            params.push_back ({ spec.id, param->convertFrom0to1 (param->getDefaultValue()) });

    return params;
}

void ShellProcessor::leaveRoundingStep (const juce::ValueTree& tree)
{
    // The framework keeps a parameter whose current value lies within a
    // rounding step of the loaded one; otherwise it sets the loaded value,
    // which lands a step or two away after its trip through 0..1. So that a
    // load gives the same value whatever was there before, a parameter that
    // sits within that step but not where the trip lands is first moved
    // clear of it, by far less than anyone can hear.
    for (size_t i = 0; i < definition.params.size(); ++i)
    {
        // Parameters of other types, such as switches, give null and are skipped.
        auto* param = dynamic_cast<juce::AudioParameterFloat*> (apvts.getParameter (definition.params[i].id));

        if (param == nullptr)
            continue;

        std::optional<float> value;

        for (const auto& child : tree) // the framework takes the last child with the id
            if (child.getProperty (stateNames::id).toString() == definition.params[i].id && child.hasProperty (stateNames::value))
                value = (float) child.getProperty (stateNames::value);

        if (! value)
            continue;

        const auto trip = [param] (float v) { return param->convertFrom0to1 (param->convertTo0to1 (v)); };
        // Two trips through 0..1 predict the value the load will settle on.
        const auto lands = trip (trip (*value));
        const auto current = rawValues[i]->load();

        // Nothing to do when the value is already where the load lands, or far enough off for the
        // framework to set it.
        if (current == lands || ! juce::approximatelyEqual (current, *value))
            continue;

        const auto& range = param->getNormalisableRange();
        const auto step = (range.end - range.start) * 1.0e-4f;
        // In a range of -24 to 24 the step is 0.0048. A loaded value of 24 has no room above it,
        // so the parameter goes to 23.9952 instead.
        const auto aside = *value + step <= range.end ? *value + step : *value - step;
        param->setValueNotifyingHost (param->convertTo0to1 (aside));
    }
}

void ShellProcessor::setUiText (const juce::String& text)
{
    // Code points that UTF-8 cannot carry (lone surrogates from the page)
    // would make the saved block unreadable; they become U+FFFD.
    juce::String clean;
    bool changed = false;

    // This first pass just looks for a bad code point, so text without one is not rebuilt.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        changed = changed || ! isScalarValue ((juce::uint32) *p);

    if (changed)
    {
        juce::MemoryOutputStream out;

        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            out.appendUTF8Char (isScalarValue ((juce::uint32) *p) ? *p : (juce::juce_wchar) 0xfffd);

        clean = out.toUTF8();
    }

    // Cleaning is done by now, so getStateInformation waits no longer than the assignment takes.
    const juce::ScopedLock lock (uiLock);
    // The limit counts characters, not bytes; longer text loses its end.
    uiText = (changed ? clean : text).substring (0, maxUiText);
}

} // namespace qv
