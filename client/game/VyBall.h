// Balls: pooled nodes held through reference-counted handles.
//
// Boards, cells, operation records and effects hold `VyBall` handles, never nodes; the last
// handle to let go gives the node back to the pool. The node's pictures come with the ball
// drawing; this holds what the grid and the operation records read and write.
#pragma once

#include <cstdint>
#include <vector>

class _VyBall {
public:
    _VyBall() { Reset(); }
    virtual ~_VyBall() = default;
    virtual void SetPosition(std::int32_t /*x*/, std::int32_t /*y*/) {}

    void Reset();
    // Kind, item and the kind's colour mask.
    void SetKind(std::uint8_t nKind, std::uint8_t nItem);
    std::uint16_t GetCode() const { return static_cast<std::uint16_t>(m_nKind << 8 | m_nItem); }

    std::int32_t m_nMapIndex;
    std::uint8_t m_nItem;
    std::uint8_t m_nKind;
    std::uint8_t m_fNormalSize;
    std::int32_t m_nStyle = -1;
    std::uint8_t m_nVariant;
    std::int32_t m_nGridX;
    std::int32_t m_nGridY;
    std::uint32_t m_nColourMask;
    std::uint8_t m_fFree;
    std::uint8_t m_fCovered;
    std::uint8_t m_fLookOverride;
    std::uint8_t m_fShowItem;
    std::uint8_t m_fFrozen;
    std::int32_t m_nExpression;
    std::uint32_t m_nEffectFlags;

    // Pool links.
    _VyBall* m_pNextFree = nullptr;
    bool m_fInUse = false;
};

// Colour match mask of a ball kind: one bit per colour, the joker matches every colour.
std::uint32_t VyBallKindMask(std::uint8_t nKind);

class VyBall {
public:
    VyBall() = default;
    VyBall(const VyBall& other);
    VyBall& operator=(const VyBall& other);
    virtual ~VyBall();

    // A fresh, reset node for this handle; null when the pool is empty.
    _VyBall* Renew();
    _VyBall* Get() const { return m_pBall; }
    _VyBall* operator->() const { return m_pBall; }
    bool IsNull() const { return m_pBall == nullptr; }
    std::int32_t RefCount() const { return m_pRefCount ? *m_pRefCount : 0; }

    static const VyBall& Null();

private:
    void Drop();

    std::int32_t* m_pRefCount = nullptr;
    _VyBall* m_pBall = nullptr;
};

class VyBallPool {
public:
    static constexpr int kDefaultSize = 5000;

    explicit VyBallPool(int nCount = kDefaultSize);
    ~VyBallPool();
    VyBallPool(const VyBallPool&) = delete;
    VyBallPool& operator=(const VyBallPool&) = delete;

    static VyBallPool* GetInstance() { return s_pInstance; }

    _VyBall* Take();
    void Release(_VyBall* pBall);
    int GetFreeCount() const { return m_nFree; }
    int GetCount() const { return static_cast<int>(m_nodes.size()); }

private:
    static inline VyBallPool* s_pInstance = nullptr;
    std::vector<_VyBall> m_nodes;
    _VyBall* m_pFree = nullptr;
    int m_nFree = 0;
};
