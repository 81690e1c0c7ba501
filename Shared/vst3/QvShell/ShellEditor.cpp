/*
 * Shows the product's page in a web view and keeps the editor's size, the browser's bounds and the
 * page's picture of the processor in step. A resize places the browser and stores the window
 * scale; the timer measures the native windows on some ticks, corrects webScale from the result
 * and sends the state. Page messages run through handlePageMessage, which reaches back into the
 * editor by the hooks set in the constructor. No state leaves before the ready hook has set
 * pageReady. In a VST3 host, startSize marks the wait between the small first size and the real
 * one.
 */
#include "QvShell/ShellEditor.h"

#include "QvShell/EditorGeometry.h"
#include "QvShell/EditorTestHook.h"
#include "QvShell/Platform.h"
#include "QvShell/ResourceProvider.h"

namespace qv
{

namespace
{
const juce::Identifier pageEvent { "qv" };
const juce::Identifier stateEvent { "qvState" };

// A VST3 host may fix the window's minimum at the view's size when it is
// attached, so that view starts small; the standalone window has no such host.
bool growsAfterAttaching (const juce::AudioProcessor& p)
{
    return p.wrapperType == juce::AudioProcessor::wrapperType_VST3;
}

// The host's name and the DPI awareness both go into the path, since WebView2 instances that share
// a user data folder need matching settings.
juce::File dataFolder()
{
    const auto host = editor::hostName (platform::executablePath(), platform::pathSeparator());
    const auto tag = editor::dpiTag (platform::dpiAwareness());
    return editor::webViewFolder (platform::userDataFolder(), host, tag);
}
} // namespace

ShellEditor::ShellEditor (ShellProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p)
{
    // The flag has to be set first, because sendState returns early while it is false.
    pageHooks.ready = [this]
    {
        pageReady = true;
        sendState (true);
    };
    pageHooks.fitScale = [this] { return fitScale(); };
    pageHooks.setSize = [this] (int w, int h) { setSize (w, h); };

    const auto folder = dataFolder();
    folder.createDirectory();

    auto options = browserOptions().withWinWebView2Options (juce::WebBrowserComponent::Options::WinWebView2()
                                                                .withUserDataFolder (folder)
                                                                .withBackgroundColour (juce::Colour (background)));
    // The hook may be null. It extends the options before the browser is built, as the browser
    // takes them at construction.
    testHook = EditorTestHook::createIfEnabled (*this);

    if (testHook != nullptr)
        options = testHook->extend (std::move (options));

    // Lives to the end of the constructor, so it also covers the goToURL call below.
    const platform::PipeGuard guard;
    browser = std::make_unique<juce::WebBrowserComponent> (options);
    platform::keepWebViewEngineLoaded();
    addAndMakeVisible (*browser);

    const auto w = processor.definition.width, h = processor.definition.height;
    setResizable (true, false);
    constrainer.setFixedAspectRatio ((double) w / (double) h);
    // For a design of 1000 x 500 the limits are 400 x 200 and 2000 x 1000. They must be set before
    // the first setSize, since resized() reads the maximum through faceArea().
    constrainer.setSizeLimits (2 * w / 5, 2 * h / 5, 2 * w, 2 * h);
    setConstrainer (&constrainer);

    // The editor is not on screen yet, so fitScale() goes by the primary display here.
    const auto scale = editor::startScale (processor.winScale.load(), fitScale());
    const juce::Point start { editor::roundEven (w * scale), editor::roundEven (h * scale) };

    if (growsAfterAttaching (processor))
    {
        // Set before setSize, which calls resized(): with startSize present the small size is not
        // stored as the user's window scale.
        startSize = start;
        setSize (getConstrainer()->getMinimumWidth(), getConstrainer()->getMinimumHeight());
    }
    else
    {
        setSize (start.x, start.y);
    }

    browser->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
    startTimer (editor::timerMs);
}

ShellEditor::~ShellEditor()
{
    // Both callbacks are stopped before the members they use go away.
    cancelPendingUpdate();
    stopTimer();
    testHook.reset();
    // Closing the window in the middle of a drag would otherwise leave the host with a gesture
    // that never ends.
    endOpenGestures (processor, grabbedIds);

    // Ending the browser tells its process to quit, which may have gone.
    const platform::PipeGuard guard;
    browser.reset();
}

juce::WebBrowserComponent::Options ShellEditor::browserOptions()
{
    // The callbacks keep this raw pointer, so the browser must not outlive the editor; the
    // destructor resets it.
    auto* self = this;

    return juce::WebBrowserComponent::Options()
        .withBackend (juce::WebBrowserComponent::Options::Backend::webview2)
        .withNativeIntegrationEnabled()
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withResourceProvider ([self] (const juce::String& path) { return self->provideResource (path); })
        .withEventListener (pageEvent, [self] (juce::var payload) { self->onPageEvent (std::move (payload)); });
}

//==============================================================================
void ShellEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (background));
}

void ShellEditor::resized()
{
    applyWebScale();

    // The scale the face is shown at; at the design's ratio that is the
    // editor's width over the design's.
    if (! startSize && getWidth() > editor::narrowestStoredWidth)
        processor.winScale.store ((double) faceArea().getWidth() / (double) processor.definition.width);

    // Restarts the measuring schedule, as a new size calls for new measurements of the native
    // windows.
    ticks = 0;
}

juce::Rectangle<int> ShellEditor::faceArea() const
{
    const auto w = processor.definition.width, h = processor.definition.height;
    return editor::faceArea (getWidth(), getHeight(), w, h, constrainer.getMaximumWidth(), constrainer.getMaximumHeight());
}

// The VST3 wrapper puts the view on the host's window in `attached`; the
// growth waits until that call has returned, so the host has taken its size.
void ShellEditor::parentHierarchyChanged()
{
    // Can be called several times before the growth happens; repeated triggers merge into one
    // update, and growToStartSize clears startSize.
    if (startSize && getPeer() != nullptr)
        triggerAsyncUpdate();
}

void ShellEditor::handleAsyncUpdate()
{
    if (startSize)
        growToStartSize();
}

// Asks the host for the start size through the wrapper (IPlugFrame::resizeView).
void ShellEditor::growToStartSize()
{
    // Copied and cleared before resizing, because resized() writes the window scale only when
    // startSize is empty.
    const auto size = *startSize;
    startSize.reset();

    if (getWidth() == size.x && getHeight() == size.y)
        resized(); // already there: only the window scale is left to write
    else
        setSize (size.x, size.y);
}

// The top left corner stays at the face's, and only the size takes the correction: a face of 800 x
// 400 with webScale 1.25 gives the browser 1000 x 500.
void ShellEditor::applyWebScale()
{
    if (browser == nullptr)
        return;

    const auto face = faceArea();
    browser->setBounds (face.getX(), face.getY(), editor::roundEven (face.getWidth() * webScale),
                        editor::roundEven (face.getHeight() * webScale));
}

double ShellEditor::fitScale() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const juce::Displays::Display* display = nullptr;

    if (isShowing())
        display = displays.getDisplayForRect (getScreenBounds());

    if (display == nullptr)
        display = displays.getPrimaryDisplay();

    // Without a display the helper gets no area and chooses the scale from the design size alone.
    if (display == nullptr)
        return editor::fitScale (std::nullopt, processor.definition.width, processor.definition.height);

    return editor::fitScale (display->userArea, processor.definition.width, processor.definition.height);
}

//==============================================================================
void ShellEditor::timerCallback()
{
    if (editor::measuresOnTick (ticks))
        measureWebView();

    ++ticks;
    // A full state goes out after a load has moved stateLoads. One dropped because the page was
    // not ready is made good by the ready hook, which sends a full state itself.
    sendState (stateCountChanged (seenStateCount, processor.stateLoads.load()));
}

void ShellEditor::measureWebView()
{
    if (getPeer() == nullptr || browser == nullptr)
        return;

    const auto widths = platform::measureWebViewWindows (*this, faceArea());

    // The windows may not exist yet; webScale and clip then keep their last values.
    if (! widths)
        return;

    const auto m = editor::measure (*widths, webScale, clip);
    webScale = m.webScale;
    clip = m.clip;

    // Moves the browser directly instead of through resized(), which would restart the ticks and
    // store the window scale again.
    if (m.rescaled)
        applyWebScale();
}

//==============================================================================
void ShellEditor::onPageEvent (juce::var payload)
{
    handlePageMessage (processor, grabbedIds, payload, pageHooks);
}

void ShellEditor::sendState (bool full)
{
    if (browser == nullptr || ! pageReady)
        return;

    platform::emitToPage (*browser, stateEvent, makePageState (processor, full, clip));
}

std::optional<juce::WebBrowserComponent::Resource> ShellEditor::provideResource (const juce::String& path) const
{
    auto resource = findResource (processor.definition, path);

    // Works on this request's own resource before it is handed over; on Linux, for example, a text
    // file gains a byte-order mark.
    if (resource)
        platform::adaptForWebView (*resource);

    return resource;
}

} // namespace qv
