/*
 * Runs short timed pictures from start to deletion. An effect's Start looks up its image and
 * clears its state, Update moves its counter or timer on and marks it finished, and Draw paints
 * what Update left. VyEffectList owns the effects, keeps them sorted by order and deletes each one
 * in the same pass in which it finishes. Images are borrowed from CImageLib, and a missing image
 * or frame draws nothing. The countdown ends by passing a start glyph to the glyph manager.
 */
#include "VyEffect.h"

#include "CGraph.h"
#include "CImageLib.h"
#include "VyGameLink.h"
#include "VyGlyph.h"
#include "VyItemKindTable.h"
#include "VyRoomInfo.h"
#include "VyScreenLayout.h"

#include <algorithm>

namespace {

constexpr int kSndGameStart = 11;
constexpr int kSndCounter = 38;

CDataI16* Image(const char* pszName, int bTexture) {
    CImageLib* pLib = CImageLib::Instance();
    return pLib ? pLib->GetImage(pszName, bTexture, 0, 0) : nullptr;
}

// Guards both drawing helpers, so -1 can stand for no picture, as with a slot flash before its
// first update.
bool HasFrame(const CDataI16* pImage, std::int32_t nFrame) {
    return pImage && nFrame >= 0 && nFrame < pImage->GetFrameCount();
}

void DrawFrame(CDataI16* pImage, std::int32_t nFrame, std::int32_t x, std::int32_t y) {
    CGraph* pGraph = CGraph::Instance();
    if (pGraph && HasFrame(pImage, nFrame)) pGraph->DrawImageFrame(x, y, pImage, nFrame);
}

void DrawFrameAlpha(CDataI16* pImage, std::int32_t nFrame, std::int32_t x, std::int32_t y, std::int32_t nAlpha) {
    CGraph* pGraph = CGraph::Instance();
    if (pGraph && HasFrame(pImage, nFrame)) pGraph->DrawImageFrameAlpha(x, y, pImage, nFrame, nAlpha);
}

// Goes from a board's view index to its room slot, then asks whether that slot is local. Without a
// room the answer is no.
bool IsLocalView(std::int32_t nView) {
    VyRoomInfo* pRoom = VyRoomInfo::Instance();
    return pRoom && pRoom->IsLocalSlot(pRoom->SlotOfViewIndex(nView));
}

// The point at which a board's flashes stand: the top-left corner of its frame.
VyPoint EffectPoint(std::int32_t nView) {
    VyScreenLayout* pLayout = VyScreenLayout::GetInstance();
    if (!pLayout || nView < 0 || nView >= VyScreenLayout::kViews) return {};
    const VyRect& rc = pLayout->m_aSlotRecords[nView].m_rcFrame;
    return {rc.left, rc.top};
}

}  // namespace

void VyEffectSound(const VyEffect& e, int nSound) {
    if (!e.m_fSound) return;
    VyGameLink& link = GetVyGameLink();
    if (link.PlaySound) link.PlaySound(nSound);
}

// Integer division drops the fraction: counter 16 gives 255 - 25 = 230 and 25 gives 255 - 255 = 0.
// Below 15 the result passes 255 (637 at counter 0), so callers use it only from 16 on.
std::int32_t VyFadeAlpha(std::int32_t nCounter) { return 255 + (15 - nCounter) * 255 / 10; }

// ---- the list ----------------------------------------------------------------------------------

void VyEffectList::Add(VyEffect* pEffect) {
    if (!pEffect) return;
    // Finds the first entry with a higher order: adding order 3 to 1, 3, 3, 5 lands before the 5.
    // The comparison reads m_nOrder through each pointer it visits, so the list must hold no
    // emptied entries here.
    auto it = std::upper_bound(m_effects.begin(), m_effects.end(), pEffect->m_nOrder,
                               [](std::int32_t order, const std::unique_ptr<VyEffect>& e) { return order < e->m_nOrder; });
    m_effects.insert(it, std::unique_ptr<VyEffect>(pEffect));
}

void VyEffectList::Update(std::int32_t nTicks) {
    // An effect's update may add to a list (the countdown hands its glyph elsewhere), so walk by
    // index and sweep afterwards.
    for (std::size_t i = 0; i < m_effects.size(); ++i) {
        if (!m_effects[i]) continue;
        m_effects[i]->Update(nTicks);
        // Emptying the pointer deletes the effect but leaves its place, so the indexes of the
        // entries behind it stay put until the sweep.
        if (m_effects[i]->IsFinished()) m_effects[i].reset();
    }
    m_effects.erase(std::remove(m_effects.begin(), m_effects.end(), nullptr), m_effects.end());
}

void VyEffectList::DrawAll() {
    for (auto& e : m_effects) {
        if (e) e->Draw();
    }
}

// Deletes at once, so it must not be called on a list from inside one of that list's own effect
// updates: the running effect could be destroyed.
void VyEffectList::RemoveKind(std::uint8_t nKind) {
    m_effects.erase(std::remove_if(m_effects.begin(), m_effects.end(),
                                   [nKind](const std::unique_ptr<VyEffect>& e) { return e && e->m_nKind == nKind; }),
                    m_effects.end());
}

// ---- judgement pictures and combo --------------------------------------------------------------

void VyJudgeEffect::Start(std::int32_t x, std::int32_t y) {
    m_pImage = Image(m_nKind == kEffectGood ? "Game/Good" : m_nKind == kEffectCool ? "Game/Cool" : "Game/Great", 1);
    m_nCounter = 0;
    m_fFinished = 0;
    m_nX = x;
    m_nY = y;
}

void VyJudgeEffect::Update(std::int32_t) {
    // Counted in updates, not ticks: the picture lasts 26 frames of its list.
    ++m_nCounter;
    if (m_nCounter > 25) m_fFinished = 1;
}

void VyJudgeEffect::Draw() {
    if (m_fFinished) return;
    if (m_nCounter < 16) {
        DrawFrame(m_pImage, 0, m_nX, m_nY);
    } else {
        DrawFrameAlpha(m_pImage, 0, m_nX, m_nY, VyFadeAlpha(m_nCounter));
    }
}

void VyComboEffect::Start(std::int32_t x, std::int32_t y, std::int32_t nCombo) {
    m_pImage = Image("Game/Combo", 1);
    m_pNumbers = Image("Game/ComboNumber", 1);
    m_nCounter = 0;
    m_fFinished = 0;
    m_nX = x;
    m_nY = y;
    // A negative combo would give negative remainders in Draw, which match no frame; clamped to 0
    // it shows a single 0.
    m_nCombo = std::max<std::int32_t>(nCombo, 0);
    m_nDigits = 0;
    // 105 goes 105, 10, 1 and counts 2.
    for (std::int32_t n = m_nCombo; n >= 10; n /= 10) ++m_nDigits;
}

void VyComboEffect::Draw() {
    if (m_fFinished) return;
    const bool fFade = m_nCounter >= 16;
    const std::int32_t nAlpha = VyFadeAlpha(m_nCounter);
    auto draw = [&](CDataI16* pImage, std::int32_t nFrame, std::int32_t x) {
        if (fFade) {
            DrawFrameAlpha(pImage, nFrame, x, m_nY, nAlpha);
        } else {
            DrawFrame(pImage, nFrame, x, m_nY);
        }
    };
    draw(m_pImage, 0, m_nX);
    // Digits from the lowest, right-aligned against the combo picture's anchor.
    std::int32_t n = m_nCombo;
    std::int32_t pen = m_nX;
    // For 105 this draws 5, 0, 1, moving the pen left by each digit's own width before drawing it.
    // The bound is inclusive because m_nDigits is one less than the digit count.
    for (std::int32_t i = 0; i <= m_nDigits; ++i) {
        const std::int32_t d = n % 10;
        n /= 10;
        if (HasFrame(m_pNumbers, d)) {
            const auto& f = m_pNumbers->GetFrame(d);
            pen -= f.nRight - f.nLeft;
        }
        draw(m_pNumbers, d, pen);
    }
}

// ---- an item flying to its target --------------------------------------------------------------

void VyUsingItemEffect::Start(std::int32_t nCode, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    m_pImage = Image("Game/item", 1);
    m_Path.Init(x0, y0, x1, y1, 10);
    m_nX = x0;
    m_nY = y0;
    VyItemKindTable* pKinds = VyItemKindTable::Instance();
    m_nIcon = pKinds ? pKinds->IconOfCode(nCode) : -1;
    m_Timer.Reset();
    m_Timer.SetDuration(15);
    m_Timer.Start();
    m_fFinished = 0;
}

void VyUsingItemEffect::Update(std::int32_t nTicks) {
    m_Timer.Advance(nTicks);
    m_Path.Advance(nTicks);
    VyPoint pt;
    m_Path.GetPosition(pt);
    m_nX = pt.x;
    m_nY = pt.y;
    if (m_Timer.IsFinished()) m_fFinished = 1;
}

void VyUsingItemEffect::Draw() {
    if (m_fFinished) return;
    const std::int32_t e = m_Timer.GetElapsed();
    if (e < 11) {
        DrawFrame(m_pImage, 0, m_nX, m_nY);
        DrawFrame(m_pImage, m_nIcon, m_nX, m_nY);
    } else {
        // Elapsed 11 to 14 give 204, 153, 102 and 51.
        const std::int32_t nAlpha = 255 + (10 - e) * 255 / 5;
        DrawFrameAlpha(m_pImage, m_nIcon, m_nX, m_nY, nAlpha);
        DrawFrameAlpha(m_pImage, 0, m_nX, m_nY, nAlpha);
    }
}

// ---- shield and slot flashes -------------------------------------------------------------------

void VyShieldEffect::Start(std::int32_t nView) {
    m_nView = nView;
    m_pImage = Image(IsLocalView(nView) ? "Game/Shield_Norm" : "Game/Shield_Small", 1);
    m_Timer.Reset();
    m_Timer.SetDuration(2 * (m_pImage ? m_pImage->GetFrameCount() : 0));
    m_Timer.Start();
    m_fFinished = 0;
    m_nFrame = 0;
}

void VyShieldEffect::Update(std::int32_t nTicks) {
    m_Timer.Advance(nTicks);
    if (m_Timer.IsFinished()) {
        m_fFinished = 1;
        return;
    }
    // Elapsed 1 and 2 show frame 0, 3 and 4 show frame 1. An elapsed time of 0 also gives 0, since
    // -1 / 2 truncates towards zero.
    m_nFrame = (m_Timer.GetElapsed() - 1) / 2;
}

void VyShieldEffect::Draw() {
    if (m_fFinished || !m_pImage) return;
    const std::int32_t nLast = m_pImage->GetFrameCount() - 1;
    const VyPoint pt = EffectPoint(m_nView);
    DrawFrameAlpha(m_pImage, m_nFrame, pt.x, pt.y, m_nFrame == 0 || m_nFrame == nLast ? 20 : 30);
}

void VySlotEffect::Start(std::int32_t nView) {
    m_nView = nView;
    m_pImage = Image("Game/SlotSF", 0);
    m_nFrameBase = IsLocalView(nView) ? 0 : 3;
    m_nFrame = -1;
    m_Timer.Reset();
    // One flash plays only half of the image's frames at two ticks each. With 6 frames that is 6
    // ticks, a span of three frames from base 0 for a local board or base 3 for another.
    m_Timer.SetDuration((2 * (m_pImage ? m_pImage->GetFrameCount() : 0)) / 2);
    m_Timer.Start();
    m_fFinished = 0;
}

void VySlotEffect::Update(std::int32_t nTicks) {
    m_Timer.Advance(nTicks);
    if (m_Timer.IsFinished()) {
        m_fFinished = 1;
        return;
    }
    m_nFrame = (m_Timer.GetElapsed() - 1) / 2 + m_nFrameBase;
}

void VySlotEffect::Draw() {
    if (m_fFinished) return;
    const VyPoint pt = EffectPoint(m_nView);
    DrawFrame(m_pImage, m_nFrame, pt.x, pt.y);
}

// ---- the countdown -----------------------------------------------------------------------------

void VyCounterEffect::Start() {
    m_pImage = Image("game/StartCount", 0);
    m_nShown = 0;
    m_nElapsed = 0;
    m_fFinished = 0;
}

void VyCounterEffect::Update(std::int32_t nTicks) {
    if (m_fFinished) return;
    m_nElapsed += nTicks;
    // 30 ticks a number: elapsed 0 to 29 give 2, 30 to 59 give 1, 60 to 89 give 0, and 90 gives
    // -1, which ends the count.
    const std::int32_t c = 2 - m_nElapsed / 30;
    // m_nShown starts at 0 while the count begins at 2, so the first update already plays the
    // sound; it plays again on reaching 1 and 0.
    if (c != m_nShown && c >= 0) VyEffectSound(*this, kSndCounter);
    m_nShown = c;
    if (c < 0) {
        // Without a glyph manager no glyph is made, but the start sound is still requested and the
        // effect still ends.
        if (VyGlyphEffectMgr* pGlyphs = VyGlyphEffectMgr::Instance()) {
            auto* pGlyph = new CGOStartGlyph();
            pGlyph->Start();
            pGlyphs->Add(pGlyph);
        }
        VyEffectSound(*this, kSndGameStart);
        m_fFinished = 1;
    }
}

void VyCounterEffect::Draw() {
    if (m_nShown >= 0) DrawFrame(m_pImage, m_nShown, 312, 274);
}
