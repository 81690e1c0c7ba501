/*
 * Decides whether a stored-state text may reach the XML reader, by walking it once from start to
 * end without building a tree. isAcceptableStateXml first demands valid UTF-8, then runs a Scanner
 * whose parsing methods share one cursor, pos, and return false at the first fault, which their
 * callers pass straight up. The cursor never exceeds size, and methods that step over an opening
 * such as '&' or "</" rely on their caller having matched it.
 */
#include "QvShell/StateXmlCheck.h"

#include "QvShell/Utf8.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace qv
{

namespace
{
bool isSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameStart (char c) noexcept
{
    // Where char is signed, a byte such as 0xC3 is negative and would fail the test against 0x80.
    // Bytes from 0x80 up pass unsorted, since the UTF-8 check has already run on the whole text.
    const auto b = (unsigned char) c;
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || b == ':' || b >= 0x80;
}

bool isNameChar (char c) noexcept
{
    return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

class Scanner
{
public:
    Scanner (const char* t, size_t n) : text (t), size (n) {}

    bool document()
    {
        skipSpace();

        // Only white space or '?' after "<?xml" makes it the declaration; "<?xml-stylesheet" falls
        // through and is refused below, as '?' starts no name.
        if (startsWith ("<?xml") && (isSpace (at (5)) || at (5) == '?') && ! declaration())
            return false;

        if (! misc())
            return false;

        if (! (peek() == '<' && isNameStart (at (1))) || ! element())
            return false;

        return misc() && pos == size;
    }

private:
    char peek() const noexcept { return at (0); }
    // Past the end this gives a 0 byte, which matches no character the scanner looks for, so
    // cut-short input fails the ordinary comparisons.
    char at (size_t k) const noexcept { return pos + k < size ? text[pos + k] : '\0'; }

    bool startsWith (std::string_view s) const noexcept
    {
        return size - pos >= s.size() && std::memcmp (text + pos, s.data(), s.size()) == 0;
    }

    // Only the text is folded, so s must be given in lower case.
    bool startsWithIgnoringCase (std::string_view s) const noexcept
    {
        if (size - pos < s.size())
            return false;

        for (size_t k = 0; k < s.size(); ++k)
        {
            const auto c = text[pos + k];
            if ((c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c) != s[k])
                return false;
        }

        return true;
    }

    void skipSpace() noexcept
    {
        while (pos < size && isSpace (text[pos]))
            ++pos;
    }

    // Moves past the next occurrence of the marker; false when there is none.
    bool skipPast (std::string_view marker) noexcept
    {
        const std::string_view rest (text + pos, size - pos);
        const auto found = rest.find (marker);

        if (found == std::string_view::npos)
            return false;

        pos += found + marker.size();
        return true;
    }

    bool declaration() noexcept
    {
        pos += 5;

        for (; pos + 1 < size; ++pos)
        {
            // The '>' of a proper "?>" is never met here, as its '?' matches one step earlier.
            if (text[pos] == '<' || text[pos] == '>')
                return false;

            if (text[pos] == '?' && text[pos + 1] == '>')
            {
                pos += 2;
                return true;
            }
        }

        return false;
    }

    // White space and comments between the top-level items.
    bool misc() noexcept
    {
        for (;;)
        {
            skipSpace();

            if (! startsWith ("<!--"))
                return true;

            // Stepping over the opening first keeps its dashes from serving as the end: "<!-->" is
            // still an open comment.
            pos += 4;

            if (! skipPast ("-->"))
                return false;
        }
    }

    bool name (std::string_view& out) noexcept
    {
        if (! isNameStart (peek()))
            return false;

        const auto start = pos;

        while (pos < size && isNameChar (text[pos]))
            ++pos;

        out = std::string_view (text + start, pos - start);
        return true;
    }

    bool reference() noexcept
    {
        ++pos; // '&'

        // Each name includes its ';', so "&ampx;" matches none and then fails for want of a '#'.
        for (const auto* named : { "amp;", "lt;", "gt;", "quot;", "apos;" })
        {
            if (startsWithIgnoringCase (named))
            {
                pos += std::strlen (named);
                return true;
            }
        }

        if (peek() != '#')
            return false;

        ++pos;
        const bool hex = peek() == 'x' || peek() == 'X';
        const int base = hex ? 16 : 10;
        const int maxDigits = hex ? 8 : 12; // the most the framework reads

        if (hex)
            ++pos;

        uint64_t code = 0;
        int digits = 0;

        // At the end of the text peek gives 0, which is no digit, so the loop ends. Leading zeros
        // count towards the limit, and 12 decimal or 8 hex digits fit in 64 bits. "&#x41;" runs 4,
        // then 4 * 16 + 1 = 65.
        for (; peek() != ';'; ++pos)
        {
            const int d = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) peek()) : (peek() >= '0' && peek() <= '9' ? peek() - '0' : -1);

            if (d < 0 || ++digits > maxDigits)
                return false;

            code = code * (uint64_t) base + (uint64_t) d;
        }

        ++pos; // ';'
        // The range test comes before the cast, which would otherwise cut a larger number down to
        // one that passes. "&#;" fails for having no digits, "&#xD800;" as a surrogate.
        return digits > 0 && code != 0 && code <= 0x10ffff && isScalarValue ((uint32_t) code);
    }

    bool attributeValue() noexcept
    {
        const char quote = peek();

        if (quote != '"' && quote != '\'')
            return false;

        ++pos;

        while (pos < size && text[pos] != quote)
        {
            if (text[pos] == '<')
                return false;

            if (text[pos] == '&')
            {
                if (! reference())
                    return false;
            }
            else
                ++pos;
        }

        if (pos >= size)
            return false;

        ++pos;
        return true;
    }

    // The start tag after its '<': name, attributes, then '>' or "/>".
    bool startTag (std::string_view& tag, bool& empty)
    {
        if (! name (tag))
            return false;

        int attributes = 0;

        for (;;)
        {
            const auto before = pos;
            skipSpace();

            if (startsWith ("/>"))
            {
                pos += 2;
                empty = true;
                break;
            }

            if (peek() == '>')
            {
                ++pos;
                empty = false;
                break;
            }

            std::string_view attribute;

            // Without white space since the last item the cursor has not moved, so a="1"b="2" is
            // refused; "/>" and '>' are tested earlier because they need none.
            if (pos == before || ! name (attribute))
                return false;

            skipSpace();

            if (peek() != '=')
                return false;

            ++pos;
            skipSpace();

            if (! attributeValue())
                return false;

            if (++attributes > maxStateXmlAttributes)
                return false;
        }

        return true;
    }

    bool endTag (std::string_view open)
    {
        pos += 2; // "</"
        std::string_view tag;

        // Names compare byte for byte, so "</A>" does not close "<a>".
        if (! name (tag) || tag != open)
            return false;

        skipSpace();

        if (peek() != '>')
            return false;

        ++pos;
        return true;
    }

    // One element and everything inside it, without recursion: the open
    // elements stand on a stack of their names.
    bool element()
    {
        // The names are views into text, so they hold only while the caller's bytes do.
        std::vector<std::string_view> open;

        for (;;)
        {
            // At a '<' that starts a tag.
            ++pos;
            std::string_view tag;
            bool empty = false;

            if (! startTag (tag, empty))
                return false;

            // The depth was checked where this element's '<' was found.
            if (! empty)
                open.push_back (tag);

            // Content up to the next start tag, or to the end of the outermost element.
            for (;;)
            {
                // True after an empty root, or once the root's end tag has popped it; an empty
                // child leaves its parent open and scanning goes on.
                if (open.empty())
                    return true;

                if (pos >= size)
                    return false;

                const char c = text[pos];

                if (c == '&')
                {
                    if (! reference())
                        return false;
                }
                else if (c != '<')
                    ++pos;
                else if (startsWith ("</"))
                {
                    if (! endTag (open.back()))
                        return false;

                    open.pop_back();
                }
                else if (startsWith ("<!--"))
                {
                    pos += 4;

                    if (! skipPast ("-->"))
                        return false;
                }
                else if (startsWith ("<![CDATA["))
                {
                    pos += 9;

                    if (! skipPast ("]]>"))
                        return false;
                }
                else if (isNameStart (at (1)))
                {
                    // With 64 elements open another child is refused, even an empty one; with 63
                    // it still passes. The cursor stays on '<' for the outer loop to step over.
                    if ((int) open.size() >= maxStateXmlDepth)
                        return false;

                    break; // a child element
                }
                else
                    return false; // processing instruction, declaration or stray '<'
            }
        }
    }

    const char* text;
    size_t size;
    size_t pos = 0;
};
} // namespace

bool isAcceptableStateXml (const char* text, size_t size)
{
    if (text == nullptr || ! isValidUtf8 (text, size))
        return false;

    try
    {
        return Scanner (text, size).document();
    }
    catch (...)
    {
        return false; // out of memory for the name lists
    }
}

} // namespace qv
