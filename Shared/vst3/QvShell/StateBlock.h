#pragma once
// Reading a stored-state block: the framework's binary XML block ("VC2!",
// length, UTF-8 XML text, 0) turned into the tree a load restores. Everything
// a load takes from the block is checked and read here, so a block is either
// taken as a whole or refused as a whole, and the framework never parses an
// unchecked text or number. Needs only the framework's core and data
// structures, so the fuzz build can take it alone.
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <optional>
#include <vector>

namespace qv
{

// The names a stored state is written and read with.
namespace stateNames
{
inline const juce::Identifier type { "QVPLUGIN" }; // the parameter tree's type
inline const juce::Identifier ui { "ui" };
inline const juce::Identifier winScale { "winScale" };
inline const juce::Identifier engine { "eng" };
inline const juce::Identifier param { "PARAM" };
inline const juce::Identifier id { "id" };
inline const juce::Identifier value { "value" };
} // namespace stateNames

// What a load needs to know of one host parameter.
struct StoredParam
{
    juce::String id;
    float defaultValue = 0.0f; // the plain value the parameter takes when the block has none
};

struct LoadedState
{
    juce::ValueTree tree;        // becomes the parameter tree
    juce::String ui;             // the page text, not yet cut to length
    std::optional<double> winScale;
    juce::String engine;         // the engine's own text
};

// The XML of a block, or nothing when the block is refused: 8 bytes or fewer,
// another magic, a length field that is not positive as a signed number, text
// that fails the XML check (cut to the data and at its first 0 byte), or text
// that the framework does not parse.
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes);

// The state a block carries, or nothing when it is refused (as above, or with
// a root other than "QVPLUGIN", compared without regard to case). Every child
// that names a parameter comes with a "value" that the framework reads safely
// and that is not NaN: a missing or NaN value becomes the parameter's
// default, a text with an exponent too long for the framework becomes the
// number it stands for, any other text stays; and a parameter without any
// child gets one, so that every later save writes "id" and "value" for every
// parameter.
std::optional<LoadedState> readStateBlock (const void* data, int sizeInBytes, const std::vector<StoredParam>& params);

} // namespace qv
