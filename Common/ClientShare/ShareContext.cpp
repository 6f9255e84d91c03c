/*
 * Copies player and game data between a HandOffBlock and the context's members, and can build a
 * default game table whose versions are probed from neighbouring folders. The id vector gives the
 * order of the games, and maps keyed by id hold their details. State and word values exist twice:
 * a common set, which goes into the block, and one set for each local player, chosen by the player
 * index. Hand-off counts are clamped in both directions because they drive array loops. Game
 * descriptions need a lookup function, shared by all instances, to be installed first.
 */
#include "ShareContext.h"

#include <algorithm>

#include "plat/pe.h"

namespace {

constexpr char kStringCategory[] = "ClientShare";
constexpr std::uint8_t kThisGameId = 50;

// A function-local static is built on first use, so the lookup can be installed or read at any
// point of start-up without depending on initialization order between source files.
CShareContext::StringLookup& Lookup() {
    static CShareContext::StringLookup lookup;
    return lookup;
}

std::string LookupString(const std::string& category, const std::string& key) {
    // Calling an empty std::function would throw std::bad_function_call; this test makes the
    // failure a CAppException, like the one a missing category or key gives.
    if (!Lookup()) {
        // The same answer the string tables give while no table of the category is loaded.
        throw CAppException("CStringMan::GetStringA() | Can't find a specified category: " + category);
    }
    return Lookup()(category, key);
}

// The 64-bit parameter keeps a large unsigned count positive: 3,000,000,000 would turn negative as
// a 32-bit int and clamp to 0, but here it clamps to the maximum. A negative signed count becomes
// 0.
int ClampPlayerCount(std::int64_t n) { return static_cast<int>(std::clamp<std::int64_t>(n, 0, HANDOFF_MAX_PLAYERS)); }
int ClampGameCount(std::int64_t n) { return static_cast<int>(std::clamp<std::int64_t>(n, 0, HANDOFF_MAX_GAMES)); }

// A folder code names one folder beside the client's own; anything that could leave that
// place (separators, drive colons, parent references) is not probed.
bool IsPlainFolderCode(const std::string& code) {
    // "." and ".." need their own tests because they contain no separator. "Nr" passes, while
    // "..\Nr" fails on its backslash.
    return !code.empty() && code != "." && code != ".." &&
           code.find_first_of("/\\:") == std::string::npos;
}

}  // namespace

CShareContext::CShareContext() : m_Strings(kStringCategory) {}

CShareContext::~CShareContext() = default;

// Replaces the lookup for every context at once. Passing an empty function brings back the
// exception in LookupString.
void CShareContext::SetStringLookup(StringLookup lookup) { Lookup() = std::move(lookup); }

// Picks the per-player set that loads and setters write to. The index is a public member, so it is
// checked again on each use, and a value outside the arrays falls back to set 0.
int CShareContext::CurrentSet() const {
    return (m_nPlayerIndex >= 0 && m_nPlayerIndex < HANDOFF_MAX_PLAYERS) ? m_nPlayerIndex : 0;
}

void CShareContext::LoadFromHandOff(const HandOffBlock& block) {
    m_nServerNumber = static_cast<std::int32_t>(block.nServerNumber);
    // Counts and the player index come from another program: they only ever select entries
    // inside the arrays they index.
    m_nPlayerIndex = block.nPlayerIndex < HANDOFF_MAX_PLAYERS ? static_cast<std::int32_t>(block.nPlayerIndex) : 0;
    m_dwLoginByte1 = block.dwLoginByte1;
    m_dwLoginByte2 = block.dwLoginByte2;
    m_nPlayerCount = ClampPlayerCount(block.nPlayerCount);

    for (int i = 0; i < m_nPlayerCount; ++i) {
        m_astrPlayerId[i] = HandOffText(block.aszPlayerId[i]);
        m_anAccountType[i] = block.anAccountType[i];
        m_adwUserSerial[i] = block.adwUserSerial[i];
        m_adwLoginTicket[i] = block.adwLoginTicket[i];
        m_abyCommunity[i] = block.abyCommunity[i];
        m_anPremiumAll[i] = block.anPremiumAll[i];
        m_awPremiumGames[i] = block.awPremiumGames[i];
        m_astrMemberMail[i] = HandOffText(block.aszMemberMail[i]);
        m_abyAdultState[i] = block.abyAdultState[i];
        m_abyFemaleState[i] = block.abyFemaleState[i];
        m_adwRights[i] = block.adwRights[i];
    }

    m_fAllTicketsValid = block.fAllTicketsValid;
    m_nGameCount = ClampGameCount(block.nGameCount);
    // Must follow the assignment of the player index above, or the game values would land in the
    // previous player's set.
    const int set = CurrentSet();
    for (int j = 0; j < m_nGameCount; ++j) {
        const std::uint8_t id = block.abyGameId[j];
        m_vecGameIds.push_back(id);
        // The maps are keyed by id, not by position: if the block lists an id twice, the later
        // entry's details win while the vector holds the id twice.
        m_mapGameName[id] = HandOffText(block.aszGameName[j]);
        m_mapGameFolder[id] = HandOffText(block.aszGameFolder[j]);
        m_mapGameDescription[id] = HandOffText(block.aszGameDescription[j]);
        m_mapGameExtra[id] = block.adwGameExtra[j];
        m_mapGameFlag[id] = block.adwGameFlag[j];
        m_mapGameDword[id] = block.adwGameDword[j];
        m_mapInstalledVersion[id] = block.awInstalledVersion[j];
        // The right-hand assignment runs first, filling the current player's set, and its result
        // then goes to the common set. The other players' sets are not touched.
        m_mapGameWord1[id] = m_amapGameWord1[set][id] = block.awGameWord1[j];
        m_mapGameWord2[id] = m_amapGameWord2[set][id] = block.awGameWord2[j];
        m_mapGameState[id] = m_amapGameState[set][id] = block.adwGameState[j];
    }

    m_dwShareValue = block.dwShareValue;
    m_byGameId = block.byGameId;
    m_byShareFlag = block.byShareFlag;
    std::copy(std::begin(block.adwShareTable), std::end(block.adwShareTable), m_adwShareTable);
    m_strShareText = HandOffText(block.szShareText);
    m_strMemberLoginUrl = HandOffText(block.szMemberLoginUrl);
    m_strMemberCheckUrl = HandOffText(block.szMemberCheckUrl);
    m_wLoginNumber = block.wLoginNumber;
    m_strServerMessage = HandOffText(block.szServerMessage);
}

void CShareContext::SaveToHandOff(HandOffBlock& block) const {
    block.nServerNumber = static_cast<std::uint32_t>(m_nServerNumber);
    block.nPlayerIndex = static_cast<std::uint32_t>(m_nPlayerIndex);
    block.dwLoginByte1 = m_dwLoginByte1;
    block.dwLoginByte2 = m_dwLoginByte2;
    block.wLoginBytes = static_cast<std::uint16_t>((m_dwLoginByte1 & 0xFFFF) | ((m_dwLoginByte2 & 0xFF) << 8));

    // The member is public and may have been changed since loading, so it is clamped again before
    // it bounds writes into the block.
    const int players = ClampPlayerCount(m_nPlayerCount);
    block.nPlayerCount = static_cast<std::uint32_t>(players);
    for (int i = 0; i < players; ++i) {
        SetHandOffText(block.aszPlayerId[i], m_astrPlayerId[i]);
        block.anAccountType[i] = m_anAccountType[i];
        block.adwUserSerial[i] = m_adwUserSerial[i];
        block.adwLoginTicket[i] = m_adwLoginTicket[i];
        block.abyCommunity[i] = m_abyCommunity[i];
        block.anPremiumAll[i] = m_anPremiumAll[i];
        block.awPremiumGames[i] = m_awPremiumGames[i];
        SetHandOffText(block.aszMemberMail[i], m_astrMemberMail[i]);
        block.abyAdultState[i] = m_abyAdultState[i];
        block.abyFemaleState[i] = m_abyFemaleState[i];
        block.adwRights[i] = m_adwRights[i];
    }

    block.fAllTicketsValid = m_fAllTicketsValid;
    // The table may have fewer ids than the count says (SetGameCount) and never more than the
    // block holds.
    const int games = std::min(ClampGameCount(m_nGameCount), static_cast<int>(m_vecGameIds.size()));
    // The block gets the number of entries really written: a count of 6 with four ids is saved as
    // at most 4. Entries beyond it keep what the block held before.
    block.nGameCount = static_cast<std::uint32_t>(games);
    for (int j = 0; j < games; ++j) {
        const std::uint8_t id = m_vecGameIds[j];
        block.abyGameId[j] = id;
        // Find gives an empty string or 0 for an id without an entry and, unlike operator[], works
        // on a const map. Games from AddDefaultGames have no name, so theirs is written as empty
        // text.
        SetHandOffText(block.aszGameName[j], Find(m_mapGameName, id));
        SetHandOffText(block.aszGameFolder[j], Find(m_mapGameFolder, id));
        SetHandOffText(block.aszGameDescription[j], Find(m_mapGameDescription, id));
        block.adwGameExtra[j] = Find(m_mapGameExtra, id);
        block.adwGameFlag[j] = Find(m_mapGameFlag, id);
        block.adwGameDword[j] = Find(m_mapGameDword, id);
        block.awInstalledVersion[j] = Find(m_mapInstalledVersion, id);
        // These three values come from the common set; the per-player sets are not part of the
        // block.
        block.awGameWord1[j] = Find(m_mapGameWord1, id);
        block.awGameWord2[j] = Find(m_mapGameWord2, id);
        block.adwGameState[j] = Find(m_mapGameState, id);
    }

    block.dwShareValue = m_dwShareValue;
    block.byGameId = m_byGameId;
    block.byShareFlag = m_byShareFlag;
    std::copy(std::begin(m_adwShareTable), std::end(m_adwShareTable), block.adwShareTable);
    SetHandOffText(block.szShareText, m_strShareText);
    SetHandOffText(block.szMemberLoginUrl, m_strMemberLoginUrl);
    SetHandOffText(block.szMemberCheckUrl, m_strMemberCheckUrl);
    block.wLoginNumber = m_wLoginNumber;
    SetHandOffText(block.szServerMessage, m_strServerMessage);
}

// The order matters: AddDefaultGames appends ids but assigns a fixed count, so the table must be
// empty before it, and the probe reads the ids and folders it adds.
void CShareContext::SetDefaults() {
    ClearGameTable();
    AddDefaultGames();
    ProbeInstalledGames();
    SetGameId(kThisGameId);
}

// Empties only what AddGame fills. Installed versions, game values, states and words keep their
// entries, including those of ids no longer listed.
void CShareContext::ClearGameTable() {
    m_vecGameIds.clear();
    m_mapGameName.clear();
    m_mapGameFolder.clear();
    m_mapGameDescription.clear();
    m_mapGameExtra.clear();
    m_mapGameFlag.clear();
    m_nGameCount = 0;
}

// Raises the count together with the vector. A repeated id is listed again, but its details
// replace the earlier ones. Note where the numbers go: dwFirst to the flag map, dwThird to the
// extra map.
void CShareContext::AddGame(std::uint8_t byId, const std::string& strName, const std::string& strFolder,
                            const std::string& strDescription, std::uint32_t dwFirst, std::uint32_t dwThird) {
    ++m_nGameCount;
    m_vecGameIds.push_back(byId);
    m_mapGameName[byId] = strName;
    m_mapGameFolder[byId] = strFolder;
    m_mapGameDescription[byId] = strDescription;
    m_mapGameFlag[byId] = dwFirst;
    m_mapGameExtra[byId] = dwThird;
}

// Only fills the caller's variables; the table changes when they are passed to AddGame. Id 30
// gives "Quillon", "Mj" and a dwFirst of 1, while an unknown id gives empty strings and zeros.
// dwThird is 0 for every id. If the description lookup throws, name and folder are already set but
// dwFirst is still 0.
void CShareContext::GetGameDefaults(std::uint8_t byId, std::string& strName, std::string& strFolder,
                                    std::string& strDescription, std::uint32_t& dwFirst,
                                    std::uint32_t& dwThird) const {
    struct Default {
        std::uint8_t id;
        const char* name;
        const char* folder;
        const char* descriptionKey;
        std::uint32_t first;
    };
    static constexpr Default kGames[] = {
        {10, "Zimble", "Nr", "NrDescription", 1},
        {30, "Quillon", "Mj", "MjDescription", 1},
        {40, "Lopsel", "Lp", "LpDescription", 0},
        {50, "Kestrin", "Kw", "KwDescription", 0},
    };
    strName.clear();
    strFolder.clear();
    strDescription.clear();
    dwFirst = 0;
    dwThird = 0;
    for (const Default& game : kGames) {
        if (game.id != byId) continue;
        strName = game.name;
        strFolder = game.folder;
        strDescription = LookupString(m_Strings, game.descriptionKey);
        dwFirst = game.first;
    }
}

void CShareContext::AddDefaultGames() {
    static constexpr std::pair<std::uint8_t, const char*> kGames[] = {{10, "Nr"}, {30, "Mj"}, {40, "Lp"}, {50, "Kw"}};
    // Assigned, not added, so it must match the number of entries in kGames.
    m_nGameCount = 4;
    for (const auto& [id, folder] : kGames) {
        m_vecGameIds.push_back(id);
        m_mapGameFolder[id] = folder;
    }
}

int CShareContext::ProbeInstalledGames() {
    for (std::uint8_t id : m_vecGameIds) {
        const std::string code = Find(m_mapGameFolder, id);
        // Set before any check, so a rejected code, an unreadable file or a file without fixed
        // version data leaves 0 and no value from an earlier probe.
        m_mapInstalledVersion[id] = 0;
        if (!IsPlainFolderCode(code)) continue;
        const auto info = plat::ReadPeVersion("..\\" + code + "\\" + code + ".exe");
        if (!info) continue;
        if (info->fixed) {
            const std::uint32_t ls = info->fixed->fileVersionLS;
            m_mapInstalledVersion[id] = static_cast<std::uint16_t>((ls >> 16) ^ (ls & 0xFFFF));
        }
        // Reached whenever version data could be read, even without the fixed part; games not
        // found keep their previous value.
        m_mapGameValue[id] = 0;
    }
    return 1;
}

// operator[] adds an empty name for an unknown id, which is why this is not const. The reference
// stays valid until ClearGameTable removes the entry.
const std::string& CShareContext::GetGameName(std::uint8_t byId) { return m_mapGameName[byId]; }

std::uint16_t CShareContext::GetInstalledVersion(std::uint8_t byId) { return m_mapInstalledVersion[byId]; }

// Writes both copies: the current player's, read by GetPlayerGameState, and the common one, read
// by GetGameState and SaveToHandOff. Updating one alone would make them disagree.
void CShareContext::SetGameState(std::uint8_t byId, std::uint8_t byState) {
    m_amapGameState[CurrentSet()][byId] = byState;
    m_mapGameState[byId] = byState;
}

void CShareContext::SetGameWord1(std::uint8_t byId, std::uint16_t wValue) {
    m_amapGameWord1[CurrentSet()][byId] = wValue;
    m_mapGameWord1[byId] = wValue;
}

void CShareContext::SetGameWord2(std::uint8_t byId, std::uint16_t wValue) {
    m_amapGameWord2[CurrentSet()][byId] = wValue;
    m_mapGameWord2[byId] = wValue;
}

std::uint8_t CShareContext::GetPlayerGameState(int nPlayer, std::uint8_t byId) const {
    if (nPlayer < 0 || nPlayer >= HANDOFF_MAX_PLAYERS) return 0;
    // Loaded states are stored with 32 bits, and only the low 8 are returned: 0x0102 reads as 2.
    // An id without an entry reads as 0, the same as a player outside the range.
    return static_cast<std::uint8_t>(Find(m_amapGameState[nPlayer], byId));
}

std::uint16_t CShareContext::GetPlayerGameWord1(int nPlayer, std::uint8_t byId) const {
    if (nPlayer < 0 || nPlayer >= HANDOFF_MAX_PLAYERS) return 0;
    return Find(m_amapGameWord1[nPlayer], byId);
}

std::uint16_t CShareContext::GetPlayerGameWord2(int nPlayer, std::uint8_t byId) const {
    if (nPlayer < 0 || nPlayer >= HANDOFF_MAX_PLAYERS) return 0;
    return Find(m_amapGameWord2[nPlayer], byId);
}
