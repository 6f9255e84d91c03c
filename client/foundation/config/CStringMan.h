// The localisable texts: categories of keys, each key with one text, read from ISTF string
// tables stored in the packs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Common/CObject.h"

class CStringMan : public CObject {
public:
    struct CStringEntry {
        std::string strAnsi;      // CP949
        std::u16string strWide;   // UTF-16
    };
    using CKeyTable = std::map<std::string, CStringEntry>;

    static constexpr std::uint16_t kLangKorean = 1042;

    CStringMan();
    ~CStringMan() override;

    static CStringMan* Instance();

    // Stores both (a fallback equal to the preferred language is stored as 0) and empties the
    // tables.
    void SetLanguage(std::uint16_t wPreferred, std::uint16_t wFallback);
    void Clear();

    // Reads an ISTF pack entry and adds its texts; a missing entry, a foreign file or another
    // version changes nothing. A table whose counts or lengths run past the entry's end is
    // refused whole (with a trace line).
    void Load(const char* pszEntryName);
    // The same on bytes already in memory. False when the bytes were not taken.
    bool LoadFromBuffer(const std::uint8_t* pData, std::size_t nLength);

    // Throws CAppException when the category is not loaded or does not hold the key.
    const std::string& GetStringA(const std::string& strCategory, const std::string& strKey) const;

    std::uint16_t GetPreferredLanguage() const { return m_wPreferred; }
    std::uint16_t GetFallbackLanguage() const { return m_wFallback; }
    // 0: the system's ANSI code page (CP949), the only one texts are converted to.
    std::uint32_t GetCodePage() const { return m_dwCodePage; }

private:
    std::map<std::string, std::unique_ptr<CKeyTable>> m_categories;
    std::uint16_t m_wPreferred;
    std::uint16_t m_wFallback = 0;
    std::uint32_t m_dwCodePage = 0;
};

// CStringMan::GetStringA on the instance.
const std::string& GetStringText(const std::string& strCategory, const std::string& strKey);
