// The pack service: packs of an index "%s.idx" and a data file "%s.idd", looked up by entry name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/CObject.h"

class CMemoryMappedFile;

// An entry of an open pack. pData points into the mapped data file and stays valid as long as
// the pack service exists.
struct PackEntry {
    char szName[128];
    const std::uint8_t* pData;
    std::uint32_t dwSize;
    std::uint32_t dwKey;    // 0: stored plain
    std::uint32_t dwCheck;  // 0: no check (always 0 in a version 0 pack)
};

// The three kinds of mount, each opened with its own index key.
enum class EPackMount {
    Foundation,  // "Ry" / "../Ry"
    Game,        // "Kw/Kw" / "Kw"
    Downloaded,  // packs the download agent delivers
};

class CPackSysMan : public CObject {
public:
    CPackSysMan();
    ~CPackSysMan() override;

    static CPackSysMan* Instance();
    static bool HasInstance();

    // The index key of a kind of mount: the setting of that name under the pack settings key
    // (decimal or 0x-hex), else the built-in value both the client and the pack builder use.
    static std::uint32_t GetIndexKey(EPackMount eMount);

    // Opens "<name>.idx" and "<name>.idd". A missing file leaves the pack absent without a
    // word; an index the format cannot read (bad header, version or name length) is refused
    // as a whole with a trace line. Names out of order or repeated are kept as the index has
    // them, an entry outside the data file is left out, each with a trace line. Opening a name
    // that is already open does nothing.
    void Open(const char* pszName, std::uint32_t dwIndexKey);

    // Newest pack first; 1 and a copy of the record (when pEntry is not null) when found.
    int Find(const char* pszName, PackEntry* pEntry) const;
    int HasEntry(const char* pszName) const { return Find(pszName, nullptr); }

    // All entries of all packs: oldest pack first, each in index order.
    int GetEntryCount() const;
    const PackEntry* GetEntryAt(int nIndex) const;

private:
    struct Pack;
    std::vector<std::unique_ptr<Pack>> m_packs;  // in opening order
};
