// The resource provider over the real resource table: which file a request
// path names, its MIME type, and the bytes it serves.
#include "BinaryData.h"
#include "QvShell/ResourceProvider.h"

#include <gtest/gtest.h>

namespace
{
// Sets only the resource fields, from the same table that pluginDefinition uses.
qv::PluginDefinition tableDefinition()
{
    qv::PluginDefinition d;
    d.resourceNames = BinaryData::namedResourceList;
    d.resourceCount = BinaryData::namedResourceListSize;
    d.getNamedResource = BinaryData::getNamedResource;
    d.getNamedResourceOriginalFilename = BinaryData::getNamedResourceOriginalFilename;
    return d;
}

// Reads the file from the source folders, as a reference independent of the built-in table. A name
// found in neither folder gives an empty block.
juce::MemoryBlock sourceBytes (const juce::String& file)
{
    juce::MemoryBlock block;
    for (const auto* dir : { QV_WEB_DIR_SATURATOR, QV_WEB_DIR_SHARED })
        if (auto f = juce::File (dir).getChildFile (file); f.existsAsFile())
            f.loadFileAsData (block);
    return block;
}

bool sameBytes (const juce::WebBrowserComponent::Resource& r, const juce::MemoryBlock& b)
{
    // Sizes are compared first, so memcmp does not read past the shorter one.
    return r.data.size() == b.getSize() && std::memcmp (r.data.data(), b.getData(), b.getSize()) == 0;
}
} // namespace

TEST (ResourceProvider, FileNameOfARequestPath)
{
    // The text after the last slash is taken first, then cut at the first question mark, and an
    // empty result becomes index.html. Since the slash comes first, one inside a query counts too:
    // /index.html?r=/a gives a.
    const std::pair<const char*, const char*> cases[] = {
        { "/", "index.html" },
        { "", "index.html" },
        { "/index.html?v=2", "index.html" },
        { "/?v=2", "index.html" },
        { "/fonts/Italiana-n400.woff2", "Italiana-n400.woff2" },
        { "/index.html?r=/a", "a" },
        { "/folder/", "index.html" },
        { "qv-host.js", "qv-host.js" },
        { "/a?b?c", "a" },
    };

    for (const auto& [path, name] : cases)
        EXPECT_EQ (qv::requestedFileName (path), name) << path;
}

TEST (ResourceProvider, MimeTypeByEndingIgnoringCase)
{
    // Only the listed endings are known; close relatives such as htm, woff and jpeg get the
    // general binary type.
    const std::pair<const char*, const char*> cases[] = {
        { "index.html", "text/html" },       { "INDEX.HTML", "text/html" },       { "page.htm", "application/octet-stream" },
        { "a.css", "text/css" },             { "a.js", "text/javascript" },       { "a.JS", "text/javascript" },
        { "f.woff2", "font/woff2" },         { "f.woff", "application/octet-stream" },
        { "i.png", "image/png" },            { "i.svg", "image/svg+xml" },        { "i.jpg", "image/jpeg" },
        { "i.jpeg", "application/octet-stream" }, { "d.json", "application/json" }, { "README", "application/octet-stream" },
    };

    for (const auto& [name, type] : cases)
        EXPECT_EQ (qv::mimeTypeFor (name), type) << name;
}

TEST (ResourceProvider, ServesEveryFileOfTheTableUnderItsExactName)
{
    const auto d = tableDefinition();
    ASSERT_GT (d.resourceCount, 0);

    for (int i = 0; i < d.resourceCount; ++i)
    {
        const juce::String file (BinaryData::originalFilenames[i]);
        const auto r = qv::findResource (d, "/" + file);
        ASSERT_TRUE (r.has_value()) << file;
        // Fonts are let off the byte comparison, but they must still be found and have a type.
        EXPECT_TRUE (sameBytes (*r, sourceBytes (file)) || file.endsWith (".woff2")) << file;
        EXPECT_EQ (r->mimeType, qv::mimeTypeFor (file)) << file;
        // The general type is the fallback, so adding a file with a new ending to the table fails
        // here until mimeTypeFor knows it.
        EXPECT_NE (r->mimeType, "application/octet-stream") << file;
    }
}

TEST (ResourceProvider, RequestsForThePage)
{
    const auto d = tableDefinition();
    const auto page = sourceBytes ("index.html");
    ASSERT_GT (page.getSize(), 0u);

    // Each of these ends in a slash, is empty, or leaves index.html or nothing once the query is
    // cut.
    for (const auto* path : { "/", "", "/index.html?v=2", "/?v=2", "/folder/", "juce://juce.backend/" })
    {
        const auto r = qv::findResource (d, path);
        ASSERT_TRUE (r.has_value()) << path;
        EXPECT_EQ (r->mimeType, "text/html") << path;
        EXPECT_TRUE (sameBytes (*r, page)) << path;
    }

    const auto font = qv::findResource (d, "/fonts/Italiana-n400.woff2");
    ASSERT_TRUE (font.has_value());
    EXPECT_EQ (font->mimeType, "font/woff2");
    EXPECT_GT (font->data.size(), 1000u);

    // Each request gets its own copy.
    auto a = qv::findResource (d, "/");
    // If the data were shared with the table, this changed byte would show in the next request.
    a->data[0] = std::byte { 0 };
    EXPECT_TRUE (sameBytes (*qv::findResource (d, "/"), page));
}

TEST (ResourceProvider, NoResourceForOtherNames)
{
    const auto d = tableDefinition();

    // Names must match the original file name in case and in full. index_html has the form of a
    // table identifier, which is not accepted, and %00 is not decoded. /../index.html/x asks for
    // x, since only the last part counts.
    for (const auto* path : { "/Index.html", "/index.html?r=/a", "/INDEX.HTML", "/index.htm", "/../index.html/x",
                              "/index_html", "/nothing.js", "/index.html%00" })
        EXPECT_FALSE (qv::findResource (d, path).has_value()) << path;

    EXPECT_FALSE (qv::findResource (qv::PluginDefinition {}, "/").has_value()) << "a definition without a table";
}
