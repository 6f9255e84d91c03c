// The ssi1 blob: the game client's serialisation container, in packets and in files.
//
// Blob (little-endian):  u8 0x18 | u32 P | P payload bytes
// Payload:               u8 method (0 stored, 1 zlib) | method 0: the data
//                                                      | method 1: u32 D, zlib stream of D bytes
// ssi1 file:             "ssi1" | u32 adler-32 (start value 0) of the blob | the blob
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CISmartStream {
public:
    CISmartStream() = default;
    virtual ~CISmartStream();

    // Decodes the blob at pBlob, of which nAvailable bytes are readable. Throws CAppException
    // "[CISmartStream::SetBuffer(LPCBYTE)] wrong magic number" when the first byte is not 0x18.
    // Returns false, leaving the stream empty, when the blob is longer than nAvailable or its
    // payload is malformed (a method-1 payload too short, a length its data cannot hold, a zlib
    // stream that does not inflate to exactly D bytes). An unknown method leaves the stream empty
    // and is no error. *pConsumed (when asked for) receives the blob's size P + 5.
    bool SetBuffer(const std::uint8_t* pBlob, std::uint32_t nAvailable, std::uint32_t* pConsumed = nullptr);

    // Throw CAppException "[CISmartStream::DecodeBuffer] not enough decode buffer" when fewer
    // bytes remain than asked for, leaving the position unchanged.
    void DecodeBuffer(void* pDest, std::uint32_t n);
    std::uint8_t DecodeByte();
    std::uint16_t DecodeWord();
    std::uint32_t DecodeDWord();
    // A u32 length and that many bytes; throws CAppException
    // "[CISmartStream::DecodeStr] not enough decode buffer" (position unchanged) when they are not there.
    void DecodeStr(std::string& strOut);

    // Adler-32 (start value 0) of the last payload decoded; 0 for an empty blob.
    std::uint32_t GetChecksum() const { return m_nChecksum; }

    const std::uint8_t* GetData() const { return m_data.empty() ? nullptr : m_data.data(); }
    std::uint32_t GetLength() const { return static_cast<std::uint32_t>(m_data.size()); }
    std::uint32_t GetPosition() const { return m_nPos; }

private:
    void Clear();

    std::vector<std::uint8_t> m_data;
    std::uint32_t m_nPos = 0;
    std::uint32_t m_nChecksum = 0;
};

class COSmartStream {
public:
    // Takes a copy of the stream's decoded bytes as the data to encode.
    explicit COSmartStream(const CISmartStream& source);
    virtual ~COSmartStream();

    // The encoded blob (built on first demand): method 1 at zlib level 9 when that saves more
    // than 4 bytes, else method 0.
    const std::uint8_t* GetBlob();
    std::uint32_t GetBlobLength();

private:
    void Encode();

    std::vector<std::uint8_t> m_data;
    std::vector<std::uint8_t> m_blob;
    bool m_bEncoded = false;
};

// Creates (or replaces) the file with "ssi1", the blob's adler-32 (start 0) and the blob.
bool SaveSmartStreamFile(const char* pszFileName, COSmartStream& stream);

// False for a missing file, a wrong magic, a short file, a checksum mismatch or a blob that does
// not decode; throws the wrong-magic exception of SetBuffer for a blob with a wrong magic byte
// behind a right checksum.
bool LoadSmartStreamFile(const char* pszFileName, CISmartStream& stream);
