// The chat word filter: replaces listed words in a text, in place. Other players' chat and
// whispers pass it before they are shown, and room titles before they are used.
#pragma once

#include <cstdint>
#include <string>

// One table entry: CP949 texts; the word is 2 to 11 bytes, the replacement 0 to 8 bytes (an empty
// one deletes the word) and never holds its own word.
struct ChatWordEntry {
    const char* pszWord;
    const char* pszReplacement;
};

// Applies every entry of the built-in table, in table order.
void FilterChatWords(std::string& strText);

// The same with a table of one's own. For each entry the text is walked by characters from the
// start (two bytes at a CP949 lead byte, else one); at an exact byte match the word is replaced
// and the comparison goes on at the same position, so what the replacement brings there is
// looked at again, while nothing before it is.
void FilterChatWords(std::string& strText, const ChatWordEntry* pTable, std::uint32_t nCount);

// The built-in table (made from tools/wordtable/chat_words.txt at build time).
extern const ChatWordEntry g_aChatWords[];
extern const std::uint32_t g_aChatWords_count;
