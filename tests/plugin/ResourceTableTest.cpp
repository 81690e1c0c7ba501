// The generated resource table, checked against the page folders it was
// made from: names, order, sizes, bytes and the two lookups.
#include "BinaryData.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstring>
#include <iterator>

namespace
{
struct Entry
{
    juce::String name, file;
};

// Joins the two parallel arrays of the table, where the same index means the same resource, and
// keeps the table's order, which the tests below depend on.
std::vector<Entry> entries()
{
    std::vector<Entry> list;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        list.push_back ({ BinaryData::namedResourceList[i], BinaryData::originalFilenames[i] });
    return list;
}

// Looks in the saturator folder first, so its file is taken when both folders have one of that
// name. The result is an empty File when neither has it, and callers have to check existsAsFile.
juce::File sourceFileFor (const juce::String& file)
{
    for (const auto* dir : { QV_WEB_DIR_SATURATOR, QV_WEB_DIR_SHARED })
        if (auto f = juce::File (dir).getChildFile (file); f.existsAsFile())
            return f;
    return {};
}
} // namespace

TEST (ResourceTable, NamesFollowTheFileNamesInByteOrder)
{
    const auto list = entries();

    for (size_t i = 0; i < list.size(); ++i)
    {
        const auto& e = list[i];
        // Dots turn into underscores and hyphens vanish: "qv-host.js" becomes "qvhost_js".
        EXPECT_EQ (e.name, e.file.replaceCharacter ('.', '_').removeCharacters ("-")) << e.file;
        EXPECT_TRUE (e.name.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_")) << e.name;
        EXPECT_FALSE (e.file.startsWithChar ('.'));
        EXPECT_NE (e.file, "CMakeLists.txt");

        // Strictly smaller, so this also rules out two equal file names. Byte order puts capitals
        // first, which is why "Montserrat-n400.woff2" stands before "index.html".
        if (i > 0)
            EXPECT_LT (std::strcmp (list[i - 1].file.toRawUTF8(), e.file.toRawUTF8()), 0) << e.file;

        // The way back from the resource name must lead to the same row's file name.
        EXPECT_EQ (juce::String (BinaryData::getNamedResourceOriginalFilename (e.name.toRawUTF8())), e.file);
    }
}

TEST (ResourceTable, HoldsTheFifteenPageFiles)
{
    const char* const expected[] = {
        "Italiana-n400.woff2", "Montserrat-n400.woff2", "Montserrat-n500.woff2", "Montserrat-n600.woff2",
        "index.html", "qv-host.js", "qv-vesk.css", "qv-vesk.js", "qv-window.js", "sat-dsp.js", "sat-vesk.css",
        "sat-vesk.js", "tavrin-audio.js", "tavrin-worklet.js", "tavrin.js",
    };
    const auto list = entries();
    // Stops on a different length, since the loop indexes both lists.
    ASSERT_EQ (list.size(), std::size (expected));
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ (list[i].file, juce::String (expected[i])) << i;
}

TEST (ResourceTable, BlocksHoldTheFilesFollowedByZero)
{
    for (const auto& e : entries())
    {
        // No resource can have this size, so a lookup that leaves it unset does not go unnoticed.
        int size = -1;
        const auto* data = BinaryData::getNamedResource (e.name.toRawUTF8(), size);
        ASSERT_NE (data, nullptr) << e.name;
        // Reads one byte past the counted size: each block ends with a zero that the size leaves
        // out, so text resources can be used as C strings.
        EXPECT_EQ (data[size], 0) << e.name;

        // An entry whose source file is not found has only its final zero checked.
        if (const auto f = sourceFileFor (e.file); f.existsAsFile())
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE (f.loadFileAsData (bytes));
            // Must stop the test on different sizes, or the comparison below would read past the
            // shorter block.
            ASSERT_EQ ((size_t) size, bytes.getSize()) << e.file;
            EXPECT_EQ (std::memcmp (data, bytes.getData(), bytes.getSize()), 0) << e.file;
        }
    }
}

TEST (ResourceTable, EveryPageFileIsInTheTable)
{
    // The opposite direction to the tests above: from the folders to the table, so that a new page
    // file that was not built in is found.
    juce::StringArray files;
    for (const auto& e : entries())
        files.add (e.file);

    // Looks at the top level of each folder only. Hidden files and the build script are left out,
    // as they are not meant to be in the table.
    for (const auto* dir : { QV_WEB_DIR_SATURATOR, QV_WEB_DIR_SHARED })
        for (const auto& f : juce::File (dir).findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
            if (! f.getFileName().startsWithChar ('.') && f.getFileName() != "CMakeLists.txt")
                EXPECT_TRUE (files.contains (f.getFileName())) << f.getFullPathName();
}

TEST (ResourceTable, LookupsThatFindNothing)
{
    // Starts at 5 so that the 0 expected below must have been written by the lookup. It is set
    // again before the later calls for the same reason.
    int size = 5;
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
    size = 5;
    EXPECT_EQ (BinaryData::getNamedResource ("", size), nullptr);
    EXPECT_EQ (size, 0);

    size = 5;
    EXPECT_EQ (BinaryData::getNamedResource ("no_such_file_js", size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("no_such_file_js"), nullptr);

    for (const auto& e : entries())
    {
        // Case matters, and the file name is no resource name.
        if (e.name.toUpperCase() != e.name)
        {
            size = 5;
            EXPECT_EQ (BinaryData::getNamedResource (e.name.toUpperCase().toRawUTF8(), size), nullptr) << e.name;
            EXPECT_EQ (size, 0);
        }
        // True for names in which a dot or a hyphen was replaced, such as "index.html".
        if (e.file != e.name)
        {
            size = 5;
            EXPECT_EQ (BinaryData::getNamedResource (e.file.toRawUTF8(), size), nullptr) << e.file;
            EXPECT_EQ (size, 0);
        }
    }
}

TEST (ResourceTable, FontCopiesAreIdentical)
{
    int a = 0, b = 0, c = 0;
    // The hyphen of the file name is gone in the resource name, so "Montserrat-n400.woff2" is
    // looked up like this.
    const auto* n400 = BinaryData::getNamedResource ("Montserratn400_woff2", a);
    const auto* n500 = BinaryData::getNamedResource ("Montserratn500_woff2", b);
    const auto* n600 = BinaryData::getNamedResource ("Montserratn600_woff2", c);

    if (n400 == nullptr || n500 == nullptr || n600 == nullptr)
        GTEST_SKIP() << "the Montserrat copies are not in the table yet";

    // Equal sizes are needed first, because both comparisons below use the length of the first
    // block.
    ASSERT_EQ (a, b);
    ASSERT_EQ (a, c);
    EXPECT_EQ (std::memcmp (n400, n500, (size_t) a), 0);
    EXPECT_EQ (std::memcmp (n400, n600, (size_t) a), 0);
}

TEST (ResourceTable, TheHashAloneDecides)
{
    // Bytes count as signed: 'q' then 0xF0 adds as much as 'm' then 'l', so
    // this unlisted name has the hash of index_html and gets its block.
    int wanted = 0, size = 0;
    const auto* page = BinaryData::getNamedResource ("index_html", wanted);
    ASSERT_NE (page, nullptr);
    // With a factor of 31 per character, the last two add 31 * 113 - 16 = 3487 here and 31 * 109 +
    // 108 = 3487 for "ml". Comparing pointers shows that it is the same block and not just equal
    // bytes.
    EXPECT_EQ (BinaryData::getNamedResource ("index_htq\xf0", size), page);
    EXPECT_EQ (size, wanted);
}
