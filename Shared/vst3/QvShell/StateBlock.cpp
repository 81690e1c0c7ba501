#include "QvShell/StateBlock.h"

#include "QvShell/StateXmlCheck.h"
#include "QvShell/ValueText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qv
{

namespace
{

constexpr juce::uint32 blockMagic = 0x21324356; // "VC2!"
constexpr int headerSize = 8;

// A stored number as the framework would read it, without its overflow.
// Only texts are read; other stored values convert safely by themselves.
double storedNumber (const juce::var& v)
{
    return v.isString() ? readNumber (v.toString(), NumberWords::accepted) : (double) v;
}

const StoredParam* findParam (const std::vector<StoredParam>& params, const juce::String& id)
{
    for (const auto& p : params)
        if (p.id == id)
            return &p;

    return nullptr;
}

// A load decodes an attribute "base64:x" whose text has a point into a
// binary value "x", first allocating as many bytes as the number before the
// point asks for, whatever follows: "-1." throws out of the load, and a large
// number takes that much memory for nothing. Such a number must be plain
// digits, and the characters after the point must be able to fill it (six
// bits each), as in every text the framework writes.
bool binaryAttributesFitTheirText (const juce::XmlElement& xml)
{
    for (int i = 0; i < xml.getNumAttributes(); ++i)
    {
        if (! xml.getAttributeName (i).startsWith ("base64:"))
            continue;

        const auto& text = xml.getAttributeValue (i);
        const auto point = text.indexOfChar ('.');

        if (point < 0)
            continue; // read as plain text

        const auto count = text.substring (0, point);
        constexpr int maxCountDigits = 10;

        if (count.isEmpty() || count.length() > maxCountDigits || ! count.containsOnly ("0123456789"))
            return false;

        const auto bytes = count.getLargeIntValue();
        const auto characters = (juce::int64) (text.length() - point - 1);

        if (bytes > std::numeric_limits<int>::max() || bytes * 8 > characters * 6)
            return false;
    }

    for (const auto* child : xml.getChildIterator())
        if (! binaryAttributesFitTheirText (*child))
            return false;

    return true;
}

// The framework keeps an attribute given twice, and reads an attribute
// "base64:x" whose text decodes as "x", so a block may name one property
// twice; a load would then take one copy and a save write the other.
bool repeatsAProperty (const juce::ValueTree& tree)
{
    // Names are pooled, so equal names share one address.
    std::vector<const void*> names;
    names.reserve ((size_t) tree.getNumProperties());

    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.push_back (tree.getPropertyName (i).getCharPointer().getAddress());

    std::sort (names.begin(), names.end());

    if (std::adjacent_find (names.begin(), names.end()) != names.end())
        return true;

    for (const auto& child : tree)
        if (repeatsAProperty (child))
            return true;

    return false;
}

// Every child that names a parameter gets a value that the framework reads
// safely and that is not NaN (that is, the parameter's default); the
// parameters that no child names get a child, in the order in which the
// framework would add them (by id).
void settleParameterValues (juce::ValueTree& tree, const std::vector<StoredParam>& params)
{
    juce::StringArray named;

    for (auto child : tree)
    {
        const auto id = child.getProperty (stateNames::id).toString();
        const auto* param = findParam (params, id);

        if (param == nullptr)
            continue;

        named.addIfNotAlreadyThere (id);
        const auto* stored = child.getPropertyPointer (stateNames::value);
        const auto value = stored != nullptr ? storedNumber (*stored) : std::nan ("");

        // A text the framework reads safely stays as it came, so it is also
        // saved again as it came.
        if (std::isnan (value))
            child.setProperty (stateNames::value, (double) param->defaultValue, nullptr);
        else if (stored->isString() && ! frameworkReadsSafely (stored->toString()))
            child.setProperty (stateNames::value, value, nullptr);
    }

    juce::StringArray missing;

    for (const auto& p : params)
        if (! named.contains (p.id))
            missing.add (p.id);

    missing.sort (false);

    for (const auto& id : missing)
    {
        juce::ValueTree child (stateNames::param);
        child.setProperty (stateNames::id, id, nullptr);
        child.setProperty (stateNames::value, (double) findParam (params, id)->defaultValue, nullptr);
        tree.appendChild (child, nullptr);
    }
}
} // namespace

std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= headerSize)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != blockMagic)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (length <= 0)
        return {};

    // Cut to the data, and where the framework's text would end.
    const auto* text = bytes + headerSize;
    auto size = (size_t) std::min (length, sizeInBytes - headerSize);

    if (const auto* zero = static_cast<const char*> (std::memchr (text, 0, size)))
        size = (size_t) (zero - text);

    if (! isAcceptableStateXml (text, size))
        return {};

    return juce::parseXML (juce::String::fromUTF8 (text, (int) size));
}

std::optional<LoadedState> readStateBlock (const void* data, int sizeInBytes, const std::vector<StoredParam>& params)
{
    const auto xml = readStateXml (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (stateNames::type.toString()) || ! binaryAttributesFitTheirText (*xml))
        return {};

    LoadedState state;
    state.tree = juce::ValueTree::fromXml (*xml);

    if (! state.tree.isValid() || repeatsAProperty (state.tree))
        return {};

    settleParameterValues (state.tree, params);
    state.ui = state.tree.getProperty (stateNames::ui).toString();

    if (const auto* scale = state.tree.getPropertyPointer (stateNames::winScale))
    {
        const auto value = storedNumber (*scale);
        state.winScale = std::isnan (value) ? 0.0 : value; // a text that is no number reads 0
    }

    state.engine = state.tree.getProperty (stateNames::engine).toString();
    return state;
}

} // namespace qv
