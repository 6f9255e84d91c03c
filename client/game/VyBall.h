// Balls: pooled nodes held through reference-counted handles, and their pictures.
//
// Boards, cells, operation records and effects hold `VyBall` handles, never nodes; the last
// handle to let go gives the node back to the pool. A node draws itself through three pictures:
// the ball picture (a template chosen by style, so that bought ball styles can replace the
// default pictures), the item picture on top of it and the fetter picture.
#pragma once

#include "CGameObject.h"
#include "CImageLib.h"

#include <cstdint>
#include <string>
#include <vector>

class CDataI16;
class CGraph;

inline constexpr std::uint8_t kVyNoKind = 255;
inline constexpr std::uint8_t kVyNoItem = 255;
inline constexpr std::uint8_t kVyBlackBall = 8;
inline constexpr std::uint8_t kVyJoker = 9;

// Effect flag bits of a ball.
enum : std::uint32_t {
    kBallNew = 1,
    kBallSelected = 2,
    kBallMoving = 4,
    kBallHit = 8,
    kBallAppearing = 16,
    kBallChanging = 32,
};

// "N" pictures (the local players' boards) or "S" pictures.
inline const char* VySizeLetter(std::uint8_t fNormalSize) { return fNormalSize ? "N" : "S"; }

class VyGOBall : public CGameObject {
public:
    VyGOBall() = default;
    ~VyGOBall() override = default;

    int Update() override;
    void Reset();
    // True when the style's own template is in use; otherwise the kind's default pictures show.
    bool Setup(std::int32_t nStyle, std::uint8_t fNormalSize, std::uint8_t nVariant, std::uint8_t nKind);
    // Is the style's template available (listed, or its table in a pack)? With `fRequest` a
    // missing style's shop file is asked for (once per run).
    static bool EnsureTemplate(std::int32_t nStyle, std::uint8_t fNormalSize, std::uint8_t nVariant, bool fRequest);
    // Retries a style that was not loaded yet, keeping the animation cursor; true when the
    // style's template is now in use.
    bool RetryStyle();

    static std::string TemplateName(std::int32_t nStyleOrKind, std::uint8_t fNormalSize, std::uint8_t nVariant);
    static std::string FileName(std::int32_t nStyle, std::uint8_t fNormalSize, std::uint8_t nVariant);

    std::int32_t m_nStyle = -1;
    std::uint8_t m_fNormalSize = 1;
    std::uint8_t m_nVariant = 4;
    std::uint8_t m_nKind = kVyNoKind;
    std::uint8_t m_fLoaded = 0;
};

class _VyBall {
public:
    _VyBall() { Reset(); m_nStyle = -1; }
    virtual ~_VyBall() = default;
    virtual void SetPosition(std::int32_t x, std::int32_t y);

    void Reset();
    // Kind, item and the kind's colour mask, without pictures.
    void SetKind(std::uint8_t nKind, std::uint8_t nItem);
    std::uint16_t GetCode() const { return static_cast<std::uint16_t>(m_nKind << 8 | m_nItem); }

    void Setup(std::int32_t nMapIndex, std::int32_t nStyle, std::uint8_t fNormalSize, std::uint8_t nVariant,
               std::uint16_t wCode);
    int Update();
    void Draw(CGraph& graph);
    void DrawAlpha(CGraph& graph, std::uint32_t nAlpha);
    void SetLookOverride(bool fOn, std::int32_t nStyle);
    void SetCovered(bool fOn);
    // The resting look after a setup: turning pictures rest on a frame chosen by the cosmetic
    // generator and stay frozen; frame-animated pictures loop.
    void StartResting();

    std::int32_t m_nMapIndex;
    std::uint8_t m_nItem;
    std::uint8_t m_nKind;
    std::uint8_t m_fNormalSize;
    std::int32_t m_nStyle;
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
    VyGOBall m_Picture;
    CGameObject m_ItemPicture;
    CImageRef m_pFetterImage;  // held while the ball keeps it
    std::uint32_t m_nEffectFlags;

    // Pool links.
    _VyBall* m_pNextFree = nullptr;
    bool m_fInUse = false;

private:
    void DrawWith(CGraph& graph, bool fAlpha, std::uint32_t nAlpha);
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
    bool operator==(const VyBall& other) const { return m_pBall == other.m_pBall; }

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

    // A reset node from the front of the free list; null, with one trace line per shortage,
    // when every node is in use.
    _VyBall* Take();
    _VyBall* Allocate() { return Take(); }
    // Back to the front of the free list.
    void Release(_VyBall* pBall);
    int GetFreeCount() const { return m_nFree; }
    int GetCount() const { return static_cast<int>(m_nodes.size()); }

private:
    static inline VyBallPool* s_pInstance = nullptr;
    std::vector<_VyBall> m_nodes;
    _VyBall* m_pFree = nullptr;
    int m_nFree = 0;
    bool m_fShortageLogged = false;
};
