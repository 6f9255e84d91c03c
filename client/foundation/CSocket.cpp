/*
 * Wraps one TCP socket of the platform layer and turns its status values into plain return codes.
 * The constructor either adopts a handle or opens a new one, so an object that was built holds a
 * socket until Close. Connect records the peer's address, which the error traces for Recv and Send
 * print later. A process-wide flag notes whether the socket layer was started, and the first
 * socket sets it if nobody has.
 */
#include "CSocket.h"

#include <span>

#include "Common/CException.h"
#include "Common/Utility.h"
#include "plat/net.h"

namespace {
bool g_bSocketLayerStarted = false;

plat::SocketOption to_plat(CSocketOption o) {
    switch (o) {
        case CSocketOption::SendBuffer: return plat::SocketOption::SendBufferSize;
        case CSocketOption::ReceiveBuffer: return plat::SocketOption::ReceiveBufferSize;
        case CSocketOption::NoDelay: return plat::SocketOption::NoDelay;
        case CSocketOption::KeepAlive: return plat::SocketOption::KeepAlive;
    }
    // Reached only by a value outside the enumerators, since the switch handles each of them.
    return plat::SocketOption::NoDelay;
}

std::string error_text(int error) {
    std::string s;
    StrFormat(s, "%u:%s", static_cast<unsigned>(error), plat::NetErrorText(error).c_str());
    return s;
}
}  // namespace

// AsyncSelect passes its event bits through unchanged, so both sets of constants have to be equal.
static_assert(kFdRead == plat::FD_READ && kFdWrite == plat::FD_WRITE && kFdClose == plat::FD_CLOSE);

void SocketStartup() { g_bSocketLayerStarted = true; }

void SocketCleanup() { g_bSocketLayerStarted = false; }

bool IsSocketLayerStarted() { return g_bSocketLayerStarted; }

CSocket::CSocket(SOCKET hSocket, std::uint32_t nAddress, std::uint16_t nPort) {
    if (!g_bSocketLayerStarted) SocketStartup();
    // An adopted handle counts as connected at once; a newly created one does not until Connect
    // succeeds.
    if (hSocket != INVALID_SOCKET) {
        m_hSocket = hSocket;
        m_nAddress = nAddress;
        m_nPort = nPort;
        m_bConnected = 1;
    } else {
        Create();
    }
    if (m_hSocket == INVALID_SOCKET) throw CSysException("! Socket creation error", plat::LastNetError());
}

// The qualified call fixes which Close runs. If it was closed before, the call does nothing.
CSocket::~CSocket() { CSocket::Close(); }

bool CSocket::Create() {
    // An open socket is kept, so calling this twice does not leak the first handle. After Close it
    // opens a new one.
    if (m_hSocket == INVALID_SOCKET) m_hSocket = plat::OpenTcpSocket();
    return m_hSocket != INVALID_SOCKET;
}

void CSocket::Close() {
    if (m_hSocket == INVALID_SOCKET) return;
    const int error = plat::CloseSocket(m_hSocket);
    // The descriptor is released even when close reports an error, so the socket counts as
    // closed in every case; only the unusual errors are worth a line.
    if (error != 0 && !plat::IsNetDownError(error) && !plat::IsNotSocketError(error))
        TraceError("closesocket failed, error = %d", error);
    m_hSocket = INVALID_SOCKET;
    m_bConnected = 0;
}

// Returns the byte count, -1 when nothing has arrived yet, and 0 when the peer closed or the read
// failed. A caller must keep -1 and 0 apart: the first means try later, the second means the
// stream is over.
int CSocket::Recv(void* pBuffer, std::uint32_t n) {
    auto r = plat::Receive(m_hSocket, std::span<std::uint8_t>(static_cast<std::uint8_t*>(pBuffer), n));
    switch (r.status) {
        case plat::IoStatus::Done: return static_cast<int>(r.bytes);
        case plat::IoStatus::WouldBlock: return -1;
        case plat::IoStatus::Closed: return 0;
        case plat::IoStatus::Failed: break;
    }
    std::string addr;
    GetAddressText(addr);
    TraceError("recv failed:%s (%s)", addr.c_str(), error_text(r.error).c_str());
    return 0;
}

int CSocket::Send(const void* pData, std::uint32_t n) {
    auto r = plat::Send(m_hSocket, std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(pData), n));
    if (r.status == plat::IoStatus::Done) return static_cast<int>(r.bytes);
    // Unlike Recv, a full send buffer gives 0 here, the same result as a failure; only the failure
    // leaves a trace.
    if (r.status == plat::IoStatus::WouldBlock) return 0;
    std::string addr;
    GetAddressText(addr);
    TraceError("send failed:%s (%s)", addr.c_str(), error_text(r.error).c_str());
    return 0;
}

bool CSocket::Connect(std::uint32_t nAddress, std::uint16_t nPort) {
    // Stored before the attempt, so the address stays available even when connecting fails.
    m_nAddress = nAddress;
    m_nPort = nPort;
    m_bConnected = (m_hSocket != INVALID_SOCKET && plat::Connect(m_hSocket, {nAddress, nPort}) == 0) ? 1 : 0;
    return m_bConnected != 0;
}

bool CSocket::Select(std::uint32_t nTimeoutMs) { return plat::WaitReadable(m_hSocket, nTimeoutMs); }

bool CSocket::AsyncSelect(std::uint32_t hWindow, std::uint32_t nMessage, std::uint32_t nEvents) {
    // The platform call reports success as 0, which becomes true here.
    return plat::AsyncSelect(m_hSocket, hWindow, nMessage, nEvents) == 0;
}

bool CSocket::SetOption(CSocketOption option, int nValue) { return plat::SetSocketOption(m_hSocket, to_plat(option), nValue); }

bool CSocket::GetOption(CSocketOption option, int& nValue) { return plat::GetSocketOption(m_hSocket, to_plat(option), nValue); }

void CSocket::GetAddressText(std::string& strOut) const {
    // The first number comes from the top byte: 0x0A there prints as a leading 10.
    StrFormat(strOut, "%d.%d.%d.%d", int(m_nAddress >> 24), int((m_nAddress >> 16) & 0xFF), int((m_nAddress >> 8) & 0xFF),
              int(m_nAddress & 0xFF));
}
