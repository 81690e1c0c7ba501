#pragma once
// The editor's constrainer. Sizes that a user or a host asks for keep the
// design's aspect ratio and the size limits, as the framework's constrainer
// keeps them (hosts read its figures; the standalone window passes its
// drags through it). An editor that its parent places into a slot, as the
// standalone window does below its notice bar, takes that slot as it is:
// grown to the aspect ratio it would reach past the window and be cut off.
// The editor letterboxes the face inside whatever size it has.
#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace qv
{

class EditorConstrainer : public juce::ComponentBoundsConstrainer
{
public:
    void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                      const juce::Rectangle<int>& limits, bool top, bool left, bool bottom, bool right) override;

    void applyBoundsToComponent (juce::Component& component, juce::Rectangle<int> bounds) override;

private:
    // The bounds of the last check, before the aspect ratio was applied.
    std::optional<juce::Rectangle<int>> asked;
};

} // namespace qv
