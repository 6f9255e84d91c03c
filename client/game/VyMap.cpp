/*
 * Loads the maps and item descriptions from the packs and fills the random cells of a map from a
 * seed. LoadMaps works in a fixed order: BeginLoad sets up the "Random" group, AddMapEntry parses
 * each map and puts it in a group, RebuildFlatList joins the groups into m_aMaps, and
 * AddItemDescEntry then finds maps in that list by title. The manager owns maps and item groups
 * through unique_ptr; the lists, and the maps' own group lists, hold plain pointers that end with
 * Clear. An entry that fails to parse is traced and skipped.
 */
#include "VyMap.h"

#include "CData.h"
#include "CPackSysMan.h"
#include "Common/CException.h"
#include "Common/Utility.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <strings.h>

namespace {

// A little-endian reader that refuses to run past its data.
class Reader {
public:
    // A null pointer counts as no data, whatever size comes with it.
    Reader(const std::uint8_t* p, std::size_t n) : m_p(p), m_n(p ? n : 0) {}
    // Each read checks here before it moves m_pos, so m_pos never passes m_n and the subtraction
    // cannot wrap. The 64-bit argument lets callers pass count times record size without overflow.
    bool Has(std::uint64_t n) const { return n <= m_n - m_pos; }
    bool U8(std::uint8_t& v) {
        if (!Has(1)) return false;
        v = m_p[m_pos++];
        return true;
    }
    bool U16(std::uint16_t& v) {
        if (!Has(2)) return false;
        v = static_cast<std::uint16_t>(m_p[m_pos] | m_p[m_pos + 1] << 8);
        m_pos += 2;
        return true;
    }
    bool U32(std::uint32_t& v) {
        if (!Has(4)) return false;
        // The top byte is widened to unsigned first: as an int, a byte of 0x80 or more shifted by
        // 24 would run into the sign bit.
        v = m_p[m_pos] | m_p[m_pos + 1] << 8 | m_p[m_pos + 2] << 16 | static_cast<std::uint32_t>(m_p[m_pos + 3]) << 24;
        m_pos += 4;
        return true;
    }
    bool I32(std::int32_t& v) {
        std::uint32_t u;
        if (!U32(u)) return false;
        v = static_cast<std::int32_t>(u);
        return true;
    }
    bool Text(std::uint32_t n, std::string& out) {
        if (!Has(n)) return false;
        out.assign(reinterpret_cast<const char*>(m_p + m_pos), n);
        m_pos += n;
        return true;
    }

private:
    const std::uint8_t* m_p;
    std::size_t m_n;
    std::size_t m_pos = 0;
};

constexpr const char kMapPrefix[] = "kwmap/";
constexpr const char kItemDescPrefix[] = "itemdesc/";

bool HasPrefixNoCase(const char* pszName, const char* pszPrefix) {
    return strncasecmp(pszName, pszPrefix, std::strlen(pszPrefix)) == 0;
}

}  // namespace

// ---- VyMap -------------------------------------------------------------------------------------

void VyMap::Reset() {
    m_strTitle.clear();
    m_strGroup.clear();
    m_nWidth = 0;
    m_nHeight = 0;
    m_pCells.clear();
    m_nParam1 = m_nParam2 = m_nParam3 = m_nParam4 = 0;
    m_nParam5 = 0;
    m_mapPairs.clear();
    m_aPenalty.clear();
    m_aRandomCells.clear();
    m_aItemCodes.clear();
    m_aItemGroups.clear();
    // A map counts as a placeholder until Parse has succeeded; fills and item descriptions pass
    // placeholders by.
    m_fPlaceholder = 1;
    m_rcBounds.Clear();
    m_fFilled = 0;
    m_nFillSeed = -1;
}

// Each count is checked against the remaining bytes before its records are read, so the reads
// inside the loops need no check of their own. Bytes after the penalty steps are ignored.
bool VyMap::Parse(const std::uint8_t* pData, std::size_t nSize) {
    Reset();
    Reader r(pData, nSize);
    auto fail = [this](const char* why) {
        TraceError("map entry: %s", why);
        // Drops whatever was already read, so a refused map is never left half filled.
        Reset();
        return false;
    };
    std::uint32_t n;
    if (!r.U32(n) || !r.Text(n, m_strTitle)) return fail("title runs past the entry");
    if (!r.U8(m_nWidth) || !r.U8(m_nHeight)) return fail("no grid size");
    const std::int32_t w = m_nWidth, h = m_nHeight;
    if (!r.Has(std::uint64_t{2} * w * h)) return fail("cells run past the entry");
    m_pCells.assign(static_cast<std::size_t>(w * h), kVyRandomCell);
    // The entry goes row by row from the top, while m_pCells is stored column by column. On a map
    // 2 wide and 3 high the first code is cell (0, 2), index 2, and the second is (1, 2), index 5.
    for (std::int32_t y = h - 1; y >= 0; --y) {
        for (std::int32_t x = 0; x < w; ++x) r.U16(m_pCells[static_cast<std::size_t>(CellIndex(x, y))]);
    }
    if (!r.I32(m_nParam1) || !r.I32(m_nParam2) || !r.I32(m_nParam3) || !r.I32(m_nParam4) || !r.U8(m_nParam5)) {
        return fail("parameters run past the entry");
    }
    std::uint32_t k;
    if (!r.U32(k) || !r.Has(std::uint64_t{2} * k)) return fail("pairs run past the entry");
    for (std::uint32_t i = 0; i < k; ++i) {
        std::uint8_t key = 0, value = 0;
        r.U8(key);
        r.U8(value);
        // A repeated key keeps its last value.
        m_mapPairs[key] = value;
    }
    std::uint32_t m;
    // Checked before the resize, so a false count cannot ask for more memory than the entry's own
    // size justifies.
    if (!r.U32(m) || !r.Has(std::uint64_t{12} * m)) return fail("penalty steps run past the entry");
    m_aPenalty.resize(m);
    for (auto& step : m_aPenalty) {
        r.I32(step.delay);
        r.I32(step.lines);
        r.I32(step.repeat);
    }
    m_rcBounds.Set(0, 0, w - 1, h - 1);
    m_fPlaceholder = 0;
    return true;
}

// A cell off the map looks the same as an unfilled random one; callers that must tell them apart
// have to check the bounds themselves.
std::uint16_t VyMap::GetCell(std::int32_t x, std::int32_t y) const {
    if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight) return kVyRandomCell;
    return m_pCells[static_cast<std::size_t>(CellIndex(x, y))];
}

VyItemGroup* VyMap::GetItemGroup(std::int32_t i) const {
    if (i < 0 || i >= static_cast<std::int32_t>(m_aItemGroups.size())) return nullptr;
    return m_aItemGroups[static_cast<std::size_t>(i)];
}

bool VyMap::GetItemCode(std::int32_t i, std::int32_t& nCode) const {
    if (i < 0 || i >= static_cast<std::int32_t>(m_aItemCodes.size())) return false;
    nCode = m_aItemCodes[static_cast<std::size_t>(i)];
    return true;
}

void VyMap::AddItemGroups(const std::vector<VyItemGroup*>& groups) {
    m_aItemGroups.insert(m_aItemGroups.end(), groups.begin(), groups.end());
}

// Puts the random code back into the cells noted by the last fill. The fill marks are cleared even
// for a placeholder, before the early return.
void VyMap::ResetRandomCells() {
    m_fFilled = 0;
    m_nFillSeed = -1;
    if (m_pCells.empty() || m_fPlaceholder) return;
    for (const VyCellPos& p : m_aRandomCells) m_pCells[static_cast<std::size_t>(CellIndex(p.x, p.y))] = kVyRandomCell;
    m_aRandomCells.clear();
}

void VyMap::FillRandomCells(std::int32_t nSeed) {
    if (m_fPlaceholder) return;
    // Restores the cells of an earlier fill, so the scan below finds the same cells again and a
    // new seed replaces the old colours.
    ResetRandomCells();
    std::vector<VyCellPos> cells;
    // The scan order decides which draw goes to which cell. Going row by row instead would give
    // another board for the same seed.
    for (std::int32_t x = 0; x < m_nWidth; ++x) {
        for (std::int32_t y = 0; y < m_nHeight; ++y) {
            if (GetCell(x, y) == kVyRandomCell) cells.push_back({x, y});
        }
    }
    // A map without random cells stays marked as not filled, with seed -1.
    if (cells.empty()) return;
    // Seed 0 steps to 3719, remainder 2 by 9, so the first cell becomes 0x02FF; the next state is
    // 6917340, remainder 3, giving 0x03FF. The low byte 0xFF means no item.
    VyColourSequence seq(static_cast<std::uint32_t>(nSeed));
    for (const VyCellPos& p : cells) {
        std::int32_t v;
        // Colour 8 is drawn again, leaving 0..7. The discarded draw still advances the sequence
        // and so shifts the colours of later cells.
        do {
            v = seq.Next();
        } while (v == 8);
        m_pCells[static_cast<std::size_t>(CellIndex(p.x, p.y))] = static_cast<std::uint16_t>(v << 8 | 0xFF);
        m_aRandomCells.push_back(p);
    }
    // Break lines of three equal colours through a filled cell: it takes the highest colour that
    // none of its neighbours has.
    for (const VyCellPos& p : m_aRandomCells) {
        // A reference into the map: a colour changed here is what the later cells of this pass
        // see.
        std::uint16_t& cell = m_pCells[static_cast<std::size_t>(CellIndex(p.x, p.y))];
        const std::uint8_t colour = static_cast<std::uint8_t>(cell >> 8);
        // Directions d and d + 3 are the two ends of one line through the cell, so three values of
        // d cover all six. At the edge a missing end means no line to break.
        for (int d = 0; d < 3; ++d) {
            VyCellPos a, b;
            if (!m_rcBounds.GetAdjacent(p.x, p.y, d, a) || !m_rcBounds.GetAdjacent(p.x, p.y, d + 3, b)) continue;
            if ((GetCell(a.x, a.y) >> 8) != colour || (GetCell(b.x, b.y) >> 8) != colour) continue;
            VyCellList neighbours;
            m_rcBounds.GetNeighbours(p.x, p.y, neighbours);
            bool used[8] = {};
            for (const VyCellPos& q : neighbours.Cells()) {
                const std::uint8_t c = static_cast<std::uint8_t>(GetCell(q.x, q.y) >> 8);
                // Codes of 8 and above are not colours a fill can give, and would index past used.
                if (c < 8) used[c] = true;
            }
            // With neighbours of colours 7, 5 and 5 the cell becomes 6. If all eight are taken it
            // keeps its colour.
            for (int c = 7; c >= 0; --c) {
                if (!used[c]) {
                    cell = static_cast<std::uint16_t>(c << 8 | (cell & 0xFF));
                    break;
                }
            }
            // The other directions need no test: the new colour differs from every neighbour's.
            break;
        }
    }
    m_fFilled = 1;
    m_nFillSeed = nSeed;
}

// ---- VyItemDesc --------------------------------------------------------------------------------

bool VyItemDesc::Parse(const std::uint8_t* pData, std::size_t nSize) {
    // Starts from empty lists, so one object can be parsed into again.
    titles.clear();
    codes.clear();
    groups.clear();
    Reader r(pData, nSize);
    auto fail = [this](const char* why) {
        TraceError("item description entry: %s", why);
        titles.clear();
        codes.clear();
        groups.clear();
        return false;
    };
    std::uint8_t t;
    if (!r.U8(t)) return fail("no title count");
    for (int i = 0; i < t; ++i) {
        std::uint32_t n;
        std::string s;
        // Titles vary in length, so each is checked as it is read; the fixed-size lists below are
        // checked once as a whole.
        if (!r.U32(n) || !r.Text(n, s)) return fail("title runs past the entry");
        titles.push_back(std::move(s));
    }
    std::uint8_t c;
    if (!r.U8(c) || !r.Has(std::uint64_t{4} * c)) return fail("codes run past the entry");
    codes.resize(c);
    for (auto& v : codes) r.I32(v);
    std::uint8_t g;
    if (!r.U8(g)) return fail("no group count");
    for (int i = 0; i < g; ++i) {
        // Held by the local pointer until complete, so a return through fail frees a half-read
        // group.
        auto pGroup = std::make_unique<VyItemGroup>();
        std::uint8_t s;
        if (!r.I32(pGroup->m_nStep) || !r.U8(s) || !r.Has(s)) return fail("item group runs past the entry");
        for (int j = 0; j < s; ++j) {
            std::uint8_t v = 0;
            r.U8(v);
            pGroup->m_aStatIndices.push_back(v);
        }
        std::uint8_t w;
        // Five bytes per weight: the item index and a 32-bit weight. A repeated index keeps the
        // last weight.
        if (!r.U8(w) || !r.Has(std::uint64_t{5} * w)) return fail("weights run past the entry");
        for (int j = 0; j < w; ++j) {
            std::uint8_t nItem = 0;
            std::int32_t nWeight = 0;
            r.U8(nItem);
            r.I32(nWeight);
            pGroup->m_mapWeights[nItem] = nWeight;
        }
        groups.push_back(std::move(pGroup));
    }
    return true;
}

// ---- VyMapMgr ----------------------------------------------------------------------------------

VyMapMgr::VyMapMgr() = default;

VyMapMgr::~VyMapMgr() { Clear(); }

// Every map and item group pointer handed out before this call is dead after it.
void VyMapMgr::Clear() {
    m_aMaps.clear();
    m_aGroups.clear();
    m_mapGroupIndex.clear();
    m_owned.clear();
    m_aItemGroups.clear();
    m_pFirstMap = nullptr;
    m_nRandomPick = -1;
}

VyMap* VyMapMgr::GetMap(std::int32_t i) const {
    if (i < 0 || i >= GetCount()) return nullptr;
    return m_aMaps[static_cast<std::size_t>(i)];
}

// The new map is already a placeholder by its constructor. Its address stays good when m_owned
// grows, as only the unique_ptr moves.
VyMap* VyMapMgr::NewPlaceholder(const std::string& strGroup) {
    m_owned.push_back(std::make_unique<VyMap>());
    VyMap* p = m_owned.back().get();
    p->m_strTitle = kRandomName;
    p->SetGroupName(strGroup);
    return p;
}

void VyMapMgr::BeginLoad() {
    // Anything left from an earlier load is dropped first, so loading twice does not double the
    // maps.
    if (m_aMaps.size() > m_aGroups.size() || !m_owned.empty()) Clear();
    VyMap* p = NewPlaceholder(kRandomName);
    m_aMaps.push_back(p);
    // Group 0 is "Random" and holds just its placeholder at this point; RebuildFlatList therefore
    // puts that placeholder first.
    m_aGroups.push_back({p});
    m_mapGroupIndex[kRandomName] = 0;
    m_pFirstMap = m_aMaps.front();
    m_nRandomPick = 0;
}

void VyMapMgr::AddMapEntry(const std::string& strEntryName, const std::uint8_t* pData, std::size_t nSize) {
    auto pMap = std::make_unique<VyMap>();
    // Parsed before the group is looked up, so a refused map never leaves an empty group behind.
    if (!pMap->Parse(pData, nSize)) {
        TraceError("map %s refused", strEntryName.c_str());
        return;
    }
    // The last registered group name (in name order) found inside the entry's name wins.
    const std::string* pGroup = nullptr;
    std::uint8_t nGroup = 0;
    for (const auto& [name, index] : m_mapGroupIndex) {
        // With groups "for" and "forest" registered, "kwmap/forest_02" contains both and joins
        // "forest", the later name. The match is case-sensitive and may lie anywhere in the entry
        // name.
        if (strEntryName.find(name) != std::string::npos) {
            pGroup = &name;
            nGroup = index;
        }
    }
    std::string strGroup;
    if (pGroup) {
        strGroup = *pGroup;
    } else {
        // Skips the six characters of "kwmap/" and cuts at the last underscore: "kwmap/forest_01"
        // opens group "forest".
        std::string rest = strEntryName.size() > 6 ? strEntryName.substr(6) : std::string();
        const std::size_t nUnderscore = rest.rfind('_');
        strGroup = nUnderscore == std::string::npos ? rest : rest.substr(0, nUnderscore);
        // Group numbers are stored in a byte, so 256 groups, "Random" included, are the most that
        // fit. The check comes before the placeholder is made.
        if (m_aGroups.size() > 255) {
            TraceError("map %s refused: too many map groups", strEntryName.c_str());
            return;
        }
        m_aGroups.push_back({NewPlaceholder(strGroup)});
        nGroup = static_cast<std::uint8_t>(m_aGroups.size() - 1);
        m_mapGroupIndex[strGroup] = nGroup;
    }
    pMap->SetGroupName(strGroup);
    // The plain pointer is taken before the ownership moves on the next line.
    m_aGroups[nGroup].push_back(pMap.get());
    m_owned.push_back(std::move(pMap));
}

// AddMapEntry changes only the groups, so this must follow the last map and precede the first item
// description.
void VyMapMgr::RebuildFlatList() {
    m_aMaps.clear();
    for (const auto& group : m_aGroups) m_aMaps.insert(m_aMaps.end(), group.begin(), group.end());
    m_pFirstMap = m_aMaps.empty() ? nullptr : m_aMaps.front();
    m_nRandomPick = 0;
}

void VyMapMgr::AddItemDescEntry(const std::string& strEntryName, const std::uint8_t* pData, std::size_t nSize) {
    VyItemDesc desc;
    if (!desc.Parse(pData, nSize)) {
        TraceError("item description %s refused", strEntryName.c_str());
        return;
    }
    std::vector<VyItemGroup*> groups;
    for (auto& g : desc.groups) {
        groups.push_back(g.get());
        // The manager keeps the groups until Clear, even when no title matches a map; the maps get
        // the plain pointers collected above.
        m_aItemGroups.push_back(std::move(g));
    }
    // A map named by a later description takes that description's code list and its groups
    // only: the groups of an earlier one weigh indexes of a list the map no longer has.
    std::set<VyMap*> taken;
    for (const std::string& title : desc.titles) {
        for (VyMap* pMap : m_aMaps) {
            // Titles must match exactly, and every map with that title takes the description.
            if (pMap->m_fPlaceholder || pMap->m_strTitle != title) continue;
            pMap->SetItemCodes(desc.codes);
            if (taken.insert(pMap).second) pMap->m_aItemGroups.clear();
            pMap->AddItemGroups(groups);
        }
    }
}

int VyMapMgr::LoadMaps() {
    BeginLoad();
    CPackSysMan* pPacks = CPackSysMan::Instance();
    const int nEntries = pPacks ? pPacks->GetEntryCount() : 0;
    // A damaged entry (a failed check, a short map) costs that entry only.
    auto load = [](const char* pszName, CData& data) {
        try {
            // Exceptions are caught per entry, so one bad entry does not end the loading.
            return data.Load(pszName) != 0;
        } catch (const CException& e) {
            TraceError("pack entry %s: %s", pszName, e.GetName().c_str());
            return false;
        }
    };
    for (int i = 0; i < nEntries; ++i) {
        const PackEntry* pEntry = pPacks->GetEntryAt(i);
        if (!pEntry || !HasPrefixNoCase(pEntry->szName, kMapPrefix)) continue;
        CData data;
        if (!load(pEntry->szName, data)) continue;
        AddMapEntry(pEntry->szName, data.GetBuffer(), static_cast<std::size_t>(data.GetSize()));
    }
    // The second pass looks maps up in the flat list, so it cannot be merged into the first
    // whatever order the packs have.
    RebuildFlatList();
    for (int i = 0; i < nEntries; ++i) {
        const PackEntry* pEntry = pPacks->GetEntryAt(i);
        if (!pEntry || !HasPrefixNoCase(pEntry->szName, kItemDescPrefix)) continue;
        CData data;
        if (!load(pEntry->szName, data)) continue;
        AddItemDescEntry(pEntry->szName, data.GetBuffer(), static_cast<std::size_t>(data.GetSize()));
    }
    return 1;
}

// Walks the flat list, so maps added since the last rebuild are not reached.
void VyMapMgr::ResetAllRandomCells() {
    for (VyMap* p : m_aMaps) {
        if (!p->m_fPlaceholder) p->ResetRandomCells();
    }
}
