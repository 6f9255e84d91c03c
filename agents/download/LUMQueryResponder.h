// The agent's server side, run by the responder thread: answers other agents' WhoHas queries
// for files this installation holds and serves such files to one client at a time.
#pragma once

namespace lum {

class LUMAgent;

class LUMQueryResponder {
public:
    explicit LUMQueryResponder(LUMAgent& agent);
    ~LUMQueryResponder();
    LUMQueryResponder(const LUMQueryResponder&) = delete;
    LUMQueryResponder& operator=(const LUMQueryResponder&) = delete;

    // Opens the multicast listener, the reply socket and the stream listener; false (with
    // everything closed again) when one of them cannot be had.
    bool SetUp();
    // One wait of at most the configured time for a query, a connection or a client's packet,
    // and the handling of what arrived.
    void Serve();

private:
    LUMAgent& m_agent;
};

// The responder thread's body: set up, serve until the agent stops running, tear down. A
// responder that cannot be set up ends the thread; the agent goes on fetching.
void QRThread(LUMAgent& agent);

}  // namespace lum
