// Version-information files: sizes and per-512 KiB CRC-16s of installed files, and the Check
// action (kind 15) that verifies them.
//
// File (little-endian): u8 flag (not read), i32 count, then per entry: u16 folder length,
// folder, u16 name length, name, i32 size, ceil(size / 524288) u16 chunk CRCs.
#pragma once

#include "CPatchAction.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class CVersionInfo {
public:
    static constexpr std::uint32_t kChunkSize = 524288;

    struct Entry {
        std::int32_t size = 0;
        std::vector<std::uint16_t> crcs;
    };
    // Ordered by folder, then name, byte by byte (letter case counts).
    using Table = std::map<std::pair<std::string, std::string>, Entry>;

    // Empties the table and reads the file. Throws Win32Error.
    void Load(const std::string& path);
    // Reads the bytes of a file; false when they are cut short or malformed.
    bool Parse(const std::uint8_t* data, std::size_t length);

    const Table& Entries() const { return m_table; }

private:
    Table m_table;
};

class CVersionInfoIterator {
public:
    explicit CVersionInfoIterator(const CVersionInfo& info) : m_table(info.Entries()), m_it(m_table.end()) {}
    bool First() {
        m_it = m_table.begin();
        return m_it != m_table.end();
    }
    bool Next() {
        if (m_it != m_table.end()) ++m_it;
        return m_it != m_table.end();
    }
    const std::string& Folder() const { return m_it->first.first; }
    const std::string& Name() const { return m_it->first.second; }
    std::int32_t Size() const { return m_it->second.size; }
    std::size_t ChunkCount() const { return m_it->second.crcs.size(); }
    const std::vector<std::uint16_t>& ChunkCrcs() const { return m_it->second.crcs; }

private:
    const CVersionInfo::Table& m_table;
    CVersionInfo::Table::const_iterator m_it;
};

class CCheckAction : public CPatchAction {
public:
    bool Parse(const std::string& line) override;
    void Format(std::string& out) const override;
    void Execute(CPatchInfo* info, CPatchScript* script) override;
    int Kind() const override { return kActionCheck; }
    void ErrorText(std::string& out) const override;

    const std::string& VersionFile() const { return m_sVersionFile; }

private:
    std::string m_sVersionFile;
    std::string m_sCurrentFile;  // the file being checked, for the error text
};
