// The messenger core with a command line on standard input, so that process tests can make it
// raise callbacks that an offline core never raises by itself:
//   pvcore_driver <domain>      prints "READY <pid>" once the block is served, then reads
//   friend <idcode>             queue callback 204 with a FriendInfo of that IdCode
//   value <code> <a> <b>        queue an 8-byte callback
//   size <code> <bytes>         queue a callback of that many zero bytes; prints its result
//   allowkey <key>              let the session host accept joins for that session key
//   hostport                    prints "PORT <n>", the session host's port
//   hoststats                   prints "STATS <groups> <connections>"
//   quit
#include <cstdint>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "CPVClient.h"
#include "SessionHost.h"
#include "plat/clock.h"
#include "plat/ipc.h"
#include "plat/process.h"
#include "plat/thread.h"

int main(int argc, char** argv) {
    const std::string domain = argc > 1 ? argv[1] : "default";
    g_bProcessRunning = true;
    if (!GetPVClient()->Init(domain.c_str())) return 1;
    auto block = plat::SharedMemory::Open(pvipc::BlockName(domain), pvipc::kBlockSize);
    // Waits until this process is the serving core, as long as a busy machine may take.
    for (int i = 0; i < 3000; ++i) {
        if (block && pvipc::Word(block->data(), pvipc::kReadyOffset).load() == 1 &&
            pvipc::Word(block->data(), pvipc::kCorePidOffset).load() == plat::CurrentProcessId())
            break;
        if (!g_bProcessRunning) {
            std::cout << "NOT-SERVING" << std::endl;
            return 0;
        }
        plat::Sleep(10);
    }
    // The callbacks are queued on this thread: the core's loop is woken for them (as the network
    // thread wakes it for what it raises), else they would wait for its next turn.
    auto wake = plat::Event::OpenNamed(pvipc::RequestEventName(domain), false, false);
    std::cout << "READY " << plat::CurrentProcessId() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "friend") {
            FriendInfo info;
            std::memset(&info, 0, sizeof info);
            in >> info.idCode;
            GetPVClient()->QueueNotifyEvent(pvipc::kCbFriendChanged, &info, sizeof info);
        } else if (cmd == "value") {
            std::uint32_t code = 0, a = 0, b = 0;
            in >> code >> a >> b;
            GetPVClient()->QueueNotifyValue(code, a, b);
        } else if (cmd == "size") {
            std::uint32_t code = 0;
            std::int64_t size = 0;
            in >> code >> size;
            std::vector<unsigned char> data(size > 0 ? size : 0);
            const int queued = GetPVClient()->QueueNotifyEvent(code, data.data(), static_cast<std::int32_t>(size));
            if (wake) wake->Set();
            std::cout << "QUEUED " << queued << std::endl;
            continue;
        } else if (cmd == "allowkey") {
            std::uint32_t key = 0;
            in >> key;
            GetSessionHost().AllowKey(key);
        } else if (cmd == "hostport") {
            std::cout << "PORT " << GetSessionHost().GetPort() << std::endl;
            continue;
        } else if (cmd == "hoststats") {
            std::cout << "STATS " << GetSessionHost().GroupCount() << ' ' << GetSessionHost().ConnectionCount()
                      << std::endl;
            continue;
        } else if (cmd == "quit") {
            break;
        }
        if (wake && (cmd == "friend" || cmd == "value")) wake->Set();
        std::cout << "OK " << cmd << std::endl;
    }
    return 0;
}
