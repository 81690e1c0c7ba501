#pragma once
// Serves the page files compiled into the program: a requested path becomes
// a file name of the definition's resource table, and the file's bytes come
// back with a MIME type chosen by the name's ending. Nothing is read from
// disk or network.
#include "QvShell/PluginDefinition.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

namespace qv
{

// The file name a request path asks for: its last segment, without a query,
// "index.html" when empty.
juce::String requestedFileName (const juce::String& path);

// The MIME type for a file name, by its ending, ignoring case.
juce::String mimeTypeFor (const juce::String& fileName);

// The resource for a request path, or nothing when no file of that exact
// name is in the table.
std::optional<juce::WebBrowserComponent::Resource> findResource (const PluginDefinition& definition,
                                                                 const juce::String& path);

} // namespace qv
