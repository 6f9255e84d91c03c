#include "OnePipe.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "plat/ipc.h"

// A half of the shared memory, the inbox of one side (little-endian, as the launcher has it).
struct OnePipe::Half {
    std::uint32_t attached;
    std::uint32_t count;
    std::uint32_t write;
    std::uint32_t read;
    std::uint8_t ring[RING_SIZE];
};
static_assert(sizeof(OnePipe::Half) == OnePipe::HALF_SIZE);
static_assert(2 * OnePipe::HALF_SIZE == OnePipe::SHARE_SIZE);
static_assert(offsetof(OnePipe::Half, ring) == 16);

namespace {

const char* const kShareName = "xOnePipeShare";
const char* const kMutexName = "xOnePipeOnceMutex";
const char* const kEventNames[4] = {"xOnePipeAttachEvent0", "xOnePipeCommEvent0", "xOnePipeAttachEvent1",
                                    "xOnePipeCommEvent1"};

constexpr std::uint32_t kRing = OnePipe::RING_SIZE;
// The data of a split message skips the ring's last byte.
constexpr std::uint32_t kSplitEnd = kRing - 1;

// A 5-byte message header is never split: a position that leaves no room for one restarts at 0.
std::uint32_t HeaderRule(std::uint32_t p) { return p >= kRing - OnePipe::MESSAGE_HEADER ? 0 : p; }

// Positions come from shared memory another program writes; one that could not have been
// stored by the ring rules means the half is not usable. (Compared without adding to the
// position: a position near 2^32 would wrap round to a small sum.)
bool PositionOk(std::uint32_t p) { return p < kRing - OnePipe::MESSAGE_HEADER; }

void PutU32(std::uint8_t* ring, std::uint32_t at, std::uint32_t v) { std::memcpy(ring + at, &v, 4); }
std::uint32_t GetU32(const std::uint8_t* ring, std::uint32_t at) {
    std::uint32_t v;
    std::memcpy(&v, ring + at, 4);
    return v;
}

}  // namespace

OnePipe::OnePipe(std::string nameSuffix) : m_strSuffix(std::move(nameSuffix)) {}

OnePipe::~OnePipe() { Close(); }

OnePipe& OnePipe::Process() {
    static OnePipe pipe([] {
        const char* suffix = std::getenv("VY_ONEPIPE_SUFFIX");
        return std::string(suffix ? suffix : "");
    }());
    return pipe;
}

OnePipe::Half* OnePipe::HalfAt(int index) const {
    return reinterpret_cast<Half*>(static_cast<std::uint8_t*>(m_pShare->data()) + index * HALF_SIZE);
}

int OnePipe::Open() {
    if (m_pShare) return 1;
    // A new block starts zeroed.
    m_pShare = plat::SharedMemory::Open(kShareName + m_strSuffix, SHARE_SIZE);
    m_pMutex = plat::CrossProcessLock::OpenNamed(kMutexName + m_strSuffix);
    bool ok = m_pShare && m_pMutex;
    for (int i = 0; i < 4; ++i) {
        m_apEvents[i] = plat::Event::OpenNamed(kEventNames[i] + m_strSuffix, false, false);
        ok = ok && m_apEvents[i];
    }
    if (!ok) {
        m_pShare.reset();
        m_pMutex.reset();
        for (auto& e : m_apEvents) e.reset();
        return 0;
    }
    return 1;
}

int OnePipe::LockChannel() {
    if (!m_pMutex) return WAIT_FAILED;
    // A launcher that died holding the lock leaves it to us: the headers it may have left half
    // written are checked wherever they are read.
    const plat::LockResult r = m_pMutex->Lock(plat::kWaitInfinite);
    return (r == plat::LockResult::Acquired || r == plat::LockResult::Abandoned) ? OK : WAIT_FAILED;
}

void OnePipe::UnlockChannel() { m_pMutex->Unlock(); }

int OnePipe::WaitEvents(std::span<plat::Event* const> events, std::uint32_t dwTimeout) {
    return m_Waiter ? m_Waiter(events, dwTimeout) : plat::WaitAny(events, dwTimeout);
}

int OnePipe::Attach(int nSide) {
    if (m_fAttached) return ALREADY_ATTACHED;
    if (!m_pShare || (nSide != SIDE_CLIENT && nSide != SIDE_LAUNCHER)) return WAIT_FAILED;
    if (LockChannel() != OK) return WAIT_FAILED;
    if (m_fAttached) {
        UnlockChannel();
        return ALREADY_ATTACHED;
    }
    // Side 1 owns half 0 and the events ending in 0; side 0 owns half 1 and those ending in 1.
    const int own = nSide == SIDE_LAUNCHER ? 0 : 1;
    const int peer = 1 - own;
    m_pOwnHalf = HalfAt(own);
    m_pPeerHalf = HalfAt(peer);
    m_pOwnAttach = m_apEvents[2 * own].get();
    m_pOwnComm = m_apEvents[2 * own + 1].get();
    m_pPeerAttach = m_apEvents[2 * peer].get();
    m_pPeerComm = m_apEvents[2 * peer + 1].get();
    m_pOwnHalf->attached = 1;
    m_pOwnHalf->count = 0;
    m_pOwnHalf->write = 0;
    m_pOwnHalf->read = 0;
    m_fAttached = true;
    m_fLastSplit = false;
    UnlockChannel();
    m_pOwnAttach->Set();
    return OK;
}

int OnePipe::Detach() {
    if (!m_fAttached) return NOT_ATTACHED;
    m_fAttached = false;
    if (LockChannel() != OK) return WAIT_FAILED;
    std::memset(m_pOwnHalf, 0, HALF_SIZE);
    UnlockChannel();
    m_pOwnAttach->Set();
    return OK;
}

int OnePipe::WaitPeer(std::uint32_t dwTimeout) {
    if (!m_fAttached) return NOT_ATTACHED;
    if (LockChannel() != OK) return WAIT_FAILED;
    if (dwTimeout != 0 && m_pPeerHalf->attached != 1) {
        // Reset under the lock, wait after it: an attach that comes in between is not lost.
        m_pPeerAttach->Reset();
        UnlockChannel();
        plat::Event* events[] = {m_pPeerAttach};
        WaitEvents(events, dwTimeout);
        if (LockChannel() != OK) return WAIT_FAILED;
    }
    const bool attached = m_pPeerHalf->attached == 1;
    UnlockChannel();
    return attached ? OK : PEER_GONE;
}

int OnePipe::Send(const void* pData, std::uint32_t nLength, std::uint32_t dwTimeout) {
    if (!m_fAttached) return NOT_ATTACHED;
    if (LockChannel() != OK) return WAIT_FAILED;
    Half& peer = *m_pPeerHalf;
    if (peer.attached != 1) {
        UnlockChannel();
        return PEER_GONE;
    }
    std::uint32_t w = peer.write;
    const std::uint32_t r = peer.read;
    if (!PositionOk(w) || !PositionOk(r)) {
        UnlockChannel();
        return NO_ROOM;
    }
    if (peer.count == 0) m_fLastSplit = false;
    std::uint32_t space = w < r ? r - w - 1 : r - w + (kRing - 1);
    // Equal positions with unread messages mean a full ring (a write that ended next to the
    // ring's end restarted at 0 where the reader stands), not an empty one.
    if (w == r && peer.count != 0) space = 0;
    // After a split message the write position is that message's last data byte: nothing may
    // follow it until the reader has taken everything.
    if (m_fLastSplit) space = 0;
    if (nLength > MAX_MESSAGE || space < nLength + MESSAGE_HEADER) {
        UnlockChannel();
        return NO_ROOM;
    }

    ++peer.count;
    PutU32(peer.ring, w, nLength);
    w += 4;
    peer.ring[w] = dwTimeout != 0 ? 1 : 0;
    w += 1;
    const auto* data = static_cast<const std::uint8_t*>(pData);
    if (w + nLength < kRing) {
        if (nLength) std::memcpy(peer.ring + w, data, nLength);
        w += nLength;
    } else {
        const std::uint32_t first = kSplitEnd - w;
        std::memcpy(peer.ring + w, data, first);
        std::memcpy(peer.ring, data + first, nLength - first);
        w = (w + nLength) % kRing;
        m_fLastSplit = true;
    }
    peer.write = HeaderRule(w);
    m_pOwnComm->Set();

    if (dwTimeout == 0) {
        UnlockChannel();
        return OK;
    }
    m_pPeerAttach->Reset();
    m_pPeerComm->Reset();
    UnlockChannel();
    plat::Event* events[] = {m_pPeerComm, m_pPeerAttach};
    switch (WaitEvents(events, dwTimeout)) {
        case 0: return OK;
        case 1: return PEER_GONE;
        case plat::kWaitAnyTimeout: return TIMEOUT;
        default: return WAIT_FAILED;
    }
}

int OnePipe::Peek(std::uint32_t* pnCount, std::uint32_t* pnLength, std::uint32_t dwTimeout) {
    std::uint32_t count = 0;
    std::uint32_t length = 0;
    auto give = [&](std::uint32_t c, std::uint32_t l) {
        if (pnCount) *pnCount = c;
        if (pnLength) *pnLength = l;
    };
    // The next message's length, when the own inbox holds one that can be read.
    auto look = [&]() -> bool {
        const Half& own = *m_pOwnHalf;
        if (own.count == 0) return false;
        count = own.count;
        length = PositionOk(own.read) ? GetU32(own.ring, own.read) : 0;
        return true;
    };

    if (!m_fAttached) return NOT_ATTACHED;
    if (LockChannel() != OK) return WAIT_FAILED;
    if (look()) {
        UnlockChannel();
        give(count, length);
        return OK;
    }
    if (m_pPeerHalf->attached != 1) {
        UnlockChannel();
        return PEER_GONE;
    }
    if (dwTimeout == 0) {
        UnlockChannel();
        give(0, 0);
        return NO_MESSAGE;
    }
    m_pPeerAttach->Reset();
    m_pPeerComm->Reset();
    UnlockChannel();
    plat::Event* events[] = {m_pPeerComm, m_pPeerAttach};
    switch (WaitEvents(events, dwTimeout)) {
        case 0: {
            if (LockChannel() != OK) return WAIT_FAILED;
            const bool found = look();
            UnlockChannel();
            if (!found) return WAIT_FAILED;
            give(count, length);
            return OK;
        }
        case 1: return PEER_GONE;
        case plat::kWaitAnyTimeout: return TIMEOUT;
        default: return WAIT_FAILED;
    }
}

int OnePipe::Receive(void* pBuffer, std::uint32_t nCapacity, std::uint32_t dwTimeout, std::uint32_t* pnLength) {
    if (!m_fAttached) return NOT_ATTACHED;
    const int peeked = Peek(nullptr, nullptr, dwTimeout);
    if (peeked != OK) return peeked;
    if (LockChannel() != OK) return WAIT_FAILED;
    Half& own = *m_pOwnHalf;
    std::uint32_t r = own.read;
    const std::uint32_t length = PositionOk(r) ? GetU32(own.ring, r) : 0;
    if (own.count == 0 || !PositionOk(r) || length > MAX_MESSAGE) {
        // Not something our ring rules could have written: drop the inbox rather than read
        // outside the message.
        own.count = 0;
        own.read = 0;
        own.write = 0;
        UnlockChannel();
        return WAIT_FAILED;
    }
    --own.count;
    r += 4;
    const std::uint8_t flag = own.ring[r];
    r = (r + 1) % kRing;
    auto* out = static_cast<std::uint8_t*>(pBuffer);
    const std::uint32_t keep = std::min(length, nCapacity);
    if (r + length < kRing) {
        if (keep) std::memcpy(out, own.ring + r, keep);
        r += length;
    } else {
        const std::uint32_t first = kSplitEnd - r;
        std::memcpy(out, own.ring + r, std::min(first, keep));
        if (keep > first) std::memcpy(out + first, own.ring, keep - first);
        r = (r + length) % kRing;
    }
    own.read = HeaderRule(r);
    if (flag == 1) m_pOwnComm->Set();
    UnlockChannel();
    if (pnLength) *pnLength = length;
    return OK;
}

int OnePipe::Close() {
    Detach();
    m_pShare.reset();
    m_pMutex.reset();
    for (auto& e : m_apEvents) e.reset();
    m_pOwnHalf = m_pPeerHalf = nullptr;
    m_pOwnAttach = m_pOwnComm = m_pPeerAttach = m_pPeerComm = nullptr;
    return 1;
}
