// The store for the portal shop's data: reads the three shop data files at start-up and keeps
// their checksums. The shop tables stay empty in this client; nothing fills or reads them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Common/CObject.h"
#include "Common/CTimeStamp.h"
#include "Common/TSingleton.h"

class CItemInventory : public CObject {
public:
    static constexpr int kTables = 4;
    static constexpr int kRecords = 200;
    static constexpr int kRows = 3;
    static constexpr int kColumns = 24;

    struct CRecord {
        std::string strFirst;
        std::string strSecond;
        CTimeStamp timeStamp;  // the local time when the record was constructed
    };

    CItemInventory();
    ~CItemInventory() override;

    // Count 0; row 0 of both arrays all -1, rows 1 and 2 all 0.
    void Reset();

    std::int32_t m_nCount = 0;
    std::array<std::array<CRecord, kRecords>, kTables> m_aTables;
    std::int32_t m_aArrays[2][kRows][kColumns];
};

class CItemInventoryMan : public CNamedObject, public TSingleton<CItemInventoryMan> {
public:
    CItemInventoryMan();
    ~CItemInventoryMan() override;

    // Resets the inventories and tables and reads "nrstock.ini", "stringtable.ini" and
    // "packagemap.ini" from the working folder as ssi1 files, keeping each one's checksum (0 when
    // it was not read). Always 1; a blob the stream refuses by exception passes the exception on.
    int Load();

    std::uint32_t GetStockSum() const { return m_dwStockSum; }
    std::uint32_t GetStringTableSum() const { return m_dwStringTableSum; }
    std::uint32_t GetPackageMapSum() const { return m_dwPackageMapSum; }
    const CItemInventory& GetInventory(int i) const { return m_aInventories[i]; }
    bool GetInventoryFlag(int i, int nFlag) const { return m_aFlags[i][nFlag] != 0; }

private:
    struct CShopRecord {
        std::uint32_t dwId = 0;
        std::string strText;
    };
    void EmptyTables();

    CItemInventory m_aInventories[2];

    std::unordered_map<std::uint32_t, std::unique_ptr<CShopRecord>> m_mapItems;
    std::unordered_map<std::uint32_t, std::unique_ptr<CShopRecord>> m_mapPackages;
    std::map<std::uint32_t, std::unique_ptr<CShopRecord>> m_aOrdered[4];
    std::vector<std::array<std::uint32_t, 3>> m_listTriplesA;
    std::vector<std::array<std::uint32_t, 9>> m_listNines;
    std::vector<std::array<std::uint32_t, 4>> m_listQuads;
    std::vector<std::array<std::uint32_t, 3>> m_listTriplesB;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_aPairs[2];

    std::uint32_t m_aState[4] = {};
    std::uint32_t m_aFlags[2][2] = {};

    std::uint32_t m_dwStringTableSum = 0;
    std::uint32_t m_dwStockSum = 0;
    std::uint32_t m_dwPackageMapSum = 0;
};
