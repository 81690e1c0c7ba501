#pragma once
// The editor's sizing rules without a window: the display fit, the start
// scale, the measuring schedule, what one measurement of the web view's
// windows changes, and the web view's data folder. The editor applies them;
// the tests check them with given numbers.
#include "QvShell/Platform.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace qv::editor
{

inline constexpr int timerMs = 33;
inline constexpr int measureEveryTickBelow = 150;
inline constexpr int measureEvery = 30;
inline constexpr double narrowestMeasured = 50.0;
inline constexpr double widthTolerance = 0.015;
inline constexpr double minWebScale = 0.4, maxWebScale = 4.0;
inline constexpr double minClip = 0.2;
inline constexpr double fitWidthShare = 0.88, fitHeightShare = 0.86, minFit = 0.4;
inline constexpr double minStoredScale = 0.39, maxStoredScale = 2.01;
inline constexpr int narrowestStoredWidth = 50;

// Nearest integer, halves to even.
int roundEven (double x);

// The largest scale at which a design of width x height fits a display's
// user area; 1 without a display or when the figure is not finite.
double fitScale (std::optional<juce::Rectangle<int>> userArea, int width, int height);

// The scale the editor opens at, from the stored scale (0 when none) and the fit.
double startScale (double stored, double fit);

// Where the face goes in an editor of width x height: the largest area of the
// design's aspect ratio, no larger than the largest editor (maxWidth x
// maxHeight), centred. A window or host that gives the editor another ratio
// gets the rest in the background colour rather than a face cut off.
juce::Rectangle<int> faceArea (int width, int height, int designWidth, int designHeight, int maxWidth, int maxHeight);

// Whether the timer measures on this tick.
bool measuresOnTick (int ticks);

// What one measurement changes.
struct Measurement
{
    double webScale = 1.0;
    double clip = 1.0;
    bool rescaled = false; // the browser's bounds must follow the new webScale
};

// Applies one measurement to the current webScale and clip; windows narrower
// than 50 pixels change nothing.
Measurement measure (const platform::WebViewWindows& widths, double webScale, double clip);

// The executable's name without folders and ending, in letters and digits
// only, at most 40 characters.
juce::String hostName (const juce::String& executablePath, juce::juce_wchar separator);

// "dpi" and the awareness number.
juce::String dpiTag (int awareness);

// appData/Quovella/WebView/<host>-<dpi tag>.
juce::File webViewFolder (const juce::File& appData, const juce::String& host, const juce::String& tag);

} // namespace qv::editor
