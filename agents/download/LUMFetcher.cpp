#include "LUMFetcher.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "plat/clock.h"
#include "plat/fs.h"
#include "plat/udp.h"

#include "LUMAgent.h"
#include "LUMCrc.h"
#include "LUMListFile.h"
#include "LUMSocket.h"

namespace lum {
namespace {

namespace fs = std::filesystem;

// The check of a whole file gives the processor away after each block; blocks this size keep
// that from costing more than the check itself.
constexpr std::size_t kCrcBlock = 256 * 1024;
constexpr std::uint32_t kExistenceCheckChunks = 16;
// Chunks gather in the temporary file's buffer and go to the file system a few at a time,
// once kTempFileFlush bytes are in; the buffer holds that much and one more chunk of any size,
// so a chunk is always taken by a copy and the stream never writes out by itself.
constexpr std::size_t kTempFileFlush = 16 * 1024;
constexpr std::size_t kTempFileBuffer = kTempFileFlush + kMaxPayload;

fs::path Native(std::string_view name) { return fs::path(plat::ResolvePath(name)); }

// The address of the interface the configuration names (0: any).
std::uint32_t InterfaceOf(const LUMConfig& config) {
    if (config.strInterfaceAddress.empty()) return 0;
    return plat::ParseIpv4(config.strInterfaceAddress).value_or(0);
}

// Peer states go back to the mode they came from: neighbours 12/15 -> 10, remotes 14/17 -> 11.
std::int32_t ModeOf(std::int32_t state) {
    return (state == kStateRequestRemote || state == kStateFromRemote || state == kStateAskRemotes) ? kStateRemoteMode
                                                                                                      : kStateNeighbourMode;
}

}  // namespace

LUMFetcher::LUMFetcher(LUMAgent& agent)
    : m_agent(agent), m_pConnection(std::make_unique<LUMStream>()), m_pDatagram(std::make_unique<LUMDatagram>()) {
    const LUMConfig& config = agent.Config();
    const plat::SocketHandle s = plat::OpenUdpSocket();
    if (s == plat::kInvalidSocket) return;
    // Without the socket (the port is taken) the agent still fetches; it only finds no
    // neighbours.
    if (plat::Bind(s, {0, config.nFetcherUdpPort}) != 0 ||
        plat::SetMulticastSend(s, InterfaceOf(config), config.nMulticastTtl, true) != 0) {
        plat::CloseSocket(s);
        return;
    }
    m_pDatagram->Attach(s);
}

LUMFetcher::~LUMFetcher() { CloseTempFile(); }

// ---- connections ----

bool LUMFetcher::OpenConnection(const std::string& address, std::uint16_t port) {
    const auto a = plat::ParseIpv4(address);
    if (!a) return false;
    const plat::SocketHandle s = plat::OpenTcpSocket();
    if (s == plat::kInvalidSocket) return false;
    int result = plat::StartConnect(s, {*a, port});
    plat::ConnectState state = result == 0 ? plat::ConnectState::Connected
                               : plat::ConnectPending(result) ? plat::ConnectState::Pending
                                                              : plat::ConnectState::Failed;
    while (state == plat::ConnectState::Pending && m_agent.Running())
        state = plat::WaitConnected(s, m_agent.Config().dwStepWaitMs);
    if (state != plat::ConnectState::Connected) {
        plat::CloseSocket(s);
        return false;
    }
    plat::SetSocketOption(s, plat::SocketOption::NoDelay, 1);
    // A receive that waits by itself (for at most one step) saves the separate wait before
    // each chunk; where that cannot be had, the step waits and then reads without blocking.
    m_fBlockingReceive = plat::SetBlockingWithTimeout(s, m_agent.Config().dwStepWaitMs);
    if (!m_fBlockingReceive) plat::SetNonBlocking(s, true);
    m_pConnection->Attach(s);
    return true;
}

void LUMFetcher::CloseConnection() {
    m_pConnection->Close();
    m_fConnected = false;
}

void LUMFetcher::CloseWithClose() {
    if (!m_fConnected) return;
    if (m_pConnection->IsOpen()) {
        MsgClose{}.Encode(m_pConnection->Packet());
        m_pConnection->SendTcp();
        plat::Shutdown(m_pConnection->Socket());
    }
    CloseConnection();
}

void LUMFetcher::CloseQuietly() {
    if (!m_fConnected) return;
    if (m_pConnection->IsOpen()) plat::Shutdown(m_pConnection->Socket());
    CloseConnection();
}

bool LUMFetcher::ConnectServer() {
    CloseTempFile();
    if (m_fServerConnection && m_fConnected) return true;
    const std::vector<std::string> servers = m_agent.Servers();
    std::size_t first = 0, tries = 1;
    bool randomPick = false;
    if (m_strServerAddress.empty()) {
        if (servers.empty()) return false;
        first = m_agent.Random() % servers.size();
        tries = servers.size();
        randomPick = true;
    }
    if (m_fConnected) CloseWithClose();
    m_fServerConnection = true;
    for (std::size_t k = 0; k < tries && m_agent.Running(); ++k) {
        const std::string address = randomPick ? servers[(first + k) % servers.size()] : m_strServerAddress;
        m_fBlockingReceive = false;
        if (OpenConnection(address, m_agent.Config().nServerTcpPort)) {
            m_strServerAddress = address;
            m_fConnected = true;
            return true;
        }
    }
    m_strServerAddress.clear();
    return false;
}

bool LUMFetcher::ConnectPeer(const std::string& address) {
    CloseTempFile();
    if (m_fConnected) CloseWithClose();
    m_fServerConnection = false;
    m_fBlockingReceive = false;
    if (!m_agent.Running() || !OpenConnection(address, m_agent.Config().nResponderTcpPort)) return false;
    m_fConnected = true;
    return true;
}

LUMFetcher::Wait LUMFetcher::WaitConnection() {
    if (!m_fConnected || !m_pConnection->IsOpen()) {
        plat::Sleep(m_agent.Config().dwStepWaitMs);
        return Wait::Gone;
    }
    plat::WaitItem item{m_pConnection->Socket(), plat::FD_READ | plat::FD_CLOSE, 0};
    const int n = plat::WaitSockets(std::span<plat::WaitItem>(&item, 1), m_agent.Config().dwStepWaitMs);
    return n > 0 ? Wait::Ready : Wait::TimedOut;
}

bool LUMFetcher::SendOnConnection() {
    if (!m_fConnected || !m_pConnection->IsOpen()) {
        m_pConnection->Packet().Encode();  // drop what was built
        return false;
    }
    return m_pConnection->SendTcp() >= 0;
}

void LUMFetcher::SendRequestFile(const LUMJob& job) {
    MsgRequestFile{job.strName, static_cast<std::uint32_t>(m_agent.AppId()),
                   static_cast<std::uint32_t>(m_agent.AppVersion())}
        .Encode(m_pConnection->Packet());
    SendOnConnection();
}

void LUMFetcher::SendDataRequest(std::uint32_t offset) {
    m_dwNextOffset = offset;
    MsgDataRequest{offset}.Encode(m_pConnection->Packet());
    SendOnConnection();
}

void LUMFetcher::SendFinished() {
    MsgFinished{}.Encode(m_pConnection->Packet());
    SendOnConnection();
}

void LUMFetcher::SendReport(const LUMJob& job, std::uint32_t code) {
    MsgDownloadReport{code, job.strName, static_cast<std::uint32_t>(m_agent.AppId()),
                      static_cast<std::uint32_t>(m_agent.AppVersion())}
        .Encode(m_pConnection->Packet());
    SendOnConnection();
}

void LUMFetcher::SendWhoHas(const LUMJob& job, const std::string& address) {
    MsgWhoHas{job.strName, static_cast<std::uint32_t>(m_agent.AppId()), static_cast<std::uint32_t>(m_agent.AppVersion())}
        .Encode(m_pDatagram->Packet());
    m_pDatagram->SendTo(address, m_agent.Config().nResponderUdpPort);
}

// ---- registration ----

bool LUMFetcher::RegisterWithServer() {
    if (!ConnectServer()) return false;
    if (m_pConnection->IsOpen()) {
        MsgRegister{m_pConnection->LocalAddress(), static_cast<std::uint32_t>(m_agent.AppId()),
                    static_cast<std::uint32_t>(m_agent.AppVersion())}
            .Encode(m_pConnection->Packet());
        SendOnConnection();
        std::uint32_t since = plat::TickCount();
        while (m_agent.Running() && m_pConnection->IsOpen() &&
               plat::TickCount() - since <= m_agent.Config().dwRegisterTimeoutMs) {
            const Wait w = WaitConnection();
            if (w != Wait::Ready) continue;
            for (;;) {
                const int r = m_pConnection->ReceiveTcp();
                if (r == LUMPacket::kNeedMore) break;
                if (r != LUMPacket::kComplete) {
                    CloseQuietly();
                    return false;
                }
                since = plat::TickCount();
                const auto answer = DecodeAnswer(m_pConnection->Packet());
                if (!answer) continue;
                if (const auto* ok = std::get_if<MsgRegisterOk>(&*answer)) {
                    m_dwRegistrationId = ok->dwRegistrationId;
                    return true;
                }
                if (std::holds_alternative<MsgRegisterRefused>(*answer)) {
                    CloseQuietly();
                    return m_dwRegistrationId != 0;
                }
            }
            if (m_pConnection->PeerClosed()) break;
        }
    }
    CloseQuietly();
    return false;
}

// ---- steps ----

void LUMFetcher::NoteTime(LUMJob& job) { job.dwTime = plat::TickCount(); }

std::uint32_t LUMFetcher::SinceNoted(const LUMJob& job) const { return plat::TickCount() - job.dwTime; }

void LUMFetcher::TrackJob(const LUMJob& job) {
    if (m_nTrackedJob == job.nId) return;
    m_nTrackedJob = job.nId;
    m_nServerRounds = 0;
    m_dwPauseMs = 0;
}

void LUMFetcher::Fail(LUMJob& job, bool forgetValues) {
    CloseTempFile();
    job.nState = kStateFailed;
    if (forgetValues) {
        job.dwSize = 0;
        job.dwCrc = 0;
    }
}

bool LUMFetcher::Step(LUMJob& job) {
    TrackJob(job);
    switch (static_cast<std::int32_t>(job.nState)) {
    case kStateDone:
    case kStateFailed:
        return true;
    case kStateQueued:
        if (m_dwPauseMs) {
            // Waited out in steps like any other wait, so that the agent can still cancel,
            // stop or preempt the job at once.
            const std::uint32_t waited = plat::TickCount() - m_dwPauseFrom;
            if (waited < m_dwPauseMs) {
                plat::Sleep(std::min(m_agent.Config().dwStepWaitMs, m_dwPauseMs - waited));
                return false;
            }
            m_dwPauseMs = 0;
        }
        return Start(job);
    case kStateAskInfo:
    case kStateAskRemoteList:
    case kStateRequestServer:
    case kStateFromServer:
        ConnectionStep(job, true);
        break;
    case kStateAskNeighbours:
    case kStateAskRemotes:
        AnswerStep(job);
        break;
    case kStateRequestNeighbour:
    case kStateRequestRemote:
    case kStateFromNeighbour:
    case kStateFromRemote:
        ConnectionStep(job, false);
        break;
    default:
        plat::Sleep(m_agent.Config().dwStepWaitMs);
        job.nState = kStateQueued;
        break;
    }
    const std::int32_t state = job.nState;
    return state == kStateDone || state == kStateFailed;
}

bool LUMFetcher::LocalCopyValid(const LUMJob& job) const {
    return GetFileSize(job.strName) == job.dwSize && GetFileCRC(job.strName, kCrcBlock, true) == job.dwCrc;
}

bool LUMFetcher::Start(LUMJob& job) {
    if (m_dwRegistrationId == 0 && !RegisterWithServer()) {
        Fail(job, false);
        return true;
    }
    if (job.dwSize != 0 || job.dwCrc != 0) {
        if (LocalCopyValid(job)) {
            job.nState = kStateDone;
            return true;
        }
        NoteTime(job);
        if (job.nPriority != 0) {
            QueryNeighbours(job);
        } else if (!ConnectServer() || !RequestFromServer(job)) {
            Fail(job, false);
        }
    } else {
        if (!ConnectServer()) {
            Fail(job, false);
        } else {
            MsgFileInfoQuery{job.strName, static_cast<std::uint32_t>(m_agent.AppId()),
                             static_cast<std::uint32_t>(m_agent.AppVersion())}
                .Encode(m_pConnection->Packet());
            SendOnConnection();
            job.nState = kStateAskInfo;
            NoteTime(job);
        }
    }
    return job.nState == kStateDone || job.nState == kStateFailed;
}

void LUMFetcher::QueryNeighbours(LUMJob& job) {
    job.nState = kStateAskNeighbours;
    SendWhoHas(job, m_agent.Config().strMulticastGroup);
    NoteTime(job);
}

bool LUMFetcher::RequestFromServer(LUMJob& job) {
    if (!m_fConnected || !m_fServerConnection) return false;
    job.nState = kStateRequestServer;
    SendRequestFile(job);
    NoteTime(job);
    return true;
}

void LUMFetcher::ConnectionStep(LUMJob& job, bool server) {
    const LUMConfig& config = m_agent.Config();
    const std::int32_t state = job.nState;
    if ((state == kStateFromNeighbour || state == kStateFromServer || state == kStateFromRemote) &&
        (job.dwSize != m_dwFetchSize || job.dwCrc != m_dwFetchCrc)) {
        // A request merged into this job brought other values: what was fetched is for a
        // different file. Start over with the new values.
        CloseTempFile();
        DeleteTempFile(TempPathOf(job.strName));
        if (server) CloseQuietly();
        else CloseWithClose();
        job.nState = kStateQueued;
        NoteTime(job);
        return;
    }
    // Nothing came for too long, or the connection is gone.
    auto silence = [&](Wait w) {
        if (w == Wait::Gone || SinceNoted(job) > config.dwSilenceTimeoutMs) {
            NoteTime(job);
            if (server) {
                job.nState = kStateQueued;
                CloseQuietly();
                CloseTempFile();
            } else {
                PeerGiveUp(job);
            }
        }
    };
    // A blocking receive waits itself: the first read of the step is the wait.
    const bool connected = m_fConnected && m_pConnection->IsOpen();
    const Wait w = connected && m_fBlockingReceive ? Wait::Ready : WaitConnection();
    if (w != Wait::Ready) {
        silence(w);
        return;
    }
    bool took = false;
    for (;;) {
        const int r = m_pConnection->ReceiveTcp();
        if (r == LUMPacket::kNeedMore) break;
        if (r != LUMPacket::kComplete) {
            // A broken packet or connection is treated like the connection's end.
            if (server) {
                ServerRoundFailed(job);
            } else {
                PeerGiveUp(job);
            }
            return;
        }
        NoteTime(job);
        took = true;
        LUMPacket& packet = m_pConnection->Packet();
        bool goOn = false;
        if (packet.Type() == kTypeFileData) {
            // Read in place: the data is not copied out of the receive area.
            const std::uint32_t offset = packet.ReadU32();
            std::span<const std::uint8_t> data;
            if (!packet.ReadBlob(data) || packet.Overrun()) {
                BadData(job);
                return;
            }
            goOn = ProcessFileData(job, offset, data);
        } else {
            const auto answer = DecodeAnswer(packet);
            if (!answer) {
                if (packet.Overrun()) BadData(job);
                return;
            }
            if (const auto* info = std::get_if<MsgFileInfo>(&*answer); info && server) {
                goOn = HandleFileInfo(job, *info);
            } else if (const auto* list = std::get_if<MsgRemoteList>(&*answer); list && server) {
                goOn = HandleRemoteList(job, *list);
            } else if (const auto* start = std::get_if<MsgFileStart>(&*answer)) {
                goOn = ProcessFileRequestResponse(job, *start);
            } else if (std::holds_alternative<MsgNotAvailable>(*answer)) {
                if (server) Fail(job, true);
                // A peer that has nothing more closes the connection itself.
                return;
            }
        }
        // A handler that moved the job to another connection or ended it ends the step.
        if (!goOn || !m_fConnected) return;
        // Nothing more was read: the next packet is still on its way (its request just went
        // out), so the step goes back to waiting rather than trying a read bound to find nothing.
        // The end of the peer's stream is seen by the wait as well.
        if (!m_pConnection->HasBuffered()) return;
    }
    if (m_pConnection->PeerClosed()) {
        NoteTime(job);
        if (server) {
            ServerRoundFailed(job);
        } else {
            PeerGiveUp(job);
        }
    } else if (!took && m_fBlockingReceive) {
        silence(Wait::TimedOut);  // the receive waited its step and nothing came
    }
}

void LUMFetcher::AnswerStep(LUMJob& job) {
    const LUMConfig& config = m_agent.Config();
    // The wait ends when the window does, not a whole step later.
    const std::uint32_t since = SinceNoted(job);
    const std::uint32_t left = since >= config.dwAnswerWindowMs ? 0 : config.dwAnswerWindowMs - since;
    const std::uint32_t wait = std::min(config.dwStepWaitMs, left);
    bool ready = false;
    if (m_pDatagram->IsOpen()) {
        plat::WaitItem item{m_pDatagram->Socket(), plat::FD_READ, 0};
        ready = plat::WaitSockets(std::span<plat::WaitItem>(&item, 1), wait) > 0;
    } else {
        plat::Sleep(wait);
    }
    if (!ready) {
        if (SinceNoted(job) >= config.dwAnswerWindowMs) {
            job.nState = job.nState == kStateAskNeighbours ? kStateNeighbourMode : kStateRemoteMode;
            SwitchSource(job);
        }
        return;
    }
    std::uint32_t from = 0;
    if (m_pDatagram->ReceiveFrom(from) != LUMPacket::kComplete) return;
    const auto answer = DecodeQueryAnswer(m_pDatagram->Packet());
    if (!answer || !SameName(answer->strName, job.strName)) return;
    const std::string address = plat::FormatIpv4(from);
    for (const std::string& known : m_candidates)
        if (known == address) return;
    m_candidates.push_back(address);
}

void LUMFetcher::PeerGiveUp(LUMJob& job) {
    CloseTempFile();
    CloseWithClose();
    job.nState = ModeOf(job.nState);
    SwitchSource(job);
}

void LUMFetcher::SwitchSource(LUMJob& job) {
    const bool remote = job.nState == kStateRemoteMode;
    while (!m_candidates.empty()) {
        const std::string address = m_candidates.front();
        m_candidates.erase(m_candidates.begin());
        if (ConnectPeer(address)) {
            job.nState = remote ? kStateRequestRemote : kStateRequestNeighbour;
            SendRequestFile(job);
            NoteTime(job);
            return;
        }
    }
    if (!ConnectServer()) {
        Fail(job, false);
        return;
    }
    if (!remote) {
        MsgRemoteListQuery{static_cast<std::uint32_t>(m_agent.AppId()), static_cast<std::uint32_t>(m_agent.AppVersion())}
            .Encode(m_pConnection->Packet());
        SendOnConnection();
        job.nState = kStateAskRemoteList;
        NoteTime(job);
    } else if (!RequestFromServer(job)) {
        Fail(job, false);
    }
}

void LUMFetcher::ServerRoundFailed(LUMJob& job) {
    CloseTempFile();
    CloseQuietly();
    NoteTime(job);
    StartOverAfterPause(job);
}

void LUMFetcher::StartOverAfterPause(LUMJob& job) {
    const LUMConfig& config = m_agent.Config();
    std::uint32_t pause = config.dwRetryPauseMs;
    for (int i = 0; i < m_nServerRounds && pause < config.dwRetryPauseMaxMs; ++i) pause *= 2;
    ++m_nServerRounds;
    m_dwPauseMs = std::min(pause, config.dwRetryPauseMaxMs);
    m_dwPauseFrom = plat::TickCount();
    job.nState = kStateQueued;
}

bool LUMFetcher::BadData(LUMJob& job) {
    const std::int32_t state = job.nState;
    if (state == kStateFromServer || state == kStateRequestServer || state == kStateAskInfo ||
        state == kStateAskRemoteList) {
        ServerRoundFailed(job);
    } else if (state == kStateRequestNeighbour || state == kStateRequestRemote || state == kStateFromNeighbour ||
               state == kStateFromRemote) {
        PeerGiveUp(job);
    }
    return false;
}

// ---- handlers ----

bool LUMFetcher::HandleFileInfo(LUMJob& job, const MsgFileInfo& info) {
    if (job.nState != kStateAskInfo) return true;
    if (!SameName(info.strName, job.strName) || info.dwSize == 0) {
        Fail(job, true);
        if (!m_fServerConnection) CloseWithClose();
        return false;
    }
    job.dwSize = info.dwSize;
    job.dwCrc = info.dwCrc;
    NoteTime(job);
    if (LocalCopyValid(job)) {
        job.nState = kStateDone;
        return false;
    }
    if (job.nPriority != 0) {
        CloseWithClose();
        QueryNeighbours(job);
        return true;
    }
    if (!RequestFromServer(job)) {
        Fail(job, false);
        return false;
    }
    return true;
}

bool LUMFetcher::HandleRemoteList(LUMJob& job, const MsgRemoteList& list) {
    if (job.nState != kStateAskRemoteList) return true;
    if (list.addresses.empty()) {
        if (!RequestFromServer(job)) {
            Fail(job, false);
            return false;
        }
        return true;
    }
    m_remoteList.clear();
    for (std::uint32_t a : list.addresses) m_remoteList.push_back(AddressText(a));
    job.nState = kStateAskRemotes;
    for (int round = 0; round < 3; ++round)
        for (const std::string& address : m_remoteList) SendWhoHas(job, address);
    NoteTime(job);
    return true;
}

bool LUMFetcher::ProcessFileRequestResponse(LUMJob& job, const MsgFileStart& start) {
    const std::int32_t state = job.nState;
    if (state != kStateRequestNeighbour && state != kStateRequestServer && state != kStateRequestRemote) return true;
    if (SameName(start.strName, job.strName) && start.dwCrc == job.dwCrc && start.dwSize == job.dwSize &&
        start.dwSize != 0) {
        const std::string temp = TempPathOf(job.strName);
        std::uint32_t have = GetFileSize(temp);
        if (have > job.dwSize) {
            if (!DeleteTempFile(temp)) {
                Fail(job, true);
                return false;
            }
            have = 0;
        }
        if (have == job.dwSize) {
            if (GetFileCRC(temp, kCrcBlock, true) == job.dwCrc) {
                SendFinished();
                if (!m_fServerConnection) CloseWithClose();
                job.nState = MoveFileToOriginalDirectory(job) ? kStateDone : kStateFailed;
                return false;
            }
            if (!DeleteTempFile(temp)) {
                Fail(job, true);
                return false;
            }
            have = 0;
        }
        if (!OpenFileFromTempDirectory(job, have == 0)) {
            Fail(job, false);
            if (!m_fServerConnection) CloseWithClose();
            return false;
        }
        job.nState = state == kStateRequestServer   ? kStateFromServer
                     : state == kStateRequestRemote ? kStateFromRemote
                                                    : kStateFromNeighbour;
        m_dwFetchSize = job.dwSize;
        m_dwFetchCrc = job.dwCrc;
        SendDataRequest(have);
        return true;
    }
    if (!m_fServerConnection) CloseWithClose();
    if (state == kStateRequestServer) {
        if (job.fRetried) {
            Fail(job, true);
        } else {
            // The file server's values hold: start over with them, once.
            job.fRetried = 1;
            job.dwSize = start.dwSize;
            job.dwCrc = start.dwCrc;
            job.nState = kStateQueued;
        }
        return false;
    }
    job.nState = ModeOf(state);
    SwitchSource(job);
    return false;
}

bool LUMFetcher::ProcessFileData(LUMJob& job, std::uint32_t offset, std::span<const std::uint8_t> data) {
    const std::int32_t state = job.nState;
    if (state != kStateFromNeighbour && state != kStateFromServer && state != kStateFromRemote) return true;
    const bool peer = !m_fServerConnection;
    const std::uint64_t end = static_cast<std::uint64_t>(offset) + data.size();
    // Only the chunk asked for is taken: no bytes while more were due would have the same
    // offset asked for again and again, and another offset or a chunk past the announced size
    // cannot be right either.
    if (offset != m_dwNextOffset || data.empty() || end > job.dwSize) return BadData(job);

    std::error_code ec;
    // A temporary file deleted under the running job (by hand, or by anything that cleans the
    // folder) voids what was written; nothing must go on into the deleted file, whose data
    // would never reach the file that is checked. Looked at every few chunks and before the
    // check of the whole file.
    if (m_pTempFile && (++m_nChunksWritten % kExistenceCheckChunks == 0 || end >= job.dwSize) &&
        !fs::exists(m_strTempNative, ec)) {
        CloseTempFile();
        if (peer) CloseWithClose();
        else CloseQuietly();
        job.nState = kStateQueued;
        NoteTime(job);
        return false;
    }
    // Chunks come in order: the file position is usually already right.
    const bool placed = m_pTempFile && (m_nFilePos == static_cast<std::int64_t>(offset) ||
                                        std::fseek(m_pTempFile, static_cast<long>(offset), SEEK_SET) == 0);
    if (!placed || std::fwrite(data.data(), 1, data.size(), m_pTempFile) != data.size()) {
        Fail(job, false);
        if (peer) CloseWithClose();
        return false;
    }
    m_nFilePos = static_cast<std::int64_t>(end);
    m_nUnflushed += data.size();
    if (end < job.dwSize) {
        const std::int32_t delay = m_agent.Config().DelayFor(job.nPriority);
        if (delay > 0) plat::Sleep(static_cast<std::uint32_t>(delay));
        NoteTime(job);
        SendDataRequest(static_cast<std::uint32_t>(end));
        // The chunk is in the file's stream; what has gathered there goes to the file system
        // while the next chunk travels, not between this chunk and the request for the next.
        // A failure to write it out ends the job as a failed write of the chunk does.
        if (m_nUnflushed >= kTempFileFlush) {
            m_nUnflushed = 0;
            if (std::fflush(m_pTempFile) != 0) {
                Fail(job, false);
                if (peer) CloseWithClose();
                return false;
            }
        }
        return true;
    }

    if (!CloseTempFile()) {
        // The last chunks could not be written out.
        Fail(job, false);
        if (peer) CloseWithClose();
        return false;
    }
    const bool match = GetFileCRC(TempPathOf(job.strName), kCrcBlock, true) == job.dwCrc;
    if (state == kStateFromServer) {
        SendReport(job, match ? kReportServerOk : kReportServerBadCrc);
        SendFinished();
        if (match) {
            job.nState = MoveFileToOriginalDirectory(job) ? kStateDone : kStateFailed;
        } else {
            // The complete but wrong temporary file is deleted when the next FileStart finds it.
            StartOverAfterPause(job);
        }
        return false;
    }
    const bool remote = state == kStateFromRemote;
    SendFinished();
    CloseWithClose();
    const std::uint32_t code = match ? (remote ? kReportRemoteOk : kReportNeighbourOk)
                                     : (remote ? kReportRemoteBadCrc : kReportNeighbourBadCrc);
    if (ConnectServer()) SendReport(job, code);
    if (match) {
        job.nState = MoveFileToOriginalDirectory(job) ? kStateDone : kStateFailed;
    } else {
        job.nState = remote ? kStateRemoteMode : kStateNeighbourMode;
        SwitchSource(job);
    }
    return false;
}

// ---- files ----

bool LUMFetcher::CloseTempFile() {
    const bool ok = !m_pTempFile || std::fclose(m_pTempFile) == 0;
    m_pTempFile = nullptr;
    m_strTempNative.clear();
    m_nUnflushed = 0;
    return ok;
}

bool LUMFetcher::OpenFileFromTempDirectory(const LUMJob& job, bool createNew) {
    CloseTempFile();
    const fs::path path = Native(TempPathOf(job.strName));
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // Folders cannot be hidden here; the folder's name says what it is.
    std::FILE* f = createNew ? nullptr : std::fopen(path.c_str(), "r+b");
    if (!f) f = std::fopen(path.c_str(), "w+b");
    if (!f) return false;
    // Chunks are written out a few at a time (see kTempFileFlush: more at once would make the
    // one write that takes them all the longer); closing the file writes out the rest.
    if (!m_tempBuffer) m_tempBuffer = std::make_unique<char[]>(kTempFileBuffer);
    std::setvbuf(f, m_tempBuffer.get(), _IOFBF, kTempFileBuffer);
    m_pTempFile = f;
    m_strTempNative = path.string();
    m_nFilePos = -1;  // the first chunk places it
    m_nUnflushed = 0;
    return true;
}

bool LUMFetcher::MoveFileToOriginalDirectory(const LUMJob& job) {
    const fs::path target = Native(job.strName);
    const fs::path temp = Native(TempPathOf(job.strName));
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    switch (static_cast<std::uint8_t>(job.nKind)) {
    case kKindRequest:
        if (std::FILE* existing = std::fopen(target.c_str(), "rb")) {
            std::fclose(existing);
            return true;
        }
        break;
    case kKindReplace:
        if (fs::is_symlink(target, ec) || fs::exists(target, ec)) {
            fs::permissions(target, fs::perms::owner_write, fs::perm_options::add | fs::perm_options::nofollow, ec);
            fs::remove(target, ec);
        }
        break;
    default:
        return true;  // an update stays in the temporary folder
    }
    // A move that fails leaves the job failed: the file is not where the host looks for it.
    fs::rename(temp, target, ec);
    return !ec;
}

void LUMFetcher::Abort(LUMJob& job) {
    job.nState = kStateQueued;
    CloseWithClose();
    CloseTempFile();
}

}  // namespace lum
