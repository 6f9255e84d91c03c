/*
 * Reads a table of installed files with their sizes and chunk checksums, and checks the files on
 * disk against it. Load gathers the whole version file in memory, and Parse turns the bytes into
 * the table through a reader that refuses to run past the end. The action's Execute walks that
 * table in key order, compares sizes and chunk CRCs, and sets the done state only after the last
 * entry matches. The first mismatch or read error ends the run with an exception, to which the
 * enclosing levels add lines of context.
 */
#include "CVersionInfo.h"

#include "CPatch.h"
#include "CPatchScript.h"
#include "CTokenizer.h"
#include "Crc16.h"
#include "Errors.h"

#include <plat/fs.h>
#include <plat/fsops.h>

namespace {

// Cursor over bytes it does not own, which must outlive it. m_pos never exceeds m_n, so m_n -
// m_pos cannot wrap, and a read that does not fit returns false without moving the cursor.
class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n) : m_p(p), m_n(n) {}
    bool U8(std::uint8_t& v) { return Take(&v, 1); }
    bool U16(std::uint16_t& v) {
        std::uint8_t b[2];
        if (!Take(b, 2)) return false;
        v = static_cast<std::uint16_t>(b[0] | b[1] << 8);
        return true;
    }
    bool I32(std::int32_t& v) {
        std::uint8_t b[4];
        if (!Take(b, 4)) return false;
        // Widened to unsigned first, because a high top byte shifted left by 24 does not fit a
        // signed int. Bytes 01 00 08 00 give 0x00080001 = 524289.
        v = static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                                      static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
        return true;
    }
    bool Text(std::size_t len, std::string& out) {
        if (len > m_n - m_pos) return false;
        out.assign(reinterpret_cast<const char*>(m_p + m_pos), len);
        m_pos += len;
        return true;
    }
    std::size_t Left() const { return m_n - m_pos; }

private:
    bool Take(std::uint8_t* out, std::size_t len) {
        if (len > m_n - m_pos) return false;
        for (std::size_t i = 0; i < len; ++i) out[i] = m_p[m_pos + i];
        m_pos += len;
        return true;
    }
    const std::uint8_t* m_p;
    std::size_t m_n;
    std::size_t m_pos = 0;
};

}  // namespace

// Bytes after the last entry are ignored, and a repeated folder and name keeps the later entry. On
// false the entries read so far stay in the table, so the caller must not use it.
bool CVersionInfo::Parse(const std::uint8_t* data, std::size_t length) {
    m_table.clear();
    Reader r(data, length);
    std::uint8_t flag = 0;
    std::int32_t count = 0;
    if (!r.U8(flag) || !r.I32(count) || count < 0) return false;
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint16_t folderLen = 0, nameLen = 0;
        std::string folder, name;
        Entry e;
        if (!r.U16(folderLen) || !r.Text(folderLen, folder) || !r.U16(nameLen) || !r.Text(nameLen, name) ||
            !r.I32(e.size) || e.size < 0)
            return false;
        // Rounds up: size 524288 gives 1 chunk, 524289 gives 2 and 0 gives none.
        std::size_t chunks = (static_cast<std::uint64_t>(e.size) + kChunkSize - 1) / kChunkSize;
        // Tested before the resize, so a damaged size cannot ask for more CRCs than the data
        // holds, and the U16 reads below cannot fail.
        if (chunks * 2 > r.Left()) return false;
        e.crcs.resize(chunks);
        for (auto& c : e.crcs) r.U16(c);
        m_table[{folder, name}] = std::move(e);
    }
    return true;
}

void CVersionInfo::Load(const std::string& path) {
    // Cleared first, so a failed open or read leaves an empty table and not the entries of an
    // earlier file.
    m_table.clear();
    plat::RandomAccessFile f;
    if (int e = f.Open(path, plat::RandomAccessFile::Mode::Read)) throw Win32Error(e, StrPrintf("file name: %s", path.c_str()));
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> buf(1 << 16);
    for (;;) {
        std::int64_t n = f.Read(buf);
        if (n < 0) throw Win32Error(f.LastError(), StrPrintf("file name: %s", path.c_str()));
        if (n == 0) break;
        data.insert(data.end(), buf.begin(), buf.begin() + n);
    }
    // A file cut short or with impossible values is refused, not half read.
    if (!Parse(data.data(), data.size())) throw Win32Error(0, StrPrintf("Corrupt version information, file name: %s", path.c_str()));
}

bool CCheckAction::Parse(const std::string& line) {
    std::vector<std::string> t;
    // Check with !file! [state]; the word "with" is not checked.
    if (!TokenizeScriptLine(line, t) || t.size() < 3 || t.size() > 4) return false;
    m_sVersionFile = t[2];
    if (m_sVersionFile.empty()) return false;
    // A check saves no step in between, so a line with a state other than new or done is refused.
    if (t.size() > 3 && (!ParseState(t[3], m_nState) || (GetState() != kStateNew && GetState() != kStateDone)))
        return false;
    return true;
}

void CCheckAction::Format(std::string& out) const {
    out = StrPrintf("Check with !%s!", m_sVersionFile.c_str()) + StateSuffix(GetState()) + "\n";
}

void CCheckAction::ErrorText(std::string& out) const { out = StrPrintf("File %s Check Error! ", m_sCurrentFile.c_str()); }

void CCheckAction::Execute(CPatchInfo*, CPatchScript* script) {
    CPatch* patch = script ? script->Patch() : nullptr;
    if (!patch) throw Win32Error(0, "Pointer for CPatchScript is NULL.");
    try {
        CVersionInfo info;
        try {
            info.Load(patch->GetFullPath(m_sVersionFile));
        } catch (Error& e) {
            e.AddText("loading version information... ");
            throw;
        }
        std::int64_t total = 0;
        // The total counts the listed bytes, not the sizes on disk, so it equals what the loop
        // below adds up in done.
        for (auto& [key, entry] : info.Entries()) total += entry.size;
        SetTotal(total);
        SetDone(0);
        std::int64_t done = 0;
        std::vector<std::uint8_t> chunk(CVersionInfo::kChunkSize);
        // The iterator keeps a reference to info's table, so info must stay alive and unchanged
        // during the walk.
        CVersionInfoIterator it(info);
        for (bool more = it.First(); more; more = it.Next()) {
            try {
                // Set before the file is touched, so that ErrorText names the file that failed.
                m_sCurrentFile = it.Folder().empty() ? it.Name() : it.Folder() + "\\" + it.Name();
                std::string full = patch->GetFullPath(m_sCurrentFile);
                plat::RandomAccessFile f;
                if (int e = f.Open(full, plat::RandomAccessFile::Mode::Read)) {
                    m_nLastError = e;
                    throw Win32Error(e, StrPrintf("File Name: %s", m_sCurrentFile.c_str()));
                }
                // A size that cannot be read counts as 0 and fails the test unless the listed size
                // is 0 too. A file may be longer than listed; the CRCs cover only its first Size()
                // bytes.
                std::uint64_t have = f.Size().value_or(0);
                if (have < static_cast<std::uint64_t>(it.Size()))
                    throw Win32Error(0, StrPrintf("%s File Size Mismatch.", full.c_str()));
                std::uint64_t offset = 0;
                for (std::size_t i = 0; i < it.ChunkCount(); ++i) {
                    // The last chunk may be short: size 524289 is read as 524288 bytes and then 1.
                    // The subtraction cannot wrap, because Parse derived the chunk count from the
                    // same size.
                    std::size_t want = static_cast<std::size_t>(
                        std::min<std::uint64_t>(CVersionInfo::kChunkSize, static_cast<std::uint64_t>(it.Size()) - offset));
                    std::int64_t n = f.ReadAt(offset, std::span<std::uint8_t>(chunk.data(), want));
                    if (n < 0) throw Win32Error(f.LastError(), StrPrintf("File Name: %s", m_sCurrentFile.c_str()));
                    if (static_cast<std::size_t>(n) != want)
                        throw Win32Error(0, StrPrintf("%s File Size Mismatch.", full.c_str()));
                    if (Crc16Buffer(chunk.data(), want) != it.ChunkCrcs()[i])
                        throw Win32Error(0, StrPrintf("crc corrupt: %s", full.c_str()));
                    offset += want;
                    done += static_cast<std::int64_t>(want);
                    SetDone(done);
                }
            } catch (Error& e) {
                // Lines are added from the inside out: a bad chunk gives "crc corrupt", then this
                // line, then the one naming the version file.
                e.AddText("while checking file size and crc...");
                throw;
            }
        }
    } catch (Error& e) {
        e.AddText(StrPrintf("while checking versioninfo file : %s", m_sVersionFile.c_str()));
        throw;
    }
    // Reached only when the whole table matched. After an exception the state is not advanced, and
    // another run starts again at the first entry.
    SetState(kStateDone, script);
}
