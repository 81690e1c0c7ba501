/*
 * Pure sizing arithmetic: each function works only from its arguments and keeps nothing between
 * calls. The caller therefore holds the web scale and clip, passes them to measure() and stores
 * what comes back.
 */
#include "QvShell/EditorGeometry.h"

#include <cmath>

namespace qv::editor
{

int roundEven (double x)
{
    // Relies on the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
    return (int) std::nearbyint (x);
}

double fitScale (std::optional<juce::Rectangle<int>> userArea, int width, int height)
{
    if (! userArea)
        return 1.0;

    // A 1000 x 600 design on a 1920 x 1040 area gives 1.49 by height and 1.69 by width, so height
    // decides.
    const auto a = userArea->getHeight() * fitHeightShare / height;
    const auto b = userArea->getWidth() * fitWidthShare / width;
    const auto m = std::min (a, b);

    if (! std::isfinite (m))
        return 1.0;

    return std::max (m, minFit);
}

double startScale (double stored, double fit)
{
    // Zero and NaN fail this test and open at 1 or the fit, whichever is smaller. A stored 1.5
    // with a fit of 1.2 opens at 1.2.
    if (stored > minStoredScale && stored < maxStoredScale)
        return std::min (fit, stored);

    return std::min (fit, 1.0);
}

juce::Rectangle<int> faceArea (int width, int height, int designWidth, int designHeight, int maxWidth, int maxHeight)
{
    const auto w = std::max (0, std::min (width, maxWidth));
    const auto h = std::max (0, std::min (height, maxHeight));

    // Exact comparison in integers, so that an editor of the design's own
    // ratio is never shrunk by a rounding.
    const auto widthBound = (juce::int64) w * designHeight <= (juce::int64) h * designWidth;
    // For a 1000 x 500 editor and an 800 x 600 design, height binds: 666.67 rounds to 667 x 500,
    // placed at x = 166.
    const auto faceW = widthBound ? w : std::min (w, roundEven ((double) h * designWidth / designHeight));
    const auto faceH = widthBound ? std::min (h, roundEven ((double) w * designHeight / designWidth)) : h;

    return { (width - faceW) / 2, (height - faceH) / 2, faceW, faceH };
}

bool measuresOnTick (int ticks)
{
    // At 33 ms a tick, this measures on every tick for about five seconds, then about once a
    // second.
    return ticks < measureEveryTickBelow || ticks % measureEvery == 0;
}

Measurement measure (const platform::WebViewWindows& w, double webScale, double clip)
{
    Measurement m { webScale, clip, false };
    const auto a = w.editor, d = w.embedding, e = w.view;

    // This also keeps the divisions below away from zero.
    if (a < narrowestMeasured || d < narrowestMeasured || e < narrowestMeasured)
        return m;

    // The embedding window should be as wide as the editor's; when it is not,
    // the browser is scaled until it is.
    if (const auto r = a / d; std::abs (r - 1.0) > widthTolerance)
    {
        // Editor 1200, embedding 1000 and scale 1.0 give 1.2. The clip waits for a later
        // measurement, since these widths belong to the old scale. A result outside the limits
        // falls through to the clip.
        if (const auto s = r * webScale; s > minWebScale && s < maxWebScale)
        {
            m.webScale = s;
            m.rescaled = true;
            return m;
        }
    }

    const auto c = std::min (d, a) / e;
    m.clip = c < minClip ? minClip : std::min (c, 1.0);
    return m;
}

juce::String hostName (const juce::String& path, juce::juce_wchar separator)
{
    const auto s = path.lastIndexOfChar (separator);
    const auto t = path.lastIndexOfChar ('.');
    // A dot counts as the ending only after the file name's first character, so dots in folder
    // names are ignored. Without a separator s is -1 and the name starts at 0.
    const auto name = t > s + 1 ? path.substring (s + 1, t) : path.substring (s + 1);

    return name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789").substring (0, 40);
}

juce::String dpiTag (int awareness)
{
    return "dpi" + juce::String (awareness);
}

juce::File webViewFolder (const juce::File& appData, const juce::String& host, const juce::String& tag)
{
    return appData.getChildFile ("Quovella").getChildFile ("WebView").getChildFile (host + "-" + tag);
}

} // namespace qv::editor
