// The core's connection to the messenger server: the server list and its file, the IdCode, the
// login exchange, the server connection's events, the dispatch of server messages, the server
// switch, the server list update, the user data transfer and the logout.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "CPVClient.h"
#include "EventSocket.h"
#include "HostLookup.h"
#include "NetMessages.h"
#include "RanrotW.h"
#include "SessionHost.h"
#include "SocketManager.h"
#include "SrvSession.h"
#include "SsiStream.h"
#include "TextUtil.h"
#include "plat/fs.h"
#include "plat/fsops.h"
#include "plat/ipc.h"
#include <protocol/pvsrv.h>

namespace {

constexpr char kServerListFile[] = "PVDATA/Server.cfg";

std::uint16_t Weight(char16_t c) {
    return static_cast<std::uint16_t>((static_cast<std::uint32_t>(c) * proto::pvsrv::IDCODE_WEIGHT_MUL) ^
                                      proto::pvsrv::IDCODE_WEIGHT_XOR);
}

std::uint32_t Rotl32(std::uint32_t v, int r) { return (v << r) | (v >> (32 - r)); }
std::uint64_t Rotl64(std::uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

// Saves an image as an ssi2 file without ever leaving a half-written file under the real name.
bool SaveAtomically(const std::string& path, const SsiWriter& writer) {
    const std::string temporary = path + ".new";
    if (!SaveSsiFile(temporary, writer)) {
        plat::DeleteFile(temporary);
        return false;
    }
    return plat::ReplaceFile(temporary, path) == 0;
}

}  // namespace

// Two passes over the login id: the first folds the weights into a 32-bit seed, the second mixes
// one generator output per character with the same weights into 64 bits. A null or empty id skips
// both loops and gives 0.
std::uint64_t CPVClient::ComputeIdCode(const char* loginId) {
    char16_t wide[257] = {};
    AnsiToWide(wide, loginId ? loginId : "", 257);
    std::uint32_t h = 0;
    // Rotating before each addition makes a character's position count; a plain sum would give
    // "ab" and "ba" the same seed.
    for (const char16_t* c = wide; *c; ++c) h = Rotl32(h, 5) + Weight(*c);
    RanrotW generator(h);
    std::uint64_t code = 0;
    for (const char16_t* c = wide; *c; ++c) {
        const std::uint32_t r = generator.Next();
        code = Rotl64(code, 27) ^ static_cast<std::uint32_t>(r + Weight(*c));
    }
    // Clearing the low 16 bits leaves 48 significant ones; UserDataPath can therefore shift the
    // rest out without losing anything.
    return code & ~std::uint64_t{0xFFFF};
}

// Takes bits 24 to 31 of the code modulo the list size and looks for the entry carrying that
// dwIndex, not for that position. With a byte of 0x2A (42) and five entries, n is 2. The list must
// not be empty, since the modulo would divide by zero; LoadServerList falls back on built-in
// entries for that.
std::size_t CPVClient::ChooseServer(const std::vector<ServerEntry>& list, std::uint64_t idCode) {
    const std::uint32_t n = ((static_cast<std::uint32_t>(idCode) >> 24) & 0xFF) % list.size();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].dwIndex == n) return i;
    return 0;
}

// Reads the magic number, a count and then index, address and port per entry. On failure out is
// left empty, not partly filled.
bool CPVClient::ParseServerList(SsiReader& r, std::vector<ServerEntry>& out) {
    out.clear();
    if (r.ReadDword() != proto::pvsrv::DATA_MAGIC) return false;
    const std::uint16_t count = r.ReadWord();
    for (std::uint32_t i = 0; i < count && r.More(); ++i) {
        ServerEntry e{};
        e.dwIndex = r.ReadDword();
        char16_t wide[20] = {};
        std::uint32_t capacity = 20;
        r.ReadString(wide, capacity);
        if (capacity == 0) wide[0] = 0;
        WideToAnsi(e.szAddress, wide, sizeof e.szAddress);
        e.wPort = r.ReadWord();
        out.push_back(e);
    }
    // A list without entries would leave the login nothing to choose from: it counts as no list.
    if (!r.TypeCheckOk() || out.empty()) {
        out.clear();
        return false;
    }
    return true;
}

// Tries one source, the given image or otherwise the stored file, and then turns to the built-in
// entries; an image that fails to parse does not lead to the file. The return value is the
// checksum of the list in use, or 0 for the built-in one, and OnReqLogin keeps it for the login
// packet.
std::uint32_t CPVClient::LoadServerList(SsiReader* image) {
    m_ServerList.clear();
    SsiReader file;
    SsiReader* r = image;
    if (!r && LoadSsiFile(kServerListFile, file)) r = &file;
    if (r && ParseServerList(*r, m_ServerList)) return r->BodyChecksum();
    m_ServerList.clear();
    for (std::uint32_t i = 0; i < proto::pvsrv::BUILTIN_SERVER_COUNT; ++i) {
        ServerEntry e{};
        e.dwIndex = i;
        SafeStrCopy(e.szAddress, proto::pvsrv::BUILTIN_SERVER_HOST, sizeof e.szAddress);
        e.wPort = proto::pvsrv::BUILTIN_SERVER_PORT;
        m_ServerList.push_back(e);
    }
    return 0;
}

// The code without its low 16 bits is printed as 12 upper-case hex digits with leading zeros:
// 0x00AB12CD34EF0000 gives PVDATA/00AB12CD34EF.dat. The path follows m_IdCode, which
// OnServerClosed sets back to 0.
std::string CPVClient::UserDataPath() const {
    char name[64];
    std::snprintf(name, sizeof name, "PVDATA/%012" PRIX64 ".dat", m_IdCode >> 16);
    return name;
}

void CPVClient::SendToServer(NetMessage* message) {
    if (m_pServerSocket) m_pServerSocket->Send(message);
}

// The lookup ticket goes with the socket: an answer that arrives later no longer matches and
// cannot start a connect for a connection that was given up.
void CPVClient::DestroyServerSocket() {
    delete m_pServerSocket;
    m_pServerSocket = nullptr;
    m_ServerLookup = 0;
}

// The volatile pointer keeps the compiler from dropping the writes as stores nobody reads.
void CPVClient::ForgetLoginSecrets() {
    volatile char* p = m_szPassword;
    for (std::size_t i = 0; i < sizeof m_szPassword; ++i) p[i] = 0;
}

void CPVClient::DiscardUserData() {
    m_UserData.clear();
    m_UserData.shrink_to_fit();
    m_dwNextChunk = 0;
}

// True means that a connect or a name lookup is under way, not that the server has answered; the
// outcome arrives in OnServerSocketEvent. False leaves no socket behind. logFormat must take a
// string, the port and a 32-bit number, in that order.
bool CPVClient::ConnectServer(const char* address, std::uint16_t port, const char* logFormat) {
    DestroyServerSocket();
    // Created before any lookup, because a non-null m_pServerSocket is how OnReqLogin and
    // OnReqLogout recognise a connection in progress.
    m_pServerSocket = new EventSocket(EventSocket::kFlagStream, nullptr);
    CoreLog(logFormat, address, port, static_cast<std::uint32_t>(m_IdCode >> 32));
    std::uint32_t dotted;
    if (!host_lookup::IsDotted(address, dotted)) {
        // Text that can name no host fails at once. A name the resolver answers within a short
        // wait is used (or fails) here, as an address is; on a slow resolver the connect starts
        // once the name is known: until then the socket stands for a connection being made, and
        // a name that turns out unknown fails as a connect does.
        if (host_lookup::IsHostName(address)) {
            const std::uint64_t ticket = host_lookup::Start(address);
            std::vector<std::uint32_t> found;
            if (!host_lookup::TakeWithin(ticket, kQuickLookupMs, found)) {
                m_wLookupPort = port;
                m_ServerLookup = ticket;
                return true;
            }
            if (!found.empty() && m_pServerSocket->SetAddress(host_lookup::PickDotted(found).c_str(), port) &&
                m_pServerSocket->Connect())
                return true;
        }
    } else if (m_pServerSocket->SetAddress(address, port) && m_pServerSocket->Connect()) {
        return true;
    }
    DestroyServerSocket();
    return false;
}

void CPVClient::OnServerLookup(const std::vector<std::uint32_t>& addresses) {
    m_ServerLookup = 0;
    if (!m_pServerSocket) return;
    if (!addresses.empty() && m_pServerSocket->SetAddress(host_lookup::PickDotted(addresses).c_str(), m_wLookupPort) &&
        m_pServerSocket->Connect())
        return;
    CoreLog("Server name not found (%s)", m_szServerAddress);
    // An unknown name takes the path of a failed connect, including the second attempt at the
    // first listed server.
    OnServerSocketEvent(m_pServerSocket, SocketManager::kConnectResult, -1);
}

void CPVClient::CollectLookups() {
    std::uint64_t ticket = 0;
    std::vector<std::uint32_t> addresses;
    while (host_lookup::TakeFinished(ticket, addresses)) {
        if (m_ServerLookup && ticket == m_ServerLookup) {
            OnServerLookup(addresses);
            continue;
        }
        // A session's, unless its owner has moved on.
        for (auto& [id, session] : m_Sessions)
            if (session->OnLookupDone(ticket, addresses)) break;
    }
}

// Request 10. The record is a private, unmasked copy.
void CPVClient::OnReqLogin(pvipc::LoginRequest& r) {
    // Stays 0 on every early return. The 1 set further down says only that connecting has begun;
    // the login's outcome follows as kCbLoginResult.
    r.nResult = 0;
    if (m_pServerSocket) {
        // Offline with a connection: one is being made or closed.
        if (m_dwStatus != kStatusOffline) QueueNotifyValue(pvipc::kCbLoginResult, 0, 0);
        return;
    }
    if (r.dwKind < 1 || r.dwKind > 4) return;
    m_dwServerListResult = LoadServerList(nullptr);
    pvipc::CopyField(m_szAccountName, r.szAccountName, sizeof r.szAccountName);
    pvipc::CopyField(m_szLoginId, r.szLoginId, sizeof r.szLoginId);
    pvipc::CopyField(m_szPassword, r.szPassword, sizeof r.szPassword);
    m_nLoginOption = r.nOption;
    m_dwLoginKind = r.dwKind;
    // Needs the login id copied above and must precede the choice of server. The code is
    // provisional, as an accepting login reply replaces it.
    m_IdCode = ComputeIdCode(m_szLoginId);
    const ServerEntry& e = m_ServerList[ChooseServer(m_ServerList, m_IdCode)];
    SafeStrCopy(m_szServerAddress, e.szAddress, sizeof m_szServerAddress);
    m_wServerPort = e.wPort;
    if (ConnectServer(m_szServerAddress, m_wServerPort, "Connect to server %s:%d! (%08X)")) {
        m_bLogoutRequested = false;
        m_bSwitchPending = false;
        r.nResult = 1;
        return;
    }
    CoreLog("Login Connect Fail!");
    ForgetLoginSecrets();
}

// Request 11.
int CPVClient::OnReqLogout() {
    if (!m_pServerSocket) return 0;
    // Going offline at once makes CreateSession and InviteUser refuse new work, while the socket
    // lives on until its close event reaches OnServerClosed.
    m_dwStatus = kStatusOffline;
    CloseAllSessions();
    if (m_ServerLookup) {
        // The server's name is still being looked up: nothing has been sent and nothing will
        // be. The connection ends here as a closed one does after a logout (its answer finds no
        // ticket holder).
        m_bLogoutRequested = true;
        // A pending switch would make OnServerClosed connect again instead of ending the
        // connection.
        m_bSwitchPending = false;
        OnServerClosed(0);
        return 1;
    }
    CoreLog("Send Close Connection Packet!");
    NetMessageRef close(new CloseConnectionPacket);
    SendToServer(close.get());
    m_bLogoutRequested = true;
    return 1;
}

// Runs after a successful connect, the first as well as one after a retry or a switch, and so
// drops what the previous connection delivered before it asks again. Needs a live m_pServerSocket.
void CPVClient::SendLogin() {
    m_Categories.clear();
    UpdateFriendIds();
    DiscardUserData();
    NetMessageRef m(new LoginPacket);
    auto* login = static_cast<LoginPacket*>(m.get());
    login->dwVersion = proto::pvsrv::LOGIN_VERSION;
    SafeStrCopy(login->szAccountName, m_szAccountName, sizeof login->szAccountName);
    SafeStrCopy(login->szLoginId, m_szLoginId, sizeof login->szLoginId);
    SafeStrCopy(login->szPassword, m_szPassword, sizeof login->szPassword);
    login->dwKind = m_dwLoginKind;
    login->byOption = static_cast<std::uint8_t>(m_nLoginOption);
    login->dwLocalAddress = m_pServerSocket->GetLocalAddress();
    login->wHostPort = GetSessionHost().GetPort();
    login->dwServerListResult = m_dwServerListResult;
    login->dwUserDataVersion = LoadUserData(nullptr);
    login->dwZero = 0;
    SendToServer(login);
    CoreLog("Send Login Packet!");
}

bool CPVClient::OnNetworkEvent() {
    int kind = 0, error = 0;
    EventSocket* socket = GetSocketManager().GetNextEvent(m_pNetworkEvent.get(), kind, error);
    if (!socket) return false;
    OnSocketEvent(socket, kind, error);
    return true;
}

void CPVClient::OnIdle() {
    for (auto& [id, session] : m_Sessions) session->OnIdle();
}

void CPVClient::OnSocketEvent(EventSocket* socket, int kind, int error) {
    if (socket != m_pServerSocket) {
        // Ids below 1,000 are connection checks; sessions own the others.
        if (socket->m_dwId < 1000) OnCheckEvent(socket, kind, error);
        else OnSessionSocketEvent(socket, kind, error);
    } else {
        OnServerSocketEvent(socket, kind, error);
    }
    // Handled on another thread: the core thread delivers what it raised.
    if (m_pNetworkEvent && std::this_thread::get_id() != m_CoreThreadId && HasNotifyEvents()) m_pNetworkEvent->Set();
}

void CPVClient::OnServerSocketEvent(EventSocket* socket, int kind, int error) {
    switch (kind) {
    case SocketManager::kConnectResult:
        if (error == 0 && socket->OnConnectResult(0)) {
            SendLogin();
            return;
        }
        socket->OnConnectResult(error ? error : -1);
        DestroyServerSocket();
        // One more attempt goes to the first listed server. When that one fails, or was the
        // address just tried, the addresses are equal and the login ends with -4.
        if (m_ServerList.empty() || std::strcmp(m_szServerAddress, m_ServerList[0].szAddress) == 0) {
            ForgetLoginSecrets();
            // The two numbers are the halves of a sign-extended 64-bit result: -4 becomes
            // 0xFFFFFFFC with 0xFFFFFFFF above it.
            QueueNotifyValue(pvipc::kCbLoginResult, static_cast<std::uint32_t>(-4), 0xFFFFFFFFu);
            return;
        }
        SafeStrCopy(m_szServerAddress, m_ServerList[0].szAddress, sizeof m_szServerAddress);
        m_wServerPort = m_ServerList[0].wPort;
        if (!ConnectServer(m_szServerAddress, m_wServerPort, "Connect Again to %s:%d! (%08X)")) {
            ForgetLoginSecrets();
            QueueNotifyValue(pvipc::kCbLoginResult, static_cast<std::uint32_t>(-4), 0xFFFFFFFFu);
        }
        return;
    case SocketManager::kReceived:
        if (NetMessage* m = socket->PeekMessage()) OnServerMessage(m);
        // The handler may have closed and destroyed the connection.
        if (socket == m_pServerSocket) socket->PopMessage();
        return;
    case SocketManager::kClosed: OnServerClosed(error); return;
    default: return;
    }
}

// Ends in one of two ways. With a switch pending it connects to the new address and keeps login id
// and password, which SendLogin needs again; otherwise it clears the login's state and reports why
// it ended.
void CPVClient::OnServerClosed(int error) {
    DiscardUserData();
    if (m_bSwitchPending) {
        // Cleared before connecting, or the close of the next connection would start the same
        // switch again.
        m_bSwitchPending = false;
        if (ConnectServer(m_szServerAddress, m_wServerPort, "Switching Server to %s:%d! (%08X)")) return;
        // A switch that cannot start counts as an error even after an orderly close: 0 becomes -1,
        // and the reason below becomes 1.
        error = error ? error : -1;
    }
    DestroyServerSocket();
    m_dwStatus = kStatusOffline;
    m_IdCode = 0;
    m_dwSessionKeyCounter = 0;
    m_Categories.clear();
    UpdateFriendIds();
    std::memset(m_szLoginId, 0, sizeof m_szLoginId);
    std::memset(m_szScreenName, 0, sizeof m_szScreenName);
    ForgetLoginSecrets();
    // A requested logout wins over an error: 2 with m_bLogoutRequested set, otherwise 1 for an
    // error and 0 without one.
    const std::uint32_t reason = m_bLogoutRequested ? 2 : (error ? 1 : 0);
    m_bLogoutRequested = false;
    QueueNotifyValue(pvipc::kCbLoggedOut, reason, 0);
    DestroyAllChecks("Remove CheckConnection by Server Conn Close! (%08X)");
}

// Type() decides the cast, so each case must name the class that belongs to its message type.
// Texts are copied, as the message is popped once this returns.
void CPVClient::OnServerMessage(NetMessage* message) {
    switch (message->Type()) {
    case kMsgLoginReply: {
        const auto* m = static_cast<const LoginReplyPacket*>(message);
        if (m->nResult == -1) return;
        const std::uint32_t sign = m->nResult < 0 ? 0xFFFFFFFFu : 0;
        if (m->nResult == 0 || m->nResult == 1) {
            SafeStrCopy(m_szScreenName, m->szScreenName, sizeof m_szScreenName);
            m_IdCode = m->idCode;
            // The start of a run of keys: given 500, CreateSession hands out 500, 501 and so on.
            m_dwSessionKeyCounter = m->dwSessionKey;
            m_dwSessionServerAddress = m->dwSessionServer;
            m_wSessionServerPort = m->wSessionPort;
            m_dwStatus = kStatusOnline;
            QueueNotifyValue(pvipc::kCbLoginResult, static_cast<std::uint32_t>(m->nResult), sign);
            return;
        }
        QueueNotifyValue(pvipc::kCbLoginResult, static_cast<std::uint32_t>(m->nResult), sign);
        // Closed, not destroyed: the caller still has to pop this message from the socket.
        m_pServerSocket->Close();
        return;
    }
    case kMsgUserData: {
        const auto* m = static_cast<const UserDataPacket*>(message);
        // Chunks must come in order and the whole image must fit the buffer; anything else is
        // a broken transfer and its bytes are thrown away.
        if (m->dwChunk != m_dwNextChunk || m->dwChunk > m->dwLastChunk ||
            m_UserData.size() + m->chunk.size() > kUserDataMax) {
            // DiscardUserData sets the expected number back to 0, so the rest of a broken transfer
            // is refused too. After 0 and 1, a chunk 3 is refused, and so is the 4 that follows.
            CoreLog("User data chunk %u of %u refused", m->dwChunk, m->dwLastChunk);
            DiscardUserData();
            return;
        }
        m_UserData.insert(m_UserData.end(), m->chunk.begin(), m->chunk.end());
        ++m_dwNextChunk;
        if (m->dwChunk != m->dwLastChunk) return;
        SsiReader reader;
        std::uint32_t consumed = 0;
        if (reader.Attach(m_UserData.data(), m_UserData.size(), &consumed, m->dwTypeCheck) &&
            consumed == m_UserData.size()) {
            // The image is written out anew and read back, so the bytes tested below are the very
            // ones that get stored.
            SsiWriter writer(reader);
            SsiReader check;
            // LoadUserData tells success through this flag and not through its return value, hence
            // the comma expression in the condition.
            bool loaded = false;
            // Only an image this login can read replaces the stored file.
            if (writer.Finish(true, true, true) && check.Attach(writer.ImageData(), writer.ImageSize()) &&
                (LoadUserData(&check, &loaded), loaded)) {
                if (!SaveAtomically(UserDataPath(), writer)) CoreLog("Cannot save the user data file");
            } else {
                CoreLog("User data image refused");
            }
        } else {
            CoreLog("User data image does not match the bytes received");
        }
        DiscardUserData();
        return;
    }
    // Only the target is noted here. The connection goes on until it is closed, and OnServerClosed
    // then makes the new one.
    case kMsgSwitchServer: {
        const auto* m = static_cast<const SwitchServerPacket*>(message);
        SafeStrCopy(m_szServerAddress, m->szAddress, sizeof m_szServerAddress);
        m_wServerPort = m->wPort;
        m_bSwitchPending = true;
        return;
    }
    case kMsgServerList: {
        const auto* m = static_cast<const ServerListPacket*>(message);
        SsiReader reader;
        if (!reader.Attach(m->image.data(), m->image.size(), nullptr, m->dwTypeCheck)) return;
        SsiWriter writer(reader);
        SsiReader check;
        std::vector<ServerEntry> list;
        // A list that would not load (or holds no server) never replaces the stored one.
        if (!writer.Finish(true, true, true) || !check.Attach(writer.ImageData(), writer.ImageSize()) ||
            !ParseServerList(check, list)) {
            CoreLog("Server list refused");
            return;
        }
        if (!SaveAtomically(kServerListFile, writer)) CoreLog("Cannot save the server list");
        // Read back from the file rather than taken from the local list, so that after a failed
        // save the list in use still follows what is stored.
        LoadServerList(nullptr);
        return;
    }
    case kMsgFriendState: OnFriendState(message); return;
    case kMsgNoteList: OnNoteList(message); return;
    case kMsgAddFriendRequest: {
        const auto* m = static_cast<const AddFriendRequestPacket*>(message);
        CustomAddFriendConfirmData d{};
        SafeStrCopy(d.szLoginId, m->szLoginId, sizeof d.szLoginId);
        SafeStrCopy(d.szMessage, m->szMessage, sizeof d.szMessage);
        m_AddFriendRequests.push_back(d);
        QueueNotifyValue(pvipc::kCbAddFriendRequest, 0, 0);
        return;
    }
    case kMsgServerMessage: {
        const auto* m = static_cast<const ServerMessagePacket*>(message);
        CustomMessageData d{};
        d.dwValue = m->dwValue;
        SafeStrCopy(d.szText, m->szText, sizeof d.szText);
        m_ServerMessages.push_back(d);
        QueueNotifyValue(pvipc::kCbServerMessage, 0, 0);
        return;
    }
    case kMsgSessionServer: OnSessionServer(message); return;
    case kMsgInviteUser: OnInvite(message); return;
    default: return;
    }
}
