// The agent's ports, group and time-outs. The defaults are the values every agent and file
// server use; tests move them to ports and windows of their own.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <protocol/lum.h>

namespace lum {

struct LUMConfig {
    std::string strMulticastGroup = proto::lum::MULTICAST_GROUP;
    std::uint16_t nFetcherUdpPort = proto::lum::FETCHER_UDP_PORT;
    std::uint16_t nResponderUdpPort = proto::lum::RESPONDER_UDP_PORT;
    std::uint16_t nResponderTcpPort = proto::lum::RESPONDER_TCP_PORT;
    std::uint16_t nServerTcpPort = proto::lum::SERVER_TCP_PORT;

    std::uint32_t dwStepWaitMs = proto::lum::STEP_WAIT_MS;
    std::uint32_t dwAnswerWindowMs = proto::lum::ANSWER_WINDOW_MS;
    std::uint32_t dwSilenceTimeoutMs = proto::lum::SILENCE_TIMEOUT_MS;
    std::uint32_t dwRegisterTimeoutMs = proto::lum::REGISTER_TIMEOUT_MS;
    std::uint32_t dwResponderWaitMs = proto::lum::RESPONDER_WAIT_MS;
    std::uint32_t dwIdleSleepMs = proto::lum::IDLE_SLEEP_MS;

    // Pause between two data requests of one job, by the job's priority.
    std::array<std::int32_t, 6> delayMs = {0, 100, 500, 1000, 2000, 5000};
    // A priority outside 0..5 pauses as priority 3 does.
    std::int32_t DelayFor(std::int32_t priority) const {
        return (priority >= 0 && priority < 6) ? delayMs[priority] : delayMs[3];
    }
};

}  // namespace lum
