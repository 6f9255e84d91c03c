/*
 * A VyBall handle gets a node from the pool with Renew, and the last handle to drop that node
 * pushes it back on the free list. Setup splits a 16-bit code into kind and item and loads the
 * pictures; StartResting then picks the resting state and decides whether the ball animates. Each
 * Update steps the ball picture or, while the ball is frozen, only retries a style that has not
 * loaded yet. Handles reach the pool through its static instance, so a pool must exist before
 * Renew can give out a ball.
 */
#include "VyBall.h"

#include "CGraph.h"
#include "CImageLib.h"
#include "CPackSysMan.h"
#include "Common/Utility.h"
#include "VyGameLink.h"
#include "VyItemKindTable.h"
#include "VyMap.h"
#include "VyRandom.h"

namespace {

constexpr int kStateResting = 1;
// The covered state depends on m_nExpression: 13 when it is 1, otherwise this one.
constexpr int kStateCoveredTurning = 4;
constexpr int kStateCoveredAnimated = 13;
constexpr std::int32_t kLookOverrideStyle = 11;

}  // namespace

// ---- VyGOBall ----------------------------------------------------------------------------------

std::string VyGOBall::TemplateName(std::int32_t nStyleOrKind, std::uint8_t fNormalSize, std::uint8_t nVariant) {
    // The precision pads the number to four digits: 12 with normal size and variant 4 gives
    // "ball/ball_0012_N_4". Styles and kinds share this numbering, so style 3 and the default
    // picture of kind 3 name the same template.
    return StrFormat("ball/ball_%.4d_%s_%.1d", nStyleOrKind, VySizeLetter(fNormalSize), nVariant);
}

std::string VyGOBall::FileName(std::int32_t nStyle, std::uint8_t fNormalSize, std::uint8_t nVariant) {
    return StrFormat("ball_%.4d_%s_%.1d", nStyle, VySizeLetter(fNormalSize), nVariant);
}

void VyGOBall::Reset() {
    m_nStyle = -1;
    m_fNormalSize = 1;
    m_nVariant = 4;
    m_nKind = kVyNoKind;
    m_fLoaded = 0;
    m_pTemplate = nullptr;
    SetValid(1);
}

bool VyGOBall::Setup(std::int32_t nStyle, std::uint8_t fNormalSize, std::uint8_t nVariant, std::uint8_t nKind) {
    Reset();
    m_nStyle = nStyle;
    m_fNormalSize = fNormalSize;
    m_nVariant = nVariant;
    m_nKind = nKind;
    auto useDefault = [&] {
        if (nKind != kVyNoKind) SetTemplate(TemplateName(nKind, fNormalSize, nVariant).c_str());
    };
    // Style -1 asks for the default pictures, so it counts as loaded and RetryStyle has nothing
    // left to do.
    if (nStyle == -1) {
        useDefault();
        m_fLoaded = 1;
        return true;
    }
    // EnsureTemplate may answer true merely because a pack lists the table, so SetTemplate must
    // still succeed before the style counts as loaded.
    if (EnsureTemplate(nStyle, fNormalSize, nVariant, true) &&
        SetTemplate(TemplateName(nStyle, fNormalSize, nVariant).c_str())) {
        m_fLoaded = 1;
        return true;
    }
    // The default pictures stand in for now. m_nStyle keeps the wanted style and m_fLoaded stays
    // 0, which makes later updates try again.
    useDefault();
    m_fLoaded = 0;
    return false;
}

bool VyGOBall::EnsureTemplate(std::int32_t nStyle, std::uint8_t fNormalSize, std::uint8_t nVariant, bool fRequest) {
    CGameObjectTemplateLib* pLib = CGameObjectTemplateLib::Instance();
    if (pLib && pLib->HasTemplate(TemplateName(nStyle, fNormalSize, nVariant).c_str())) return true;
    const std::string strFile = FileName(nStyle, fNormalSize, nVariant);
    const std::string strTable = "ObjectTable/" + strFile;
    CPackSysMan* pPacks = CPackSysMan::Instance();
    if (pPacks && pPacks->HasEntry(strTable.c_str())) return true;
    if (!fRequest) return false;
    VyRequestShopFile(strFile);
    // The packs are checked again after the request, so a file that is there by now counts at
    // once.
    return pPacks && pPacks->HasEntry(strTable.c_str());
}

bool VyGOBall::RetryStyle() {
    if (m_fLoaded) return true;
    // Setup starts the picture over, so cursor and position are saved here and put back whether or
    // not the style loaded. The ball then changes its look without jumping or restarting its
    // animation.
    const std::int32_t nState = m_nState, nIndex = m_nIndex, nCounter = m_nCounter;
    const std::int32_t x = m_nX, y = m_nY;
    // The members go in by value, so the Reset inside Setup cannot wipe the arguments.
    const bool fLoaded = Setup(m_nStyle, m_fNormalSize, m_nVariant, m_nKind);
    m_nState = nState;
    m_nIndex = nIndex;
    m_nCounter = nCounter;
    m_nX = x;
    m_nY = y;
    return fLoaded;
}

int VyGOBall::Update() {
    if (!m_fValid) return 0;
    if (!m_fLoaded) RetryStyle();
    return CGameObject::Update();
}

// ---- _VyBall -----------------------------------------------------------------------------------

void _VyBall::Reset() {
    m_nMapIndex = -1;
    m_nItem = kVyNoItem;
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
    // A reset ball is frozen. In this code only StartResting unfreezes it, and only when
    // m_nExpression is 1.
    m_fFrozen = 1;
    m_nExpression = -1;
    m_nEffectFlags = 0;
    m_Picture.Reset();
    m_Picture.SetState(0);
    m_ItemPicture.m_pTemplate = nullptr;
    m_ItemPicture.SetState(0);
    m_pFetterImage.Reset();
}

void _VyBall::SetKind(std::uint8_t nKind, std::uint8_t nItem) {
    m_nKind = nKind;
    m_nItem = nItem;
    m_nColourMask = VyBallKindMask(nKind);
}

// Two kinds match when their masks share a bit: kind 3 gives 0x0008, which meets the joker's
// 0xFFFF. Kind 8 gives 0 and so shares no bit even with the joker.
std::uint32_t VyBallKindMask(std::uint8_t nKind) {
    if (nKind < 8) return 1u << nKind;
    if (nKind == kVyJoker) return 0xFFFF;
    return 0;
}

void _VyBall::SetPosition(std::int32_t x, std::int32_t y) {
    m_Picture.SetPosition(x, y);
    if (m_nItem != kVyNoItem) m_ItemPicture.SetPosition(x, y);
}

void _VyBall::Setup(std::int32_t nMapIndex, std::int32_t nStyle, std::uint8_t fNormalSize, std::uint8_t nVariant,
                    std::uint16_t wCode) {
    Reset();
    // The high byte is the kind and the low byte the item: 0x0302 is kind 3 with item 2, and
    // 0x03FF is kind 3 without an item. GetCode packs them the same way.
    const std::uint8_t nKind = static_cast<std::uint8_t>(wCode >> 8);
    const std::uint8_t nItem = static_cast<std::uint8_t>(wCode & 0xFF);
    if (nKind == kVyNoKind) return;
    m_nItem = nItem;
    m_nKind = nKind;
    m_fNormalSize = fNormalSize;
    m_nStyle = nStyle;
    m_nVariant = nVariant;
    m_nMapIndex = nMapIndex;
    m_Picture.Setup(nStyle, fNormalSize, nVariant, nKind);
    if (m_Picture.m_pTemplate) {
        // The state names in the template tell how the picture moves: 0 for turning, 1 for frame
        // animation. With neither name m_nExpression keeps the -1 from Reset; with both, turning
        // wins.
        if (m_Picture.m_pTemplate->HasState("00 expression_rotate")) {
            m_nExpression = 0;
        } else if (m_Picture.m_pTemplate->HasState("00 expression_frameani")) {
            m_nExpression = 1;
        }
    }
    if (nItem != kVyNoItem) {
        // The item index comes from server snapshots and map data: it names a code only when the
        // map's list has that many.
        std::int32_t nCode = 0;
        const VyMap* pMap = VyMapMgr::GetInstance() ? VyMapMgr::GetInstance()->GetMap(nMapIndex) : nullptr;
        const VyItemKindTable* pTable = VyItemKindTable::Instance();
        if (pMap && pTable && pMap->GetItemCode(nItem, nCode)) {
            // The item index leads to a code in the map's list, the code to a kind, and the kind
            // to a picture state. A kind without a picture state is no error: the ball keeps its
            // item but gets no item template.
            const std::int32_t nPictureState = pTable->GetPictureState(pTable->KindOfCode(nCode));
            if (nPictureState != VyItemKindTable::kNoPictureState &&
                m_ItemPicture.SetTemplate(StrFormat("item/%s_%d", VySizeLetter(fNormalSize), nVariant).c_str())) {
                m_ItemPicture.SetState(nPictureState);
            }
        } else {
            TraceError("ball code %04X: item %d is not in the item list of map %d", wCode, nItem, nMapIndex);
        }
    }
    // The fetter image is fetched even though the ball starts free, so that clearing m_fFree later
    // is enough to show it.
    if (CImageLib* pImages = CImageLib::Instance()) {
        m_pFetterImage.Reset(
            pImages->GetImage(StrFormat("Ball/Fetter_%s_%.1d", VySizeLetter(fNormalSize), nVariant).c_str(), 1, 0, 0));
    }
    // Every kind shows its fetter when fettered; kinds beyond the joker have no colour.
    m_nColourMask = VyBallKindMask(nKind);
    m_fFree = 1;
    m_fCovered = 0;
    m_fLookOverride = 0;
    m_fShowItem = 1;
}

void _VyBall::StartResting() {
    m_Picture.SetState(kStateResting);
    if (m_nExpression == 0) {
        const CGameObjectTemplate* pTemplate = m_Picture.m_pTemplate;
        if (pTemplate && kStateResting < static_cast<int>(pTemplate->GetStates().size())) {
            const int nFrames = static_cast<int>(pTemplate->GetStates()[kStateResting].frames.size());
            // A state without frames keeps frame 0 (no division by its count).
            if (nFrames > 0) m_Picture.m_nIndex = VyCosmeticRand() % nFrames;
        }
        m_fFrozen = 1;
    } else if (m_nExpression == 1) {
        m_fFrozen = 0;
    }
}

int _VyBall::Update() {
    if (m_nKind == kVyNoKind) return 0;
    int nResult = 0;
    // The result is the step code of the ball picture, and 0 while the ball is frozen. The item
    // picture below is stepped either way.
    if (!m_fFrozen) {
        nResult = m_Picture.Update();
    } else if (!m_Picture.m_fLoaded && m_Picture.m_fValid) {
        // A resting ball does not animate, but it still takes up its style once it arrived.
        m_Picture.RetryStyle();
    }
    if (m_nItem != kVyNoItem) m_ItemPicture.Update();
    return nResult;
}

void _VyBall::DrawWith(CGraph& graph, bool fAlpha, std::uint32_t nAlpha) {
    if (m_nKind == kVyNoKind) return;
    m_Picture.ForgetPosition();
    if (fAlpha) {
        m_Picture.DrawAlpha(graph, nAlpha);
    } else {
        m_Picture.Draw(graph);
    }
    // A covered ball shows only its own picture, with neither item nor fetter.
    if (m_fCovered) return;
    if (m_nItem != kVyNoItem && !m_fLookOverride && m_fShowItem) {
        m_ItemPicture.ForgetPosition();
        if (fAlpha) {
            m_ItemPicture.DrawAlpha(graph, nAlpha);
        } else {
            m_ItemPicture.Draw(graph);
        }
    }
    // The fetter has no object of its own, so it is drawn at the ball picture's position. It uses
    // frame 0, hence the check that the image has a frame.
    if (!m_fFree && !m_fLookOverride && m_pFetterImage && m_pFetterImage->GetFrameCount() > 0) {
        if (fAlpha) {
            graph.DrawImageFrameAlpha(m_Picture.m_nX, m_Picture.m_nY, m_pFetterImage.Get(), 0, static_cast<int>(nAlpha));
        } else {
            graph.DrawImageFrame(m_Picture.m_nX, m_Picture.m_nY, m_pFetterImage.Get(), 0);
        }
    }
}

void _VyBall::Draw(CGraph& graph) { DrawWith(graph, false, 255); }

void _VyBall::DrawAlpha(CGraph& graph, std::uint32_t nAlpha) { DrawWith(graph, true, nAlpha); }

void _VyBall::SetLookOverride(bool fOn, std::int32_t nStyle) {
    // Nothing happens when the override already has the wanted value, the node has no kind or the
    // ball is covered. SetCovered has to work around that last case.
    if ((m_fLookOverride != 0) == fOn || m_nKind == kVyNoKind || m_fCovered) return;
    m_fLookOverride = fOn ? 1 : 0;
    const std::int32_t x = m_Picture.m_nX, y = m_Picture.m_nY;
    m_Picture.Setup(fOn ? nStyle : -1, m_fNormalSize, m_nVariant, m_nKind);
    m_Picture.SetPosition(x, y);
    m_Picture.SetState(kStateResting);
}

void _VyBall::SetCovered(bool fOn) {
    if (m_nKind == kVyNoKind || (m_fCovered != 0) == fOn) return;
    m_fCovered = fOn ? 1 : 0;
    if (m_fLookOverride) {
        // The override is switched off first, which needs the ball uncovered for a moment.
        m_fCovered = 0;
        // When switching off, the style argument goes unused. The call also sets the resting
        // state, so the covered state must be chosen after it.
        SetLookOverride(false, kLookOverrideStyle);
        m_fCovered = fOn ? 1 : 0;
    }
    if (!fOn) {
        m_Picture.SetState(kStateResting);
    } else {
        m_Picture.SetState(m_nExpression == 1 ? kStateCoveredAnimated : kStateCoveredTurning);
    }
}

// ---- VyBall ------------------------------------------------------------------------------------

VyBall::VyBall(const VyBall& other) : m_pRefCount(other.m_pRefCount), m_pBall(other.m_pBall) {
    // A handle that was never renewed has no counter, and its copies have none either.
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
        // A handle may outlive the pool. Its counter is still freed, but the node is not touched,
        // since it went away with the pool.
        if (m_pBall && VyBallPool::GetInstance()) VyBallPool::GetInstance()->Release(m_pBall);
    }
    m_pRefCount = nullptr;
    m_pBall = nullptr;
}

_VyBall* VyBall::Renew() {
    VyBallPool* pPool = VyBallPool::GetInstance();
    // A sole holder keeps its counter and gives its node back before taking one. The free list
    // works from the front, so it gets that same node again, even if the pool was otherwise empty.
    if (m_pRefCount && *m_pRefCount == 1) {
        if (m_pBall && pPool) pPool->Release(m_pBall);
        m_pBall = nullptr;
    } else {
        // Other handles still share the old ball, so this one leaves them the old counter and
        // starts its own at 1.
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

// ---- VyBallPool --------------------------------------------------------------------------------

VyBallPool::VyBallPool(int nCount) : m_nodes(static_cast<std::size_t>(nCount > 0 ? nCount : 0)) {
    s_pInstance = this;
    // Linking from the back puts the first node at the front: three nodes are handed out in the
    // order 0, 1, 2. The links point into the vector, so it must not be resized afterwards.
    for (auto it = m_nodes.rbegin(); it != m_nodes.rend(); ++it) {
        it->m_pNextFree = m_pFree;
        m_pFree = &*it;
    }
    m_nFree = static_cast<int>(m_nodes.size());
}

VyBallPool::~VyBallPool() {
    // A pool built later may have taken over the instance pointer, and that one must stay
    // registered.
    if (s_pInstance == this) s_pInstance = nullptr;
}

_VyBall* VyBallPool::Take() {
    if (!m_pFree) {
        // Every caller copes with no ball (the cell stays empty); say so once per shortage.
        if (!m_fShortageLogged) TraceError("ball pool exhausted (%d balls)", GetCount());
        m_fShortageLogged = true;
        return nullptr;
    }
    // A successful take ends the shortage, so the next one is logged again.
    m_fShortageLogged = false;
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
    // Clearing the mark makes a second release of the same node return early. Otherwise the node
    // would link to itself and could be handed to two owners.
    pBall->m_fInUse = false;
    // The node is not reset here: it holds on to its templates and fetter image until Take resets
    // it.
    pBall->m_pNextFree = m_pFree;
    m_pFree = pBall;
    ++m_nFree;
}
