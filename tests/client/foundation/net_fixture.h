// Shared pieces of the socket tests: the front-end link captured, and polling helpers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "CPacketSocket.h"
#include "CReceivedPacketBase.h"
#include "FrontEndLink.h"
#include "plat/clock.h"
#include "plat/net.h"
#include "test_support.h"

// Records what the network layer asks of the front end.
struct FrontEndRecorder {
    bool quit = false;
    bool window_system = false;
    std::vector<std::string> notices;
    std::vector<std::pair<std::string, std::string>> boxes;
    int players = 1;

    void Install() {
        FrontEndLink& fe = GetFrontEndLink();
        fe = FrontEndLink{};
        fe.SetQuitFlag = [this] { quit = true; };
        fe.HasWindowSystem = [this] { return window_system; };
        fe.ShowNotice = [this](const std::string& t) { notices.push_back(t); };
        fe.ShowMessageBox = [this](const std::string& t, const std::string& c) { boxes.emplace_back(t, c); };
        fe.FindChannelIndex = [](std::uint8_t, std::uint16_t) { return -1; };
        fe.GetLocalPlayerCount = [this] { return players; };
        fe.GetLoginId = [](int i) { return i == 0 ? std::string("alice01") : std::string("bobby2"); };
        fe.GetPassword = [](int i) { return i == 0 ? std::string("s3cret!") : std::string("hunter22"); };
        fe.GetUserSerial = [](int i) { return std::uint32_t(1000 + i); };
        fe.GetLoginTicket = [](int i) { return std::uint32_t(0xA0B0C0D0 + i); };
    }
    ~FrontEndRecorder() { GetFrontEndLink() = FrontEndLink{}; }
};

// When a wait for something that will happen gives up: generous, as a busy machine may be slow;
// the waits end as soon as the thing happened.
inline std::chrono::steady_clock::time_point WaitLimit() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(30);
}
inline bool Before(std::chrono::steady_clock::time_point end) { return std::chrono::steady_clock::now() < end; }

// Reads from the socket until ReceivePacket gives something other than "more bytes needed" or
// "nothing to read", or the wait gives up. Returns that result (2 on time-out).
inline int ReceiveWithin(CPacketSocket& s, CReceivedPacketBase& packet) {
    for (const auto end = WaitLimit(); Before(end);) {
        const int fill = s.FillFromSocket();
        if (fill == kNetClosed || fill == kNetNotConnected || fill == kNetReceiveFull) return fill;
        const int r = s.ReceivePacket(packet);
        if (r != kNetMoreData) return r;
        s.Select(2);
    }
    return kNetMoreData;
}

// Reads until `count` bytes are in the receive buffer (or the wait gives up).
inline void FillUntil(CPacketSocket& s, std::uint32_t count) {
    for (const auto end = WaitLimit(); s.GetReceivedCount() < count && Before(end);) {
        if (s.FillFromSocket() != kNetBytesRead) s.Select(2);
    }
}
