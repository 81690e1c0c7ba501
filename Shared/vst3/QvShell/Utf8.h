#pragma once
// Strict UTF-8: what the stored state and the repair of mis-decoded names
// accept as encoded text. The framework's own check lets through overlong
// forms, surrogates and lead bytes followed by plain bytes, and its decoder
// then reads past the end of such text.
#include <cstddef>
#include <cstdint>

namespace qv
{

// True when the bytes are well-formed UTF-8: shortest forms only, no
// surrogates, nothing above U+10FFFF, no sequence cut short. A 0 byte is
// plain ASCII here; callers decide where their text ends.
bool isValidUtf8 (const void* bytes, size_t size) noexcept;

// Whether a code point can be written as well-formed UTF-8.
constexpr bool isScalarValue (uint32_t c) noexcept
{
    return c <= 0x10ffff && (c < 0xd800 || c > 0xdfff);
}

} // namespace qv
