/*
 * Reads and writes the binary preload list through two mirrored functions. Parsing moves a
 * bounds-checked cursor over the caller's bytes and hands records on one by one, so entries
 * already delivered stay delivered if a later record turns out to be cut short. Encoding appends
 * the same fields in the same order to a growing byte vector.
 */
#include "LUMListFile.h"

namespace lum {
namespace {

struct Cursor {
    std::span<const std::uint8_t> data;
    std::size_t pos = 0;
    // Since pos never passes the end, the subtraction cannot wrap, whereas pos + n could. A failed
    // take moves nothing.
    bool Take(std::size_t n, std::span<const std::uint8_t>& out) {
        if (data.size() - pos < n) return false;
        out = data.subspan(pos, n);
        pos += n;
        return true;
    }
    bool U32(std::uint32_t& v) {
        std::span<const std::uint8_t> b;
        if (!Take(4, b)) return false;
        v = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
            (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
        return true;
    }
};

}  // namespace

bool ParseListFile(std::span<const std::uint8_t> data, const std::function<void(const LUMListEntry&)>& onEntry) {
    Cursor c{data};
    std::uint32_t version = 0, count = 0;
    if (!c.U32(version) || version != kListFileVersion) return false;
    if (!c.U32(count)) return false;
    // The count is signed in the file: a negative one lists nothing.
    const auto records = static_cast<std::int32_t>(count);
    for (std::int32_t i = 0; i < records; ++i) {
        std::span<const std::uint8_t> length, name;
        LUMListEntry entry;
        // The order matters: length[0] may be read only after its byte was taken. A record named
        // a.txt takes 1 + 5 + 4 + 4 = 14 bytes.
        if (!c.Take(1, length) || !c.Take(length[0], name) || !c.U32(entry.dwSize) || !c.U32(entry.dwCrc))
            return false;
        entry.strName.assign(reinterpret_cast<const char*>(name.data()), name.size());
        onEntry(entry);
    }
    // Bytes after the last counted record are not looked at.
    return true;
}

std::vector<std::uint8_t> EncodeListFile(std::span<const LUMListEntry> entries) {
    std::vector<std::uint8_t> out;
    auto u32 = [&](std::uint32_t v) {
        // Low byte first, so 100 becomes 64 00 00 00 in hex.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    u32(kListFileVersion);
    u32(static_cast<std::uint32_t>(entries.size()));
    for (const LUMListEntry& e : entries) {
        // A name longer than its length byte can say does not fit the format.
        const std::size_t n = e.strName.size() > 255 ? 255 : e.strName.size();
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), e.strName.begin(), e.strName.begin() + static_cast<std::ptrdiff_t>(n));
        u32(e.dwSize);
        u32(e.dwCrc);
    }
    return out;
}

}  // namespace lum
