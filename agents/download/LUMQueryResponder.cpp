#include "LUMQueryResponder.h"

#include <array>
#include <filesystem>
#include <system_error>

#include "plat/fs.h"
#include "plat/udp.h"

#include "LUMAgent.h"
#include "LUMJob.h"
#include "LUMListFile.h"
#include "LUMMessages.h"
#include "LUMSocket.h"

namespace lum {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChunk = 4096;
constexpr std::size_t kCrcBlock = 65536;
constexpr int kBacklog = 5;
constexpr std::size_t kReadBuffer = 16 * 1024;
constexpr int kQueriesPerTurn = 16;

}  // namespace

LUMQueryResponder::LUMQueryResponder(LUMAgent& agent)
    : m_agent(agent), m_pListener(std::make_unique<LUMDatagram>()), m_pClient(std::make_unique<LUMStream>()) {}

LUMQueryResponder::~LUMQueryResponder() { CloseAll(); }

void LUMQueryResponder::CloseAll() {
    EndService();
    m_pListener->Close();
    if (m_replySocket >= 0) plat::CloseSocket(m_replySocket);
    if (m_streamListener >= 0) plat::CloseSocket(m_streamListener);
    m_replySocket = m_streamListener = -1;
}

bool LUMQueryResponder::SetUp() {
    const LUMConfig& config = m_agent.Config();
    const auto group = plat::ParseIpv4(config.strMulticastGroup);
    const std::uint32_t iface =
        config.strInterfaceAddress.empty() ? 0 : plat::ParseIpv4(config.strInterfaceAddress).value_or(0);
    const plat::SocketHandle udp = plat::OpenUdpSocket();
    if (udp == plat::kInvalidSocket) return false;
    m_pListener->Attach(udp);
    m_replySocket = plat::OpenUdpSocket();
    if (!group || m_replySocket == plat::kInvalidSocket || !plat::SetReuseAddress(udp, true) ||
        plat::Bind(udp, {0, config.nResponderUdpPort}) != 0 || plat::JoinMulticastGroup(udp, *group, iface) != 0) {
        CloseAll();
        return false;
    }
    m_streamListener = plat::OpenTcpSocket();
    if (m_streamListener == plat::kInvalidSocket || !plat::SetReuseAddress(m_streamListener, true) ||
        plat::Bind(m_streamListener, {0, config.nResponderTcpPort}) != 0 ||
        plat::Listen(m_streamListener, kBacklog) != 0 || !plat::SetNonBlocking(m_streamListener, true)) {
        CloseAll();
        return false;
    }
    return true;
}

std::string LUMQueryResponder::ServablePath(std::string_view name) {
    if (!IsSafeJobName(name)) return {};
    std::error_code ec;
    const fs::path base = fs::canonical(fs::current_path(ec), ec);
    if (ec) return {};
    const fs::path real = fs::canonical(fs::path(plat::ResolvePath(name)), ec);
    if (ec || !fs::is_regular_file(real, ec)) return {};
    // A symbolic link inside the folder must not lead out of it.
    const fs::path rel = real.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..") return {};
    return real.string();
}

void LUMQueryResponder::Serve() {
    const LUMConfig& config = m_agent.Config();
    if (m_fServing && m_fClientWaits) {
        // The client's socket waits by itself (for at most the configured time): one call per
        // request where a wait and a receive would take two. The queries that came meanwhile
        // are taken after the client's packet (and after any client packet that came with
        // them), as when both are seen ready at once: dropped while the service goes on,
        // answered once it has ended.
        HandleClient();
        // A bounded number per turn, so that a flood of queries cannot keep the client waiting;
        // the rest is read on the next turn.
        for (int i = 0; i < kQueriesPerTurn && HandleQuery(); ++i) {
        }
        return;
    }
    std::array<plat::WaitItem, 3> items{};
    std::size_t n = 0;
    items[n++] = {m_pListener->Socket(), plat::FD_READ, 0};
    // While a client is served, connections wait in the backlog: the listener stays out of
    // the wait, else it would report the same waiting connection at once, again and again.
    if (!m_fServing) items[n++] = {m_streamListener, plat::FD_ACCEPT, 0};
    if (m_fServing) items[n++] = {m_pClient->Socket(), plat::FD_READ | plat::FD_CLOSE, 0};
    if (plat::WaitSockets(std::span<plat::WaitItem>(items.data(), n), config.dwResponderWaitMs) <= 0) return;
    // The client first: a Close that came with a query ends the service, and the query is
    // then answered instead of dropped.
    for (std::size_t i = n; i-- > 0;) {
        if (!items[i].ready) continue;
        if (items[i].socket == m_pListener->Socket()) HandleQuery();
        else if (items[i].socket == m_streamListener) HandleAccept();
        else if (m_fServing) HandleClient();
    }
}

bool LUMQueryResponder::HandleQuery() {
    std::uint32_t from = 0;
    const int r = m_pListener->ReceiveFrom(from);
    if (r == LUMPacket::kNeedMore) return false;
    // A client packet that came with the query is taken first, as when both are seen ready at
    // once (its Close may end the service, and the query is then answered).
    if (r == LUMPacket::kComplete && m_fServing && m_fClientWaits && plat::WaitReadable(m_pClient->Socket(), 0))
        HandleClient();
    // Queries that come while a client is served are read and dropped.
    if (r != LUMPacket::kComplete || m_fServing) return true;
    const auto query = DecodeQuery(m_pListener->Packet());
    if (!query) return true;
    const auto* who = std::get_if<MsgWhoHas>(&*query);
    if (!who) return true;  // the notice is read and ignored
    if (who->dwAppId != static_cast<std::uint32_t>(m_agent.AppId())) return true;
    if (ServablePath(who->strName).empty()) return true;
    LUMPacket packet;
    MsgIHaveIt{who->strName}.Encode(packet);
    const std::span<const std::uint8_t> frame = packet.Encode();
    if (!frame.empty()) plat::SendTo(m_replySocket, frame, {from, m_agent.Config().nFetcherUdpPort});
    return true;
}

void LUMQueryResponder::HandleAccept() {
    if (m_fServing) return;
    const plat::SocketHandle s = plat::Accept(m_streamListener);
    if (s == plat::kInvalidSocket) return;
    plat::SetSocketOption(s, plat::SocketOption::NoDelay, 1);
    // Where the socket cannot be made to wait by itself, the client is waited for with the
    // queries, as before.
    m_fClientWaits = plat::SetBlockingWithTimeout(s, m_agent.Config().dwResponderWaitMs);
    if (!m_fClientWaits) plat::SetNonBlocking(s, true);
    m_pClient->Attach(s);
    m_fServing = true;
}

void LUMQueryResponder::HandleClient() {
    for (;;) {
        const int r = m_pClient->ReceiveTcp();
        if (r == LUMPacket::kNeedMore) break;
        if (r != LUMPacket::kComplete) {
            EndService();
            return;
        }
        if (!HandleClientPacket()) return;
        // The client asks for one chunk at a time: with nothing more read, its next request is
        // still to come and the wait sees it (or the end of its stream).
        if (!m_pClient->HasBuffered()) return;
    }
    if (m_pClient->PeerClosed()) EndService();
}

void LUMQueryResponder::Refuse(const std::string& name) {
    MsgFileStart{name, 0, 0}.Encode(m_pClient->Packet());
    m_pClient->SendTcp();
}

const LUMQueryResponder::CacheEntry& LUMQueryResponder::Lookup(const std::string& name, const std::string& path) {
    for (const CacheEntry& e : m_cache)
        if (SameName(e.strName, name)) return e;
    m_cache.push_back(CacheEntry{name, GetFileSize(path), GetFileCRC(path, kCrcBlock)});
    return m_cache.back();
}

bool LUMQueryResponder::HandleClientPacket() {
    LUMPacket& packet = m_pClient->Packet();
    const auto request = DecodeRequest(packet);
    if (!request) {
        if (packet.Overrun()) EndService();
        return m_fServing;
    }
    const std::uint32_t appId = static_cast<std::uint32_t>(m_agent.AppId());
    const std::uint32_t appVersion = static_cast<std::uint32_t>(m_agent.AppVersion());
    if (const auto* req = std::get_if<MsgRequestFile>(&*request)) {
        const std::string path = ServablePath(req->strName);
        if ((req->dwAppId != 0 && req->dwAppId != appId) || path.empty()) {
            Refuse(req->strName);
            EndService();
            return false;
        }
        const CacheEntry& entry = Lookup(req->strName, path);
        if (req->dwAppVersion != 0 && req->dwAppVersion != appVersion) {
            // Refused: the client closes; the file is not opened for it.
            Refuse(req->strName);
            return true;
        }
        MsgFileStart{req->strName, entry.dwSize, entry.dwCrc}.Encode(m_pClient->Packet());
        m_pClient->SendTcp();
        if (m_pServed) std::fclose(m_pServed);
        m_pServed = std::fopen(path.c_str(), "rb");
        // Chunks are asked for in order: read ahead a few of them at a time (a larger buffer
        // makes the one chunk that refills it wait all the longer).
        if (m_pServed) {
            if (!m_servedBuffer) m_servedBuffer = std::make_unique<char[]>(kReadBuffer);
            std::setvbuf(m_pServed, m_servedBuffer.get(), _IOFBF, kReadBuffer);
        }
        m_nServedPos = 0;
        m_nAheadOffset = -1;
        return true;
    }
    if (const auto* data = std::get_if<MsgDataRequest>(&*request)) {
        if (m_nAheadOffset == static_cast<std::int64_t>(data->dwOffset)) {
            // Read and encoded while this request was on its way.
            m_nAheadOffset = -1;
            m_pClient->SendFrame(m_aheadFrame);
            PrepareNext(data->dwOffset + kChunk);
            return true;
        }
        m_nAheadOffset = -1;
        std::size_t got = 0;
        if (!BuildChunk(data->dwOffset, m_pClient->Packet(), got)) {
            MsgNotAvailable{}.Encode(m_pClient->Packet());
            m_pClient->SendTcp();
            EndService();
            return false;
        }
        m_pClient->SendTcp();
        // A whole chunk: the client will most likely ask for the one after it next.
        if (got == kChunk) PrepareNext(data->dwOffset + kChunk);
        return true;
    }
    if (std::holds_alternative<MsgFinished>(*request) || std::holds_alternative<MsgClose>(*request)) {
        EndService();
        return false;
    }
    return true;
}

bool LUMQueryResponder::BuildChunk(std::uint32_t offset, LUMPacket& out, std::size_t& got) {
    std::array<std::uint8_t, kChunk> chunk;
    got = 0;
    // Requests come in order: the file position is usually already right.
    bool ok = m_pServed && (m_nServedPos == static_cast<std::int64_t>(offset) ||
                            std::fseek(m_pServed, static_cast<long>(offset), SEEK_SET) == 0);
    if (ok) {
        got = std::fread(chunk.data(), 1, chunk.size(), m_pServed);
        ok = !std::ferror(m_pServed);
        if (!ok) std::clearerr(m_pServed);  // the next attempt reads again
    }
    m_nServedPos = ok ? static_cast<std::int64_t>(offset) + static_cast<std::int64_t>(got) : -1;
    if (!ok) return false;
    out.Reset();
    out.SetType(kTypeFileData);
    out.AddU32(offset);
    out.AddBlob(std::span<const std::uint8_t>(chunk.data(), got));
    return true;
}

void LUMQueryResponder::PrepareNext(std::uint32_t offset) {
    m_nAheadOffset = -1;
    std::size_t got = 0;
    // Only whole chunks inside the file: the end of the file, a short read or an error is left
    // to the request itself, which answers it as it always has.
    if (offset < kChunk || !BuildChunk(offset, *m_pAhead, got) || got != kChunk) return;
    m_aheadFrame = m_pAhead->Encode();
    if (!m_aheadFrame.empty()) m_nAheadOffset = offset;
}

void LUMQueryResponder::EndService() {
    m_nAheadOffset = -1;
    if (m_pServed) std::fclose(m_pServed);
    m_pServed = nullptr;
    if (m_pClient->IsOpen()) m_pClient->ShutdownAndClose();
    m_fServing = false;
}

void QRThread(LUMAgent& agent) {
    LUMQueryResponder responder(agent);
    if (!responder.SetUp()) return;
    while (agent.Running()) responder.Serve();
}

}  // namespace lum
