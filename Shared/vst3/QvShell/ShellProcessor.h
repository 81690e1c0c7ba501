#pragma once
// The one audio processor the host (or the standalone wrapper) sees. It is
// generic: the product's definition fixes its buses, host parameters, bypass,
// MIDI behaviour and engine. Around the engine it keeps a dry copy delayed by
// the latency (for its own bypass crossfade), guards the output against
// non-finite samples, measures the block for the page and stores the state.
//
// The fields are public because the editor and its page bridge read them;
// the audio-path fields (values, the buffers, delayPos, bypassFade, fadeStep)
// belong to prepareToPlay and processBlock alone.
#include "QvShell/ParameterLayout.h"
#include "QvShell/PluginDefinition.h"
#include "QvShell/StateBlock.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

namespace qv
{

class ShellProcessor : public juce::AudioProcessor,
                       public juce::Timer
{
public:
    ShellProcessor();
    ~ShellProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void timerCallback() override;

    // Index of the exposed parameter with exactly this id, -1 when none.
    int paramIndex (const juce::String& id) const;

    // Current plain values in host order; dest has room for one per parameter.
    void copyValues (float* dest) const;

    // Stores the page's text, at most 8000 characters.
    void setUiText (const juce::String& text);

    // What the song is doing now; also publishes tempo and transport.
    HostInfo readHostInfo();

    // The buses a definition asks for. A member because the framework keeps
    // BusesProperties protected.
    static BusesProperties makeBuses (const PluginDefinition& definition);

    static constexpr int maxUiText = 8000;

    const PluginDefinition definition;
    juce::AudioProcessorValueTreeState apvts;
    std::unique_ptr<Engine> engine;

    // Shared with the editor; peak is taken with an exchange against 0.
    std::atomic<float> peak { 0.0f };
    std::atomic<float> rms { 0.0f };
    std::atomic<float> bpm { 120.0f };
    std::atomic<bool> playing { false };
    std::atomic<bool> hasPosition { false };
    std::atomic<double> ppq { 0.0 };
    std::atomic<int> stateLoads { 0 };
    std::atomic<double> winScale { 0.0 };

    std::vector<std::atomic<float>*> rawValues;
    std::vector<float> values;
    juce::AudioParameterBool* bypassParam = nullptr;
    int bypassIndex = -1;

    juce::CriticalSection uiLock;
    juce::String uiText;

    juce::AudioBuffer<float> dryCopy;
    juce::AudioBuffer<float> sideCopy;
    juce::AudioBuffer<float> bypassDelay;
    int delayPos = 0;
    float bypassFade = 0.0f;
    float fadeStep = 0.001f;
    bool prepared = false;

private:
    void refreshValues() noexcept;
    float bypassTarget() const noexcept;
    void runMidiEffect (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void runEffect (juce::AudioBuffer<float>& buffer);
    std::vector<StoredParam> storedParams() const;
    void leaveRoundingStep (const juce::ValueTree& tree);

    struct SidechainView
    {
        const float* left = nullptr;
        const float* right = nullptr;
    };

    // The steps of runEffect(), in order.
    SidechainView copySidechain (juce::AudioBuffer<float>& buffer, int numSamples);
    void spreadInput (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples);
    void copyDelayedDry (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples);
    void crossfadeAndMeasure (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShellProcessor)
};

} // namespace qv
