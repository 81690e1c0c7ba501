// The stored state: the block's byte layout, what a save writes, what a load
// takes, and every block that a load refuses.
#include "QvShell/ShellProcessor.h"
#include "QvShell/StateXmlCheck.h"
#include "ShellTestDefinition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <thread>

using qv::ShellProcessor;
using qv::test::FakeEngine;

namespace
{
class StoredStateTest : public ::testing::Test
{
protected:
    void SetUp() override { qv::test::resetShellSetup(); }
    void TearDown() override { qv::test::resetShellSetup(); }

    static FakeEngine& fake (ShellProcessor& p) { return *dynamic_cast<FakeEngine*> (p.engine.get()); }

    static void setPlain (ShellProcessor& p, const char* id, float v)
    {
        auto* param = p.apvts.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (v));
    }

    static float plain (ShellProcessor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

    static juce::String uiOf (ShellProcessor& p)
    {
        const juce::ScopedLock lock (p.uiLock);
        return p.uiText;
    }

    // The framework's block around any text, with a chosen magic and length.
    static juce::MemoryBlock block (const juce::String& xml, juce::uint32 magic = 0x21324356,
                                    std::optional<juce::uint32> length = {})
    {
        juce::MemoryBlock b;
        juce::MemoryOutputStream out (b, false);
        const auto utf8 = xml.toRawUTF8();
        const auto n = (int) std::strlen (utf8);
        out.writeInt ((int) magic);
        out.writeInt ((int) length.value_or ((juce::uint32) n));
        out.write (utf8, (size_t) n);
        out.writeByte (0);
        out.flush();
        return b;
    }

    static void load (ShellProcessor& p, const juce::MemoryBlock& b) { p.setStateInformation (b.getData(), (int) b.getSize()); }

    static juce::MemoryBlock fromHex (const char* hex)
    {
        juce::MemoryBlock b;
        b.loadFromHexString (hex);
        return b;
    }

    // Loads on a thread of its own and gives up on it after ten seconds, so a
    // block that hangs the loader fails the test instead of stalling it.
    static void loadInTime (ShellProcessor& p, const juce::MemoryBlock& b, const char* what)
    {
        std::packaged_task<void()> task ([&p, &b] { load (p, b); });
        auto done = task.get_future();
        std::thread (std::move (task)).detach();

        if (done.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
        {
            ADD_FAILURE() << what << ": the load did not return";
            std::fflush (nullptr);
            std::_Exit (1); // the hung thread still uses the processor
        }
    }

    static juce::String nested (int levels)
    {
        return "<QVPLUGIN ui=\"deep\">" + juce::String::repeatedString ("<a>", levels - 1)
               + juce::String::repeatedString ("</a>", levels - 1) + "</QVPLUGIN>";
    }

    static juce::String manyAttributes (int count)
    {
        juce::String xml ("<QVPLUGIN ui=\"many\"");
        for (int i = 1; i < count; ++i)
            xml << " a" << i << "=\"1\"";
        return xml + "><PARAM id=\"drive\" value=\"9\"/></QVPLUGIN>";
    }

    // A block with the bytes given as they are, not through a juce::String.
    static juce::MemoryBlock rawBlock (const char* bytes)
    {
        const auto n = (juce::uint32) std::strlen (bytes);
        juce::MemoryBlock b;
        juce::MemoryOutputStream out (b, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) n);
        out.write (bytes, n);
        out.writeByte (0);
        out.flush();
        return b;
    }

    static std::unique_ptr<juce::XmlElement> xmlOf (ShellProcessor& p)
    {
        juce::MemoryBlock b;
        p.getStateInformation (b);
        return juce::AudioProcessor::getXmlFromBinary (b.getData(), (int) b.getSize());
    }
};
} // namespace

TEST_F (StoredStateTest, BlockLayoutOfAFreshProcessor)
{
    ShellProcessor p;
    juce::MemoryBlock b;
    b.append ("old content that must go", 24);
    p.getStateInformation (b);

    const auto* bytes = static_cast<const juce::uint8*> (b.getData());
    ASSERT_GT (b.getSize(), 9u);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes, 4), "VC2!");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) (b.getSize() - 9));
    EXPECT_EQ (bytes[b.getSize() - 1], 0);

    const auto text = juce::String::fromUTF8 ((const char*) bytes + 8, (int) b.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QVPLUGIN ")) << text;
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    ASSERT_EQ (xml->getNumAttributes(), 2);
    EXPECT_EQ (xml->getAttributeName (0), "ui");
    EXPECT_EQ (xml->getAttributeName (1), "eng");
    EXPECT_TRUE (xml->getStringAttribute ("ui").isEmpty());
    EXPECT_FALSE (xml->hasAttribute ("winScale"));

    juce::StringArray ids;
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        ids.add (child->getStringAttribute ("id"));
    ids.sort (false); // the framework keeps them in its own order
    EXPECT_EQ (ids.joinIntoString (","), "bypass,drive,mix,out,tone");
    EXPECT_EQ (xml->getNumChildElements(), 5);
}

TEST_F (StoredStateTest, SaveWritesScaleAndEngineTextInOrder)
{
    ShellProcessor p;
    fake (p).state = "engine says <hi> & \"bye\"";
    p.winScale = 1.25;
    p.setUiText ("page & \"text\" <x>");

    const auto xml = xmlOf (p);
    ASSERT_NE (xml, nullptr);
    ASSERT_EQ (xml->getNumAttributes(), 3);
    EXPECT_EQ (xml->getAttributeName (0), "ui");
    EXPECT_EQ (xml->getAttributeName (1), "winScale");
    EXPECT_EQ (xml->getAttributeName (2), "eng");
    EXPECT_EQ (xml->getStringAttribute ("ui"), "page & \"text\" <x>");
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("winScale"), 1.25);
    EXPECT_EQ (xml->getStringAttribute ("eng"), "engine says <hi> & \"bye\"");

    // The live tree is not changed by a save.
    EXPECT_FALSE (p.apvts.state.hasProperty ("ui"));
}

TEST_F (StoredStateTest, RoundTripIntoASecondProcessor)
{
    ShellProcessor a;
    setPlain (a, "drive", 22.5f);
    setPlain (a, "tone", -40.0f);
    setPlain (a, "mix", 35.0f);
    setPlain (a, "out", -6.0f);
    setPlain (a, "bypass", 1.0f);
    a.setUiText (juce::String::fromUTF8 ("face \xc3\xa9tat"));
    a.winScale = 1.5;
    fake (a).state = "inner";

    juce::MemoryBlock b;
    a.getStateInformation (b);

    ShellProcessor c;
    load (c, b);
    EXPECT_NEAR (plain (c, "drive"), 22.5f, 1e-4f);
    EXPECT_NEAR (plain (c, "tone"), -40.0f, 1e-4f);
    EXPECT_NEAR (plain (c, "mix"), 35.0f, 1e-4f);
    EXPECT_NEAR (plain (c, "out"), -6.0f, 1e-4f);
    EXPECT_FLOAT_EQ (plain (c, "bypass"), 1.0f);
    EXPECT_EQ (uiOf (c), juce::String::fromUTF8 ("face \xc3\xa9tat"));
    EXPECT_DOUBLE_EQ (c.winScale.load(), 1.5);
    EXPECT_EQ (fake (c).lastSetState, "inner");
    EXPECT_EQ (c.stateLoads.load(), 1);

    // The host parameter objects follow the loaded tree.
    EXPECT_NEAR (c.apvts.getParameter ("drive")->convertFrom0to1 (c.apvts.getParameter ("drive")->getValue()), 22.5f, 1e-3f);
}

TEST_F (StoredStateTest, RefusedBlocksChangeNothing)
{
    ShellProcessor p;
    p.setUiText ("kept");
    p.winScale = 0.75;
    setPlain (p, "drive", 5.0f);

    const auto good = R"(<?xml version="1.0" encoding="UTF-8"?> <QVPLUGIN ui="new" winScale="2"><PARAM id="drive" value="30"/></QVPLUGIN>)";

    struct Case
    {
        const char* what;
        juce::MemoryBlock b;
    };

    juce::MemoryBlock eight;
    eight.append (block (good).getData(), 8);

    const Case cases[] = {
        { "eight bytes", eight },
        { "other magic", block (good, 0x21324357) },
        { "length 0", block (good, 0x21324356, 0u) },
        { "length not positive as signed", block (good, 0x21324356, 0x80000000u) },
        { "not XML", block ("just some words") },
        { "other root tag", block (R"(<OTHER ui="new"><PARAM id="drive" value="30"/></OTHER>)") },
    };

    for (const auto& c : cases)
    {
        load (p, c.b);
        EXPECT_EQ (uiOf (p), "kept") << c.what;
        EXPECT_DOUBLE_EQ (p.winScale.load(), 0.75) << c.what;
        EXPECT_NEAR (plain (p, "drive"), 5.0f, 1e-4f) << c.what;
        EXPECT_EQ (p.stateLoads.load(), 0) << c.what;
        EXPECT_TRUE (fake (p).lastSetState.isEmpty()) << c.what;
    }

    p.setStateInformation (nullptr, 0);
    EXPECT_EQ (p.stateLoads.load(), 0);

    // The same text in a proper block is taken.
    load (p, block (good));
    EXPECT_EQ (uiOf (p), "new");
    EXPECT_NEAR (plain (p, "drive"), 30.0f, 1e-4f);
    EXPECT_EQ (p.stateLoads.load(), 1);
}

TEST_F (StoredStateTest, LowerCaseRootAndLengthBeyondTheData)
{
    ShellProcessor p;
    load (p, block (R"(<qvplugin ui="lower"><PARAM id="mix" value="20"/></qvplugin>)"));
    EXPECT_EQ (uiOf (p), "lower");
    EXPECT_NEAR (plain (p, "mix"), 20.0f, 1e-4f);
    EXPECT_EQ (p.stateLoads.load(), 1);

    // A length field larger than the data is cut to the data; no trailing 0 needed.
    const juce::String text = R"(<QVPLUGIN ui="cut"><PARAM id="mix" value="60"/></QVPLUGIN>)";
    auto b = block (text, 0x21324356, 100000u);
    b.setSize (b.getSize() - 1);
    load (p, b);
    EXPECT_EQ (uiOf (p), "cut");
    EXPECT_NEAR (plain (p, "mix"), 60.0f, 1e-4f);
    EXPECT_EQ (p.stateLoads.load(), 2);
}

TEST_F (StoredStateTest, MissingAndOddProperties)
{
    ShellProcessor p;
    p.setUiText ("before");
    p.winScale = 1.1;

    load (p, block (R"(<QVPLUGIN eng="e1"/>)"));
    EXPECT_TRUE (uiOf (p).isEmpty());           // no "ui": empty page text
    EXPECT_DOUBLE_EQ (p.winScale.load(), 1.1);  // no "winScale": kept
    EXPECT_EQ (fake (p).lastSetState, "e1");

    load (p, block (R"(<QVPLUGIN winScale="wide"/>)"));
    EXPECT_DOUBLE_EQ (p.winScale.load(), 0.0);  // not a number: 0
    EXPECT_TRUE (fake (p).lastSetState.isEmpty()); // no "eng": empty engine text
    EXPECT_EQ (p.stateLoads.load(), 2);
}

TEST_F (StoredStateTest, PageTextIsCutTo8000Characters)
{
    ShellProcessor p;
    const auto long9000 = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 9000);
    load (p, block ("<QVPLUGIN ui=\"" + long9000 + "\"/>"));
    EXPECT_EQ (uiOf (p).length(), 8000);
    EXPECT_EQ (uiOf (p), long9000.substring (0, 8000));

    p.setUiText (juce::String::repeatedString ("ab", 4001));
    EXPECT_EQ (uiOf (p).length(), 8000);
}

TEST_F (StoredStateTest, LoadedAttributesAreWrittenAgain)
{
    ShellProcessor p;
    load (p, block (R"(<QVPLUGIN ui="u" winScale="-1" extra="keep me" eng=""><PARAM id="drive" value="12"/><NOTE text="n"/></QVPLUGIN>)"));
    EXPECT_DOUBLE_EQ (p.winScale.load(), -1.0);

    p.setUiText ("changed");
    const auto xml = xmlOf (p);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("extra"), "keep me");
    EXPECT_EQ (xml->getStringAttribute ("winScale"), "-1"); // scale not above 0: the loaded text stays
    EXPECT_EQ (xml->getStringAttribute ("ui"), "changed");
    EXPECT_NE (xml->getChildByName ("NOTE"), nullptr);

    // Once the scale is set again, a save writes it.
    p.winScale = 0.8;
    EXPECT_DOUBLE_EQ (xmlOf (p)->getDoubleAttribute ("winScale"), 0.8);
}

TEST_F (StoredStateTest, StoredNaNValueCountsAsMissing)
{
    ShellProcessor p;
    setPlain (p, "drive", 14.0f);
    setPlain (p, "tone", 30.0f);
    load (p, block (R"(<QVPLUGIN><PARAM id="drive" value="nan"/><PARAM id="out" value="inf"/><PARAM id="mix" value="50"/></QVPLUGIN>)"));
    EXPECT_NEAR (plain (p, "drive"), 10.0f, 1e-4f); // as for "tone", which the block lacks
    EXPECT_NEAR (plain (p, "tone"), 0.0f, 1e-4f);
    EXPECT_FALSE (std::isnan (p.apvts.getParameter ("drive")->getValue()));
    EXPECT_FLOAT_EQ (plain (p, "out"), 24.0f); // the framework limits the rest to the range
    EXPECT_NEAR (plain (p, "mix"), 50.0f, 1e-4f);
    EXPECT_EQ (p.stateLoads.load(), 1);
}

// Blocks that a damaged project file or an attacker may hand over. Each one
// returns in good time and is refused as a whole: values, page text, scale,
// engine text and counter stay as they were.
TEST_F (StoredStateTest, HostileBlocksAreRefusedAndChangeNothing)
{
    ShellProcessor p;
    p.setUiText ("kept");
    p.winScale = 0.75;
    setPlain (p, "drive", 5.0f);
    setPlain (p, "mix", 40.0f);

    struct Case
    {
        const char* what;
        juce::MemoryBlock b;
    };

    const Case cases[] = {
        // Found by fuzzing, as they came.
        { "processing instruction followed by text (the reader loops)",
          fromHex ("564332211b0000003c5156504c5547494e3e3c3f783f3e763c2f5156504c5547494e3e00") },
        { "lead byte 0xFF at the end", fromHex ("56433221040000003c493eff") },
        { "cut-short sequence at the end, length beyond the data", fromHex ("56433221e33f3e203c4920653d22e7") },
        { "nesting 40000 deep", block (nested (40000)) },
        { "nesting 10000 deep", block (nested (10000)) },
        { "duplicate value", block (R"(<QVPLUGIN><PARAM id="drive" value="10" value="30"/></QVPLUGIN>)") },
        { "duplicate ui", block (R"(<QVPLUGIN ui="kept" ui="stale"/>)") },
        { "duplicate id", block (R"(<QVPLUGIN><PARAM id="drive" id="mix" value="30"/></QVPLUGIN>)") },
        { "value and base64:value", block (R"(<QVPLUGIN><PARAM id="drive" value="30" base64:value="3.AAAA"/></QVPLUGIN>)") },
        { "invalid byte inside ui", rawBlock ("<QVPLUGIN ui=\"a\xff" "b\"/>") },
        { "Latin-1 inside ui", rawBlock ("<QVPLUGIN ui=\"D\xe9" "cor\"/>") },
        { "overlong form", rawBlock ("<QVPLUGIN ui=\"\xc0\xaf\"/>") },
        { "encoded surrogate", rawBlock ("<QVPLUGIN ui=\"\xed\xa0\x80\"/>") },
        { "above U+10FFFF", rawBlock ("<QVPLUGIN ui=\"\xf4\x90\x80\x80\"/>") },
        { "cut-short sequence inside ui", rawBlock ("<QVPLUGIN ui=\"\xe2\x82\"/>") },
        // Shapes the reader mishandles or that a stored state never has.
        { "processing instruction inside", block ("<QVPLUGIN><?x?></QVPLUGIN>") },
        { "processing instruction before the root", block ("<?pi x?><QVPLUGIN/>") },
        { "document type with an entity", block (R"(<!DOCTYPE q [<!ENTITY e "x">]><QVPLUGIN ui="&e;"/>)") },
        { "unknown entity", block (R"(<QVPLUGIN ui="&e;"/>)") },
        { "bare ampersand", block (R"(<QVPLUGIN ui="a & b"/>)") },
        { "reference to 0", block (R"(<QVPLUGIN ui="&#0;"/>)") },
        { "reference to a surrogate", block (R"(<QVPLUGIN ui="&#xD800;"/>)") },
        { "reference above U+10FFFF", block (R"(<QVPLUGIN ui="&#x110000;"/>)") },
        { "reference cut short at the end", block ("<QVPLUGIN>&#x") },
        { "end tag of another element", block (R"(<QVPLUGIN><PARAM id="drive" value="30"></WRONG></QVPLUGIN>)") },
        { "unquoted attribute", block ("<QVPLUGIN ui=x/>") },
        { "raw < in an attribute", block (R"(<QVPLUGIN ui="a<b"/>)") },
        { "text after the root", block ("<QVPLUGIN ui=\"new\"/>junk") },
        { "second root", block (R"(<QVPLUGIN/><QVPLUGIN ui="new"/>)") },
        { "comment inside a tag", block (R"(<QVPLUGIN <!-- c --> ui="new"/>)") },
        { "unterminated comment", block ("<QVPLUGIN ui=\"new\"><!-- c </QVPLUGIN>") },
        { "unclosed root", block (R"(<QVPLUGIN ui="new"><PARAM id="drive" value="30"/>)") },
        { "more attributes than a save can write in good time", block (manyAttributes (qv::maxStateXmlAttributes + 1)) },
        // Binary attributes whose byte count the load would allocate unchecked.
        { "binary byte count -1", block (R"(<QVPLUGIN><PARAM id="drive" base64:value="-1.AAAA"/></QVPLUGIN>)") },
        { "binary byte count beyond its text", block (R"(<QVPLUGIN base64:note="2000000000.AAAA"/>)") },
        { "binary byte count too large for an int (found by fuzzing)",
          fromHex ("56433221490000403c5156504c5547494e3e3c504152454545206261736536343a76616c75653d2237373737"
                   "3737373737373737373737373737373737373737373737373737373737373737373737373737373737373737"
                   "3737373737373737373737373737373737373737373737373737373737332e1a1a2b1a222f3e3c2f5156504c"
                   "5547494e3e00") },
    };

    for (const auto& c : cases)
    {
        loadInTime (p, c.b, c.what);
        EXPECT_EQ (uiOf (p), "kept") << c.what;
        EXPECT_DOUBLE_EQ (p.winScale.load(), 0.75) << c.what;
        EXPECT_NEAR (plain (p, "drive"), 5.0f, 1e-4f) << c.what;
        EXPECT_NEAR (plain (p, "mix"), 40.0f, 1e-4f) << c.what;
        EXPECT_EQ (p.stateLoads.load(), 0) << c.what;
        EXPECT_TRUE (fake (p).lastSetState.isEmpty()) << c.what;
    }
}

// Well-formed blocks in forms this build does not write itself load as they
// always did: declaration, line breaks, comments, single quotes, CDATA and
// text in the root, references in either case, nesting up to 64 levels and
// up to 256 attributes on an element.
TEST_F (StoredStateTest, WellFormedVariantsLoad)
{
    struct Case
    {
        const char* what;
        juce::String xml;
        juce::String ui;
        float drive;
    };

    const Case cases[] = {
        { "pretty-printed with comments",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- saved by hand -->\n<QVPLUGIN\n\tui='one'\n  eng=\"\">\n"
          "  <!-- the drive -->\n  <PARAM id=\"drive\" value=\"12.5\" />\n</QVPLUGIN >\n<!-- end -->\n",
          "one", 12.5f },
        { "CDATA and text in the root", "<QVPLUGIN ui=\"two\">text<![CDATA[<odd>]]><PARAM id=\"drive\" value=\"7\"/></QVPLUGIN>",
          "two", 7.0f },
        { "references", "<QVPLUGIN ui=\"&AMP;&lt;&#10;&#x1F3B8;&apos;\"><PARAM id='drive' value='3'/></QVPLUGIN>",
          juce::String ("&<\n") + juce::String::charToString (0x1f3b8) + "'", 3.0f },
        { "64 levels", nested (qv::maxStateXmlDepth).replace ("</QVPLUGIN>", "<PARAM id=\"drive\" value=\"9\"/></QVPLUGIN>"),
          "deep", 9.0f },
        { "256 attributes", manyAttributes (qv::maxStateXmlAttributes), "many", 9.0f },
    };

    for (const auto& c : cases)
    {
        ShellProcessor p;
        loadInTime (p, block (c.xml), c.what);
        EXPECT_EQ (p.stateLoads.load(), 1) << c.what;
        EXPECT_EQ (uiOf (p), c.ui) << c.what;
        EXPECT_FLOAT_EQ (plain (p, "drive"), c.drive) << c.what;
    }

    ShellProcessor p;
    loadInTime (p, block (nested (qv::maxStateXmlDepth + 1)), "65 levels");
    EXPECT_EQ (p.stateLoads.load(), 0);
}

// A block as this build saves it, with every kind of character in the page
// text, loads to exactly the values that were saved.
TEST_F (StoredStateTest, SavedBlockLoadsExactly)
{
    const auto saved = fromHex (
        "564332213d0100003c3f786d6c2076657273696f6e3d22312e302220656e636f64696e673d225554462d38223f3e203c5156504c55"
        "47494e2075693d22666163652026233233333b746174202671756f743b712671756f743b20266c743b612667743b2026616d703b20"
        "2623313b2026233132373932383b222077696e5363616c653d22312e32352220656e673d22223e3c504152414d2069643d22627970"
        "617373222076616c75653d22312e30222f3e3c504152414d2069643d226472697665222076616c75653d2232322e35222f3e3c5041"
        "52414d2069643d226d6978222076616c75653d2233352e30222f3e3c504152414d2069643d226f7574222076616c75653d222d362e"
        "30222f3e3c504152414d2069643d22746f6e65222076616c75653d222d33392e3939393939363138353330323733222f3e3c2f5156"
        "504c5547494e3e00");

    ShellProcessor p;
    load (p, saved);
    ASSERT_EQ (p.stateLoads.load(), 1);
    EXPECT_EQ (plain (p, "drive"), 22.5f);
    EXPECT_EQ (plain (p, "tone"), -39.99999618530273f);
    EXPECT_EQ (plain (p, "mix"), 35.0f);
    EXPECT_EQ (plain (p, "out"), -6.0f);
    EXPECT_EQ (plain (p, "bypass"), 1.0f);
    EXPECT_EQ (uiOf (p), juce::String::fromUTF8 ("face \xc3\xa9tat \"q\" <a> & \x01 \xf0\x9f\x8e\xb8"));
    EXPECT_DOUBLE_EQ (p.winScale.load(), 1.25);

    // And saving it again gives the same bytes.
    juce::MemoryBlock again;
    p.getStateInformation (again);
    EXPECT_EQ (again, saved);
}

// Stored numbers are read without the framework's overflow on long exponents;
// what they stand for then follows the usual rules: NaN or nothing is the
// default, infinity is limited to the range, a scale keeps what it reads.
TEST_F (StoredStateTest, StoredNumbersAtTheirExtremes)
{
    struct Case
    {
        const char* value;
        float drive;
    };

    const Case cases[] = {
        { "1e9999999999", 36.0f }, { "-1e9999999999", 0.0f }, { "1e-9999999999", 0.0f },
        { "2.5e000000000000001", 25.0f }, { "0e99999999999", 0.0f }, { "1e400", 36.0f },
        { "nan", 10.0f }, { "-nan", 10.0f }, { "", 0.0f }, { "  12.5", 12.5f }, { "inf", 36.0f },
    };

    for (const auto& c : cases)
    {
        ShellProcessor p;
        setPlain (p, "drive", 20.0f);
        load (p, block (juce::String (R"(<QVPLUGIN><PARAM id="drive" value=")") + c.value + "\"/></QVPLUGIN>"));
        EXPECT_EQ (p.stateLoads.load(), 1) << c.value;
        EXPECT_FLOAT_EQ (plain (p, "drive"), c.drive) << c.value;
    }

    const std::pair<const char*, double> scales[] = {
        { "1e9999999999", std::numeric_limits<double>::infinity() }, { "-1e9999999999", -std::numeric_limits<double>::infinity() },
        { "nan", 0.0 }, { "1.5e0000000000000", 1.5 },
    };

    for (const auto& [text, scale] : scales)
    {
        ShellProcessor p;
        p.winScale = 2.0;
        load (p, block (juce::String ("<QVPLUGIN winScale=\"") + text + "\"/>"));
        EXPECT_EQ (p.winScale.load(), scale) << text;
    }
}

// A save after any load writes "id" and "value" for every parameter, also
// when the block's value was NaN, missing, or the parameter had no child,
// and also when the parameter already stood at its default.
TEST_F (StoredStateTest, SaveAfterALoadWritesEveryValue)
{
    ShellProcessor p;
    load (p, block (R"(<QVPLUGIN><PARAM id="drive" value="nan"/><PARAM id="mix"/><PARAM id="tone" value="20"/></QVPLUGIN>)"));
    ASSERT_EQ (p.stateLoads.load(), 1);

    const auto xml = xmlOf (p);
    ASSERT_NE (xml, nullptr);
    juce::StringArray ids;

    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
    {
        ids.add (child->getStringAttribute ("id"));
        EXPECT_TRUE (child->hasAttribute ("value")) << child->getStringAttribute ("id");
    }

    ids.sort (false);
    EXPECT_EQ (ids.joinIntoString (","), "bypass,drive,mix,out,tone");

    ShellProcessor again;
    juce::MemoryBlock b;
    p.getStateInformation (b);
    load (again, b);
    EXPECT_FLOAT_EQ (plain (again, "drive"), 10.0f);
    EXPECT_FLOAT_EQ (plain (again, "mix"), 100.0f);
    EXPECT_FLOAT_EQ (plain (again, "tone"), 20.0f);
}

// A refused duplicate does not come back to overwrite a later edit.
TEST_F (StoredStateTest, DuplicateAttributesDoNotOverwriteLaterEdits)
{
    ShellProcessor p;
    load (p, block (R"(<QVPLUGIN ui="kept" ui="stale"><PARAM id="drive" value="10" value="30"/></QVPLUGIN>)"));
    setPlain (p, "drive", 32.4f);
    p.setUiText ("edited");

    juce::MemoryBlock b;
    p.getStateInformation (b);
    ShellProcessor c;
    load (c, b);
    EXPECT_NEAR (plain (c, "drive"), 32.4f, 1e-4f);
    EXPECT_EQ (uiOf (c), "edited");
}

// What a load gives does not depend on the value the parameter had before,
// not even in the last bit.
TEST_F (StoredStateTest, LoadedValueDoesNotDependOnThePreviousOne)
{
    const auto b = block (R"(<QVPLUGIN><PARAM id="drive" value="26.28"/><PARAM id="tone" value="-33.3"/></QVPLUGIN>)");
    ShellProcessor fresh;
    load (fresh, b);

    for (const char* id : { "drive", "tone" })
    {
        auto* param = fresh.apvts.getParameter (id);
        const auto near = param->convertTo0to1 (plain (fresh, id));

        for (int steps = -4; steps <= 4; ++steps)
        {
            ShellProcessor p;
            auto before = near;
            for (int k = 0; k < std::abs (steps); ++k)
                before = std::nextafter (before, steps < 0 ? 0.0f : 1.0f);
            p.apvts.getParameter (id)->setValueNotifyingHost (before);

            load (p, b);
            EXPECT_EQ (plain (p, id), plain (fresh, id)) << id << " from " << steps << " steps away";
        }
    }
}

// Page text that UTF-8 cannot carry (a lone surrogate from the page) is
// stored with U+FFFD in its place, so the block that a save writes loads.
TEST_F (StoredStateTest, PageTextAlwaysSavesAsLoadableText)
{
    ShellProcessor p;
    const juce::juce_wchar lone[] = { 'a', 0xd800, 'b', 0x1f3b8, 0 };
    p.setUiText (juce::String (juce::CharPointer_UTF32 (lone)));
    const juce::juce_wchar repaired[] = { 'a', 0xfffd, 'b', 0x1f3b8, 0 };
    EXPECT_EQ (uiOf (p), juce::String (juce::CharPointer_UTF32 (repaired)));

    juce::MemoryBlock b;
    p.getStateInformation (b);
    ShellProcessor c;
    load (c, b);
    EXPECT_EQ (c.stateLoads.load(), 1);
    EXPECT_EQ (uiOf (c), uiOf (p));
}

// Whatever a load accepts, the next save writes a block that loads to the same
// state and saves to the same bytes again.
TEST_F (StoredStateTest, SaveAfterALoadIsAFixedPoint)
{
    const char* blocks[] = {
        R"(<qvplugin ui="lower" extra="keep"><PARAM id="mix" value="20"/><NOTE text="n"/></qvplugin>)",
        R"(<QVPLUGIN><PARAM id="drive" base64:value="AAAA"/></QVPLUGIN>)", // not the framework's base64: kept as text
        R"(<QVPLUGIN base64:note="3.AAAA"><PARAM id="drive" value="5"/></QVPLUGIN>)", // read as three bytes
        R"(<QVPLUGIN winScale="1e9999999999"><PARAM id="drive" value="1e9999999999"/></QVPLUGIN>)",
        R"(<QVPLUGIN winScale="nan"><PARAM id="drive" value="nan"/><PARAM id="mix"/></QVPLUGIN>)",
        R"(<QVPLUGIN ui="&#1;&#x9;&#13;&quot;"><PARAM id="drive" value="26.28"/><PARAM id="drive" value="3"/></QVPLUGIN>)",
    };

    for (const auto* text : blocks)
    {
        ShellProcessor a, b, c;
        load (a, block (text));
        ASSERT_EQ (a.stateLoads.load(), 1) << text;

        juce::MemoryBlock first, second;
        a.getStateInformation (first);
        load (b, first);
        ASSERT_EQ (b.stateLoads.load(), 1) << text;
        b.getStateInformation (second);
        EXPECT_EQ (first, second) << text;

        load (c, second);
        for (const char* id : { "drive", "tone", "mix", "out", "bypass" })
            EXPECT_EQ (plain (c, id), plain (a, id)) << text << ' ' << id;
        EXPECT_EQ (uiOf (c), uiOf (a)) << text;
        EXPECT_EQ (c.winScale.load(), a.winScale.load()) << text;
    }
}

// A value text that the framework reads safely stays in the tree as it came
// and is saved again as it came; one with an exponent too long for it is
// saved as the number it stands for.
TEST_F (StoredStateTest, LoadedValueTextsAreSavedAsTheyCame)
{
    ShellProcessor p;
    load (p, block (R"(<QVPLUGIN><PARAM id="drive" value="12.50"/><PARAM id="mix" value="3.5e+1 %"/>)"
                    R"(<PARAM id="out" value="-1e-99999"/></QVPLUGIN>)"));
    ASSERT_EQ (p.stateLoads.load(), 1);

    const auto xml = xmlOf (p);
    ASSERT_NE (xml, nullptr);
    std::map<juce::String, juce::String> saved;
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        saved[child->getStringAttribute ("id")] = child->getStringAttribute ("value");

    EXPECT_EQ (saved["drive"], "12.50");
    EXPECT_EQ (saved["mix"], "3.5e+1 %");
    EXPECT_EQ (juce::String (saved["out"]).getDoubleValue(), 0.0);
}
