// The pack file format: name order, the two unscramblers and the index reader.
//
// Kept apart from the pack service so that the index reader can be driven by a fuzzer and the
// benchmark without the rest of the client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace PackFormat {

// Name order of pack indexes: unit by unit, a CP949 double-byte character (lead byte 0x81 to
// 0xFE and the byte after it) counting as one unit lead * 256 + trail, a single byte as its
// value; single-byte A-Z compare as a-z, double-byte characters through the code page's
// upper-case mapping; a name that begins a longer one comes first. Returns <0, 0 or >0.
int CompareNames(const char* a, std::size_t aLen, const char* b, std::size_t bLen);
int CompareNames(const std::string& a, const std::string& b);
// The same on NUL-terminated names.
int CompareNames(const char* a, const char* b);

// The upper-case form of a double-byte unit (the unit itself when it has none).
std::uint32_t FoldDoubleByte(std::uint32_t unit);

// Index unscrambler: o[0] = w[0] ^ key, o[i] = w[i] ^ o[i-1] over little-endian words; trailing
// bytes XOR the bytes of the last output word (of the key when there is none).
void UnscrambleIndex(const std::uint8_t* src, std::uint8_t* dst, std::size_t len, std::uint32_t key);
// Entry unscrambler: the same chain with the mask and index term of protocol/packs.def.
void UnscrambleEntry(const std::uint8_t* src, std::uint8_t* dst, std::size_t len, std::uint32_t key);
// The inverses (used by tests and benchmarks that build packs in memory).
void ScrambleIndex(const std::uint8_t* src, std::uint8_t* dst, std::size_t len, std::uint32_t key);
void ScrambleEntry(const std::uint8_t* src, std::uint8_t* dst, std::size_t len, std::uint32_t key);

struct IndexRecord {
    std::string name;  // up to the first NUL byte: lookups compare terminated names
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t key = 0;
    std::uint32_t check = 0;
    // False when the bytes lie outside the data file: the record keeps its place in the table
    // (the binary search probes the same records as with it) but must never be read.
    bool readable = true;
};

struct Index {
    std::uint32_t version = 0;  // 0 or 15
    std::vector<IndexRecord> records;
    // What was tolerated or dropped, one trace line per kind of fault (empty for a sound index).
    std::vector<std::string> remarks;
};

// Reads an unscrambled index the way the client always has. The whole index is refused (false,
// the reason in `why`) only where the format itself ends the open: a header cut short, a version
// other than 15 behind a first word of 0, a name length outside 1 to 127. Everything else is
// tolerated with a remark: names out of order or repeated under the name order are kept in index
// order (a lookup finds what the binary search finds); a record whose bytes lie outside a data
// file of `dataSize` bytes is kept unreadable; an index that ends before the records it announces
// keeps the records it holds; a NUL inside a name ends the name there.
bool ParseIndex(const std::uint8_t* plain, std::size_t len, std::uint64_t dataSize, Index& out,
                std::string& why);

}  // namespace PackFormat
