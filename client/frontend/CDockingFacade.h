// The client's side of the exchange with the portal's launcher: the hand-shake at start-up,
// the start report, the hand-back of the block on a server redirect and the end report.
#pragma once

#include <cstdint>
#include <functional>

#include "Common/ClientShare/HandOffBlock.h"
#include "Common/TSingleton.h"

class OnePipe;

class CDockingFacade : public TSingleton<CDockingFacade> {
public:
    // Hand-shake codes, one uint32 message each.
    static constexpr std::uint32_t CODE_CONFIRM_1 = 17;
    static constexpr std::uint32_t CODE_CONFIRM_2 = 18;
    static constexpr std::uint32_t CODE_CONFIRM_3 = 19;
    static constexpr std::uint32_t CODE_BLOCK_FOLLOWS = 20;
    static constexpr std::uint32_t CODE_STARTED = 102;
    static constexpr std::uint32_t CODE_END_REDIRECT = 254;
    static constexpr std::uint32_t CODE_END_NORMAL = 255;

    // The services the block's game-server fields go to, and where the main window's current
    // rectangle comes from; the application installs them as it creates those services.
    using ServerSink = std::function<void(std::uint8_t byGameId, std::int32_t nChannel, std::uint32_t dwAddress,
                                          std::uint16_t wPort)>;
    using WindowRectSource = std::function<bool(std::int32_t (&rect)[4])>;

    // `fScrollLockOn`: the state of the Scroll Lock key at start-up (on: windowed).
    explicit CDockingFacade(OnePipe& pipe, bool fScrollLockOn = false);
    CDockingFacade();
    ~CDockingFacade() override;

    void ReceiveHandOff();
    void LoadContext();
    void SendStarted();
    void SendHandOff();
    void SetSwitching(int fSwitching) { m_fSwitching = fSwitching; }
    void SendExitCode();
    int IsAttached() const { return m_fAttached; }
    HandOffBlock* GetHandOffBlock() { return &m_Block; }

    void SetServerSink(ServerSink sink) { m_ServerSink = std::move(sink); }
    void SetWindowRectSource(WindowRectSource source) { m_WindowRect = std::move(source); }

    HandOffBlock m_Block;
    std::int32_t m_fAttached = 0;
    std::int32_t m_fSwitching = 0;

private:
    std::uint32_t ReceiveCode(std::uint32_t dwTimeout);
    void SendCode(std::uint32_t dwCode, std::uint32_t dwTimeout);

    OnePipe& m_Pipe;
    ServerSink m_ServerSink;
    WindowRectSource m_WindowRect;
};
