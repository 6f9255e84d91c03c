/*
 * Turns ISTF string tables into texts that are looked up by category and key. LoadFromBuffer walks
 * the bytes with a bounds-checked reader, picks one language per key and stages the results; the
 * category map is touched after the whole table has parsed. Since the other languages are not
 * kept, SetLanguage has to come before Load, and a later change of language empties the map and
 * calls for loading again. Lookups reach the current object through a file-level pointer that the
 * constructor sets.
 */
#include "CStringMan.h"

#include <plat/text.h>

#include <cstring>
#include <vector>

#include "CData.h"
#include "Common/CException.h"
#include "Common/Utility.h"

namespace {

CStringMan* g_pStringMan = nullptr;

// The converted text must fit a 4,096-byte buffer with its terminator.
constexpr std::size_t kAnsiMax = 4095;

// A bounds-checked little-endian reader over the entry's bytes.
class IstfReader {
public:
    // pos_ never passes n_, so the subtractions in the checks below cannot wrap.
    IstfReader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
    bool U16(std::uint16_t& v) {
        if (n_ - pos_ < 2) return false;
        v = static_cast<std::uint16_t>(p_[pos_] | (p_[pos_ + 1] << 8));
        pos_ += 2;
        return true;
    }
    bool Bytes(std::size_t len, const std::uint8_t*& out) {
        if (n_ - pos_ < len) return false;
        out = p_ + pos_;
        pos_ += len;
        return true;
    }
    // A 16-bit byte count followed by that many bytes, without a terminator.
    bool Text(std::string& out) {
        std::uint16_t len = 0;
        const std::uint8_t* bytes = nullptr;
        if (!U16(len) || !Bytes(len, bytes)) return false;
        out.assign(reinterpret_cast<const char*>(bytes), len);
        return true;
    }
    std::size_t pos() const { return pos_; }

private:
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
};

// One finished text waiting until the rest of the table has proved readable.
struct StagedText {
    std::string strCategory;
    std::string strKey;
    std::u16string strWide;
};

// Little-endian units; an odd last byte is dropped, so 5 bytes give 2 units.
std::u16string Utf16Of(const std::uint8_t* p, std::size_t nBytes) {
    std::u16string s(nBytes / 2, u'\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    return s;
}

void ExpandLineBreaks(std::u16string& s) {
    std::u16string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A backslash and an n become CR LF. A backslash before anything else, or at the very end,
        // stays, and there is no escape for it: two backslashes and an n give one backslash and a
        // line break.
        if (s[i] == u'\\' && i + 1 < s.size() && s[i + 1] == u'n') {
            out += u"\r\n";
            ++i;
        } else {
            out += s[i];
        }
    }
    s.swap(out);
}

}  // namespace

CStringMan::CStringMan() : m_wPreferred(kLangKorean) { g_pStringMan = this; }

CStringMan::~CStringMan() {
    Clear();
    // A newer object may have taken the pointer over, and it must then stay.
    if (g_pStringMan == this) g_pStringMan = nullptr;
}

CStringMan* CStringMan::Instance() { return g_pStringMan; }

void CStringMan::SetLanguage(std::uint16_t wPreferred, std::uint16_t wFallback) {
    m_wPreferred = wPreferred;
    m_wFallback = wFallback == wPreferred ? 0 : wFallback;
    Clear();
}

void CStringMan::Clear() { m_categories.clear(); }

void CStringMan::Load(const char* pszEntryName) {
    CData data;
    if (!data.Load(pszEntryName)) return;
    LoadFromBuffer(data.GetBuffer(), static_cast<std::size_t>(data.GetSize()));
}

bool CStringMan::LoadFromBuffer(const std::uint8_t* pData, std::size_t nLength) {
    // The length test comes first, since the signature and the version byte are read straight from
    // the buffer.
    if (nLength < 8 || std::memcmp(pData, "ISTF", 4) != 0 || pData[4] != 1) return false;

    IstfReader in(pData, nLength);
    const std::uint8_t* skip = nullptr;
    in.Bytes(8, skip);
    std::vector<StagedText> staged;
    auto refuse = [&](const char* what) {
        TraceError("CStringMan::Load | string table refused: %s at byte %zu", what, in.pos());
        return false;
    };

    std::uint16_t wHead = 0, wCategories = 0;
    // The head block is stepped over by its own length; its content is not used.
    if (!in.U16(wHead) || !in.Bytes(wHead, skip)) return refuse("head block past the end");
    if (!in.U16(wCategories)) return refuse("category count past the end");
    for (std::uint16_t c = 0; c < wCategories; ++c) {
        std::string strCategory;
        std::uint16_t wKeys = 0;
        if (!in.Text(strCategory) || !in.U16(wKeys)) return refuse("category record past the end");
        for (std::uint16_t k = 0; k < wKeys; ++k) {
            StagedText text{strCategory, {}, {}};
            if (!in.Text(text.strKey)) return refuse("key past the end");
            const std::uint8_t* pPreferred = nullptr;
            const std::uint8_t* pFallback = nullptr;
            std::size_t nPreferred = 0, nFallback = 0;
            for (;;) {
                std::uint16_t wLang = 0, wBytes = 0;
                if (!in.U16(wLang)) return refuse("text list past the end");
                // Language 0 ends the key's list and has no length or text behind it.
                if (wLang == 0) break;
                const std::uint8_t* pText = nullptr;
                if (!in.U16(wBytes) || !in.Bytes(wBytes, pText)) return refuse("text past the end");
                // The first preferred text wins, whereas a repeated fallback text replaces the one
                // before.
                if (wLang == m_wPreferred && !pPreferred) {
                    pPreferred = pText;
                    nPreferred = wBytes;
                } else if (m_wFallback != 0 && wLang == m_wFallback) {
                    pFallback = pText;
                    nFallback = wBytes;
                }
            }
            // The test is on the pointer, not the length: an empty preferred text counts as found
            // and keeps the fallback out. With neither language present the key is still stored,
            // with an empty text, so looking it up does not throw.
            if (pPreferred) {
                text.strWide = Utf16Of(pPreferred, nPreferred);
            } else if (pFallback) {
                text.strWide = Utf16Of(pFallback, nFallback);
            }
            ExpandLineBreaks(text.strWide);
            staged.push_back(std::move(text));
        }
    }

    // Nothing below can refuse the table any more. A category without keys is never created here,
    // and a key that is already loaded, from this table or an earlier one, takes the newer text.
    for (StagedText& text : staged) {
        auto& table = m_categories[text.strCategory];
        if (!table) table = std::make_unique<CKeyTable>();
        CStringEntry& entry = (*table)[text.strKey];
        entry.strAnsi = plat::Utf16ToCp949Lenient(text.strWide);
        // A text that is too long loses its CP949 form but keeps the wide one.
        if (entry.strAnsi.size() > kAnsiMax) entry.strAnsi.clear();
        entry.strWide = std::move(text.strWide);
    }
    return true;
}

const std::string& CStringMan::GetStringA(const std::string& strCategory, const std::string& strKey) const {
    auto cat = m_categories.find(strCategory);
    if (cat == m_categories.end()) {
        throw CAppException("CStringMan::GetStringA() | Can't find a specified category: " + strCategory);
    }
    auto key = cat->second->find(strKey);
    if (key == cat->second->end()) {
        TraceError("CStringMan::GetStringA | string key not found: %s/%s", strCategory.c_str(), strKey.c_str());
        throw CAppException("CStringMan::GetStringA() | Can't find a specified string key.");
    }
    // The reference points into the map: Clear or SetLanguage ends its life, and loading the same
    // key again changes the text behind it.
    return key->second.strAnsi;
}

const std::string& GetStringText(const std::string& strCategory, const std::string& strKey) {
    CStringMan* pMan = CStringMan::Instance();
    // Having no instance looks to the caller like a missing category.
    if (!pMan) throw CAppException("CStringMan::GetStringA() | Can't find a specified category: " + strCategory);
    return pMan->GetStringA(strCategory, strKey);
}
