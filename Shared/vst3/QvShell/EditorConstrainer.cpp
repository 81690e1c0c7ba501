#include "QvShell/EditorConstrainer.h"

namespace qv
{

void EditorConstrainer::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                                     const juce::Rectangle<int>& limits, bool top, bool left, bool bottom, bool right)
{
    asked = bounds;
    juce::ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, top, left, bottom, right);
}

void EditorConstrainer::applyBoundsToComponent (juce::Component& component, juce::Rectangle<int> bounds)
{
    // Only a component that is being placed gets here after a check; a
    // window that asks about its own size only checks.
    if (component.getParentComponent() != nullptr && asked)
        bounds = *asked;

    asked.reset();
    juce::ComponentBoundsConstrainer::applyBoundsToComponent (component, bounds);
}

} // namespace qv
