/*
 * Answers requests for page files from the plug-in's built-in resource table: findResource reduces
 * the path to a bare file name, looks for the entry with that original name and returns its bytes
 * with a MIME type chosen by the name's ending.
 */
#include "QvShell/ResourceProvider.h"

namespace qv
{

juce::String requestedFileName (const juce::String& path)
{
    // "/ui/app.js?v=2" becomes "app.js", while "/" leaves nothing and so asks for index.html.
    auto name = path.fromLastOccurrenceOf ("/", false, false);

    if (name.containsChar ('?'))
        name = name.upToFirstOccurrenceOf ("?", false, false);

    return name.isEmpty() ? juce::String ("index.html") : name;
}

juce::String mimeTypeFor (const juce::String& fileName)
{
    static const std::pair<const char*, const char*> types[] = {
        { ".html", "text/html" },    { ".css", "text/css" },   { ".js", "text/javascript" },
        { ".woff2", "font/woff2" },  { ".png", "image/png" },  { ".svg", "image/svg+xml" },
        { ".jpg", "image/jpeg" },    { ".json", "application/json" },
    };

    for (const auto& [ending, type] : types)
        if (fileName.endsWithIgnoreCase (ending))
            return type;

    return "application/octet-stream";
}

std::optional<juce::WebBrowserComponent::Resource> findResource (const PluginDefinition& definition,
                                                                 const juce::String& path)
{
    if (definition.getNamedResource == nullptr || definition.getNamedResourceOriginalFilename == nullptr)
        return std::nullopt;

    const auto name = requestedFileName (path);

    for (int i = 0; i < definition.resourceCount; ++i)
    {
        const auto* resourceName = definition.resourceNames[i];
        const auto* file = definition.getNamedResourceOriginalFilename (resourceName);

        // Folders are gone from name, so of two entries with the same file name the first is
        // served; case must match.
        if (file == nullptr || name != juce::String::fromUTF8 (file))
            continue;

        int size = 0;
        const auto* bytes = reinterpret_cast<const std::byte*> (definition.getNamedResource (resourceName, size));

        juce::WebBrowserComponent::Resource resource;

        // An empty file still counts as found and goes out with no data, unlike a missing one,
        // which gives nullopt.
        if (bytes != nullptr && size > 0)
            resource.data.assign (bytes, bytes + size);

        resource.mimeType = mimeTypeFor (name);
        return resource;
    }

    return std::nullopt;
}

} // namespace qv
