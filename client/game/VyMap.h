// Maps: the starting boards of a match, read from the "kwmap/" pack entries, sorted into groups,
// with the item codes and item groups of the "itemdesc/" entries.
//
// Map entry (little-endian, no gaps):
//   u32 n, n title bytes; u8 W; u8 H; W*H u16 cell codes, top row first (y = H-1 .. 0), x
//   ascending within a row; 4 x i32 parameters; u8 parameter 5; u32 k, k {u8 key, u8 value};
//   u32 m, m {i32 delay, i32 lines, i32 repeat}
// Item description entry:
//   u8 t, t {u32 L, L bytes} map titles; u8 c, c u32 item codes; u8 g, g groups of
//   {i32 step; u8 s, s u8 statistic indices; u8 w, w {u8 item index, i32 weight}}
// Cell code: kind * 256 + item index (255 none); 0xFFFF a random cell.
#pragma once

#include "Common/TSingleton.h"
#include "VyHexGrid.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

inline constexpr std::uint16_t kVyRandomCell = 0xFFFF;

struct VyItemGroup {
    std::int32_t m_nStep = 0;
    std::vector<std::int32_t> m_aStatIndices;
    std::map<std::uint8_t, std::int32_t> m_mapWeights;
};

class VyMap {
public:
    VyMap() { Reset(); }

    void Reset();
    // Reads a map entry. False, with a trace line and the map reset, when the data is shorter
    // than its counts announce.
    bool Parse(const std::uint8_t* pData, std::size_t nSize);

    std::int32_t CellIndex(std::int32_t x, std::int32_t y) const { return x * m_nHeight + y; }
    // The cell code; a random cell's for a cell off the map.
    std::uint16_t GetCell(std::int32_t x, std::int32_t y) const;
    // Item group i, null when there is none.
    VyItemGroup* GetItemGroup(std::int32_t i) const;
    // Entry i of the item code list; false when the list is shorter.
    bool GetItemCode(std::int32_t i, std::int32_t& nCode) const;
    const std::string& GetName() const { return m_strTitle; }
    void SetGroupName(const std::string& strName) { m_strGroup = strName; }
    void SetItemCodes(const std::vector<std::int32_t>& codes) { m_aItemCodes = codes; }
    void AddItemGroups(const std::vector<VyItemGroup*>& groups);

    void ResetRandomCells();
    void FillRandomCells(std::int32_t nSeed);

    std::string m_strTitle;
    std::uint8_t m_nWidth = 0;
    std::uint8_t m_nHeight = 0;
    std::vector<std::uint16_t> m_pCells;
    std::int32_t m_nParam1 = 0, m_nParam2 = 0, m_nParam3 = 0, m_nParam4 = 0;
    std::uint8_t m_nParam5 = 0;
    std::map<std::uint8_t, std::uint8_t> m_mapPairs;
    std::vector<VyPenaltyStep> m_aPenalty;
    std::vector<VyCellPos> m_aRandomCells;
    std::vector<std::int32_t> m_aItemCodes;
    std::vector<VyItemGroup*> m_aItemGroups;
    std::uint8_t m_fPlaceholder = 1;
    std::string m_strGroup;
    VyHexRect m_rcBounds;
    std::uint8_t m_fFilled = 0;
    std::int32_t m_nFillSeed = -1;
};

// One item description entry as read.
struct VyItemDesc {
    std::vector<std::string> titles;
    std::vector<std::int32_t> codes;
    std::vector<std::unique_ptr<VyItemGroup>> groups;

    // False, with a trace line, when the data is shorter than its counts announce.
    bool Parse(const std::uint8_t* pData, std::size_t nSize);
};

class VyMapMgr : public D2Singleton<VyMapMgr> {
public:
    static constexpr const char* kRandomName = "Random";

    VyMapMgr();
    ~VyMapMgr() override;

    // Reads every map and item description from the packs; 1.
    int LoadMaps();
    void Clear();
    void ResetAllRandomCells();

    // The flat list, in group order.
    std::int32_t GetCount() const { return static_cast<std::int32_t>(m_aMaps.size()); }
    // Map i of the flat list; null for an index outside it.
    VyMap* GetMap(std::int32_t i) const;

    // Steps 2 to 4 of the loading for entries given directly (name, data): what LoadMaps does
    // with the pack entries.
    void AddMapEntry(const std::string& strEntryName, const std::uint8_t* pData, std::size_t nSize);
    void AddItemDescEntry(const std::string& strEntryName, const std::uint8_t* pData, std::size_t nSize);
    void BeginLoad();
    void RebuildFlatList();

    std::vector<VyMap*> m_aMaps;
    std::vector<std::vector<VyMap*>> m_aGroups;
    std::map<std::string, std::uint8_t> m_mapGroupIndex;
    VyMap* m_pFirstMap = nullptr;
    std::int32_t m_nRandomPick = -1;
    std::vector<std::unique_ptr<VyItemGroup>> m_aItemGroups;

private:
    // Owner of every map: the lists above only point.
    std::vector<std::unique_ptr<VyMap>> m_owned;
    VyMap* NewPlaceholder(const std::string& strGroup);
};

// The random-cell generator shared by map fills and ball bags: state * 1859 + 3719, colour the
// signed remainder by 9 made positive. It steps from every state, 0 included, so a seed of 0
// gives the same cells on every client.
class VyColourSequence {
public:
    explicit VyColourSequence(std::uint32_t nSeed) : m_nState(nSeed) {}
    // 0..8.
    std::int32_t Next() {
        m_nState = m_nState * 1859u + 3719u;
        std::int32_t v = static_cast<std::int32_t>(m_nState) % 9;
        return v < 1 ? -v : v;
    }
    std::uint32_t GetState() const { return m_nState; }

private:
    std::uint32_t m_nState;
};
