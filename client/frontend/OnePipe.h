// The message channel between the game client and the portal's launcher: shared memory with
// one ring-buffer inbox per side, one lock and four events. The launcher is side 1, the client
// side 0; both run this same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace plat {
class SharedMemory;
class CrossProcessLock;
class Event;
}  // namespace plat

class OnePipe {
public:
    // Result codes.
    static constexpr int NOT_ATTACHED = 1;
    static constexpr int ALREADY_ATTACHED = 2;
    static constexpr int OK = 3;
    static constexpr int NO_MESSAGE = 4;
    static constexpr int TIMEOUT = 5;
    static constexpr int PEER_GONE = 6;
    static constexpr int NO_ROOM = 7;
    static constexpr int WAIT_FAILED = 8;

    static constexpr int SIDE_CLIENT = 0;
    static constexpr int SIDE_LAUNCHER = 1;

    static constexpr std::uint32_t RING_SIZE = 262144;
    static constexpr std::uint32_t HALF_SIZE = 262160;
    static constexpr std::uint32_t SHARE_SIZE = 524320;
    static constexpr std::uint32_t MESSAGE_HEADER = 5;
    // The largest message an empty ring takes.
    static constexpr std::uint32_t MAX_MESSAGE = RING_SIZE - 1 - MESSAGE_HEADER;

    // The object names carry `nameSuffix` after the names the launcher knows ("xOnePipeShare",
    // ...), so tests can run channels side by side; the real channel has none.
    explicit OnePipe(std::string nameSuffix = std::string());
    ~OnePipe();
    OnePipe(const OnePipe&) = delete;
    OnePipe& operator=(const OnePipe&) = delete;

    // The channel of this process; its name suffix comes from the environment variable
    // VY_ONEPIPE_SUFFIX (unset for the real launcher).
    static OnePipe& Process();

    int Open();
    int Attach(int nSide);
    int Detach();
    int WaitPeer(std::uint32_t dwTimeout);
    int Send(const void* pData, std::uint32_t nLength, std::uint32_t dwTimeout);
    int Peek(std::uint32_t* pnCount, std::uint32_t* pnLength, std::uint32_t dwTimeout);
    // A message longer than `nCapacity` is taken whole and cut to the buffer; `pnLength`
    // receives its full length, so the caller can tell.
    int Receive(void* pBuffer, std::uint32_t nCapacity, std::uint32_t dwTimeout, std::uint32_t* pnLength = nullptr);
    int Close();

    bool IsAttached() const { return m_fAttached; }
    const std::string& NameSuffix() const { return m_strSuffix; }

    // How the channel waits for its events (the result of plat::WaitAny): plat::WaitAny itself
    // unless a test puts a clock of its own here, on which the time-outs then run.
    using Waiter = std::function<int(std::span<plat::Event* const> events, std::uint32_t dwTimeout)>;
    void SetWaiter(Waiter waiter) { m_Waiter = std::move(waiter); }

    // A half of the shared memory: the inbox of one side.
    struct Half;

private:
    int LockChannel();
    void UnlockChannel();
    Half* HalfAt(int index) const;
    int WaitEvents(std::span<plat::Event* const> events, std::uint32_t dwTimeout);

    std::string m_strSuffix;
    std::unique_ptr<plat::SharedMemory> m_pShare;
    std::unique_ptr<plat::CrossProcessLock> m_pMutex;
    std::unique_ptr<plat::Event> m_apEvents[4];  // attach 0, comm 0, attach 1, comm 1
    bool m_fAttached = false;
    bool m_fLastSplit = false;
    Half* m_pOwnHalf = nullptr;
    Half* m_pPeerHalf = nullptr;
    plat::Event* m_pOwnAttach = nullptr;
    plat::Event* m_pOwnComm = nullptr;
    plat::Event* m_pPeerAttach = nullptr;
    plat::Event* m_pPeerComm = nullptr;
    Waiter m_Waiter;
};
