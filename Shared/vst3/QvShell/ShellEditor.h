#pragma once
// The plug-in's editor: one web view showing the embedded page, scaled as a
// whole from the definition's design size. It opens at the stored window
// scale (never larger than the display allows), writes every new size back
// as that scale, measures the web view's native windows so that the page
// fits exactly what the host shows, and drives the page protocol: the page's
// "qv" messages act on the processor, and every 33 ms the state goes back.
//
// In a VST3 host the view is attached at the editor's smallest size and grows
// to its start size right after: some hosts (Ardour) take the size the view
// has at attach time as the window's minimum for as long as the view lives.
#include "QvShell/EditorConstrainer.h"
#include "QvShell/PageProtocol.h"
#include "QvShell/ShellProcessor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>
#include <optional>

namespace qv
{

class EditorTestHook;

class ShellEditor : public juce::AudioProcessorEditor,
                    private juce::Timer,
                    private juce::AsyncUpdater
{
public:
    explicit ShellEditor (ShellProcessor& processor);
    ~ShellEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;

    // The largest scale at which the design fits the editor's display.
    double fitScale() const;

    // The part of the editor that the face fills (before the web view's own
    // correction): all of it at the design's aspect ratio, else letterboxed.
    juce::Rectangle<int> faceArea() const;

    // The page protocol: the "qv" listener and the state sender.
    void onPageEvent (juce::var payload);
    void sendState (bool full);

    // Serves the page files from the definition's resource table.
    std::optional<juce::WebBrowserComponent::Resource> provideResource (const juce::String& path) const;

    static constexpr juce::uint32 background = 0xff050506;

    ShellProcessor& processor;
    std::unique_ptr<juce::WebBrowserComponent> browser;
    juce::StringArray grabbedIds;
    bool pageReady = false;
    int seenStateCount = -1;
    int ticks = 0;
    double webScale = 1.0;
    double clip = 1.0;

private:
    void timerCallback() override;
    void handleAsyncUpdate() override;
    void growToStartSize();
    void measureWebView();
    void applyWebScale();
    juce::WebBrowserComponent::Options browserOptions();

    EditorConstrainer constrainer;
    PageHooks pageHooks; // what page messages may ask of the editor
    // The size to grow to once attached; set while the view waits at its
    // smallest size, when the window scale is not written.
    std::optional<juce::Point<int>> startSize;
    std::unique_ptr<EditorTestHook> testHook;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShellEditor)
};

} // namespace qv
