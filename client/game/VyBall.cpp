#include "VyBall.h"

#include "Common/Utility.h"

void _VyBall::Reset() {
    m_nMapIndex = -1;
    m_nItem = 255;
    m_nKind = 0;
    m_fNormalSize = 1;
    m_nStyle = 0;
    m_nVariant = 0;
    m_nGridX = -1;
    m_nGridY = -1;
    m_nColourMask = 0;
    m_fFree = 1;
    m_fCovered = 0;
    m_fLookOverride = 0;
    m_fShowItem = 1;
    m_fFrozen = 1;
    m_nExpression = -1;
    m_nEffectFlags = 0;
}

void _VyBall::SetKind(std::uint8_t nKind, std::uint8_t nItem) {
    m_nKind = nKind;
    m_nItem = nItem;
    m_nColourMask = VyBallKindMask(nKind);
}

std::uint32_t VyBallKindMask(std::uint8_t nKind) {
    if (nKind < 8) return 1u << nKind;
    if (nKind == 9) return 0xFFFF;
    return 0;
}

VyBall::VyBall(const VyBall& other) : m_pRefCount(other.m_pRefCount), m_pBall(other.m_pBall) {
    if (m_pRefCount) ++*m_pRefCount;
}

VyBall& VyBall::operator=(const VyBall& other) {
    // Take the other's reference first, so that assigning a handle to itself keeps the ball.
    std::int32_t* pCount = other.m_pRefCount;
    _VyBall* pBall = other.m_pBall;
    if (pCount) ++*pCount;
    Drop();
    m_pRefCount = pCount;
    m_pBall = pBall;
    return *this;
}

VyBall::~VyBall() { Drop(); }

void VyBall::Drop() {
    if (m_pRefCount && --*m_pRefCount == 0) {
        delete m_pRefCount;
        if (m_pBall && VyBallPool::GetInstance()) VyBallPool::GetInstance()->Release(m_pBall);
    }
    m_pRefCount = nullptr;
    m_pBall = nullptr;
}

_VyBall* VyBall::Renew() {
    VyBallPool* pPool = VyBallPool::GetInstance();
    if (m_pRefCount && *m_pRefCount == 1) {
        if (m_pBall && pPool) pPool->Release(m_pBall);
        m_pBall = nullptr;
    } else {
        if (m_pRefCount) --*m_pRefCount;
        m_pRefCount = new std::int32_t(1);
        m_pBall = nullptr;
    }
    m_pBall = pPool ? pPool->Take() : nullptr;
    return m_pBall;
}

const VyBall& VyBall::Null() {
    static const VyBall s_null;
    return s_null;
}

VyBallPool::VyBallPool(int nCount) : m_nodes(static_cast<std::size_t>(nCount > 0 ? nCount : 0)) {
    s_pInstance = this;
    for (auto it = m_nodes.rbegin(); it != m_nodes.rend(); ++it) {
        it->m_pNextFree = m_pFree;
        m_pFree = &*it;
    }
    m_nFree = static_cast<int>(m_nodes.size());
}

VyBallPool::~VyBallPool() {
    if (s_pInstance == this) s_pInstance = nullptr;
}

_VyBall* VyBallPool::Take() {
    if (!m_pFree) {
        TraceError("ball pool exhausted (%d balls)", GetCount());
        return nullptr;
    }
    _VyBall* p = m_pFree;
    m_pFree = p->m_pNextFree;
    p->m_pNextFree = nullptr;
    p->m_fInUse = true;
    p->Reset();
    --m_nFree;
    return p;
}

void VyBallPool::Release(_VyBall* pBall) {
    // Only a node of this pool that is in use goes back: a stray pointer must not join the list.
    if (!pBall || pBall < m_nodes.data() || pBall >= m_nodes.data() + m_nodes.size() || !pBall->m_fInUse) return;
    pBall->m_fInUse = false;
    pBall->m_pNextFree = m_pFree;
    m_pFree = pBall;
    ++m_nFree;
}
