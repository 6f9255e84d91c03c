#include "CSelectServerAction.h"

#include "CPatchInfo.h"
#include "Errors.h"

#include <plat/icmp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// What the echo threads share with the choosing thread. Held by shared pointer: a thread may
// still be finishing when the choice has been made.
struct EchoBoard {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> cancel{false};
    std::vector<bool> full;    // per resolved server: its full echo came back
    std::vector<bool> over;    // per resolved server: its echo has ended, with or without a reply
    std::size_t ended = 0;
    bool anyFull = false;

    // Whether a server before the first one with a full echo is still waiting for its echo.
    bool EarlierStillOut() const {
        for (std::size_t k = 0; k < full.size(); ++k) {
            if (full[k]) return false;
            if (!over[k]) return true;
        }
        return false;
    }
};

std::array<std::uint8_t, CSelectServerAction::kPatternSize> Pattern() {
    std::array<std::uint8_t, CSelectServerAction::kPatternSize> p{};
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i);
    return p;
}

}  // namespace

std::string CSelectServerAction::HostOfUrl(const std::string& url) {
    if (url.find("file://") != std::string::npos) return "localhost";
    std::size_t at = url.find("://");
    if (at == std::string::npos) return {};
    std::size_t start = at + 3;
    std::size_t end = url.find('/', start);
    std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A port or user part is not part of the name to resolve.
    std::size_t user = host.rfind('@');
    if (user != std::string::npos) host = host.substr(user + 1);
    std::size_t colon = host.find(':');
    if (colon != std::string::npos) host = host.substr(0, colon);
    return host;
}

void CSelectServerAction::Execute(CPatchInfo* info, CPatchScript*) {
    m_sChosenUrl.clear();
    const std::vector<std::string>& urls = info->m_vServerUrls;
    if (urls.empty()) throw Win32Error(0, "No Server Registered! ( ServerCount = 0 )");
    SetTotal(0);
    SetDone(static_cast<std::int64_t>(urls.size()));

    struct Server {
        std::size_t urlIndex;
        std::uint32_t address;
    };
    std::vector<Server> servers;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        std::string host = HostOfUrl(urls[i]);
        if (host.empty()) continue;
        auto addr = plat::ResolveIPv4(host);
        if (!addr || *addr == 0) continue;
        servers.push_back({i, *addr});
    }

    auto board = std::make_shared<EchoBoard>();
    board->full.assign(servers.size(), false);
    board->over.assign(servers.size(), false);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < servers.size(); ++k) {
        threads.emplace_back([board, k, address = servers[k].address] {
            auto pattern = Pattern();
            plat::IcmpEchoResult r = plat::IcmpEcho(address, pattern, kEchoTimeoutMs, board->cancel);
            bool full = r.replied && r.data.size() >= kPatternSize && r.data[kPatternSize - 1] == 255;
            {
                std::lock_guard lock(board->mutex);
                board->full[k] = full;
                board->over[k] = true;
                board->anyFull = board->anyFull || full;
                ++board->ended;
            }
            board->changed.notify_all();
        });
    }

    {
        // The choice is made at the first full echo, or when every echo has ended; a server that
        // fails fast does not end the choice while others may still answer.
        std::unique_lock lock(board->mutex);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEchoTimeoutMs);
        board->changed.wait_until(lock, deadline, [&] { return board->anyFull || board->ended == servers.size(); });
        // Echoes that come back together, or within a moment of each other, go to the server
        // earlier in the list: the choice waits that moment for the earlier servers still out.
        if (board->anyFull && board->EarlierStillOut()) {
            const auto tie = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(kNearTieMs));
            board->changed.wait_until(lock, tie, [&] { return !board->EarlierStillOut(); });
        }
        for (std::size_t k = 0; k < servers.size(); ++k) {
            if (board->full[k]) {
                m_sChosenUrl = urls[servers[k].urlIndex];
                break;
            }
        }
    }
    board->cancel = true;
    for (auto& t : threads) t.join();

    if (m_sChosenUrl.empty()) throw Win32Error(0, "minRTTIndex = -1");
    SetDone(0);
    m_nState = kStateDone;
}
