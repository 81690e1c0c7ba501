// libFuzzer target: typed parameter texts and the repair of mis-decoded
// names. Every text gives a value inside the parameter's range, read without
// undefined behaviour; the repair gives back text that is the input or the
// characters its bytes encode.
#include "QvShell/Utf8.h"
#include "QvShell/ValueText.h"

#include <cmath>
#include <cstdlib>

namespace
{
qv::ParamSpec spec (const char* unit, float min, float max)
{
    qv::ParamSpec s;
    s.id = "p";
    s.unit = unit;
    s.min = min;
    s.max = max;
    return s;
}

// A host hands typed text over as characters: the bytes as UTF-8 when they
// are, otherwise one character per byte.
juce::String textOf (const uint8_t* data, size_t size)
{
    if (qv::isValidUtf8 (data, size))
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);

    juce::String s;
    s.preallocateBytes (size * 2);
    for (size_t i = 0; i < size; ++i)
        if (data[i] != 0)
            s += juce::String::charToString ((juce::juce_wchar) data[i]);
    return s;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;

    const auto text = textOf (data, size);
    static const qv::ParamSpec specs[] = {
        spec ("Hz", 20.0f, 20000.0f), spec ("ms", 0.0f, 5000.0f), spec ("s", 0.0f, 10.0f), spec ("dB", -24.0f, 24.0f),
    };

    for (const auto& s : specs)
    {
        const auto v = qv::valueFromString (s, text);

        if (! (v >= s.min && v <= s.max))
            std::abort();

        (void) qv::stringFromValue (s, v);
    }

    const auto typed = qv::readNumber (text, qv::NumberWords::refused);
    (void) qv::readNumber (text, qv::NumberWords::accepted);

    if (std::isnan (typed))
        std::abort();

    const auto repaired = qv::repairUtf8 (text);

    if (repaired != text && repaired.length() >= text.length())
        std::abort();

    return 0;
}
