// The user settings that outlive a run, kept under the game's registry key, and a few values
// of the front end that last only for the run.
#pragma once

#include <cstdint>
#include <string>

#include "Common/CObject.h"
#include "Common/TSingleton.h"

class CConfig : public CObject, public TSingleton<CConfig> {
public:
    static constexpr int kMacroCount = 10;

    CConfig();
    ~CConfig() override;

    // Defaults first; the stored values only when the family key exists (the game key is
    // created when missing). Also takes the one-day "PCheck" switch and empties it.
    void Load();
    // Writes the four switches. Auto-reply and the macros are not written here.
    void Save();

    // Macro i (0 to 9); an index outside that range reads an empty text and writes nothing.
    const std::string& GetMacro(int i) const;
    // Replaces macro i and writes it at once.
    void SetMacro(int i, const char* pszText);

    bool IsEffectOn() const { return m_dwEffect != 0; }
    bool IsBgmOn() const { return m_dwBgm != 0; }
    bool IsSoftwareRender() const { return m_dwSoftwareRender != 0; }
    bool IsMuteWhisper() const { return m_dwMuteWhisper != 0; }
    bool IsAutoReply() const { return m_dwAutoReply != 0; }
    bool IsDayCheck() const { return m_dwDayCheck != 0; }
    void SetEffectOn(bool f) { m_dwEffect = f; }
    void SetBgmOn(bool f) { m_dwBgm = f; }
    void SetSoftwareRender(bool f) { m_dwSoftwareRender = f; }
    void SetMuteWhisper(bool f) { m_dwMuteWhisper = f; }
    void SetAutoReply(bool f) { m_dwAutoReply = f; }

    // Front-end values for the run only, never stored.
    std::int32_t m_nUserInfoPage = 0;  // the page the user detail dialog showed last
    std::uint8_t m_byQuickJoin[2] = {0, 0};

    static const char* const kFamilyKey;  // "SOFTWARE\\Wendmoor\\HollowFair"
    static const char* const kGameKey;    // "SOFTWARE\\Wendmoor\\HollowFair\\Vy"

private:
    void ReadFlag(const char* pszValue, std::uint32_t& dwFlag) const;
    bool WriteString(const char* pszValue, const std::string& strText) const;

    // Stand-ins for the two open registry handles: set while the key is open.
    bool m_fFamilyKeyOpen = false;
    bool m_fGameKeyOpen = false;

    std::uint32_t m_dwEffect = 1;
    std::uint32_t m_dwBgm = 1;
    std::uint32_t m_dwSoftwareRender = 0;
    std::uint32_t m_dwMuteWhisper = 0;
    std::uint32_t m_dwAutoReply = 1;
    std::uint32_t m_dwDayCheck = 0;
    std::string m_aMacros[kMacroCount];
};
