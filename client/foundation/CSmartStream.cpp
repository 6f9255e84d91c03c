/*
 * Packs a byte sequence into a checked container and unpacks it again, in memory or through a
 * file. COSmartStream copies its source, encodes it once on demand and keeps the blob.
 * CISmartStream decodes a whole blob in SetBuffer, after which the Decode methods consume the
 * result from m_nPos onward. The two file functions wrap the same blob with a file magic and a
 * checksum. Malformed lengths and data give false, while a wrong blob magic or reading past the
 * end throws.
 */
#include "CSmartStream.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "Common/CException.h"
#include "plat/fs.h"

namespace {

constexpr std::uint8_t kBlobMagic = 0x18;
constexpr std::uint32_t kBlobHead = 5;
constexpr std::uint8_t kMethodStored = 0;
constexpr std::uint8_t kMethodZlib = 1;
constexpr char kFileMagic[4] = {'s', 's', 'i', '1'};
// Deflate never expands more than 1032 to 1; a larger claim is not this stream's data.
constexpr std::uint64_t kMaxInflateRatio = 1032;

std::uint32_t get_le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

void put_le32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

// The bytes 01 02 give 0x00040003 here; the usual start value of 1 would give a different sum.
std::uint32_t adler0(const std::uint8_t* p, std::size_t n) {
    // zlib treats a null buffer as "give me the initial value" (1); an empty run keeps 0.
    static const std::uint8_t empty = 0;
    return static_cast<std::uint32_t>(::adler32_z(0, n ? p : &empty, n));
}

}  // namespace

CISmartStream::~CISmartStream() = default;

void CISmartStream::Clear() {
    m_data.clear();
    m_data.shrink_to_fit();
    m_nPos = 0;
}

bool CISmartStream::SetBuffer(const std::uint8_t* pBlob, std::uint32_t nAvailable, std::uint32_t* pConsumed) {
    // Thrown before Clear, so the stream keeps its earlier contents and position. An nAvailable of
    // 0 throws too.
    if (nAvailable < 1 || pBlob[0] != kBlobMagic)
        throw CAppException("[CISmartStream::SetBuffer(LPCBYTE)] wrong magic number");
    Clear();
    // Clear leaves the checksum alone, so it is reset separately; after a failed inflate it still
    // describes the payload that was tried.
    m_nChecksum = 0;
    if (nAvailable < kBlobHead) return false;
    const std::uint32_t p = get_le32(pBlob + 1);
    if (std::uint64_t(p) + kBlobHead > nAvailable) return false;
    // Set before the payload is examined, so the caller gets the size even when decoding then
    // fails. The returns above leave it untouched.
    if (pConsumed != nullptr) *pConsumed = p + kBlobHead;
    if (p == 0) return true;

    const std::uint8_t* payload = pBlob + kBlobHead;
    // Covers the payload as it arrived, method byte included and still compressed.
    m_nChecksum = adler0(payload, p);
    const std::uint8_t method = payload[0];
    if (method == kMethodStored) {
        m_data.assign(payload + 1, payload + p);
        return true;
    }
    if (method != kMethodZlib) return true;

    if (p < 5) return false;
    const std::uint32_t d = get_le32(payload + 1);
    const std::uint32_t c = p - 5;
    if (d == 0) return true;
    // Checked before the resize, so a tiny blob cannot demand a huge allocation: 10 compressed
    // bytes allow at most 10,320 decoded ones.
    if (std::uint64_t(d) > std::uint64_t(c) * kMaxInflateRatio) return false;
    m_data.resize(d);
    uLongf got = d;
    const int rc = ::uncompress(m_data.data(), &got, payload + 5, c);
    // A stream that ends early can still report Z_OK, so the produced size is compared as well.
    if (rc != Z_OK || got != d) {
        // The data would be partly undefined: nothing of it is kept.
        Clear();
        return false;
    }
    return true;
}

void CISmartStream::DecodeBuffer(void* pDest, std::uint32_t n) {
    // m_nPos never passes the length, so the subtraction cannot wrap, whereas m_nPos + n could.
    if (GetLength() - m_nPos < n) throw CAppException("[CISmartStream::DecodeBuffer] not enough decode buffer");
    if (n != 0) std::memcpy(pDest, m_data.data() + m_nPos, n);
    m_nPos += n;
}

std::uint8_t CISmartStream::DecodeByte() {
    std::uint8_t b[1];
    DecodeBuffer(b, 1);
    return b[0];
}

std::uint16_t CISmartStream::DecodeWord() {
    std::uint8_t b[2];
    DecodeBuffer(b, 2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t CISmartStream::DecodeDWord() {
    std::uint8_t b[4];
    DecodeBuffer(b, 4);
    return get_le32(b);
}

void CISmartStream::DecodeStr(std::string& strOut) {
    const std::uint32_t start = m_nPos;
    const std::uint32_t n = DecodeDWord();
    if (GetLength() - m_nPos < n) {
        // The length has already been consumed here, so the position goes back to it before the
        // throw.
        m_nPos = start;
        throw CAppException("[CISmartStream::DecodeStr] not enough decode buffer");
    }
    strOut.assign(reinterpret_cast<const char*>(m_data.data() + m_nPos), n);
    m_nPos += n;
}

COSmartStream::COSmartStream(const CISmartStream& source) {
    // Takes all the decoded bytes, whatever the source's read position is.
    if (source.GetLength() != 0) m_data.assign(source.GetData(), source.GetData() + source.GetLength());
}

COSmartStream::~COSmartStream() = default;

void COSmartStream::Encode() {
    const std::uint32_t n = static_cast<std::uint32_t>(m_data.size());
    std::vector<std::uint8_t> packed;
    uLongf c = 0;
    bool compressed = false;
    if (n != 0) {
        // At least compressBound, so compress2 does not run out of output space.
        const uLong room = std::max<uLong>(n + 12 + (n + 12) / 256, ::compressBound(n));
        packed.resize(room);
        c = room;
        // The compressed blob takes c + 10 bytes and the stored one n + 6, so it must be strictly
        // smaller. With n = 100, c = 95 is compressed (105 against 106), while c = 96 would tie
        // and is stored.
        compressed = ::compress2(packed.data(), &c, m_data.data(), n, 9) == Z_OK && c + 4 < n;
    }
    if (compressed) {
        m_blob.resize(c + 10);
        m_blob[0] = kBlobMagic;
        put_le32(&m_blob[1], static_cast<std::uint32_t>(c + 5));
        m_blob[5] = kMethodZlib;
        put_le32(&m_blob[6], n);
        std::memcpy(&m_blob[10], packed.data(), c);
    } else {
        // Empty data also ends up here, as a 6-byte blob whose payload is the method byte alone.
        m_blob.resize(std::size_t(n) + 6);
        m_blob[0] = kBlobMagic;
        put_le32(&m_blob[1], n + 1);
        m_blob[5] = kMethodStored;
        if (n != 0) std::memcpy(&m_blob[6], m_data.data(), n);
    }
    m_bEncoded = true;
}

const std::uint8_t* COSmartStream::GetBlob() {
    // m_data does not change after construction, so the blob stays valid once built.
    if (!m_bEncoded) Encode();
    return m_blob.data();
}

std::uint32_t COSmartStream::GetBlobLength() {
    if (!m_bEncoded) Encode();
    return static_cast<std::uint32_t>(m_blob.size());
}

bool SaveSmartStreamFile(const char* pszFileName, COSmartStream& stream) {
    const std::uint32_t n = stream.GetBlobLength();
    std::vector<std::uint8_t> file(8 + std::size_t(n));
    std::memcpy(file.data(), kFileMagic, 4);
    put_le32(file.data() + 4, adler0(stream.GetBlob(), n));
    std::memcpy(file.data() + 8, stream.GetBlob(), n);
    return plat::WriteFile(pszFileName, std::span<const std::uint8_t>(file));
}

bool LoadSmartStreamFile(const char* pszFileName, CISmartStream& stream) {
    auto file = plat::ReadFile(pszFileName);
    if (!file || file->size() < 8) return false;
    if (std::memcmp(file->data(), kFileMagic, 4) != 0) return false;
    const std::size_t n = file->size() - 8;
    // The size has to fit the 32-bit count that SetBuffer takes.
    if (n == 0 || n > 0xFFFFFFFFu) return false;
    const std::uint8_t* blob = file->data() + 8;
    // This sum spans the whole blob with its 5-byte header, unlike GetChecksum, which covers the
    // payload only.
    if (get_le32(file->data() + 4) != adler0(blob, n)) return false;
    return stream.SetBuffer(blob, static_cast<std::uint32_t>(n));
}
