// libFuzzer target: the stored-state loader. Any block must come back as
// refused or as a state, without a hang, crash or undefined behaviour; and a
// state that was taken must save as a block that loads to the same state, so
// nothing a load accepts is lost or changed by the next save.
#include "QvShell/StateBlock.h"

#include <cstdlib>
#include <limits>

namespace
{
// The processor keeps at most this much page text (it is not in this build).
constexpr int maxUiText = 8000;

const std::vector<qv::StoredParam>& productParams()
{
    static const std::vector<qv::StoredParam> params {
        { "drive", 10.0f }, { "tone", 0.0f }, { "mix", 100.0f }, { "out", 0.0f }, { "bypass", 0.0f },
    };
    return params;
}

// The block a save writes for this tree: the framework's binary XML block.
juce::MemoryBlock saveBlock (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    const auto xml = tree.createXml();

    if (xml == nullptr)
        std::abort();

    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt (0);
    xml->writeTo (out, juce::XmlElement::TextFormat().singleLine());
    out.writeByte (0);
    out.flush();

    const auto length = (juce::uint32) block.getSize() - 9;
    auto* header = static_cast<juce::uint8*> (block.getData());
    for (int i = 0; i < 4; ++i)
        header[4 + i] = (juce::uint8) (length >> (8 * i));

    return block;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    const auto loaded = qv::readStateBlock (data, (int) size, productParams());

    if (! loaded)
        return 0;

    // What a save writes after this load (the tree, with the page text cut to
    // its length and the engine text set again) must load, and saving that
    // again must give the same bytes.
    const auto resave = [] (const qv::LoadedState& state)
    {
        auto tree = state.tree.createCopy();
        tree.setProperty (qv::stateNames::ui, state.ui.substring (0, maxUiText), nullptr);
        tree.setProperty (qv::stateNames::engine, state.engine, nullptr);
        return saveBlock (tree);
    };

    const auto block = resave (*loaded);
    const auto again = qv::readStateBlock (block.getData(), (int) block.getSize(), productParams());

    if (! again || again->ui != loaded->ui.substring (0, maxUiText) || again->engine != loaded->engine
        || resave (*again) != block)
        std::abort();

    return 0;
}
