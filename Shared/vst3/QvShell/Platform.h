#pragma once
// What the editor needs of the operating system, behind one small interface:
// where the user's application data lives, which program we run in, the
// thread's DPI awareness, the sizes of the native windows that the web
// view puts under the editor's window, and the program's end (its web view's
// processes end with it; the standalone program quits on the system's
// request). Each platform has its own .cpp.
#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

namespace qv::platform
{

// The user's application-data folder, not created; an empty path when the
// system gives none.
juce::File userDataFolder();

// Full path of the process's executable: the standalone program itself, or
// the host that loaded the plug-in.
juce::String executablePath();

// In the standalone program, on the message thread: makes the system's
// request to end the program (SIGTERM, as at logout or shutdown) a quit
// request, so the program closes and saves its state as on a normal quit.
// Never for a plug-in: the signal belongs to the host. Later calls do
// nothing.
void quitOnTerminationSignal();

// The separator between folders in executablePath().
juce::juce_wchar pathSeparator();

// The calling thread's DPI awareness as a number: -1 invalid, 0 unaware,
// 1 system aware, 2 per-monitor aware.
int dpiAwareness();

// Widths in physical pixels of the editor's face area in its native window,
// of the web view's embedding window and of the web view's own window.
struct WebViewWindows
{
    double editor = 0.0;
    double embedding = 0.0;
    double view = 0.0;
};

// Measures the web view's windows below the editor's native window; nothing
// without a native window or when either of the two is not there.
std::optional<WebViewWindows> measureWebViewWindows (juce::Component& editor, juce::Rectangle<int> faceArea);

// While one lives, a write by this thread to a pipe whose reader has gone
// fails instead of raising a signal that would end the host. The framework's
// web view talks to its browser process through pipes from this thread.
class PipeGuard
{
public:
    PipeGuard();
    ~PipeGuard();

private:
    bool active = false;
    JUCE_DECLARE_NON_COPYABLE (PipeGuard)
};

// Once a web view exists: keeps the libraries of the web view that leave a
// thread running in the process loaded for the rest of it, though the
// framework unloads them when its last instance goes. Later calls do nothing.
void keepWebViewEngineLoaded();

// Prepares a served file for this platform's web view.
void adaptForWebView (juce::WebBrowserComponent::Resource& resource);

// Emits an event to the page while the browser is visible, as the
// framework's emitEventIfBrowserIsVisible does, and arriving whole whatever
// characters its text holds.
void emitToPage (juce::WebBrowserComponent& browser, const juce::Identifier& eventId, const juce::var& object);

// The peer's window as it is on screen, web view included; for tests.
juce::Image captureWindow (juce::ComponentPeer& peer);

} // namespace qv::platform
