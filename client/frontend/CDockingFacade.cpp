/*
 * Exchanges one hand-off block and a few 32-bit codes with the launcher over a pipe. At start
 * ReceiveHandOff must come before LoadContext, which spreads the block over the share context, the
 * local players and the server sink; SendStarted then reports this process. On the way out
 * SendHandOff writes the current state back into the same m_Block and returns it, and SendExitCode
 * closes the exchange. Without a launcher m_fAttached stays 0 and the defaults are used.
 */
#include "CDockingFacade.h"

#include "Common/CException.h"
#include "Common/ClientShare/ShareContext.h"
#include "CLocalPlayerInfo.h"
#include "OnePipe.h"
#include "plat/thread.h"

namespace {

constexpr std::uint32_t kBlockTimeout = 60000;
constexpr std::uint32_t kConfirm1Timeout = 10000;
constexpr std::uint32_t kConfirm2Timeout = 30000;
constexpr std::uint32_t kConfirm3Timeout = 15000;
constexpr std::uint32_t kStartedWaitPeer = 1000;
constexpr std::uint32_t kStartedTimeout = 10000;
constexpr std::uint32_t kHandBackCodeTimeout = 1000;
constexpr std::uint32_t kHandBackBlockTimeout = 15000;
constexpr std::uint32_t kExitTimeout = 1000;
// Marks a code that did not arrive as one uint32 message.
constexpr std::uint32_t kNoCode = 0xFFFFFFFF;

}  // namespace

// These values stay in force when no launcher is there: full screen, unless scroll lock is on.
CDockingFacade::CDockingFacade(OnePipe& pipe, bool fScrollLockOn) : m_Pipe(pipe) {
    InitHandOffBlock(m_Block);
    m_Block.byFullscreen = fScrollLockOn ? 0 : 1;
    m_Block.arcWindow[0] = 0;
    m_Block.arcWindow[1] = 0;
}

CDockingFacade::CDockingFacade() : CDockingFacade(OnePipe::Process()) {}

CDockingFacade::~CDockingFacade() = default;

std::uint32_t CDockingFacade::ReceiveCode(std::uint32_t dwTimeout) {
    std::uint32_t code = 0;
    std::uint32_t length = 0;
    // A timeout, a pipe error and a message of the wrong size all become kNoCode, so callers need
    // just one comparison with the code they expect.
    if (m_Pipe.Receive(&code, sizeof code, dwTimeout, &length) != OnePipe::OK || length != sizeof code) return kNoCode;
    return code;
}

void CDockingFacade::SendCode(std::uint32_t dwCode, std::uint32_t dwTimeout) {
    m_Pipe.Send(&dwCode, sizeof dwCode, dwTimeout);
}

void CDockingFacade::ReceiveHandOff() {
    if (m_Pipe.Attach(OnePipe::SIDE_CLIENT) != OnePipe::OK) throw CAppException("! Failed in OnePipe Attaching");
    if (m_Pipe.WaitPeer(0) != OnePipe::OK) return;  // no launcher: defaults and a developer login
    // Set before the block is read, so SendExitCode still reports and detaches if a later step
    // throws.
    m_fAttached = 1;

    // The block comes from another program: it must be a whole block whose counts and indexes
    // fit its arrays, not only start with the marker.
    HandOffBlock block;
    std::uint32_t length = 0;
    const int r = m_Pipe.Receive(&block, sizeof block, kBlockTimeout, &length);
    if (r != OnePipe::OK || length != sizeof block || !IsValidHandOffBlock(block)) {
        throw CAppException("! Failed in OnePipe -1.1");
    }
    // Copied only after the checks, so a bad block leaves the constructor's values untouched. The
    // three confirm codes must then arrive in this order, each within its own time limit.
    m_Block = block;
    if (ReceiveCode(kConfirm1Timeout) != CODE_CONFIRM_1) throw CAppException("! Failed in OnePipe -1.2");
    if (ReceiveCode(kConfirm2Timeout) != CODE_CONFIRM_2) throw CAppException("! Failed in OnePipe -2");
    if (ReceiveCode(kConfirm3Timeout) != CODE_CONFIRM_3) throw CAppException("! Failed in OnePipe -3");
}

void CDockingFacade::LoadContext() {
    CShareContext* share = CShareContext::GetInstance();
    if (!m_fAttached) {
        if (share) share->SetDefaults();
        return;
    }
    if (share) share->LoadFromHandOff(m_Block);
    if (CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance()) players->LoadFromHandOff(m_Block);
    if (m_ServerSink) {
        m_ServerSink(m_Block.byServerGameId, m_Block.nServerChannel, m_Block.dwServerAddress, m_Block.wServerPort);
    }
}

void CDockingFacade::SendStarted() {
    if (!m_fAttached) return;
    m_Pipe.WaitPeer(kStartedWaitPeer);
    SendCode(CODE_STARTED, kStartedTimeout);
    // The process id travels as a second message of its own, directly after the code.
    SendCode(plat::CurrentProcessId(), kStartedTimeout);
}

void CDockingFacade::SendHandOff() {
    SendCode(CODE_BLOCK_FOLLOWS, kHandBackCodeTimeout);
    if (CShareContext* share = CShareContext::GetInstance()) share->SaveToHandOff(m_Block);
    if (CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance()) players->SaveToHandOff(m_Block);
    if (m_Block.byFullscreen == 0 && m_WindowRect) {
        // The position is kept only in windowed mode, and read into a local array first, so a
        // failed query leaves the block's old rectangle.
        std::int32_t rect[4] = {};
        if (m_WindowRect(rect)) {
            for (int i = 0; i < 4; ++i) m_Block.arcWindow[i] = rect[i];
        }
    }
    m_Pipe.Send(&m_Block, sizeof m_Block, kHandBackBlockTimeout);
}

void CDockingFacade::SendExitCode() {
    if (!m_fAttached) return;
    SendCode(m_fSwitching ? CODE_END_REDIRECT : CODE_END_NORMAL, kExitTimeout);
    // Detaching comes last, because the code still needs the pipe.
    m_Pipe.Detach();
}
