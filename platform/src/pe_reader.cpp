// A small reader of the version resource of a PE image: DOS header -> PE header -> resource
// directory (type 16, first name, first language) -> VS_VERSIONINFO -> VS_FIXEDFILEINFO.
// Every offset comes from the file, so every read is bounds-checked and a bad image simply
// yields "no version".
#include "plat/pe.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include "plat/fs.h"

namespace plat {
namespace {

constexpr std::uint32_t kResourceTypeVersion = 16;
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr std::size_t kFixedInfoSize = 52;
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;
constexpr std::size_t kResourceDirectoryIndex = 2;
constexpr std::uint32_t kMaxSections = 96;      // the loader's own limit
constexpr std::uint32_t kMaxVersionBlock = 0x10000;  // wLength is 16 bits

// Random access to the image's bytes; false when the range is not wholly inside it.
using ReadAt = std::function<bool(std::uint64_t offset, void* dst, std::size_t size)>;

// Puts the value together byte by byte, so neither alignment nor the host's byte order matters: 4D
// 5A gives 0x5A4D.
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const std::uint8_t* p) {
    // Each byte is widened before the shift; as an int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct Section {
    std::uint32_t virtualAddress;
    std::uint32_t virtualSize;
    std::uint32_t rawSize;
    std::uint32_t rawOffset;
};

// Load has to succeed before VersionBlock is called, as it fills the section table and the
// resource range. Reads then pass through layers: ReadResource checks the resource range, ReadRva
// turns the address into a file offset, and read_ checks that against the end of the image.
class Image {
public:
    explicit Image(ReadAt read) : read_(std::move(read)) {}

    bool Load() {
        std::array<std::uint8_t, 64> dos{};
        if (!read_(0, dos.data(), dos.size()) || dos[0] != 'M' || dos[1] != 'Z') return false;
        // Held in 64 bits so that adding header sizes to an offset near 0xFFFFFFFF does not wrap.
        const std::uint64_t pe = Le32(&dos[0x3C]);
        // Four signature bytes and the 20-byte file header, which puts the section count at 6 and
        // the optional header's size at 20.
        std::array<std::uint8_t, 24> head{};
        if (!read_(pe, head.data(), head.size())) return false;
        if (std::memcmp(head.data(), "PE\0\0", 4) != 0) return false;
        const std::uint32_t sectionCount = Le16(&head[6]);
        const std::uint32_t optionalSize = Le16(&head[20]);
        if (sectionCount > kMaxSections) return false;

        // The size is a 16-bit field, so a bad image can ask for 65535 bytes at most.
        std::vector<std::uint8_t> opt(optionalSize);
        if (optionalSize < 2 || !read_(pe + 24, opt.data(), opt.size())) return false;
        const std::uint16_t magic = Le16(&opt[0]);
        std::size_t countAt = 0;
        if (magic == kMagicPe32) countAt = 92;
        else if (magic == kMagicPe32Plus) countAt = 108;
        else return false;
        if (opt.size() < countAt + 4) return false;
        const std::uint32_t dirCount = Le32(&opt[countAt]);
        // The directory entries, 8 bytes each, follow the count: the resource entry is at 92 + 4 +
        // 16 = 112 in PE32 and at 128 in PE32+.
        const std::size_t dirAt = countAt + 4 + kResourceDirectoryIndex * 8;
        // Both the declared count and the real header size must cover the entry, since either can
        // be too small.
        if (dirCount <= kResourceDirectoryIndex || opt.size() < dirAt + 8) return false;
        resourceRva_ = Le32(&opt[dirAt]);
        resourceSize_ = Le32(&opt[dirAt + 4]);
        if (resourceRva_ == 0 || resourceSize_ == 0) return false;

        // The section headers follow the optional header directly. With pe = 0x80 and an optional
        // size of 224, the first is at 128 + 24 + 224 = 0x178.
        const std::uint64_t tableAt = pe + 24 + optionalSize;
        for (std::uint32_t i = 0; i < sectionCount; ++i) {
            std::array<std::uint8_t, 40> s{};
            if (!read_(tableAt + 40ull * i, s.data(), s.size())) return false;
            // The order is that of Section's fields, not of the file, where the virtual size comes
            // first.
            sections_.push_back({Le32(&s[12]), Le32(&s[8]), Le32(&s[16]), Le32(&s[20])});
        }
        return true;
    }

    // Reads `size` bytes at an RVA; they must lie in the raw data of one section.
    bool ReadRva(std::uint32_t rva, void* dst, std::size_t size) const {
        for (const Section& s : sections_) {
            // Either size can be the larger: raw data is padded to the file alignment, while the
            // virtual size may include a zero-filled tail.
            const std::uint64_t span = std::max(s.virtualSize, s.rawSize);
            if (rva < s.virtualAddress || rva - s.virtualAddress >= span) continue;
            const std::uint64_t rel = rva - s.virtualAddress;
            // Refuses ranges that run into that tail, which has no bytes in the file. For a
            // section at 0x1000 with 0x200 raw bytes at 0x400, RVA 0x1010 reads from 0x410, but 16
            // bytes at 0x11F8 end at 0x208 and fail.
            if (rel + size > s.rawSize) return false;
            return read_(static_cast<std::uint64_t>(s.rawOffset) + rel, dst, size);
        }
        return false;
    }

    // Resource tree offsets are relative to the start of the resource directory.
    bool ReadResource(std::uint32_t offset, void* dst, std::size_t size) const {
        if (static_cast<std::uint64_t>(offset) + size > resourceSize_) return false;
        return ReadRva(resourceRva_ + offset, dst, size);
    }

    // Finds the entry with integer id `id` (any entry when id is empty) in the directory at
    // `dirOffset`; gives its OffsetToData word.
    std::optional<std::uint32_t> FindEntry(std::uint32_t dirOffset, std::optional<std::uint32_t> id) const {
        std::array<std::uint8_t, 16> dir{};
        if (!ReadResource(dirOffset, dir.data(), dir.size())) return std::nullopt;
        // The 16-byte directory header ends with two counts, named entries and then id entries;
        // the 8-byte entries follow in that order.
        const std::uint32_t named = Le16(&dir[12]);
        const std::uint32_t ids = Le16(&dir[14]);
        // False counts do no harm beyond a longer loop: the first entry outside the resource range
        // ends the search.
        for (std::uint32_t i = 0; i < named + ids; ++i) {
            std::array<std::uint8_t, 8> e{};
            if (!ReadResource(dirOffset + 16 + 8 * i, e.data(), e.size())) return std::nullopt;
            const std::uint32_t name = Le32(&e[0]);
            // The high bit marks a name, the other bits then being the offset of its string, so
            // such a word must not be compared with an id.
            const bool isNamed = (name & 0x80000000u) != 0;
            if (!id || (!isNamed && name == *id)) return Le32(&e[4]);
        }
        return std::nullopt;
    }

    // Walks exactly three levels, so directories that point back at each other cannot trap it. The
    // high bit of an entry's word means another directory, as 0x80000030 does for one at offset
    // 0x30; it must be set on the first two levels and clear on the third, which leads to the data
    // entry.
    std::optional<std::vector<std::uint8_t>> VersionBlock() const {
        auto type = FindEntry(0, kResourceTypeVersion);
        if (!type || !(*type & 0x80000000u)) return std::nullopt;
        auto name = FindEntry(*type & 0x7FFFFFFFu, std::nullopt);
        if (!name || !(*name & 0x80000000u)) return std::nullopt;
        auto lang = FindEntry(*name & 0x7FFFFFFFu, std::nullopt);
        if (!lang || (*lang & 0x80000000u)) return std::nullopt;
        std::array<std::uint8_t, 16> data{};
        if (!ReadResource(*lang, data.data(), data.size())) return std::nullopt;
        // The data entry holds an RVA, not an offset in the resource tree, hence ReadRva below.
        const std::uint32_t rva = Le32(&data[0]);
        const std::uint32_t size = std::min(Le32(&data[4]), kMaxVersionBlock);
        std::vector<std::uint8_t> block(size);
        if (size == 0 || !ReadRva(rva, block.data(), block.size())) return std::nullopt;
        return block;
    }

private:
    ReadAt read_;
    std::uint32_t resourceRva_ = 0;
    std::uint32_t resourceSize_ = 0;
    std::vector<Section> sections_;
};

// VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO", padding to 4, then the
// VS_FIXEDFILEINFO when wValueLength says there is one.
std::optional<PeVersionInfo> ParseVersionBlock(const std::vector<std::uint8_t>& block) {
    static constexpr char kKey[] = "VS_VERSION_INFO";
    constexpr std::size_t keyChars = sizeof(kKey);  // with its terminator
    // The terminator counts as a character, so the key has 16 and the block needs 6 + 32 = 38
    // bytes.
    if (block.size() < 6 + 2 * keyChars) return std::nullopt;
    // wLength comes from the file and may claim more than was read, so the smaller value is the
    // limit.
    const std::size_t length = std::min<std::size_t>(Le16(&block[0]), block.size());
    for (std::size_t i = 0; i < keyChars; ++i) {
        if (Le16(&block[6 + 2 * i]) != static_cast<std::uint8_t>(kKey[i])) return std::nullopt;
    }
    PeVersionInfo info;
    const std::size_t valueLength = Le16(&block[2]);
    // Rounds up to a multiple of 4: (38 + 3) with the low two bits cleared is 40. The fixed part
    // then ends at 92, which length has to reach.
    const std::size_t valueAt = (6 + 2 * keyChars + 3) & ~std::size_t{3};
    if (valueLength >= kFixedInfoSize && valueAt + kFixedInfoSize <= length &&
        Le32(&block[valueAt]) == kFixedInfoSignature) {
        const std::uint8_t* f = &block[valueAt];
        // The words at 8 and 12 are the file version, high half first; those at 16 and 20 are the
        // product version.
        info.fixed = PeFixedVersion{Le32(f + 8), Le32(f + 12), Le32(f + 16), Le32(f + 20)};
    }
    // A block with the right key but no usable fixed part still counts as found, only without
    // fixed filled in.
    return info;
}

std::optional<PeVersionInfo> Parse(ReadAt read) {
    Image image(std::move(read));
    if (!image.Load()) return std::nullopt;
    auto block = image.VersionBlock();
    if (!block) return std::nullopt;
    return ParseVersionBlock(*block);
}

}  // namespace

std::optional<PeVersionInfo> ParsePeVersion(std::span<const std::uint8_t> image) {
    return Parse([image](std::uint64_t offset, void* dst, std::size_t size) {
        // Compared by subtraction, as offset + size could wrap around.
        if (offset > image.size() || size > image.size() - offset) return false;
        std::memcpy(dst, image.data() + offset, size);
        return true;
    });
}

std::optional<PeVersionInfo> ReadPeVersion(const std::string& path) {
    std::ifstream file(ResolvePath(path), std::ios::binary);
    if (!file) return std::nullopt;
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    if (end < 0) return std::nullopt;
    const std::uint64_t fileSize = static_cast<std::uint64_t>(end);
    return Parse([&file, fileSize](std::uint64_t offset, void* dst, std::size_t size) {
        if (offset > fileSize || size > fileSize - offset) return false;
        // A short read leaves the stream's fail state set, and seekg would then not move.
        file.clear();
        file.seekg(static_cast<std::streamoff>(offset));
        file.read(static_cast<char*>(dst), static_cast<std::streamsize>(size));
        return static_cast<std::size_t>(file.gcount()) == size;
    });
}

}  // namespace plat
