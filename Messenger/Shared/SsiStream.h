// The ssi2 stream: the messenger's serialisation format.
//
// A body is a run of little-endian fields with no tags: byte, word, dword, string (word count of
// UTF-16 characters, then the characters) and blob (dword count of bytes, then the bytes). Every
// field also advances a type-check value, so a reader can tell at the end whether it read exactly
// the kinds of fields that were written. The image puts a 16-byte header (big-endian numbers) in
// front of the body, which may be zlib-compressed and then scrambled with a RanrotW keystream:
//   0 0x18 | 1 L (24 bits: 12 + stored length) | 4 flags | 5 plain length (24 bits) |
//   8 scrambling seed | 12 writer's type-check value | 16 stored body
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

class SsiWriter;
class SsiReader;

// An allocator whose growing leaves the new elements uninitialised: for buffers that are sized
// and then written whole (an image, a decoded body), where a zero-fill first would be wasted.
template <typename T>
struct SsiNoInitAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = SsiNoInitAllocator<U>;
    };
    SsiNoInitAllocator() = default;
    template <typename U>
    SsiNoInitAllocator(const SsiNoInitAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using SsiBytes = std::vector<std::uint8_t, SsiNoInitAllocator<std::uint8_t>>;

// A field reserved in a writer, filled in later without touching the type-check value.
class SsiSlot {
public:
    enum Kind : std::int32_t { kByte = 0, kWord = 1, kDword = 2 };
    SsiSlot(SsiWriter* writer, Kind kind, std::uint32_t pos)
        : m_pWriter(writer), m_nKind(kind), m_nPos(pos) {}
    void Set(std::uint32_t value);

private:
    SsiWriter* m_pWriter;
    Kind m_nKind;
    std::uint32_t m_nPos;
};

class SsiWriter {
public:
    SsiWriter() = default;
    SsiWriter(const SsiWriter& other) = default;
    SsiWriter& operator=(const SsiWriter& other) = default;
    // The reader's plain body becomes this writer's body, its running type-check value ours.
    explicit SsiWriter(const SsiReader& reader);

    void WriteByte(std::uint8_t value);
    void WriteWord(std::uint16_t value);
    void WriteDword(std::uint32_t value);
    // `text` is terminated UTF-16 (null counts as empty); returns the bytes of characters written.
    // A text longer than a word can count is cut to 65535 characters.
    std::uint32_t WriteString(const char16_t* text);
    std::uint32_t WriteBlob(const void* data, std::uint32_t n);
    // As WriteBlob, but the bytes are not copied in now: building the image reads them where they
    // lie (a file block is scrambled straight from its buffer), so they must stay as they are
    // until then (for a copy of the writer too). Whatever needs the body in one piece (another
    // write, Finish, BodyData) copies them in first.
    std::uint32_t WriteBlobRef(const void* data, std::uint32_t n);

    SsiSlot ReserveByte();
    SsiSlot ReserveWord();
    SsiSlot ReserveDword();

    // Builds the image. A seed of 0 is replaced by one drawn from the tick count. False (and no
    // image) when the body is too long for the 24-bit lengths of the header.
    bool Finish(bool checksum, bool compress, bool scramble, std::uint32_t seed = 0);
    bool FinishOnce(bool checksum, bool compress, bool scramble, std::uint32_t seed = 0);
    // Builds the image as Finish does, but into `out` behind its first `front` bytes (a frame
    // header, say); the writer itself stays unfinished, so no body checksum is computed.
    bool FinishInto(SsiBytes& out, std::size_t front, bool checksum, bool compress, bool scramble,
                    std::uint32_t seed = 0);

    std::uint32_t ImageSize() const { return m_bFinished ? static_cast<std::uint32_t>(m_Image.size()) : 0; }
    const std::uint8_t* ImageData() const { return m_bFinished ? m_Image.data() : nullptr; }
    std::uint32_t Checksum() const { return m_bFinished ? m_dwChecksum : 0; }
    std::uint32_t TypeCheck() const { return m_dwTypeCheck; }
    bool IsFinished() const { return m_bFinished; }

    std::uint32_t BodySize() const { return static_cast<std::uint32_t>(m_Body.size()) + m_nRefSize; }
    const std::uint8_t* BodyData() const {
        CopyRefIn();
        return m_Body.data();
    }

private:
    friend class SsiSlot;
    // Appends the bytes of a WriteBlobRef to the body (the body is the same, only held otherwise).
    void CopyRefIn() const;
    bool BuildImage(SsiBytes& image, std::size_t front, bool checksum, bool compress, bool scramble,
                    std::uint32_t seed) const;
    std::uint8_t* Append(std::size_t n);
    SsiSlot Reserve(SsiSlot::Kind kind, std::size_t n);

    mutable std::vector<std::uint8_t> m_Body;
    // The bytes of a WriteBlobRef, the end of the body, until they are copied in.
    mutable const std::uint8_t* m_pRef = nullptr;
    mutable std::uint32_t m_nRefSize = 0;
    SsiBytes m_Image;
    bool m_bFinished = false;
    std::uint32_t m_dwChecksum = 0;
    std::uint32_t m_dwTypeCheck = 0;
};

class SsiReader {
public:
    SsiReader() = default;
    // Attaches at once; see Attach.
    SsiReader(const void* image, std::size_t size, std::uint32_t* consumed = nullptr,
              std::uint32_t initial = 0);
    // Reads one image from the file's current position; the body checksum is always computed.
    explicit SsiReader(std::FILE* file);
    // A copy of the writer's plain body from position 0, with the writer's checksum. It starts at
    // type-check 0 and expects the writer's value, so reading every field back checks out.
    explicit SsiReader(const SsiWriter& writer);
    SsiReader(const SsiReader&) = default;
    SsiReader& operator=(const SsiReader&) = default;

    // Parses the image of `size` bytes at `image`. `consumed` receives L + 4 on success and 0 on
    // failure; `initial` becomes the running type-check value. A failure keeps the previous body.
    bool Attach(const void* image, std::size_t size, std::uint32_t* consumed = nullptr,
                std::uint32_t initial = 0);
    bool AttachFile(std::FILE* file);

    // Reads past the end give 0 and change neither the position nor the type-check value.
    std::uint8_t ReadByte();
    std::uint16_t ReadWord();
    std::uint32_t ReadDword();
    // `capacity` (characters, at least 1) becomes the number of characters stored before the
    // terminator, or 0 when the string's characters are not all there (dst untouched).
    void ReadString(char16_t* dst, std::uint32_t& capacity);
    // `capacity` becomes the number of bytes copied, or 0 when the blob is not all there.
    void ReadBlob(void* dst, std::uint32_t& capacity);
    // The same into a vector: it holds the blob's first `max` bytes, or none when the blob is not
    // all there.
    void ReadBlob(std::vector<std::uint8_t>& dst, std::uint32_t max);

    bool TypeCheckOk() const { return m_dwTypeCheck == m_dwExpected; }
    bool AtEnd() const { return m_nPos == m_Body.size(); }
    // True while bytes remain and no field has run past the end. The condition for every loop
    // over a count read from the body: each pass then reads at least one byte or ends the loop,
    // so a count can never drive more passes than there are bytes behind it.
    bool More() const { return !m_bShort && m_nPos < m_Body.size(); }
    // A field ran past the end since the last Attach.
    bool Short() const { return m_bShort; }
    // Computed on the first call after an attach that asked for it (no message reader asks).
    std::uint32_t BodyChecksum() const;
    std::uint32_t TypeCheck() const { return m_dwTypeCheck; }
    std::uint32_t BodySize() const { return static_cast<std::uint32_t>(m_Body.size()); }
    const std::uint8_t* BodyData() const { return m_Body.data(); }

private:
    bool Take(std::size_t n, const std::uint8_t*& at);
    // The blob's stored length and bytes; false when they are not all there.
    bool TakeBlob(std::uint32_t& size, const std::uint8_t*& at);

    SsiBytes m_Body;
    std::size_t m_nPos = 0;
    mutable std::uint32_t m_dwChecksum = 0;
    mutable bool m_bChecksumDue = false;  // asked for and not yet computed
    std::uint32_t m_dwTypeCheck = 0;
    std::uint32_t m_dwExpected = 0;
    bool m_bShort = false;
};

// The file form: "ssi2", the Adler-32 (from 0, little-endian) of the image, the image.
bool SaveSsiFile(std::string_view path, const SsiWriter& writer);
bool LoadSsiFile(std::string_view path, SsiReader& reader);
// The same from the file's bytes.
bool ReadSsiFile(std::span<const std::uint8_t> file, SsiReader& reader);

// Adler-32 with both running sums started at 0, as the format uses it.
std::uint32_t SsiAdler32(const std::uint8_t* data, std::size_t size);
// Scrambles (or, with `unscramble`, restores) whole little-endian words in place.
void SsiScramble(std::uint8_t* data, std::size_t size, std::uint32_t seed, bool unscramble);
// The same from `from` into `to` (the same buffer or one that does not overlap it).
void SsiScrambleCopy(std::uint8_t* to, const std::uint8_t* from, std::size_t size, std::uint32_t seed, bool unscramble);
