#pragma once
// The page protocol without a browser: what a "qv" message from the page does
// to the processor, and the "qvState" object sent back. The editor holds the
// protocol's state (grabbed ids, the page being ready) and hands it in; what a
// message asks of the editor itself goes through the hooks.
//
// On Linux the framework's bridge loses any page message whose text holds a
// character outside ASCII (it frames the message by its length in characters
// but sends UTF-8 bytes); a page that sends such text in "ui" or "msg" must
// write those characters as JSON escapes. The state sent back is kept ASCII
// by the platform layer.
#include "QvShell/ShellProcessor.h"

#include <functional>
#include <optional>

namespace qv
{

struct PageHooks
{
    std::function<void()> ready;             // mark the page ready, send the full state
    std::function<double()> fitScale;        // the editor's display fit
    std::function<void (int, int)> setSize;  // resize the editor
};

// Acts on one page message; anything malformed is dropped without effect.
void handlePageMessage (ShellProcessor& processor, juce::StringArray& grabbedIds, const juce::var& payload,
                        const PageHooks& hooks);

// The editor size that "zoom" with scale v asks for, given the display fit:
// v is held to 0.5 to 4 (an infinite v so gives 4) and capped by the fit;
// nothing when the result is not finite (a NaN v or fit).
std::optional<juce::Point<int>> zoomSize (double v, double fit, int width, int height);

// Ends the change gesture of every id the page left open.
void endOpenGestures (ShellProcessor& processor, const juce::StringArray& grabbedIds);

// How a parameter's plain value reaches the page: a Bool as true above 0.5,
// a Choice as the nearest index (halves to even), anything else as a number.
juce::var pageValue (const ParamSpec& spec, float value);

// One "qvState" object; the full form adds the page text, sample rate and
// whether this is the standalone program. Takes the peak.
juce::var makePageState (ShellProcessor& processor, bool full, double clip);

// True when the processor's stored-state counter moved since the last call;
// keeps the count it saw.
bool stateCountChanged (int& seen, int count);

} // namespace qv
