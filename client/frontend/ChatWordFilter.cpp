#include "ChatWordFilter.h"

#include <cstring>

#include "plat/text.h"

void FilterChatWords(std::string& strText) { FilterChatWords(strText, g_aChatWords, g_aChatWords_count); }

void FilterChatWords(std::string& strText, const ChatWordEntry* pTable, std::uint32_t nCount) {
    for (std::uint32_t i = 0; i < nCount; ++i) {
        const char* pszWord = pTable[i].pszWord;
        if (pszWord == nullptr) continue;
        const std::size_t nWord = std::strlen(pszWord);
        if (nWord == 0) continue;  // would match everywhere and never move on
        const char* pszReplacement = pTable[i].pszReplacement ? pTable[i].pszReplacement : "";
        // A replacement holding its own word would be found again at once, for ever.
        if (std::strstr(pszReplacement, pszWord) != nullptr) continue;
        std::size_t pos = 0;
        while (pos < strText.size()) {
            if (strText.compare(pos, nWord, pszWord, nWord) == 0 && pos + nWord <= strText.size()) {
                strText.replace(pos, nWord, pszReplacement);
                continue;  // look again at the same place
            }
            pos += plat::IsLeadByte(static_cast<std::uint8_t>(strText[pos])) ? 2 : 1;
        }
    }
}
