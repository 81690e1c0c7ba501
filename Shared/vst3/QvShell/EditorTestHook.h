#pragma once
// A remote control for the end-to-end tests, compiled in only when the build
// asks for test hooks and active only when QV_TEST_HOOK_DIR names a folder.
// The test writes one command into <folder>/cmd; the hook answers in
// <folder>/out (written whole, then renamed):
//
//     info                 the editor's state as JSON
//     eval <script>        the script's result in the page, as JSON
//     set <id> <value>     sets a parameter from the processor side
//     get <id>             a parameter's plain value
//     size <w> <h>         resizes the editor as a host would
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

namespace qv
{

class ShellEditor;

class EditorTestHook
{
public:
    virtual ~EditorTestHook() = default;

    // Null unless the build has test hooks and the folder is set.
    static std::unique_ptr<EditorTestHook> createIfEnabled (ShellEditor& editor);

    // The browser options with the hook's own event listener added: script
    // results come back through the page bridge.
    virtual juce::WebBrowserComponent::Options extend (juce::WebBrowserComponent::Options options) = 0;
};

} // namespace qv
