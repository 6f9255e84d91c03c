#include "LUMFetcher.h"

#include "plat/clock.h"

#include "LUMAgent.h"
#include "LUMCrc.h"
#include "LUMListFile.h"

namespace lum {

LUMFetcher::LUMFetcher(LUMAgent& agent) : m_agent(agent) {}

LUMFetcher::~LUMFetcher() = default;

bool LUMFetcher::OpenConnection(const std::string&, std::uint16_t) {
    // This build has no stream transport: every file server and peer counts as unreachable.
    return false;
}

void LUMFetcher::CloseConnection() { m_fConnected = false; }

bool LUMFetcher::ConnectServer() {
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
    if (m_fConnected) CloseConnection();
    m_fServerConnection = true;
    for (std::size_t k = 0; k < tries && m_agent.Running(); ++k) {
        const std::string address = randomPick ? servers[(first + k) % servers.size()] : m_strServerAddress;
        if (OpenConnection(address, m_agent.Config().nServerTcpPort)) {
            m_strServerAddress = address;
            m_fConnected = true;
            return true;
        }
    }
    m_strServerAddress.clear();
    return false;
}

bool LUMFetcher::RegisterWithServer() {
    if (!ConnectServer()) return false;
    // Registration needs the connection's packet exchange; without a transport no server can
    // be reached, so ConnectServer has already failed.
    CloseConnection();
    return m_dwRegistrationId != 0;
}

bool LUMFetcher::Start(LUMJob& job) {
    if (m_dwRegistrationId == 0 && !RegisterWithServer()) {
        job.nState = kStateFailed;
        return true;
    }
    if (job.dwSize != 0 || job.dwCrc != 0) {
        if (GetFileSize(job.strName) == job.dwSize && GetFileCRC(job.strName, 8192, true) == job.dwCrc) {
            job.nState = kStateDone;
            return true;
        }
    }
    // Going on needs the exchange with the file server over the stream transport, which this
    // build lacks: the job fails here.
    if (ConnectServer()) CloseConnection();
    job.nState = kStateFailed;
    return true;
}

bool LUMFetcher::Step(LUMJob& job) {
    switch (static_cast<std::int32_t>(job.nState)) {
    case kStateDone:
    case kStateFailed:
        return true;
    case kStateQueued:
        return Start(job);
    default:
        // A job that took over another's progress without a connection to go on with: wait a
        // step, then start it over.
        plat::Sleep(m_agent.Config().dwStepWaitMs);
        job.nState = kStateQueued;
        return false;
    }
}

void LUMFetcher::Abort(LUMJob& job) {
    job.nState = kStateQueued;
    if (m_fConnected && !m_fServerConnection) CloseConnection();
}

}  // namespace lum
