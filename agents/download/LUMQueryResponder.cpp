#include "LUMQueryResponder.h"

#include "plat/clock.h"

#include "LUMAgent.h"

namespace lum {

LUMQueryResponder::LUMQueryResponder(LUMAgent& agent) : m_agent(agent) {}

LUMQueryResponder::~LUMQueryResponder() = default;

bool LUMQueryResponder::SetUp() {
    // This build has no datagram or stream transport to listen on.
    return false;
}

void LUMQueryResponder::Serve() {
    plat::Sleep(m_agent.Config().dwResponderWaitMs);
}

void QRThread(LUMAgent& agent) {
    LUMQueryResponder responder(agent);
    if (!responder.SetUp()) return;
    while (agent.Running()) responder.Serve();
}

}  // namespace lum
