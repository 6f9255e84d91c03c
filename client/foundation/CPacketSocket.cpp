/*
 * Turns the socket's byte stream into packets and back, using one fixed buffer for each direction.
 * FillFromSocket appends what has arrived, and ReceivePacket takes one complete frame from the
 * front and moves the rest down. QueuePacket encodes a frame behind those already queued, and
 * Flush sends as much as the socket accepts. Each direction has a counter that moves one step per
 * frame and feeds both the sequence byte and the coding, so it must move exactly when a frame is
 * taken or queued. CClientSocket adds the user's error message and the quit flag for fatal
 * results.
 */
#include "CPacketSocket.h"

#include <cstring>

#include <protocol/gamesrv.h>

#include "CReceivedPacketBase.h"
#include "CSendPacket.h"
#include "Common/CException.h"
#include "Common/Utility.h"
#include "FrontEndLink.h"
#include "GameFrame.h"

namespace gs = proto::gamesrv;

CPacketSocket::CPacketSocket(std::uint32_t nReceiveSize, std::uint32_t nSendSize, SOCKET hSocket,
                             std::uint32_t nAddress, std::uint16_t nPort)
    : CSocket(hSocket, nAddress, nPort),
      m_nReceiveLimit(nReceiveSize),
      m_receiveBuffer(nReceiveSize),
      m_sendBuffer(nSendSize) {}

CPacketSocket::~CPacketSocket() = default;

void CPacketSocket::SetMode(std::uint32_t nMode) {
    // Other modes are ignored without a report, and the current one stays.
    if (nMode == 0 || nMode == 1) m_nMode = nMode;
}

bool CPacketSocket::SetKey(std::uint32_t nKey) {
    if (!IsValidFrameKey(nKey)) return false;
    m_nKey = nKey;
    m_bKeyFixed = 1;
    return true;
}

void CPacketSocket::SetSequenceBases(std::uint32_t nReceiveBase, std::uint32_t nSendBase, std::uint32_t nAdjust) {
    m_nReceiveBase = nReceiveBase;
    m_nSendBase = nSendBase;
    m_nAdjust = nAdjust;
}

void CPacketSocket::SetSequenceCounters(std::uint32_t nReceiveCounter, std::uint32_t nSendCounter,
                                        std::uint32_t nReceiveStep, std::uint32_t nSendStep) {
    m_nReceiveCounter = nReceiveCounter;
    m_nSendCounter = nSendCounter;
    m_nReceiveStep = nReceiveStep;
    m_nSendStep = nSendStep;
}

std::uint8_t CPacketSocket::ExpectedReceiveSequence() const {
    return SequenceByte(m_nReceiveCounter, m_nReceiveBase, m_nAdjust, m_nKey, m_nReceiveStep);
}

std::uint8_t CPacketSocket::SendSequence() const {
    return SequenceByte(m_nSendCounter, m_nSendBase, m_nAdjust, m_nKey, m_nSendStep);
}

bool CPacketSocket::CheckSequence(const std::uint8_t* pFrame) {
    // ReceivePacket repeats this check on the same byte while a frame is incomplete. The receive
    // counter must therefore not move here, or the second look would expect a different byte.
    if (!m_bKeyFixed) return SetKey(KeyFromSequenceByte(m_nReceiveCounter, m_nReceiveBase, m_nAdjust, pFrame[0]));
    return pFrame[0] == ExpectedReceiveSequence();
}

void CPacketSocket::WriteSequence(std::uint8_t* pFrame) { pFrame[0] = SendSequence(); }

int CPacketSocket::FillFromSocket() {
    if (!IsConnected()) return kNetNotConnected;
    if (!Select(0)) return kNetNothingToRead;
    // Tested after readiness, so a full buffer is reported only when more bytes are waiting. It
    // must also come before Recv: a read of length 0 would return 0 and look like a closed
    // connection.
    if (m_nReceived >= m_receiveBuffer.GetCapacity()) return kNetReceiveFull;
    const int n = Recv(m_receiveBuffer.GetData() + m_nReceived, m_receiveBuffer.GetCapacity() - m_nReceived);
    // A negative result counts as nothing to read; only 0, the peer's orderly close, is reported
    // as closed.
    if (n < 0) return kNetNothingToRead;
    if (n == 0) return kNetClosed;
    m_nReceived += static_cast<std::uint32_t>(n);
    return kNetBytesRead;
}

int CPacketSocket::ReceivePacket(CReceivedPacketBase& packet) {
    if (!IsConnected()) return kNetNotConnected;
    if (m_nReceived == 0) return kNetMoreData;
    const std::uint8_t* buf = m_receiveBuffer.GetData();
    packet.SetMode(m_nMode);
    m_nLastFirstByte = buf[0];
    // One byte is enough for this check, so a stream out of step is refused before the rest of the
    // head arrives.
    if (!CheckSequence(buf)) return kNetBadSequence;
    if (m_nReceived < FrameHeadSize(m_nMode)) return kNetMoreData;
    const std::uint32_t frame = FrameSizeFromHead(m_nMode, buf);
    // The limit is the size the receive buffer was made with. A larger frame could never become
    // complete, and the caller would wait for it forever.
    if (frame > m_nReceiveLimit) return kNetFrameTooLarge;
    if (m_nReceived < frame) return kNetMoreData;
    const std::uint32_t n = frame - FrameHeadSize(m_nMode);
    m_payload.resize(n);
    // On failure the frame stays in the buffer and the counter stays put, so the stream cannot go
    // on past it; CClientSocket closes the connection.
    if (!DecodeFrame(m_nMode, m_nKey, m_nReceiveCounter, buf, frame, m_payload.data())) return kNetDecodeFailed;
    packet.SetData(m_payload.data(), n);
    // The next frame must start at the front. With 300 bytes received and a frame of 120, the last
    // 180 move down; the ranges may overlap, hence memmove.
    std::memmove(m_receiveBuffer.GetData(), buf + frame, m_nReceived - frame);
    m_nReceived -= frame;
    m_nReceiveCounter += m_nReceiveStep;
    return kNetDone;
}

int CPacketSocket::QueuePacket(CSendPacketBase& packet) {
    if (!IsConnected()) return kNetNotConnected;
    if (packet.GetFrameSize() == 0) return kNetBadLength;
    // A refused packet changes neither the buffer nor the send counter, so the next good one still
    // carries the sequence the peer expects.
    if (!packet.IsGood() || (m_nMode != 0 && m_nMode != 1)) return kNetEncodeFailed;
    const std::uint32_t n = packet.GetPosition();
    if (n > kMaxFramePayload) return kNetBadLength;
    // The frame follows the socket's mode, whatever mode the packet was built in.
    const std::uint32_t size = FrameSize(m_nMode, n);
    // Compared by subtraction, as the queued count never exceeds the capacity and a sum could
    // overflow.
    if (size > m_sendBuffer.GetCapacity() - m_nQueued) return kNetSendFull;
    std::uint8_t* frame = m_sendBuffer.GetData() + m_nQueued;
    if (!EncodeFrame(m_nMode, m_nKey, m_nSendCounter, packet.GetPayload(), n, frame)) return kNetEncodeFailed;
    // Written after encoding but before the counter moves, because SendSequence works from the
    // counter this frame was encoded with.
    WriteSequence(frame);
    m_nQueued += size;
    m_nSendCounter += m_nSendStep;
    return kNetDone;
}

int CPacketSocket::QueueRaw(const void* p, std::int32_t n) {
    if (!IsConnected()) return kNetNotConnected;
    // Tested while still signed: -1 would become 4294967295 in the casts below. Raw bytes get no
    // frame and leave the send counter alone.
    if (n < 1) return kNetBadLength;
    if (std::uint32_t(n) > m_sendBuffer.GetCapacity() - m_nQueued) return kNetSendFull;
    std::memcpy(m_sendBuffer.GetData() + m_nQueued, p, std::uint32_t(n));
    m_nQueued += std::uint32_t(n);
    return kNetDone;
}

void CPacketSocket::Flush() {
    if (m_nQueued == 0) return;
    const int sent = Send(m_sendBuffer.GetData(), m_nQueued);
    // Nothing was accepted, so the whole queue waits for a later Flush.
    if (sent <= 0) return;
    const std::uint32_t n = std::uint32_t(sent) > m_nQueued ? m_nQueued : std::uint32_t(sent);
    // After a partial send the tail moves to the front: with 1000 bytes queued and 600 sent, 400
    // remain and go out first next time.
    std::memmove(m_sendBuffer.GetData(), m_sendBuffer.GetData() + n, m_nQueued - n);
    m_nQueued -= n;
}

int CPacketSocket::SendPacket(CSendPacketBase& packet) {
    const int r = QueuePacket(packet);
    // The result tells only that the packet was queued. Bytes the socket does not accept now stay
    // in the buffer for the next Flush, so the caller must not send the packet again.
    if (r == kNetDone) Flush();
    return r;
}

CClientSocket::CClientSocket(SOCKET hSocket, std::uint32_t nAddress, std::uint16_t nPort)
    : CPacketSocket(kReceiveSize, kSendSize, hSocket, nAddress, nPort) {
    SetSequenceBases(gs::SEQ_RECV_BASE, gs::SEQ_SEND_BASE, gs::SEQ_ADJUST);
    // Both directions start at the same counter value and use the same step; each has its own
    // base.
    SetSequenceCounters(gs::SEQ_COUNTER_START, gs::SEQ_COUNTER_START, gs::SEQ_COUNTER_STEP, gs::SEQ_COUNTER_STEP);
}

int CClientSocket::ReceivePacket(CReceivedPacketBase& packet) {
    const int r = CPacketSocket::ReceivePacket(packet);
    // These results mean the stream can no longer be followed. An incomplete frame is not among
    // them and just waits for more bytes. Closing here is also what lets the facade's first-packet
    // wait stop early.
    if (r == kNetBadLength || r == kNetFrameTooLarge || r == kNetBadSequence || r == kNetDecodeFailed) {
        std::string addr;
        GetAddressText(addr);
        TraceError("refused frame from %s (result %d, first byte %d)", addr.c_str(), r, m_nLastFirstByte);
        ShowNetworkError(true);
        Close();
        if (auto& quit = GetFrontEndLink().SetQuitFlag) quit();
    }
    return r;
}

int CClientSocket::QueuePacket(CSendPacketBase& packet) {
    const int r = CPacketSocket::QueuePacket(packet);
    // A bad length or a failed encoding concerns only this packet and is returned without a
    // message or the quit flag.
    if (r == kNetNotConnected || r == kNetSendFull) {
        ShowNetworkError(false);
        if (auto& quit = GetFrontEndLink().SetQuitFlag) quit();
    }
    return r;
}

int CClientSocket::FillFromSocket() {
    const int r = CPacketSocket::FillFromSocket();
    // Ends the read by exception instead of a result, so callers up the stack must be ready for
    // it.
    if (r == kNetReceiveFull) throw CAppException("! socket receive buffer overflow, close connection");
    return r;
}

void ShowNetworkError(bool bReceive) {
    // CP949 texts; the notice forms begin with a blank, the message box forms do not.
    static const char kReceiveText[] =
        " \xB3\xD7\xC6\xAE\xBF\xF6\xC5\xA9 \xBF\xA1\xB7\xAF\xB7\xCE \xC0\xCE\xC7\xCF\xBF\xA9 \xB4\xF5 "
        "\xC0\xCC\xBB\xF3 \xB0\xD4\xC0\xD3\xC0\xBB \xC1\xF8\xC7\xE0\xC7\xD2 \xBC\xF6 \xBE\xF8\xBD\xC0\xB4\xCF\xB4\xD9.";
    static const char kSendText[] =
        " \xB3\xD7\xC6\xAE\xBF\xF6\xC5\xA9 \xBF\xA1\xB7\xAF \xB6\xA7\xB9\xAE\xBF\xA1 \xB4\xF5 "
        "\xC0\xCC\xBB\xF3 \xB0\xD4\xC0\xD3\xC0\xBB \xC1\xF8\xC7\xE0\xC7\xD2 \xBC\xF6 \xBE\xF8\xBD\xC0\xB4\xCF\xB4\xD9.";
    static const char kReceiveCaption[] = "\xB3\xAA\xBB\xDB\xC1\xFE";
    static const char kSendCaption[] = "\xBE\xC8\xB3\xAA\xBB\xDB\xC1\xFE";

    FrontEndLink& fe = GetFrontEndLink();
    const char* text = bReceive ? kReceiveText : kSendText;
    // A missing hook counts as no window system. Once the window system exists, the message box is
    // not used even if the notice hook is absent.
    if (fe.HasWindowSystem && fe.HasWindowSystem()) {
        if (fe.ShowNotice) fe.ShowNotice(text);
    } else if (fe.ShowMessageBox) {
        // Skips the leading blank, so one text serves both forms.
        fe.ShowMessageBox(text + 1, bReceive ? kReceiveCaption : kSendCaption);
    }
}
