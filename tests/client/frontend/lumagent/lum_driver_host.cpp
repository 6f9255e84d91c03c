// The game client's download-agent driver on its own: libLUM.so loaded from the program's folder
// as the client loads it, the file servers added, the driver started with a window whose
// procedure hands 0x848 to the driver and prints every 0x847.
//
//   lum_driver_host [--server A.B.C.D]... [--wait-ms N] PACK...
//
// Prints "result <name> <1|0>" per 0x847 and "done" once every requested pack had one; exit
// status 0 then, 1 on a time-out, 2 on a usage error.
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "CLUMAgent.h"
#include "plat/msg.h"

int main(int argc, char** argv) {
    std::vector<std::uint32_t> servers;
    std::vector<std::string> packs;
    long waitMs = 60000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--server" || a == "--wait-ms") && i + 1 < argc) {
            const char* v = argv[++i];
            if (a == "--wait-ms") {
                waitMs = std::strtol(v, nullptr, 10);
                continue;
            }
            in_addr addr{};
            if (inet_pton(AF_INET, v, &addr) != 1) return 2;
            servers.push_back(ntohl(addr.s_addr));
        } else if (!a.empty() && a[0] != '-') {
            packs.push_back(a);
        } else {
            std::fprintf(stderr, "usage: lum_driver_host [--server ADDR]... [--wait-ms N] PACK...\n");
            return 2;
        }
    }

    std::multiset<std::string> pending(packs.begin(), packs.end());
    CLUMAgent* agent = nullptr;
    const plat::WindowHandle window =
        plat::CreateWindowHandle([&](plat::WindowHandle, std::uint32_t msg, plat::WParam w, plat::LParam l) {
            if (msg == CLUMAgent::kMsgAgentResult && agent) {
                agent->OnAgentMessage(static_cast<int>(w), static_cast<int>(l));
            } else if (msg == CLUMAgent::kMsgRequestDone) {
                const auto* request = reinterpret_cast<const LUMRequest*>(w);
                std::printf("result %s %ld\n", request->strName.c_str(), static_cast<long>(l));
                std::fflush(stdout);
                auto it = pending.find(request->strName);
                if (it != pending.end()) pending.erase(it);
            }
            return plat::LResult{0};
        });

    agent = new CLUMAgent(CLUMAgent::kApplicationId, CLUMAgent::kApplicationVersion);
    for (std::uint32_t s : servers) agent->AddServer(s);
    agent->Start(window);
    for (const std::string& p : packs) agent->RequestFile(p, 0);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!pending.empty() && std::chrono::steady_clock::now() < deadline) {
        plat::RunPumpHooks();
        plat::Message m;
        if (plat::GetMessage(m, 100, window)) plat::DispatchMessage(m);
    }
    delete agent;
    agent = nullptr;
    plat::DestroyWindowHandle(window);
    if (!pending.empty()) {
        std::printf("timeout\n");
        return 1;
    }
    std::printf("done\n");
    return 0;
}
