// A session object of the client library driven from outside, for what no export reaches:
//   pvsession_probe <domain>    attaches to the core of that domain (mode 1), then reads
//   refresh <id>                a chat session <id> with one member "old" refreshes its members;
//                               prints "MEMBERS <count> {login:status}..."
//   quit
#include <cstdint>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "PVCOClientManager.h"
#include "PVSession.h"

int main(int argc, char** argv) {
    std::string domain = argc > 1 ? argv[1] : "default";
    PVCOClientManager* manager = GetPVCOClientManager();
    manager->Init(1, domain.data());
    std::cout << "READY" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "refresh") {
            unsigned id = 0;
            in >> id;
            PVChatSession session(*manager, id);
            FriendInfo old{};
            std::snprintf(old.szLoginId, sizeof old.szLoginId, "old");
            session.SetMembers(1, &old);
            session.RefreshMemberList();
            std::vector<FriendInfo> members;
            session.GetMemberList(members);
            std::cout << "MEMBERS " << members.size();
            for (const auto& m : members) std::cout << ' ' << m.szLoginId << ':' << m.dwStatus;
            std::cout << std::endl;
        } else if (cmd == "quit") {
            break;
        }
    }
    manager->Terminate();
    return 0;
}
