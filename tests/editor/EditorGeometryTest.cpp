// The editor's sizing and measuring rules and the web view's data folder,
// with given displays, window widths and executable paths.
#include "QvShell/EditorGeometry.h"

#include <gtest/gtest.h>

using namespace qv::editor;

namespace
{
// The expected fits, opening sizes and faces below are worked out from these two numbers, so
// changing either means recomputing those tables.
constexpr int W = 900, H = 560;

// The display's fit comes first because the stored scale is capped by it. Width and height are
// rounded separately, so a result such as 940 x 585 only nearly keeps the design's ratio.
juce::Point<int> openingSize (double stored, std::optional<juce::Rectangle<int>> area)
{
    const auto s = startScale (stored, fitScale (area, W, H));
    return { roundEven (W * s), roundEven (H * s) };
}
} // namespace

TEST (EditorGeometry, FitOfTheDisplay)
{
    struct Case
    {
        std::optional<juce::Rectangle<int>> area;
        double fit;
    };
    // The fit is 0.86 of the tighter side's ratio: 680 / 560 = 1.2143 is below 1280 / 900 =
    // 1.4222, and 0.86 * 1.2143 = 1.0443. An area of 300 x 200 would give 0.307 and stops at the
    // floor of 0.4, as does an empty one.
    const Case cases[] = {
        { juce::Rectangle<int> (0, 0, 1280, 680), 1.0443 },  { juce::Rectangle<int> (0, 0, 1920, 1040), 1.5971 },
        { juce::Rectangle<int> (0, 0, 800, 450), 0.6911 },   { juce::Rectangle<int> (0, 0, 300, 200), 0.4 },
        { juce::Rectangle<int> (0, 0, 0, 0), 0.4 },           { std::nullopt, 1.0 },
    };

    // The expected fits carry four decimals, so the tolerance is half a unit of the last one.
    for (const auto& c : cases)
        EXPECT_NEAR (fitScale (c.area, W, H), c.fit, 5e-5) << (c.area ? c.area->toString() : "no display");

    EXPECT_DOUBLE_EQ (fitScale (juce::Rectangle<int> (0, 0, 1280, 680), 0, 0), 1.0) << "not finite counts as 1";
}

TEST (EditorGeometry, OpeningSizeFromTheStoredScaleAndTheDisplay)
{
    struct Case
    {
        double stored;
        juce::Rectangle<int> area;
        int w, h;
    };
    // A stored scale counts only above 0.39; 2 is still accepted, 2.01 is not. The fit then caps
    // it: 1.5 on 1280 x 680 becomes 1.0443, hence 940 x 585. A refused value counts as 1 under the
    // same cap, so 0 on 800 x 450 opens at 0.6911, hence 622 x 387.
    const Case cases[] = {
        { 0.0, { 1280, 680 }, 900, 560 },   { 1.5, { 1920, 1040 }, 1350, 840 }, { 1.5, { 1280, 680 }, 940, 585 },
        { 0.0, { 800, 450 }, 622, 387 },    { 0.0, { 300, 200 }, 360, 224 },    { 0.39, { 1920, 1040 }, 900, 560 },
        { 2.01, { 1920, 1040 }, 900, 560 }, { 0.3901, { 1920, 1040 }, 351, 218 }, { 2.0, { 1920, 1040 }, 1437, 894 },
        { -1.0, { 1920, 1040 }, 900, 560 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (openingSize (c.stored, c.area), juce::Point<int> (c.w, c.h)) << "stored " << c.stored << " on " << c.area.toString();

    // NaN fails every ordered comparison, so it needs its own check that it counts as no stored
    // scale.
    EXPECT_EQ (openingSize (std::numeric_limits<double>::quiet_NaN(), juce::Rectangle<int> (1920, 1040)), juce::Point<int> (900, 560));
}

TEST (EditorGeometry, FaceAreaLetterboxesOtherRatios)
{
    // Sizes a window manager or host may impose: the face is whole, centred,
    // of the design's ratio, never above twice the design.
    struct Case
    {
        int w, h;
        juce::Rectangle<int> face;
    };
    // The smaller of w / 900 and h / 560 sets the face: 1592 x 836 gives 1.4929, a width of 1343.6
    // rounded to 1344 and a left margin of (1592 - 1344) / 2 = 124. At 1192 x 736 the margin of
    // 4.5 becomes 4. A zero side empties the face but leaves it centred.
    const Case cases[] = {
        { 900, 560, { 0, 0, 900, 560 } },        { 1244, 774, { 0, 0, 1244, 774 } },
        { 1592, 836, { 124, 0, 1344, 836 } },    { 1392, 836, { 24, 0, 1344, 836 } },
        { 1192, 736, { 4, 0, 1183, 736 } },      { 900, 700, { 0, 70, 900, 560 } },
        { 3840, 2100, { 1020, 490, 1800, 1120 } }, { 100, 40, { 18, 0, 64, 40 } },
        { 0, 560, { 0, 280, 0, 0 } },             { 900, 0, { 450, 0, 0, 0 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (faceArea (c.w, c.h, W, H, 2 * W, 2 * H), c.face) << c.w << " x " << c.h;
}

TEST (EditorGeometry, RoundsHalvesToEven)
{
    // Unlike std::round, which would give 1 and 3 for 0.5 and 2.5.
    EXPECT_EQ (roundEven (0.5), 0);
    EXPECT_EQ (roundEven (1.5), 2);
    EXPECT_EQ (roundEven (2.5), 2);
    EXPECT_EQ (roundEven (584.5), 584);
    EXPECT_EQ (roundEven (939.9), 940);
}

TEST (EditorGeometry, MeasuringSchedule)
{
    for (int t = 0; t <= 150; ++t)
        EXPECT_TRUE (measuresOnTick (t)) << t;
    // Measuring thins out after tick 150, so a change right after it waits until tick 180.
    for (int t = 151; t < 180; ++t)
        EXPECT_FALSE (measuresOnTick (t)) << t;
    EXPECT_TRUE (measuresOnTick (180));
    EXPECT_FALSE (measuresOnTick (181));
    EXPECT_TRUE (measuresOnTick (3000));
}

TEST (EditorGeometry, OneMeasurement)
{
    struct Case
    {
        const char* what;
        double editor, embedding, view, webScale, clip;
        double wantScale, wantClip;
        bool rescaled;
    };
    // A ratio of editor to embedding outside the tolerance multiplies the web scale: 450 / 600 * 2
    // = 1.5. When no rescale happens, the clip becomes the narrower of the two over the view, held
    // to 0.2 .. 1: 400 / 800 = 0.5. The cases that change nothing start from 1.3 and 0.7, so a
    // reset to 1 would show.
    const Case cases[] = {
        { "wider host window rescales the browser", 1000, 900, 900, 1.0, 1.0, 1000.0 / 900.0, 1.0, true },
        { "within tolerance measures the visible share", 905, 900, 1200, 1.0, 1.0, 1.0, 0.75, false },
        { "share below 0.2 stops at 0.2", 905, 900, 5000, 1.0, 1.0, 1.0, 0.2, false },
        { "share above 1 stops at 1", 905, 900, 800, 1.0, 0.5, 1.0, 1.0, false },
        { "rescale to exactly 0.4 is refused", 400, 1000, 800, 1.0, 1.0, 1.0, 0.5, false },
        { "rescale to exactly 4 is refused", 1000, 250, 500, 1.0, 1.0, 1.0, 0.5, false },
        { "rescale from an earlier scale", 450, 600, 600, 2.0, 1.0, 1.5, 1.0, true },
        { "editor narrower than 50 changes nothing", 49, 900, 900, 1.3, 0.7, 1.3, 0.7, false },
        { "embedding narrower than 50 changes nothing", 900, 49.5, 900, 1.3, 0.7, 1.3, 0.7, false },
        { "view narrower than 50 changes nothing", 900, 900, 10, 1.3, 0.7, 1.3, 0.7, false },
        { "exactly 50 is measured", 50, 50, 100, 1.0, 1.0, 1.0, 0.5, false },
    };

    for (const auto& c : cases)
    {
        const auto m = measure ({ c.editor, c.embedding, c.view }, c.webScale, c.clip);
        EXPECT_NEAR (m.webScale, c.wantScale, 1e-12) << c.what;
        EXPECT_NEAR (m.clip, c.wantClip, 1e-12) << c.what;
        EXPECT_EQ (m.rescaled, c.rescaled) << c.what;
    }
}

TEST (EditorGeometry, HostNameFromTheExecutablePath)
{
    struct Case
    {
        const char* path;
        juce::juce_wchar separator;
        const char* name;
    };
    // Only the last path component counts, without its extension, and of that only ASCII letters
    // and digits stay. A leading dot starts no extension, so .exe yields exe.
    const Case cases[] = {
        { "C:\\Program Files\\Host App\\My-Host 2.exe", '\\', "MyHost2" },
        { "C:\\Old.Tools\\host", '\\', "host" },
        { "C:\\Hosts\\.exe", '\\', "exe" },
        { "MyHost.exe", '\\', "MyHost" },
        { "/usr/bin/reaper", '/', "reaper" },
        { "/opt/Bitwig Studio/bitwig-studio", '/', "bitwigstudio" },
        { "/home/me/.local/bin/host.bin", '/', "host" },
        { "/opt/my.host/run", '/', "run" },
        { "/opt/hosts/Héte_1.x86_64", '/', "Hte1" },
        { "/", '/', "" },
        { "", '/', "" },
    };

    // The accented letter needs explicit UTF-8 decoding; juce::String's plain char constructor
    // expects ASCII.
    for (const auto& c : cases)
        EXPECT_EQ (hostName (juce::String::fromUTF8 (c.path), c.separator), c.name) << c.path;

    // All 60 characters are allowed ones, so only the limit of 40 can shorten the name.
    const auto sixty = juce::String::repeatedString ("abcdef", 10);
    EXPECT_EQ (hostName ("/usr/bin/" + sixty, '/'), sixty.substring (0, 40));
}

TEST (EditorGeometry, WebViewFolder)
{
    // Host name and tag share the last folder's name, so a difference in either gives another data
    // folder.
    const auto folder = webViewFolder (juce::File ("/home/me/.config"), hostName ("C:\\Program Files\\Host App\\My-Host 2.exe", '\\'), dpiTag (2));
    EXPECT_EQ (folder.getFullPathName(), "/home/me/.config/Quovella/WebView/MyHost2-dpi2");
    EXPECT_EQ (dpiTag (-1), "dpi-1");
}
