// Lays out the page for a plain browser: every file of the product's resource
// table, written flat into one folder under its own name, with the bytes the
// editor's resource provider serves for it. scripts/preview serves the folder.
//
//   sat_preview_layout <folder>
//
// The folder is emptied of files first, so it holds the table and nothing
// else; its path is printed as the last line.
#include "QvShell/PluginDefinition.h"
#include "QvShell/ResourceProvider.h"

#include <iostream>

namespace
{
int fail (const juce::String& text)
{
    std::cerr << "sat_preview_layout: " << text << std::endl;
    return 1;
}

bool emptyFolder (const juce::File& folder)
{
    if (! folder.createDirectory())
        return false;

    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
        if (! f.deleteFile())
            return false;

    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
        return fail ("usage: sat_preview_layout <folder>");

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    if (! emptyFolder (folder))
        return fail ("cannot empty " + folder.getFullPathName());

    const auto definition = qv::pluginDefinition();

    for (int i = 0; i < definition.resourceCount; ++i)
    {
        const juce::String name = definition.getNamedResourceOriginalFilename (definition.resourceNames[i]);
        // Asked for the way the page asks, so the folder gets what the page gets.
        const auto resource = qv::findResource (definition, "/" + name);
        if (! resource)
            return fail ("the table does not serve " + name);

        const auto& bytes = resource->data;
        if (! folder.getChildFile (name).replaceWithData (bytes.data(), bytes.size()))
            return fail ("cannot write " + name);
    }

    std::cout << folder.getFullPathName() << std::endl;
    return 0;
}
