/*
 * Keeps the user's switches and macros in memory and moves them to and from the settings store.
 * Load sets the defaults and opens the keys, and what it can read then replaces the defaults.
 * Writing goes through WriteString, which refuses until Load has opened the game key, so Load must
 * run before Save or SetMacro can store anything.
 */
#include "CConfig.h"

#include <plat/settings.h>

#include <cstdlib>
#include <optional>

#include "Common/CTimeStamp.h"
#include "Common/Utility.h"

namespace {

// Buffer sizes of the reads: a value longer than its buffer is not read at all, as a registry
// read into a short buffer fails.
constexpr std::size_t kFlagBuffer = 32;
constexpr std::size_t kMacroBuffer = 255;
// Eight date digits and a terminator.
constexpr std::size_t kPCheckBuffer = 9;

std::optional<std::string> ReadBounded(const char* pszValue, std::size_t nMax) {
    auto bytes = plat::settings::ReadValue(CConfig::kGameKey, pszValue);
    if (!bytes || bytes->size() > nMax) return std::nullopt;
    return bytes;
}

// The text of a string value: up to its terminator, or all of it when it has none.
std::string TextOf(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

}  // namespace

const char* const CConfig::kFamilyKey = "SOFTWARE\\Wendmoor\\HollowFair";
const char* const CConfig::kGameKey = "SOFTWARE\\Wendmoor\\HollowFair\\Vy";

CConfig::CConfig() = default;

CConfig::~CConfig() {
    m_fGameKeyOpen = false;
    m_fFamilyKeyOpen = false;
}

void CConfig::Load() {
    m_dwEffect = 1;
    m_dwBgm = 1;
    m_dwSoftwareRender = 0;
    m_dwMuteWhisper = 0;
    m_dwAutoReply = 1;
    m_dwDayCheck = 0;

    m_fFamilyKeyOpen = plat::settings::KeyExists(kFamilyKey);
    if (!m_fFamilyKeyOpen) return;
    m_fGameKeyOpen = plat::settings::CreateKey(kGameKey);
    // Without the game key the defaults above stand, and later writes are dropped.
    if (!m_fGameKeyOpen) return;

    ReadFlag("Effect", m_dwEffect);
    ReadFlag("Bgm", m_dwBgm);
    ReadFlag("SoftwareRender", m_dwSoftwareRender);
    ReadFlag("MuteWhisper", m_dwMuteWhisper);

    for (int i = 0; i < kMacroCount; ++i) {
        std::string strName;
        StrFormat(strName, "%s%1d", "UserMacro", i);
        // A macro that is missing or too long leaves the member as it was.
        if (auto bytes = ReadBounded(strName.c_str(), kMacroBuffer)) m_aMacros[i] = TextOf(*bytes);
    }

    auto pcheck = ReadBounded("PCheck", kPCheckBuffer);
    // Emptied after the read and before the comparison, so the switch works for one Load, whether
    // or not its date matches.
    WriteString("PCheck", "");
    if (pcheck) {
        const CTimeStamp stamp;
        const CSystemTime& now = stamp.GetTime();
        std::string strToday;
        StrFormat(strToday, "%04d%02d%02d", now.wYear, now.wMonth, now.wDay);
        m_dwDayCheck = TextOf(*pcheck) == strToday ? 1 : 0;
    }
}

void CConfig::ReadFlag(const char* pszValue, std::uint32_t& dwFlag) const {
    auto bytes = ReadBounded(pszValue, kFlagBuffer);
    // A value without a terminator at its end is ignored and the default stays. Otherwise the
    // number decides: "2" gives 1, while "0" or text that is no number gives 0.
    if (!bytes || bytes->empty() || bytes->back() != '\0') return;
    dwFlag = std::atoi(bytes->c_str()) != 0 ? 1 : 0;
}

bool CConfig::WriteString(const char* pszValue, const std::string& strText) const {
    if (!m_fGameKeyOpen) return false;
    return plat::settings::WriteString(kGameKey, pszValue, strText);
}

void CConfig::Save() {
    WriteString("Effect", m_dwEffect ? "1" : "0");
    WriteString("Bgm", m_dwBgm ? "1" : "0");
    WriteString("SoftwareRender", m_dwSoftwareRender ? "1" : "0");
    WriteString("MuteWhisper", m_dwMuteWhisper ? "1" : "0");
}

const std::string& CConfig::GetMacro(int i) const {
    static const std::string kNone;
    // The shared empty text lets a bad index return a reference that stays valid.
    return (i >= 0 && i < kMacroCount) ? m_aMacros[i] : kNone;
}

void CConfig::SetMacro(int i, const char* pszText) {
    if (i < 0 || i >= kMacroCount) return;
    // Null stands for an empty macro. The member changes even when the write below is refused.
    m_aMacros[i] = pszText ? pszText : "";
    std::string strName;
    StrFormat(strName, "%s%1d", "UserMacro", i);
    WriteString(strName.c_str(), m_aMacros[i]);
}
