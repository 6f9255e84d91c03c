// Comparisons of CP949 texts as the chat commands need them: ASCII letters without regard to
// case, double-byte characters as whole characters and exactly.
#pragma once

#include <string_view>

// True when the texts are equal ignoring the case of ASCII letters.
bool ChatEqualsNoCase(std::string_view a, std::string_view b);
// True when the text begins with the literal, ignoring the case of ASCII letters; the literal
// must end on a character boundary of the text (no half of a double-byte character matches).
bool ChatStartsWithNoCase(std::string_view text, std::string_view literal);
