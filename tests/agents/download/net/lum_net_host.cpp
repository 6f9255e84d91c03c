// A download-agent host for the multi-agent tests: one agent per process, in the current
// folder as its installation, driven by lines on standard input and reporting on standard
// output. Unlike the game client it can shorten the agent's time windows, so a test does not
// wait the full 10 s for neighbours' answers.
//
//   lum_net_host [--server ADDR]... [--answer-ms N] [--silence-ms N] [--register-ms N]
//                [--delay-ms P=N]... [--retry-ms N] [--retry-max-ms N] [--interface ADDR]
//                [--app ID] [--version V] [--no-start]
//
// Commands: "request NAME PRIORITY [KIND]", "priority ID P", "cancel ID", "start",
// "terminate", "quit". Output: "ready", "queued ID NAME", "result ID 0|1" (also for jobs it
// did not ask for, such as the list file's), "bye".
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LUMAgent.h"
#include "plat/msg.h"

namespace {

constexpr std::uint32_t kResultMessage = 0x848;
std::mutex g_out;

void Say(const std::string& line) {
    std::lock_guard lock(g_out);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    lum::LUMConfig config;
    std::vector<std::string> servers;
    int appId = 90, appVersion = 1;
    bool start = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        auto num = [&] { ++i; return static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10)); };
        if (a == "--no-start") { start = false; continue; }
        if (!v) { std::fprintf(stderr, "lum_net_host: %s needs a value\n", a.c_str()); return 2; }
        if (a == "--server") { servers.push_back(v); ++i; }
        else if (a == "--answer-ms") config.dwAnswerWindowMs = num();
        else if (a == "--silence-ms") config.dwSilenceTimeoutMs = num();
        else if (a == "--register-ms") config.dwRegisterTimeoutMs = num();
        else if (a == "--retry-ms") config.dwRetryPauseMs = num();
        else if (a == "--retry-max-ms") config.dwRetryPauseMaxMs = num();
        else if (a == "--interface") { config.strInterfaceAddress = v; ++i; }
        else if (a == "--app") appId = static_cast<int>(num());
        else if (a == "--version") appVersion = static_cast<int>(num());
        else if (a == "--delay-ms") {
            const std::string s = v;
            ++i;
            const auto eq = s.find('=');
            const int p = std::atoi(s.substr(0, eq).c_str());
            if (eq == std::string::npos || p < 0 || p > 5) return 2;
            config.delayMs[p] = std::atoi(s.substr(eq + 1).c_str());
        } else {
            std::fprintf(stderr, "lum_net_host: unknown option %s\n", a.c_str());
            return 2;
        }
    }

    lum::LUMAgent agent(config);
    agent.Initialize(appId, appVersion);
    for (const std::string& s : servers) agent.AddServer(s);
    const plat::WindowHandle window = plat::CreateWindowHandle();
    agent.RegisterCallbackMessage(window, kResultMessage);
    if (start && agent.Start() != 1) return 2;

    std::atomic<bool> quit{false};
    std::thread input([&] {
        std::string line;
        while (!quit && std::getline(std::cin, line)) {
            std::istringstream in(line);
            std::string cmd;
            in >> cmd;
            if (cmd == "request") {
                std::string name;
                int priority = 0, kind = 0;
                in >> name >> priority >> kind;
                const int id = agent.QueueFile(name.c_str(), priority, static_cast<std::uint8_t>(kind));
                Say("queued " + std::to_string(id) + " " + name);
            } else if (cmd == "priority") {
                int id = 0, p = 0;
                in >> id >> p;
                Say("priority " + std::to_string(agent.Queue().SetJobPriority(id, p)));
            } else if (cmd == "cancel") {
                int id = 0;
                in >> id;
                Say("cancel " + std::to_string(agent.Queue().RemoveJobElem(id)));
            } else if (cmd == "start") {
                Say("start " + std::to_string(agent.Start()));
            } else if (cmd == "terminate") {
                Say("terminate " + std::to_string(agent.Terminate()));
            } else if (cmd == "quit") {
                break;
            }
        }
        quit = true;
    });
    Say("ready");
    while (!quit) {
        plat::Message m;
        if (!plat::GetMessage(m, 50, window)) continue;
        if (m.message == kResultMessage)
            Say("result " + std::to_string(static_cast<long>(m.wparam)) + " " + std::to_string(static_cast<long>(m.lparam)));
    }
    input.join();
    agent.Terminate();
    plat::DestroyWindowHandle(window);
    Say("bye");
    return 0;
}
