// Carries out one download job at a time on the agent thread, one bounded step after the
// other, so that the agent can cancel, stop or preempt the job between two steps.
#pragma once

#include <cstdint>
#include <string>

#include "LUMJob.h"

namespace lum {

class LUMAgent;

class LUMFetcher {
public:
    explicit LUMFetcher(LUMAgent& agent);
    virtual ~LUMFetcher();
    LUMFetcher(const LUMFetcher&) = delete;
    LUMFetcher& operator=(const LUMFetcher&) = delete;

    // Registers with a file server; true when a registration is held.
    virtual bool RegisterWithServer();
    // One step of the job; true when the job has ended (state 0 or 1).
    virtual bool Step(LUMJob& job);
    // Back to state 2; the connection and the temporary file are closed.
    virtual void Abort(LUMJob& job);

protected:
    // Connection to a file server, picked at random from the agent's list unless one is
    // remembered; false when none accepts.
    bool ConnectServer();
    // Opens the one connection to address:port; false when it cannot be made.
    virtual bool OpenConnection(const std::string& address, std::uint16_t port);
    virtual void CloseConnection();

    bool Start(LUMJob& job);

    LUMAgent& m_agent;
    std::uint32_t m_dwRegistrationId = 0;
    bool m_fConnected = false;
    bool m_fServerConnection = true;
    std::string m_strServerAddress;  // empty: pick one at random
};

}  // namespace lum
