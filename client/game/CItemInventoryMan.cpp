/*
 * Load puts both inventories, the flags, the state words and the tables back to their starting
 * values, then passes three data files one by one through a stream to get a checksum for each.
 * Only the checksums outlive the loop, because each stream is destroyed at the end of its turn.
 */
#include "CItemInventoryMan.h"

#include "CSmartStream.h"

namespace {
constexpr std::size_t kHashBuckets = 100;
}

CItemInventory::CItemInventory() { Reset(); }

CItemInventory::~CItemInventory() = default;

// The records in m_aTables are left as they are, so they keep their texts and construction times.
void CItemInventory::Reset() {
    m_nCount = 0;
    for (auto& array : m_aArrays) {
        for (int row = 0; row < kRows; ++row) {
            for (int col = 0; col < kColumns; ++col) array[row][col] = row == 0 ? -1 : 0;
        }
    }
}

CItemInventoryMan::CItemInventoryMan() : CNamedObject("ItemInventory") {
    m_mapItems.reserve(kHashBuckets);
    m_mapPackages.reserve(kHashBuckets);
}

CItemInventoryMan::~CItemInventoryMan() { EmptyTables(); }

void CItemInventoryMan::EmptyTables() {
    for (auto& table : m_aOrdered) table.clear();
    m_mapItems.clear();
    m_mapPackages.clear();
    m_listTriplesA.clear();
    m_listNines.clear();
    m_listQuads.clear();
    m_listTriplesB.clear();
    for (auto& pairs : m_aPairs) pairs.clear();
}

int CItemInventoryMan::Load() {
    for (auto& word : m_aState) word = 0;
    for (int i = 0; i < 2; ++i) {
        m_aInventories[i].Reset();
        m_aFlags[i][0] = 0;
        m_aFlags[i][1] = 1;
    }
    EmptyTables();

    struct ShopFile {
        const char* pszName;
        std::uint32_t* pSum;
    };
    // Pairing each file with the address of its sum lets one loop serve all three. A sum is zeroed
    // before its file is tried, so a second Load that fails to read a file leaves 0, not the
    // earlier value.
    const ShopFile files[] = {
        {"nrstock.ini", &m_dwStockSum},
        {"stringtable.ini", &m_dwStringTableSum},
        {"packagemap.ini", &m_dwPackageMapSum},
    };
    for (const ShopFile& file : files) {
        *file.pSum = 0;
        CISmartStream stream;
        if (LoadSmartStreamFile(file.pszName, stream)) *file.pSum = stream.GetChecksum();
    }
    return 1;
}
