#include "QvShell/ValueText.h"

#include "QvShell/Utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace qv
{

namespace
{
bool isDigit (juce::juce_wchar c) noexcept
{
    return c >= '0' && c <= '9';
}

// Beyond these the framework's reader may overflow its int exponent; within
// them it is safe and keeps every value exactly as it always read.
constexpr int safeExponentDigits = 4;
constexpr size_t safeMantissaDigits = 100000;

// The number spelled by [start, end), all ASCII, read without any limit on its
// exponent.
double readLongNumber (juce::String::CharPointerType start, juce::String::CharPointerType end,
                       bool negativeExponent) noexcept
{
    const char* first = start.getAddress();
    const char* const last = end.getAddress();

    if (first != last && *first == '+')
        ++first; // from_chars takes no plus sign

    double value = 0.0;
    const auto result = std::from_chars (first, last, value);

    if (result.ec == std::errc::result_out_of_range)
    {
        const auto size = negativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
        return first != last && *first == '-' ? -size : size;
    }

    return result.ec == std::errc() ? value : 0.0;
}

// Where the number at the start of a text begins and ends, and whether the
// framework's reader would overflow on it.
struct NumberShape
{
    juce::String::CharPointerType start, end;
    bool word = false;      // "nan" or "inf" after an optional sign
    bool number = false;    // digits with one point, maybe an exponent
    bool tooLong = false;   // too long an exponent or mantissa for the framework
    bool negativeExponent = false;
};

NumberShape shapeOf (const juce::String& text) noexcept
{
    NumberShape shape { text.getCharPointer().findEndOfWhitespace(), text.getCharPointer() };
    auto p = shape.start;

    if (*p == '-' || *p == '+')
        ++p;

    if (const auto c = *p; c == 'n' || c == 'N' || c == 'i' || c == 'I')
    {
        shape.word = true; // the framework leaves before its exponent code
        return shape;
    }

    size_t digits = 0;

    for (bool point = false;; ++p)
    {
        if (isDigit (*p))
            ++digits;
        else if (*p == '.' && ! point)
            point = true;
        else
            break;
    }

    if (digits == 0)
        return shape;

    shape.number = true;
    shape.end = p;
    int exponentDigits = 0;

    if (*p == 'e' || *p == 'E')
    {
        auto q = p + 1;

        if (*q == '-' || *q == '+')
        {
            shape.negativeExponent = *q == '-';
            ++q;
        }

        if (isDigit (*q))
        {
            for (; isDigit (*q); ++q)
                if (exponentDigits > 0 || *q != '0')
                    ++exponentDigits;

            shape.end = q;
        }
    }

    shape.tooLong = exponentDigits > safeExponentDigits || digits > safeMantissaDigits;
    return shape;
}
} // namespace

double readNumber (const juce::String& text, NumberWords words) noexcept
{
    const auto shape = shapeOf (text);

    if (shape.word)
        return words == NumberWords::accepted ? text.getDoubleValue() : 0.0;

    if (! shape.number)
        return 0.0;

    if (shape.tooLong)
        return readLongNumber (shape.start, shape.end, shape.negativeExponent);

    return text.getDoubleValue();
}

bool frameworkReadsSafely (const juce::String& text) noexcept
{
    return ! shapeOf (text).tooLong;
}

juce::String stringFromValue (const ParamSpec&, float value)
{
    const auto v = (double) value;
    const auto a = std::abs (v);

    if (a >= 100.0)
        return juce::String (juce::roundToInt (v));

    if (a >= 10.0)
        return juce::String (v, 1);

    return juce::String (v, 2);
}

float valueFromString (const ParamSpec& spec, const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    auto n = readNumber (t, NumberWords::refused);
    const auto s = t.trimCharactersAtStart ("+-0123456789., ").trim();
    const auto u = spec.unit.trim().toLowerCase();

    if (s.startsWith ("k"))
        n *= 1000.0;
    else if (u == "ms" && (s == "s" || s.startsWith ("sec")))
        n *= 1000.0;
    else if (u == "s" && s.startsWith ("ms"))
        n /= 1000.0;

    return limit ((float) n, spec.min, spec.max);
}

juce::String repairUtf8 (const juce::String& text)
{
    bool wide = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c >= 256)
            return text;

        wide = wide || c >= 128;
    }

    if (! wide)
        return text;

    juce::MemoryBlock bytes;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto b = (char) (unsigned char) *p;
        bytes.append (&b, 1);
    }

    if (! isValidUtf8 (bytes.getData(), bytes.getSize()))
        return text;

    return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
}

} // namespace qv
