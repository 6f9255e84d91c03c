/*
 * Keeps the account data of the local players in parallel arrays, one slot per player index, with
 * one count beside them. LoadFromHandOff fills the slots and the count from a hand-off block,
 * SaveToHandOff writes them back, and the setters change single fields in between. The indexed
 * accessors accept a slot within the arrays' capacity, whatever the count is, while the searches
 * and the checks over the players stop at Players(). The member domain is one string shared by the
 * whole process and not part of a player's data.
 */
#include "CLocalPlayerInfo.h"

#include <algorithm>

#include "Common/Utility.h"
#include "plat/text.h"

namespace {

// States other than these two count neither as confirmed nor as pending in the checks below.
constexpr std::uint8_t kConfirmed = 0;
constexpr std::uint8_t kNotYetConfirmed = 2;

// The string is built on the first call, so it is ready even for code that runs during static
// initialization. Returning a reference lets SetMemberDomain assign through it.
std::string& MemberDomain() {
    static std::string domain = CLocalPlayerInfo::DEFAULT_MEMBER_DOMAIN;
    return domain;
}

// Tests against the array capacity and not the current count, so a slot can be filled before
// SetCount is called.
bool InRange(int i) { return i >= 0 && i < CLocalPlayerInfo::MAX_PLAYERS; }

bool IsLeadByte(unsigned char c) { return plat::IsLeadByte(c); }

// Touches only A to Z, independent of the locale: 'A' (65) becomes 97, and bytes above 127 pass
// unchanged.
unsigned char FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Case-insensitive compare of two CP949 texts: Latin letters fold, the two bytes of a
// double-byte character must match exactly (its trail byte may look like a Latin letter).
bool EqualNoCase(const char* a, const char* b) {
    for (;;) {
        const auto ca = static_cast<unsigned char>(*a);
        const auto cb = static_cast<unsigned char>(*b);
        if (IsLeadByte(ca) || IsLeadByte(cb)) {
            // If only one side starts a double-byte character, the bytes differ and the texts are
            // unequal.
            if (ca != cb) return false;
            // A text may end right after a lead byte. Stepping two bytes would then skip its NUL
            // and read past the end, so such texts are equal only when both stop here.
            if (a[1] == '\0' || b[1] == '\0') return a[1] == b[1];
            if (a[1] != b[1]) return false;
            a += 2;
            b += 2;
            continue;
        }
        if (FoldAscii(ca) != FoldAscii(cb)) return false;
        // The folded bytes matched and folding never yields NUL, so both texts end here.
        if (ca == '\0') return true;
        ++a;
        ++b;
    }
}

}  // namespace

// Two neighbouring ids share one bit, so 30 and 31 both give 4. An unlisted id gives 0, which
// matches no bit in a mask.
std::uint16_t GameBit(int nGameId) {
    switch (nGameId) {
        case 10: case 11: return 1;
        case 20: case 21: return 2;
        case 30: case 31: return 4;
        case 40: case 41: return 8;
        case 50: case 51: return 16;
        default: return 0;
    }
}

CLocalPlayerInfo::CLocalPlayerInfo() = default;
CLocalPlayerInfo::~CLocalPlayerInfo() = default;

void CLocalPlayerInfo::SetMemberDomain(const std::string& strDomain) { MemberDomain() = strDomain; }
std::string CLocalPlayerInfo::GetMemberDomain() { return MemberDomain(); }

// SetCount stores its argument unchecked; clamping here keeps the loops inside the arrays even for
// a negative or too large count.
int CLocalPlayerInfo::Players() const { return std::clamp(m_nCount, 0, MAX_PLAYERS); }

void CLocalPlayerInfo::SetCount(int n) { m_nCount = n; }

std::string CLocalPlayerInfo::GetId(int i) const { return InRange(i) ? m_strId[i] : std::string(); }

void CLocalPlayerInfo::SetIdPassword(int i, const std::string& strId, const std::string& strPassword) {
    if (!InRange(i)) return;
    m_strId[i] = strId;
    m_strPassword[i] = strPassword;
}

std::string CLocalPlayerInfo::GetPassword(int i) const { return InRange(i) ? m_strPassword[i] : std::string(); }
std::uint32_t CLocalPlayerInfo::GetUserSerial(int i) const { return InRange(i) ? m_dwUserSerial[i] : 0; }
void CLocalPlayerInfo::SetUserSerial(int i, std::uint32_t v) { if (InRange(i)) m_dwUserSerial[i] = v; }
std::uint32_t CLocalPlayerInfo::GetLoginTicket(int i) const { return InRange(i) ? m_dwLoginTicket[i] : 0; }
void CLocalPlayerInfo::SetLoginTicket(int i, std::uint32_t v) { if (InRange(i)) m_dwLoginTicket[i] = v; }
void CLocalPlayerInfo::SetAccountType(int i, std::uint32_t v) { if (InRange(i)) m_nAccountType[i] = v; }
std::uint8_t CLocalPlayerInfo::GetCommunity(int i) const { return InRange(i) ? m_byCommunity[i] : 0; }
void CLocalPlayerInfo::SetCommunity(int i, std::uint8_t v) { if (InRange(i)) m_byCommunity[i] = v; }
void CLocalPlayerInfo::SetPremiumAll(int i, std::uint32_t v) { if (InRange(i)) m_nPremiumAll[i] = v; }
std::uint32_t CLocalPlayerInfo::GetPremiumAll(int i) const { return InRange(i) ? m_nPremiumAll[i] : 0; }
void CLocalPlayerInfo::SetPremiumGames(int i, std::uint16_t v) { if (InRange(i)) m_wPremiumGames[i] = v; }
std::uint16_t CLocalPlayerInfo::GetPremiumGames(int i) const { return InRange(i) ? m_wPremiumGames[i] : 0; }
void CLocalPlayerInfo::SetMemberMail(int i, const std::string& strText) { if (InRange(i)) m_strMemberMail[i] = strText; }
std::uint8_t CLocalPlayerInfo::GetAdultState(int i) const { return InRange(i) ? m_byAdultState[i] : 0; }
void CLocalPlayerInfo::SetAdultState(int i, std::uint8_t v) { if (InRange(i)) m_byAdultState[i] = v; }
void CLocalPlayerInfo::SetFemaleState(int i, std::uint8_t v) { if (InRange(i)) m_byFemaleState[i] = v; }
void CLocalPlayerInfo::SetMyInfo1(int i, std::uint16_t v) { if (InRange(i)) m_wMyInfo1[i] = v; }
void CLocalPlayerInfo::SetMyInfo2(int i, std::uint16_t v) { if (InRange(i)) m_wMyInfo2[i] = v; }
void CLocalPlayerInfo::SetMyInfo3(int i, std::uint16_t v) { if (InRange(i)) m_wMyInfo3[i] = v; }
void CLocalPlayerInfo::SetMyInfo4(int i, std::uint8_t v) { if (InRange(i)) m_byMyInfo4[i] = v; }

// Two players in communities 3 and 3 give 3, while 3 and 5 give 0. Other counts also give 0.
std::uint8_t CLocalPlayerInfo::GetCommonCommunity() const {
    if (m_nCount == 1) return m_byCommunity[0];
    if (m_nCount == 2) return m_byCommunity[0] == m_byCommunity[1] ? m_byCommunity[0] : 0;
    return 0;
}

// Each player needs either the all-games value of exactly 1 or the bit of this game. For an
// unlisted game id the bit is 0, so only the all-games value counts. With no players the result is
// true.
bool CLocalPlayerInfo::HasPremium(int nGameId) const {
    const std::uint16_t bit = GameBit(nGameId);
    for (int i = 0; i < Players(); ++i) {
        if (m_nPremiumAll[i] != 1 && (m_wPremiumGames[i] & bit) == 0) return false;
    }
    return true;
}

// Works on a copy kept in the slot, so the stored mail stays whole and later calls start from it
// again.
std::string CLocalPlayerInfo::GetMemberId(int i) {
    if (!InRange(i)) return std::string();
    m_strMemberId[i] = m_strMemberMail[i];
    // Only an address that ends with the suffix is a member address; one that merely holds it
    // somewhere would otherwise lose unrelated characters from its end.
    const std::string suffix = "@" + MemberDomain();
    std::string& id = m_strMemberId[i];
    // The length test must come first, because the unsigned subtraction would wrap for a mail
    // shorter than the suffix. With a 15-character mail and a 12-character suffix, the compare
    // starts at 3 and the first 3 characters remain. The compare is case-sensitive.
    if (id.size() >= suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0) {
        id.resize(id.size() - suffix.size());
    } else {
        id.clear();
    }
    return id;
}

bool CLocalPlayerInfo::AnyAdultConfirmed() const {
    for (int i = 0; i < Players(); ++i) {
        if (m_byAdultState[i] == kConfirmed) return true;
    }
    return false;
}

bool CLocalPlayerInfo::AnyFemaleConfirmed() const {
    for (int i = 0; i < Players(); ++i) {
        if (m_byFemaleState[i] == kConfirmed) return true;
    }
    return false;
}

// Bit i stands for player i, set when either state is pending: 2 means only the second player, 3
// means both.
std::uint32_t CLocalPlayerInfo::UnconfirmedMask() const {
    std::uint32_t mask = 0;
    for (int i = 0; i < Players(); ++i) {
        if (m_byAdultState[i] == kNotYetConfirmed || m_byFemaleState[i] == kNotYetConfirmed) mask |= 1u << i;
    }
    return mask;
}

bool CLocalPlayerInfo::AllHaveRight(int nAction) const {
    // Without this test an empty player list would pass, since the loop would find nobody to
    // refuse.
    if (Players() == 0) return false;
    for (int i = 0; i < Players(); ++i) {
        if (HasRight(nAction, static_cast<std::int32_t>(m_dwRights[i])) == 0) return false;
    }
    return true;
}

// Returns the lowest matching index, or -1 when no current player has the serial.
int CLocalPlayerInfo::FindPlayerBySerial(std::uint32_t dwSerial) const {
    for (int i = 0; i < Players(); ++i) {
        if (m_dwUserSerial[i] == dwSerial) return i;
    }
    return -1;
}

int CLocalPlayerInfo::FindPlayerById(const char* pszId) const {
    if (pszId == nullptr) return -1;
    for (int i = 0; i < Players(); ++i) {
        if (EqualNoCase(m_strId[i].c_str(), pszId)) return i;
    }
    return -1;
}

void CLocalPlayerInfo::LoadFromHandOff(const HandOffBlock& block) {
    // The count indexes two-entry arrays: a larger one is kept to what the block can hold.
    m_nCount = static_cast<std::int32_t>(std::min<std::uint32_t>(block.nPlayerCount, MAX_PLAYERS));
    // Slots at or above the count keep their earlier contents, and passwords are not loaded at
    // all.
    for (int i = 0; i < m_nCount; ++i) {
        m_strId[i] = HandOffText(block.aszPlayerId[i]);
        m_nAccountType[i] = block.anAccountType[i];
        m_dwUserSerial[i] = block.adwUserSerial[i];
        m_dwLoginTicket[i] = block.adwLoginTicket[i];
        m_byCommunity[i] = block.abyCommunity[i];
        m_nPremiumAll[i] = block.anPremiumAll[i];
        m_wPremiumGames[i] = block.awPremiumGames[i];
        m_strMemberMail[i] = HandOffText(block.aszMemberMail[i]);
        m_byAdultState[i] = block.abyAdultState[i];
        m_byFemaleState[i] = block.abyFemaleState[i];
        m_wMyInfo1[i] = block.awMyInfo1[i];
        m_wMyInfo2[i] = block.awMyInfo2[i];
        m_wMyInfo3[i] = block.awMyInfo3[i];
        m_byMyInfo4[i] = block.abyMyInfo4[i];
        m_dwRights[i] = block.adwRights[i];
    }
    m_fAllTicketsValid = block.fAllTicketsValid;
}

// Writes the clamped count, so loading the block again yields the same number of players. Block
// entries beyond it are left as the caller passed them, and passwords are not written.
void CLocalPlayerInfo::SaveToHandOff(HandOffBlock& block) const {
    const int players = Players();
    block.nPlayerCount = static_cast<std::uint32_t>(players);
    for (int i = 0; i < players; ++i) {
        // Over-long texts are cut to the array, keeping the NUL the launcher relies on.
        SetHandOffText(block.aszPlayerId[i], m_strId[i]);
        block.anAccountType[i] = m_nAccountType[i];
        block.adwUserSerial[i] = m_dwUserSerial[i];
        block.adwLoginTicket[i] = m_dwLoginTicket[i];
        block.abyCommunity[i] = m_byCommunity[i];
        block.anPremiumAll[i] = m_nPremiumAll[i];
        block.awPremiumGames[i] = m_wPremiumGames[i];
        SetHandOffText(block.aszMemberMail[i], m_strMemberMail[i]);
        block.abyAdultState[i] = m_byAdultState[i];
        block.abyFemaleState[i] = m_byFemaleState[i];
        block.awMyInfo1[i] = m_wMyInfo1[i];
        block.awMyInfo2[i] = m_wMyInfo2[i];
        block.awMyInfo3[i] = m_wMyInfo3[i];
        block.abyMyInfo4[i] = m_byMyInfo4[i];
        block.adwRights[i] = m_dwRights[i];
    }
    block.fAllTicketsValid = m_fAllTicketsValid;
}
