// The stored state: the block's byte layout, what a save writes, what a load
// takes, and every block that a load refuses.
#include "QvShell/ShellProcessor.h"
#include "ShellTestDefinition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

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
