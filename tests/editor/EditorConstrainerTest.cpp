// The editor's constrainer: a window's own check keeps the design's ratio,
// an editor placed into a slot by its parent takes the slot.
#include "QvShell/EditorConstrainer.h"

#include <gtest/gtest.h>

namespace
{
constexpr int W = 900, H = 560;

struct Placed : ::testing::Test
{
    Placed()
    {
        constrainer.setFixedAspectRatio ((double) W / H);
        constrainer.setSizeLimits (2 * W / 5, 2 * H / 5, 2 * W, 2 * H);
        parent.setSize (1592, 866);
        parent.addAndMakeVisible (editor);
        editor.setBounds (0, 30, 1244, 774);
    }

    void place (juce::Rectangle<int> slot)
    {
        const auto now = editor.getBounds();
        constrainer.setBoundsForComponent (&editor, slot, slot.getY() != now.getY() && slot.getBottom() == now.getBottom(),
                                           slot.getX() != now.getX() && slot.getRight() == now.getRight(),
                                           slot.getY() == now.getY() && slot.getBottom() != now.getBottom(),
                                           slot.getX() == now.getX() && slot.getRight() != now.getRight());
    }

    qv::EditorConstrainer constrainer;
    juce::Component parent, editor;
};
} // namespace

TEST_F (Placed, AnEditorInAParentTakesItsSlot)
{
    // The standalone window, maximised or resized by a window manager, places
    // the editor below its notice; the framework's constrainer grew it to the
    // ratio past the window's bottom.
    const juce::Rectangle<int> slots[] = { { 0, 30, 1592, 836 }, { 0, 30, 1392, 836 }, { 0, 30, 1192, 736 },
                                           { 0, 30, 1244, 900 }, { 0, 30, 900, 560 } };

    for (const auto& slot : slots)
    {
        place (slot);
        EXPECT_EQ (editor.getBounds(), slot);
    }
}

TEST_F (Placed, AWindowsOwnCheckKeepsTheRatioAndLimits)
{
    // What the standalone window asks while the user drags its edges.
    struct Case
    {
        juce::Rectangle<int> asked;
        bool bottom, right;
        int w, h;
    };
    const Case cases[] = {
        { { 0, 0, 1350, 774 }, false, true, 1350, 840 }, { { 0, 0, 1244, 840 }, true, false, 1350, 840 },
        { { 0, 0, 200, 100 }, true, true, 360, 224 },     { { 0, 0, 4000, 2500 }, true, true, 1800, 1120 },
    };

    for (const auto& c : cases)
    {
        auto bounds = c.asked;
        constrainer.checkBounds (bounds, { 0, 0, 1244, 774 }, {}, false, false, c.bottom, c.right);
        EXPECT_EQ (bounds.getWidth(), c.w) << c.asked.toString();
        EXPECT_EQ (bounds.getHeight(), c.h) << c.asked.toString();
    }

    // A check alone leaves nothing behind for the next placement.
    place ({ 0, 30, 1392, 836 });
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 30, 1392, 836));
}

TEST (EditorConstrainer, AComponentOnItsOwnKeepsTheRatio)
{
    qv::EditorConstrainer constrainer;
    constrainer.setFixedAspectRatio ((double) W / H);
    juce::Component c;
    c.setBounds (0, 0, 900, 560);
    constrainer.setBoundsForComponent (&c, { 0, 0, 1350, 560 }, false, false, false, true);
    EXPECT_EQ (c.getWidth(), 1350);
    EXPECT_EQ (c.getHeight(), 840);
}
