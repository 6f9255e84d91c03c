#include "CPackSysMan.h"

#include <plat/fs.h>
#include <plat/settings.h>
#include <protocol/packs.h>

#include <cstdlib>
#include <cstring>

#include "CMemoryMappedFile.h"
#include "Common/CException.h"
#include "Common/Utility.h"
#include "PackFormat.h"

namespace {
CPackSysMan* g_pPackSysMan = nullptr;
}

struct CPackSysMan::Pack {
    std::string strName;
    std::unique_ptr<CMemoryMappedFile> pFile;
    std::vector<PackEntry> entries;        // index order, the table the lookup searches
    std::vector<std::size_t> listed;       // the readable ones among them, for GetEntryAt
};

CPackSysMan::CPackSysMan() { g_pPackSysMan = this; }

CPackSysMan::~CPackSysMan() {
    while (!m_packs.empty()) {
        try {
            m_packs.back()->pFile->Close();
        } catch (const CException&) {
            // The view is gone either way; the remaining packs must still be released.
        }
        m_packs.pop_back();
    }
    if (g_pPackSysMan == this) g_pPackSysMan = nullptr;
}

CPackSysMan* CPackSysMan::Instance() { return g_pPackSysMan; }

bool CPackSysMan::HasInstance() { return g_pPackSysMan != nullptr; }

std::uint32_t CPackSysMan::GetIndexKey(EPackMount eMount) {
    namespace pk = proto::packs;
    const char* pszValue = pk::SETTING_FOUNDATION;
    std::uint32_t dwDefault = pk::INDEX_KEY_FOUNDATION;
    if (eMount == EPackMount::Game) {
        pszValue = pk::SETTING_GAME;
        dwDefault = pk::INDEX_KEY_GAME;
    } else if (eMount == EPackMount::Downloaded) {
        pszValue = pk::SETTING_DOWNLOAD;
        dwDefault = pk::INDEX_KEY_DOWNLOAD;
    }
    auto text = plat::settings::ReadString(pk::SETTINGS_KEY, pszValue);
    if (!text || text->empty()) return dwDefault;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text->c_str(), &end, 0);
    if (*end != '\0' || value > 0xFFFFFFFFull || (*text)[0] == '-') {
        TraceError("CPackSysMan | the setting %s is not a 32-bit number; the built-in key is used", pszValue);
        return dwDefault;
    }
    return static_cast<std::uint32_t>(value);
}

void CPackSysMan::Open(const char* pszName, std::uint32_t dwIndexKey) {
    const std::string strName = pszName;
    for (const auto& pack : m_packs) {
        if (pack->strName == strName) return;
    }

    auto pack = std::make_unique<Pack>();
    pack->strName = strName;
    pack->pFile = std::make_unique<CMemoryMappedFile>();
    const std::uint8_t* pBase = nullptr;
    try {
        pBase = pack->pFile->Open((strName + ".idd").c_str(), true);
    } catch (const CSysException& e) {
        // An empty or unmappable data file (a damaged download, say) leaves this pack out
        // rather than ending the client.
        TraceError("CPackSysMan::Open | %s.idd refused: %s", pszName, e.GetMessage().c_str());
        return;
    }
    if (!pBase) return;

    auto index = plat::ReadFile(strName + ".idx");
    if (!index) return;
    PackFormat::UnscrambleIndex(index->data(), index->data(), index->size(), dwIndexKey);

    PackFormat::Index parsed;
    std::string why;
    if (!PackFormat::ParseIndex(index->data(), index->size(), pack->pFile->GetSize(), parsed, why)) {
        TraceError("CPackSysMan::Open | %s.idx refused: %s", pszName, why.c_str());
        return;
    }
    for (const std::string& remark : parsed.remarks)
        TraceError("CPackSysMan::Open | %s.idx: %s", pszName, remark.c_str());
    pack->entries.reserve(parsed.records.size());
    for (const auto& rec : parsed.records) {
        PackEntry entry{};
        std::memcpy(entry.szName, rec.name.data(), rec.name.size());
        entry.szName[rec.name.size()] = '\0';
        // An entry outside the data file keeps its place in the search table without data: a
        // lookup that lands on it goes on to the older packs, as if this pack lacked it.
        entry.pData = rec.readable ? pBase + rec.offset : nullptr;
        entry.dwSize = rec.readable ? rec.size : 0;
        entry.dwKey = rec.key;
        entry.dwCheck = rec.check;
        if (rec.readable) pack->listed.push_back(pack->entries.size());
        pack->entries.push_back(entry);
    }
    m_packs.push_back(std::move(pack));
}

int CPackSysMan::Find(const char* pszName, PackEntry* pEntry) const {
    for (auto it = m_packs.rbegin(); it != m_packs.rend(); ++it) {
        const auto& entries = (*it)->entries;
        // The search the index format was written for, probe for probe: an index out of order
        // answers the same lookups here as in every other reader of it.
        std::int64_t low = 0, high = static_cast<std::int64_t>(entries.size()) - 1;
        while (low <= high) {
            const std::int64_t middle = (low + high) / 2;
            const PackEntry& e = entries[static_cast<std::size_t>(middle)];
            const int cmp = PackFormat::CompareNames(pszName, e.szName);
            if (cmp == 0) {
                if (!e.pData) break;
                if (pEntry) *pEntry = e;
                return 1;
            }
            if (cmp < 0) {
                high = middle - 1;
            } else {
                low = middle + 1;
            }
        }
    }
    return 0;
}

int CPackSysMan::GetEntryCount() const {
    std::size_t n = 0;
    for (const auto& pack : m_packs) n += pack->listed.size();
    return static_cast<int>(n);
}

const PackEntry* CPackSysMan::GetEntryAt(int nIndex) const {
    if (nIndex < 0) return nullptr;
    auto n = static_cast<std::size_t>(nIndex);
    for (const auto& pack : m_packs) {
        if (n < pack->listed.size()) return &pack->entries[pack->listed[n]];
        n -= pack->listed.size();
    }
    return nullptr;
}
