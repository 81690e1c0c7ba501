#include "QvShell/Utf8.h"

namespace qv
{

namespace
{
bool isContinuation (uint8_t b) noexcept
{
    return (b & 0xc0) == 0x80;
}
} // namespace

bool isValidUtf8 (const void* bytes, size_t size) noexcept
{
    const auto* s = static_cast<const uint8_t*> (bytes);
    size_t i = 0;

    while (i < size)
    {
        const uint8_t lead = s[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The allowed range of the second byte narrows for the leads whose
        // shortest or highest forms would otherwise slip through.
        int extra = 0;
        uint8_t secondLo = 0x80, secondHi = 0xbf;

        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            if (lead == 0xe0) secondLo = 0xa0; // overlong
            if (lead == 0xed) secondHi = 0x9f; // surrogates
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            if (lead == 0xf0) secondLo = 0x90; // overlong
            if (lead == 0xf4) secondHi = 0x8f; // above U+10FFFF
        }
        else
            return false;

        if (size - i <= (size_t) extra)
            return false;

        if (s[i + 1] < secondLo || s[i + 1] > secondHi)
            return false;

        for (int k = 2; k <= extra; ++k)
            if (! isContinuation (s[i + (size_t) k]))
                return false;

        i += (size_t) extra + 1;
    }

    return true;
}

} // namespace qv
