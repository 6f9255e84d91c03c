// Reader of an incoming game packet. Reading past the end never fails: a field that is not all
// there reads as 0 (an empty string, no bytes) and leaves the cursor where it was.
#pragma once

#include <cstdint>
#include <string>

#include "Common/MemBlock/CMemBlock.h"

class CISmartStream;

class CReceivedPacketBase : public CMemBlock {
public:
    CReceivedPacketBase();
    ~CReceivedPacketBase() override;

    void SetMode(std::uint32_t nMode);
    // Copies the payload; the type is its first byte (unmasked in mode 1). Returns 1.
    int SetData(const std::uint8_t* p, std::uint32_t n);

    std::uint8_t ReadByteAt(std::uint32_t nOffset) const;
    std::uint16_t ReadWordAt(std::uint32_t nOffset) const;
    std::uint32_t ReadDWordAt(std::uint32_t nOffset) const;
    // n, or 0 (nothing copied) when the bytes are not all there.
    std::uint32_t ReadBytesAt(std::uint32_t nOffset, void* pDest, std::uint32_t n) const;
    // L + 2, or 0 (and an empty string) when the length or the bytes are not all there.
    std::uint32_t ReadStringAt(std::uint32_t nOffset, std::string& strOut) const;
    // The field's size (mode 0: the blob's; mode 1: N + 4), or 0 when the field does not lie
    // wholly inside the payload or the blob inside it is malformed (the stream is then empty).
    std::uint32_t ReadStreamAt(std::uint32_t nOffset, CISmartStream& stream) const;

    std::uint8_t ReadByte();
    std::uint16_t ReadWord();
    std::uint32_t ReadDWord();
    std::uint32_t ReadBytes(void* pDest, std::uint32_t n);
    std::uint32_t ReadString(std::string& strOut);
    std::string ReadStringValue();
    std::uint32_t ReadStream(CISmartStream& stream);

    std::uint32_t GetType() const { return m_nType; }
    std::uint32_t GetLength() const { return m_nLength; }
    std::uint32_t GetPosition() const { return m_nPos; }
    void SetPosition(std::uint32_t nPos) { m_nPos = nPos; }
    std::uint32_t GetMode() const { return m_nMode; }
    const std::uint8_t* GetPayload() const { return m_pData; }

protected:
    std::uint32_t m_nType = 0;
    std::uint32_t m_nLength = 0;
    std::uint32_t m_nPos = 0;
    std::uint32_t m_nMode = 0;

private:
    bool Has(std::uint32_t nOffset, std::uint64_t n) const { return std::uint64_t(nOffset) + n <= m_nLength; }
};
