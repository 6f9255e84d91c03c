// Builders of outgoing game packets: the payload is the type byte followed by typed fields,
// plain (mode 0) or masked (mode 1).
//
//   kind              mode 0                          mode 1
//   byte/word/dword   big-endian                      big-endian XOR the mask of its width
//   bytes             raw                             raw
//   string            u16 length + raw bytes          length masked as a word
//   scrambled string  as string, bytes scrambled      the same, length masked
//   stream            the ssi1 blob                   u32 blob length (masked) + the blob
#pragma once

#include <cstdint>
#include <string_view>

#include "Common/MemBlock/CMemBlock.h"

class COSmartStream;

class CSendPacketBase : public CMemBlock {
public:
    // Strings travel with a u16 length of which the top bit is never set.
    static constexpr std::uint32_t kMaxStringLength = 32767;

    CSendPacketBase();
    CSendPacketBase(std::uint32_t nType, std::uint32_t nMode);
    ~CSendPacketBase() override;

    void SetMode(std::uint32_t nMode);
    virtual void Init(std::uint32_t nType, std::uint32_t nMode);
    virtual void Init(std::uint32_t nType);

    // Appenders: write at the write position and advance it; return the bytes written.
    virtual std::uint32_t AddByte(std::uint8_t v);
    virtual std::uint32_t AddWord(std::uint16_t v);
    virtual std::uint32_t AddDWord(std::uint32_t v);
    virtual std::uint32_t AddString(std::string_view str);
    virtual std::uint32_t AddScrambledString(std::string_view str, std::uint32_t nKey);
    virtual std::uint32_t AddBytes(const void* p, std::uint32_t n);
    virtual std::uint32_t AddStream(COSmartStream& stream);

    // Writers at an offset: store one field and return the bytes it occupies. A string longer
    // than kMaxStringLength is written as the empty string (2 bytes), with a trace line. A field
    // that would take the packet beyond what a frame holds is not written: the result is 0, a
    // trace line says so and the packet is marked bad, so that sending it fails with "frame
    // encoding failed" instead of carrying wrong data.
    virtual std::uint32_t WriteByte(std::uint32_t nOffset, std::uint8_t v);
    virtual std::uint32_t WriteWord(std::uint32_t nOffset, std::uint16_t v);
    virtual std::uint32_t WriteDWord(std::uint32_t nOffset, std::uint32_t v);
    virtual std::uint32_t WriteString(std::uint32_t nOffset, std::string_view str);
    virtual std::uint32_t WriteScrambledString(std::uint32_t nOffset, std::string_view str, std::uint32_t nKey);
    virtual std::uint32_t WriteBytes(std::uint32_t nOffset, const void* p, std::uint32_t n);
    virtual std::uint32_t WriteStream(std::uint32_t nOffset, COSmartStream& stream);

    // Size on the wire: 0 for an empty packet, position + 3 in mode 0, position + 7 in mode 1.
    std::uint32_t GetFrameSize() const;

    std::uint32_t GetType() const { return m_nType; }
    std::uint32_t GetMode() const { return m_nMode; }
    std::uint32_t GetPosition() const { return m_nPos; }
    const std::uint8_t* GetPayload() const { return m_pData; }
    // False once a field was refused (see the writers).
    bool IsGood() const { return !m_bBad; }

protected:
    std::uint32_t m_nType = 0;
    std::uint32_t m_nPos = 0;
    std::uint32_t m_nMode = 0;
    bool m_bBad = false;

private:
    // Grows for a field ending at nEnd; false (packet marked bad) when it cannot.
    bool Reserve(std::uint64_t nEnd);
    std::uint32_t WriteStringBytes(std::uint32_t nOffset, std::string_view str, const std::uint32_t* pKey);
};

class CSendPacket : public CSendPacketBase {
public:
    CSendPacket();
    // Every game packet of the client is built masked.
    explicit CSendPacket(std::uint32_t nType);

    void Reset(std::uint32_t nType);

    // Through the network facade: frame and write out at once / frame into the send buffer.
    // Both return the socket's result code (1 when there is no connection).
    virtual int Send();
    virtual int QueuePacket();
};
