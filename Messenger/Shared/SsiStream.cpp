#include "SsiStream.h"

#include <bit>

#include <cstring>
#include <memory>
#include <vector>
#include <span>

#include <protocol/ssi2.h>
#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "RanrotW.h"
#include "plat/clock.h"
#include "plat/fs.h"

namespace ssi = proto::ssi2;

namespace {

constexpr std::size_t kGrowStep = 1024;
constexpr std::uint32_t kMax24 = 0xFFFFFF;
constexpr std::size_t kLengthFieldEnd = 4;  // the mark and L
constexpr std::size_t kFileHeader = 8;      // signature and checksum
// zlib's deflate never packs more than 1032 bytes into one: a plain length beyond that many
// times the stored length is not the length of this body.
constexpr std::size_t kMaxInflateRatio = 1032;

inline std::uint32_t Step(std::uint32_t value, std::uint32_t shift, std::uint32_t constant) {
    return (value << shift) ^ constant;
}
inline std::uint32_t StepByte(std::uint32_t v) {
    return Step(v, ssi::TYPECHECK_BYTE_SHIFT, ssi::TYPECHECK_BYTE_CONST);
}
inline std::uint32_t StepWord(std::uint32_t v) {
    return Step(v, ssi::TYPECHECK_WORD_SHIFT, ssi::TYPECHECK_WORD_CONST);
}
inline std::uint32_t StepDword(std::uint32_t v) {
    return Step(v, ssi::TYPECHECK_DWORD_SHIFT, ssi::TYPECHECK_DWORD_CONST);
}
inline std::uint32_t StepString(std::uint32_t v, std::uint32_t n) {
    return Step(v, ssi::TYPECHECK_STRING_SHIFT, ssi::TYPECHECK_STRING_CONST) + n;
}
inline std::uint32_t StepBlob(std::uint32_t v, std::uint32_t n) {
    return Step(v, ssi::TYPECHECK_BLOB_SHIFT, ssi::TYPECHECK_BLOB_CONST) + n;
}

void PutLe(std::uint8_t* at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint32_t GetLe(const std::uint8_t* at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    return v;
}
void PutBe(std::uint8_t* at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
}
std::uint32_t GetBe(const std::uint8_t* at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | at[i];
    return v;
}

}  // namespace

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Adler-32 sixteen bytes at a time (the checksum of every message body): within each stretch
// short enough that the sums cannot overflow, the byte sums and the position-weighted sums are
// kept in vector lanes and folded once at its end.
__attribute__((target("ssse3"))) std::uint32_t Adler32Vector(std::uint32_t adler, const std::uint8_t* data,
                                                             std::size_t size) {
    constexpr std::uint32_t kBase = 65521;
    constexpr std::size_t kBlock = 32;
    constexpr std::size_t kMaxBlocks = 5552 / kBlock;  // 5552: zlib's longest run without a modulo
    std::uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
    std::size_t blocks = size / kBlock;
    size -= blocks * kBlock;
    const __m128i tap1 = _mm_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17);
    const __m128i tap2 = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    while (blocks) {
        std::size_t n = blocks < kMaxBlocks ? blocks : kMaxBlocks;
        blocks -= n;
        __m128i ps = _mm_set_epi32(0, 0, 0, static_cast<int>(s1 * n));
        __m128i v2 = _mm_set_epi32(0, 0, 0, static_cast<int>(s2));
        __m128i v1 = _mm_setzero_si128();
        do {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16));
            ps = _mm_add_epi32(ps, v1);
            v1 = _mm_add_epi32(v1, _mm_sad_epu8(a, zero));
            v2 = _mm_add_epi32(v2, _mm_madd_epi16(_mm_maddubs_epi16(a, tap1), ones));
            v1 = _mm_add_epi32(v1, _mm_sad_epu8(b, zero));
            v2 = _mm_add_epi32(v2, _mm_madd_epi16(_mm_maddubs_epi16(b, tap2), ones));
            data += kBlock;
        } while (--n);
        v2 = _mm_add_epi32(v2, _mm_slli_epi32(ps, 5));
        v1 = _mm_add_epi32(v1, _mm_shuffle_epi32(v1, _MM_SHUFFLE(2, 3, 0, 1)));
        v1 = _mm_add_epi32(v1, _mm_shuffle_epi32(v1, _MM_SHUFFLE(1, 0, 3, 2)));
        s1 += static_cast<std::uint32_t>(_mm_cvtsi128_si32(v1));
        v2 = _mm_add_epi32(v2, _mm_shuffle_epi32(v2, _MM_SHUFFLE(2, 3, 0, 1)));
        v2 = _mm_add_epi32(v2, _mm_shuffle_epi32(v2, _MM_SHUFFLE(1, 0, 3, 2)));
        s2 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v2));
        s1 %= kBase;
        s2 %= kBase;
    }
    while (size--) {
        s1 += *data++;
        s2 += s1;
    }
    return (s1 % kBase) | ((s2 % kBase) << 16);
}

bool HasVectorAdler() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

}  // namespace

std::uint32_t SsiAdler32(const std::uint8_t* data, std::size_t size) {
#if defined(__x86_64__) || defined(__i386__)
    if (size && HasVectorAdler()) return Adler32Vector(0, data, size);
#endif
    uLong sum = 0;
    while (size > 0) {
        const uInt chunk = size > 0x40000000u ? 0x40000000u : static_cast<uInt>(size);
        sum = adler32(sum, data, chunk);
        data += chunk;
        size -= chunk;
    }
    return static_cast<std::uint32_t>(sum);
}

// The keystream is made a stretch at a time; scrambling then mixes whole stretches (each word
// with its key and the plain word before it), and unscrambling is a running XOR of the word and
// key mixes.
namespace {

// The keystreams of the last few seeds, per thread: a sender draws its seeds from the millisecond
// clock, so the images one core makes within a millisecond share theirs, and so do those it reads
// from one peer (a thread that reads a peer's images and writes its own keeps both).
struct KeyStream {
    static constexpr std::size_t kMaxWords = 16384;  // the longest frame's image
    std::uint32_t seed = 0;
    std::uint64_t lastUse = 0;
    RanrotW generator{0};
    std::vector<std::uint32_t, SsiNoInitAllocator<std::uint32_t>> words;  // the keys made so far
};
struct KeyCache {
    static constexpr std::size_t kStreams = 4;
    std::uint64_t uses = 0;
    KeyStream streams[kStreams];
};
thread_local std::unique_ptr<KeyCache> t_pKeyCache;

// The first `words` keys of `seed`, or nullptr when they are more than the cache holds.
const std::uint32_t* CachedKeys(std::uint32_t seed, std::size_t words) {
    if (words > KeyStream::kMaxWords) return nullptr;
    if (!t_pKeyCache) t_pKeyCache = std::make_unique<KeyCache>();
    KeyCache& c = *t_pKeyCache;
    KeyStream* k = nullptr;
    for (KeyStream& s : c.streams)
        if (!s.words.empty() && s.seed == seed) k = &s;
    if (!k) {
        k = &c.streams[0];
        for (KeyStream& s : c.streams)
            if (s.lastUse < k->lastUse) k = &s;
        k->seed = seed;
        k->generator.Seed(seed);
        k->words.clear();
    }
    k->lastUse = ++c.uses;
    if (k->words.size() < words) {
        const std::size_t made = k->words.size();
        k->words.resize(words);
        k->generator.Fill(k->words.data() + made, words - made);
    }
    return k->words.data();
}

}  // namespace

namespace {

// Without a cached keystream (images longer than a frame): the keys a stretch at a time, in place.
void ScrambleStretches(std::uint8_t* data, std::size_t size, std::uint32_t seed, bool unscramble) {
    constexpr std::size_t kStretch = 512;
    const std::size_t words = size / 4;
    RanrotW keys(seed);
    std::uint32_t key[kStretch];
    std::uint32_t prev = 0;  // the previous plain word
    for (std::size_t done = 0; done < words;) {
        const std::size_t m = words - done < kStretch ? words - done : kStretch;
        keys.Fill(key, m);
        for (std::size_t i = 0; i < m; ++i) {
            std::uint8_t* at = data + (done + i) * 4;
            const std::uint32_t in = static_cast<std::uint32_t>(GetLe(at, 4));
            const std::uint32_t out = in ^ key[i] ^ prev;
            prev = unscramble ? out : in;
            PutLe(at, out, 4);
        }
        done += m;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Eight words at a time. Unscrambling: each word's key mix is XORed with every mix before it.
// Within the eight that is a prefix XOR in three steps (into the next word, the next pair, the
// next four; shuffles are the scarce kind of step, so each step has at most one); across them a
// carry, the last plain word so far in every lane, so the only step one stretch waits for from
// the one before is a single XOR. Returns the words done.
__attribute__((target("avx2"))) std::size_t UnscrambleAvx2(std::uint8_t* to, const std::uint8_t* from,
                                                          const std::uint32_t* key, std::size_t words) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i fourth = _mm256_set1_epi32(3);
    const __m256i last = _mm256_set1_epi32(7);
    __m256i carry = zero;
    std::size_t i = 0;
    for (; i + 8 <= words; i += 8) {
        __m256i v = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 4 * i)),
                                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(key + i)));
        v = _mm256_xor_si256(v, _mm256_slli_epi64(v, 32));
        // Each half's second word into its third and fourth, then the fourth into the upper half.
        v = _mm256_xor_si256(v, _mm256_blend_epi32(_mm256_shuffle_epi32(v, 0x50), zero, 0x33));
        v = _mm256_xor_si256(v, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(v, fourth), zero, 0x0F));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 4 * i), _mm256_xor_si256(v, carry));
        carry = _mm256_xor_si256(carry, _mm256_permutevar8x32_epi32(v, last));
    }
    return i;
}

// Scrambling, eight words [i-8, i) with the plain words [i-9, i-1) before them, from the end down
// (both loaded before the store, as in place). Returns the number of words at the front not done.
__attribute__((target("avx2"))) std::size_t ScrambleAvx2(std::uint8_t* to, const std::uint8_t* from,
                                                        const std::uint32_t* key, std::size_t words) {
    std::size_t i = words;
    for (; i >= 9; i -= 8) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 4 * (i - 8)));
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 4 * (i - 9)));
        const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(key + i - 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 4 * (i - 8)), _mm256_xor_si256(_mm256_xor_si256(w, k), p));
    }
    return i;
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

std::uint32_t LoadWord(const std::uint8_t* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}
void StoreWord(std::uint8_t* p, std::uint32_t w) { std::memcpy(p, &w, 4); }

// Scrambles `words` whole words from `from` into `to` (the same or not overlapping) with the keys
// at `key`; `prev` is the plain word before the first. Runs from the end down, so that in place
// each plain word is still there when the word after it needs it.
void ScrambleWords(std::uint8_t* to, const std::uint8_t* from, std::size_t words, const std::uint32_t* key,
                   std::uint32_t prev) {
    std::size_t i = words;
#if defined(__x86_64__) || defined(__i386__)
    if (HasAvx2()) i = ScrambleAvx2(to, from, key, words);
#endif
#if defined(__SSE2__)
    // Four words [i-4, i) with the plain words [i-5, i-1) before them, loaded before the store.
    for (; i >= 5; i -= 4) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * (i - 4)));
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * (i - 5)));
        const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + i - 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4 * (i - 4)), _mm_xor_si128(_mm_xor_si128(w, k), p));
    }
#endif
    for (; i > 1; --i) StoreWord(to + 4 * (i - 1), LoadWord(from + 4 * (i - 1)) ^ key[i - 1] ^ LoadWord(from + 4 * (i - 2)));
    if (words) StoreWord(to, LoadWord(from) ^ key[0] ^ prev);
}

bool LittleEndian() { return std::endian::native == std::endian::little; }

// The body `head` followed by `tail` (a blob the writer did not copy in) into `to`, scrambled as
// SsiScrambleCopy scrambles the two side by side. Straight from where they lie when the head is
// whole words; otherwise they are copied side by side and scrambled there.
void ScrambleJoined(std::uint8_t* to, const std::uint8_t* head, std::size_t h, const std::uint8_t* tail, std::size_t t,
                    std::uint32_t seed) {
    if (t == 0) return SsiScrambleCopy(to, head, h, seed, false);
    const std::size_t words = (h + t) / 4;
    const std::uint32_t* key = h % 4 == 0 && LittleEndian() ? CachedKeys(seed, words) : nullptr;
    if (!key) {
        if (h) std::memcpy(to, head, h);
        std::memcpy(to + h, tail, t);
        return SsiScramble(to, h + t, seed, false);
    }
    ScrambleWords(to, head, h / 4, key, 0);
    ScrambleWords(to + h, tail, t / 4, key + h / 4, h ? LoadWord(head + h - 4) : 0);
    std::memcpy(to + h + t / 4 * 4, tail + t / 4 * 4, t % 4);
}

}  // namespace

void SsiScramble(std::uint8_t* data, std::size_t size, std::uint32_t seed, bool unscramble) {
    SsiScrambleCopy(data, data, size, seed, unscramble);
}

// One pass from `from` to `to` (which may be the same): scrambling runs from the end down,
// unscrambling up.
void SsiScrambleCopy(std::uint8_t* to, const std::uint8_t* from, std::size_t size, std::uint32_t seed, bool unscramble) {
    const std::size_t words = size / 4;
    if (to != from && size) std::memmove(to + words * 4, from + words * 4, size - words * 4);
    const std::uint32_t* key = words ? CachedKeys(seed, words) : nullptr;
    if (!key || !LittleEndian()) {
        if (to != from && words) std::memmove(to, from, words * 4);
        if (words) ScrambleStretches(to, words * 4, seed, unscramble);
        return;
    }
    if (!unscramble) return ScrambleWords(to, from, words, key, 0);
    std::size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HasAvx2()) i = UnscrambleAvx2(to, from, key, words);
#endif
    std::uint32_t prev = i ? LoadWord(to + 4 * (i - 1)) : 0;
#if defined(__SSE2__)
    __m128i carry = _mm_set1_epi32(static_cast<int>(prev));
    for (; i + 4 <= words; i += 4) {
        __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * i)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + i)));
        v = _mm_xor_si128(v, _mm_slli_si128(v, 4));
        v = _mm_xor_si128(v, _mm_slli_si128(v, 8));
        v = _mm_xor_si128(v, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4 * i), v);
        carry = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3));
    }
    if (i) prev = LoadWord(to + 4 * (i - 1));
#endif
    for (; i < words; ++i) {
        prev = LoadWord(from + 4 * i) ^ key[i] ^ prev;
        StoreWord(to + 4 * i, prev);
    }
}

// ---------------------------------------------------------------------------------------------
void SsiSlot::Set(std::uint32_t value) {
    static constexpr int kSize[] = {1, 2, 4};
    PutLe(m_pWriter->m_Body.data() + m_nPos, value, kSize[m_nKind]);
}

SsiWriter::SsiWriter(const SsiReader& reader)
    : m_Body(reader.BodyData(), reader.BodyData() + reader.BodySize()),
      m_dwTypeCheck(reader.TypeCheck()) {}

void SsiWriter::CopyRefIn() const {
    if (!m_nRefSize) return;
    m_Body.insert(m_Body.end(), m_pRef, m_pRef + m_nRefSize);
    m_pRef = nullptr;
    m_nRefSize = 0;
}

std::uint8_t* SsiWriter::Append(std::size_t n) {
    CopyRefIn();
    m_bFinished = false;
    const std::size_t old = m_Body.size();
    const std::size_t len = old + n;
    // Grow in whole steps so a message of a few hundred bytes takes one allocation.
    if (len > m_Body.capacity()) m_Body.reserve(len / kGrowStep * kGrowStep + kGrowStep);
    m_Body.resize(len);
    return m_Body.data() + old;
}

void SsiWriter::WriteByte(std::uint8_t value) {
    PutLe(Append(1), value, 1);
    m_dwTypeCheck = StepByte(m_dwTypeCheck);
}

void SsiWriter::WriteWord(std::uint16_t value) {
    PutLe(Append(2), value, 2);
    m_dwTypeCheck = StepWord(m_dwTypeCheck);
}

void SsiWriter::WriteDword(std::uint32_t value) {
    PutLe(Append(4), value, 4);
    m_dwTypeCheck = StepDword(m_dwTypeCheck);
}

std::uint32_t SsiWriter::WriteString(const char16_t* text) {
    std::uint32_t n = 0;
    while (text && text[n] != 0 && n < 0xFFFF) ++n;
    WriteWord(static_cast<std::uint16_t>(n));
    std::uint8_t* at = Append(2 * static_cast<std::size_t>(n));
    for (std::uint32_t i = 0; i < n; ++i) PutLe(at + 2 * i, text[i], 2);
    m_dwTypeCheck = StepString(m_dwTypeCheck, n);
    return 2 * n;
}

std::uint32_t SsiWriter::WriteBlob(const void* data, std::uint32_t n) {
    WriteDword(n);
    // Copied in once, without first zero-filling the room for it.
    if (n) {
        m_bFinished = false;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        if (m_Body.size() + n > m_Body.capacity()) m_Body.reserve((m_Body.size() + n) / kGrowStep * kGrowStep + kGrowStep);
        m_Body.insert(m_Body.end(), bytes, bytes + n);
    }
    m_dwTypeCheck = StepBlob(m_dwTypeCheck, n);
    return n;
}

std::uint32_t SsiWriter::WriteBlobRef(const void* data, std::uint32_t n) {
    WriteDword(n);
    m_pRef = static_cast<const std::uint8_t*>(data);
    m_nRefSize = n;
    m_dwTypeCheck = StepBlob(m_dwTypeCheck, n);
    return n;
}

SsiSlot SsiWriter::Reserve(SsiSlot::Kind kind, std::size_t n) {
    const auto pos = static_cast<std::uint32_t>(m_Body.size());
    std::memset(Append(n), 0, n);
    return SsiSlot(this, kind, pos);
}

SsiSlot SsiWriter::ReserveByte() {
    m_dwTypeCheck = StepByte(m_dwTypeCheck);
    return Reserve(SsiSlot::kByte, 1);
}

SsiSlot SsiWriter::ReserveWord() {
    m_dwTypeCheck = StepWord(m_dwTypeCheck);
    return Reserve(SsiSlot::kWord, 2);
}

SsiSlot SsiWriter::ReserveDword() {
    m_dwTypeCheck = StepDword(m_dwTypeCheck);
    return Reserve(SsiSlot::kDword, 4);
}

bool SsiWriter::Finish(bool checksum, bool compress, bool scramble, std::uint32_t seed) {
    m_Image.clear();
    m_bFinished = false;
    CopyRefIn();
    if (!BuildImage(m_Image, 0, checksum, compress, scramble, seed)) return false;
    m_dwChecksum = checksum && !m_Body.empty() ? SsiAdler32(m_Body.data(), m_Body.size()) : 0;
    m_bFinished = true;
    return true;
}

bool SsiWriter::FinishInto(SsiBytes& out, std::size_t front, bool checksum, bool compress,
                           bool scramble, std::uint32_t seed) {
    return BuildImage(out, front, checksum, compress, scramble, seed);
}

bool SsiWriter::BuildImage(SsiBytes& image, std::size_t front, bool checksum, bool compress, bool scramble,
                           std::uint32_t seed) const {
    const std::size_t plain = BodySize();
    if (seed == 0) seed = plat::TickCount() ^ ssi::SEED_TICK_MIX;

    std::vector<std::uint8_t> packed;
    bool compressed = false;
    if (compress && plain > ssi::COMPRESS_ABOVE) {
        CopyRefIn();
        uLongf packed_len = plain + ((plain + 12) >> 8) + 12;
        packed.resize(packed_len);
        if (compress2(packed.data(), &packed_len, m_Body.data(), plain,
                      static_cast<int>(ssi::COMPRESS_LEVEL)) == Z_OK &&
            packed_len + 4 < plain) {
            packed.resize(packed_len);
            compressed = true;
        }
    }
    // What is stored: the packed body, or the body and the bytes of a WriteBlobRef behind it.
    const std::uint8_t* head = compressed ? packed.data() : m_Body.data();
    const std::size_t head_len = compressed ? packed.size() : m_Body.size();
    const std::size_t tail_len = compressed ? 0 : m_nRefSize;
    const std::size_t stored_len = head_len + tail_len;
    // The header counts in 24 bits.
    if (plain > kMax24 || stored_len + 12 > kMax24) return false;

    // The header is written in place, the body copied in once behind it (no zero-fill first).
    image.resize(front + ssi::HEADER_SIZE + stored_len);
    std::uint8_t* h = image.data() + front;
    h[0] = ssi::IMAGE_MARK;
    PutBe(h + 1, static_cast<std::uint32_t>(12 + stored_len), 3);
    h[4] = static_cast<std::uint8_t>((checksum ? ssi::FLAG_CHECKSUM : 0) |
                                     (scramble ? ssi::FLAG_SCRAMBLED : 0) |
                                     (compressed ? ssi::FLAG_COMPRESSED : 0));
    PutBe(h + 5, static_cast<std::uint32_t>(plain), 3);
    PutBe(h + 8, seed, 4);
    PutBe(h + 12, m_dwTypeCheck, 4);
    std::uint8_t* body = h + ssi::HEADER_SIZE;
    if (scramble) {
        ScrambleJoined(body, head, head_len, m_pRef, tail_len, seed);
    } else {
        if (head_len) std::memcpy(body, head, head_len);
        if (tail_len) std::memcpy(body + head_len, m_pRef, tail_len);
    }
    return true;
}

bool SsiWriter::FinishOnce(bool checksum, bool compress, bool scramble, std::uint32_t seed) {
    return m_bFinished || Finish(checksum, compress, scramble, seed);
}

// ---------------------------------------------------------------------------------------------
SsiReader::SsiReader(const void* image, std::size_t size, std::uint32_t* consumed,
                     std::uint32_t initial) {
    Attach(image, size, consumed, initial);
}

SsiReader::SsiReader(std::FILE* file) { AttachFile(file); }

SsiReader::SsiReader(const SsiWriter& writer)
    : m_Body(writer.BodyData(), writer.BodyData() + writer.BodySize()),
      m_dwChecksum(writer.Checksum()),
      m_dwExpected(writer.TypeCheck()) {}

bool SsiReader::Attach(const void* image, std::size_t size, std::uint32_t* consumed,
                       std::uint32_t initial) {
    if (consumed) *consumed = 0;
    const auto* in = static_cast<const std::uint8_t*>(image);
    if (!in || size < kLengthFieldEnd || in[0] != ssi::IMAGE_MARK) return false;
    const std::uint32_t len = GetBe(in + 1, 3);
    // The image must lie wholly inside what we were given.
    if (len > size - kLengthFieldEnd) return false;

    SsiBytes body;
    bool checksum = false;
    std::uint32_t expected = 0;
    if (len != 0) {
        if (len < 12) return false;
        const std::uint8_t flags = in[4];
        const std::uint32_t plain = GetBe(in + 5, 3);
        const std::uint32_t seed = GetBe(in + 8, 4);
        expected = GetBe(in + 12, 4);
        // Sized without a zero-fill: every byte is written next.
        SsiBytes stored(len - 12);
        if (flags & ssi::FLAG_SCRAMBLED)
            SsiScrambleCopy(stored.data(), in + ssi::HEADER_SIZE, stored.size(), seed, true);
        else if (!stored.empty())
            std::memcpy(stored.data(), in + ssi::HEADER_SIZE, stored.size());
        if (flags & ssi::FLAG_COMPRESSED) {
            if (plain == 0 || plain > stored.size() * kMaxInflateRatio) return false;
            body.resize(plain);
            uLongf out_len = plain;
            if (uncompress(body.data(), &out_len, stored.data(), stored.size()) != Z_OK)
                return false;
            body.resize(out_len);
        } else {
            body = std::move(stored);
        }
        checksum = (flags & ssi::FLAG_CHECKSUM) != 0;
    }
    m_Body = std::move(body);
    m_dwChecksum = 0;
    m_bChecksumDue = checksum;
    m_dwExpected = expected;
    m_nPos = 0;
    m_bShort = false;
    m_dwTypeCheck = initial;
    if (consumed) *consumed = len + kLengthFieldEnd;
    return true;
}

bool SsiReader::AttachFile(std::FILE* file) {
    m_Body.clear();
    m_nPos = 0;
    m_bShort = false;
    m_bChecksumDue = false;
    m_dwChecksum = m_dwTypeCheck = m_dwExpected = 0;
    if (!file) return false;
    std::vector<std::uint8_t> image(kLengthFieldEnd);
    if (std::fread(image.data(), 1, kLengthFieldEnd, file) != kLengthFieldEnd ||
        image[0] != ssi::IMAGE_MARK)
        return false;
    const std::uint32_t len = GetBe(image.data() + 1, 3);
    image.resize(kLengthFieldEnd + len);
    if (len && std::fread(image.data() + kLengthFieldEnd, 1, len, file) != len) return false;
    // Here the checksum is always wanted, whatever the image asks for.
    if (len >= 12) image[4] |= ssi::FLAG_CHECKSUM;
    return Attach(image.data(), image.size());
}

std::uint32_t SsiReader::BodyChecksum() const {
    if (m_bChecksumDue) {
        m_dwChecksum = SsiAdler32(m_Body.data(), m_Body.size());
        m_bChecksumDue = false;
    }
    return m_dwChecksum;
}

bool SsiReader::Take(std::size_t n, const std::uint8_t*& at) {
    if (m_Body.size() - m_nPos < n) {
        m_bShort = true;
        return false;
    }
    at = m_Body.data() + m_nPos;
    m_nPos += n;
    return true;
}

std::uint8_t SsiReader::ReadByte() {
    const std::uint8_t* at;
    if (!Take(1, at)) return 0;
    m_dwTypeCheck = StepByte(m_dwTypeCheck);
    return at[0];
}

std::uint16_t SsiReader::ReadWord() {
    const std::uint8_t* at;
    if (!Take(2, at)) return 0;
    m_dwTypeCheck = StepWord(m_dwTypeCheck);
    return static_cast<std::uint16_t>(GetLe(at, 2));
}

std::uint32_t SsiReader::ReadDword() {
    const std::uint8_t* at;
    if (!Take(4, at)) return 0;
    m_dwTypeCheck = StepDword(m_dwTypeCheck);
    return GetLe(at, 4);
}

void SsiReader::ReadString(char16_t* dst, std::uint32_t& capacity) {
    const std::uint32_t n = ReadWord();
    const std::uint8_t* at;
    if (capacity == 0 || !Take(2 * static_cast<std::size_t>(n), at)) {
        capacity = 0;
        return;
    }
    const std::uint32_t copy = n < capacity ? n : capacity - 1;
    for (std::uint32_t i = 0; i < copy; ++i) dst[i] = static_cast<char16_t>(GetLe(at + 2 * i, 2));
    dst[copy] = 0;
    if (n < capacity) capacity = n;
    m_dwTypeCheck = StepString(m_dwTypeCheck, n);
}

bool SsiReader::TakeBlob(std::uint32_t& size, const std::uint8_t*& at) {
    size = ReadDword();
    if (!Take(size, at)) return false;
    m_dwTypeCheck = StepBlob(m_dwTypeCheck, size);
    return true;
}

void SsiReader::ReadBlob(void* dst, std::uint32_t& capacity) {
    std::uint32_t n;
    const std::uint8_t* at;
    if (!TakeBlob(n, at)) {
        capacity = 0;
        return;
    }
    if (n < capacity) capacity = n;
    if (capacity) std::memcpy(dst, at, capacity);
}

void SsiReader::ReadBlob(std::vector<std::uint8_t>& dst, std::uint32_t max) {
    std::uint32_t n;
    const std::uint8_t* at;
    if (!TakeBlob(n, at) || n == 0) {
        dst.clear();
        return;
    }
    dst.assign(at, at + (n < max ? n : max));
}

// ---------------------------------------------------------------------------------------------
bool SaveSsiFile(std::string_view path, const SsiWriter& writer) {
    if (!writer.IsFinished()) return false;
    std::vector<std::uint8_t> file(kFileHeader + writer.ImageSize());
    std::memcpy(file.data(), ssi::FILE_SIGNATURE, 4);
    PutLe(file.data() + 4, SsiAdler32(writer.ImageData(), writer.ImageSize()), 4);
    std::memcpy(file.data() + kFileHeader, writer.ImageData(), writer.ImageSize());
    return plat::WriteFile(path, std::span<const std::uint8_t>(file));
}

bool LoadSsiFile(std::string_view path, SsiReader& reader) {
    auto file = plat::ReadFile(path);
    return file && ReadSsiFile(*file, reader);
}

bool ReadSsiFile(std::span<const std::uint8_t> file, SsiReader& reader) {
    if (file.size() < kFileHeader || std::memcmp(file.data(), ssi::FILE_SIGNATURE, 4) != 0) return false;
    const std::uint8_t* image = file.data() + kFileHeader;
    const std::size_t size = file.size() - kFileHeader;
    if (GetLe(file.data() + 4, 4) != SsiAdler32(image, size)) return false;
    reader.Attach(image, size, nullptr, 0);
    return true;
}
