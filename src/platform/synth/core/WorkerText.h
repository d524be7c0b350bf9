#pragma once

// Text helpers every engine's worker needs to place its events in the text it was handed.
// Pure functions; any thread.

#include <string>

namespace talvira::workertext {

// The text's code points, as the engines count them; a byte that is not UTF-8 counts as one.
std::u32string decodeUtf8(const std::string& s);
std::string encodeUtf8(const std::u32string& s);

// A letter or digit of any script.
bool isWordChar(char32_t c);
// A capital letter of any script.
bool isCapital(char32_t c);

// Markup attribute values as they stand in the markup, entities and all, to their text.
std::string unescapeXml(const std::string& s);

} // namespace talvira::workertext
