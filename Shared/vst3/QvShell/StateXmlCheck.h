#pragma once
// The gate that a stored-state text passes before the framework's XML reader
// sees it. The reader trusts its input: it loops for ever on a processing
// instruction followed by text, recurses once per nesting level, decodes
// bytes that are not UTF-8 past their end, skips the end of the text after a
// cut-short character reference, expands entities that a document type
// declares. This check lets through only well-formed XML of the shape a
// stored state has, so the reader only ever sees text it handles. (The reader
// also keeps duplicate attributes, of which a load and a save would use
// different copies; the loader refuses those on the tree it builds.)
#include <cstddef>

namespace qv
{

// Nesting far beyond what a stored state uses (a root and its children).
constexpr int maxStateXmlDepth = 64;

// Attributes of one element, far beyond the three or four a stored state
// uses: each save writes them through the framework's attribute list, whose
// time grows with the square of their number, so a block with tens of
// thousands would stall the host at every save.
constexpr int maxStateXmlAttributes = 256;

// True when the bytes are strict UTF-8 and one well-formed XML element,
// optionally after the XML declaration, with white space and comments around
// it: no other processing instruction, no document type declaration, no
// reference other than the five named ones and
// character references to code points other than 0, no surrogate, at most
// maxStateXmlDepth levels, every end tag naming its start tag.
bool isAcceptableStateXml (const char* text, size_t size);

} // namespace qv
