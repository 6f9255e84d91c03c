// The agent's ports, group and time-outs. The defaults are the values every agent and file
// server use; tests move them to ports and windows of their own.
#pragma once

#include <array>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <string>

#include <protocol/lum.h>

namespace lum {

inline std::string InterfaceFromEnvironment() {
    const char* value = std::getenv("LUM_MULTICAST_INTERFACE");
    return value ? value : "";
}

struct LUMConfig {
    std::string strMulticastGroup = proto::lum::MULTICAST_GROUP;
    std::uint16_t nFetcherUdpPort = proto::lum::FETCHER_UDP_PORT;
    std::uint16_t nResponderUdpPort = proto::lum::RESPONDER_UDP_PORT;
    std::uint16_t nResponderTcpPort = proto::lum::RESPONDER_TCP_PORT;
    std::uint16_t nServerTcpPort = proto::lum::SERVER_TCP_PORT;
    // Interface (by its dotted address) for joining the group and sending to it; empty: the
    // one the routing table picks. Tests outside a network namespace of their own pin it to
    // 127.0.0.1 (through LUM_MULTICAST_INTERFACE for a loaded library), so that not even a
    // group join leaves the machine.
    std::string strInterfaceAddress = InterfaceFromEnvironment();
    // Hop limit of the neighbours' query: they are on the local network.
    int nMulticastTtl = 1;

    std::uint32_t dwStepWaitMs = proto::lum::STEP_WAIT_MS;
    std::uint32_t dwAnswerWindowMs = proto::lum::ANSWER_WINDOW_MS;
    std::uint32_t dwSilenceTimeoutMs = proto::lum::SILENCE_TIMEOUT_MS;
    std::uint32_t dwRegisterTimeoutMs = proto::lum::REGISTER_TIMEOUT_MS;
    std::uint32_t dwResponderWaitMs = proto::lum::RESPONDER_WAIT_MS;
    std::uint32_t dwIdleSleepMs = proto::lum::IDLE_SLEEP_MS;

    // Pause before a job goes back to the file server after a round that went wrong there (a
    // file that failed its CRC-32, a damaged packet, a dropped connection): the first pause,
    // doubled for every further such round of the job, up to the longest.
    std::uint32_t dwRetryPauseMs = 1000;
    std::uint32_t dwRetryPauseMaxMs = 60000;

    // Source of the agent thread's random numbers (the file server it picks, the start inside
    // a job list); empty: a generator seeded from the clock when the agent thread starts.
    std::function<std::uint32_t()> random;

    // Pause between two data requests of one job, by the job's priority.
    std::array<std::int32_t, 6> delayMs = {0, 100, 500, 1000, 2000, 5000};
    // A priority outside 0..5 pauses as priority 3 does.
    std::int32_t DelayFor(std::int32_t priority) const {
        return (priority >= 0 && priority < 6) ? delayMs[priority] : delayMs[3];
    }
};

}  // namespace lum
