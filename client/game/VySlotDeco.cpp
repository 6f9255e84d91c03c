/*
 * Builds, animates and draws stacks of five picture layers, at a player's place on the board or at
 * a fixed point in a panel, and tallies a board's removals and score. Setup turns style numbers
 * into template names and shows style 0 while the wanted picture is not available; a layer's
 * Update then tries the wanted style again. Setup comes first, since a stack is not drawn until it
 * sets m_fShown.
 */
#include "VySlotDeco.h"

#include "CGraph.h"
#include "CPackSysMan.h"
#include "Common/Utility.h"
#include "VyGameLink.h"
#include "VyRoomInfo.h"
#include "VyScreenLayout.h"

// ---- VyGOSlotDeco ------------------------------------------------------------------------------

std::string VyGOSlotDeco::TemplateName(std::int32_t nLayer, std::int32_t nStyle, std::uint8_t fNormalSize) {
    // Layer 2, style 37 in the small size gives "slotdeco2/slotdeco2_0037_S".
    return StrFormat("slotdeco%.1d/slotdeco%d_%.4d_%s", nLayer, nLayer, nStyle, fNormalSize ? "N" : "S");
}

std::string VyGOSlotDeco::FileName(std::int32_t nLayer, std::int32_t nStyle, std::uint8_t fNormalSize) {
    return StrFormat("slotdeco%.1d_%.4d_%s", nLayer, nStyle, fNormalSize ? "N" : "S");
}

bool VyGOSlotDeco::HasImage() const {
    if (!m_pTemplate) return false;
    const auto& states = m_pTemplate->GetStates();
    // The state must be known to be non-negative before the cast to size_t, which would turn -1
    // into a huge index.
    return m_nState >= 0 && m_nState < static_cast<std::int32_t>(states.size()) &&
           states[static_cast<std::size_t>(m_nState)].image.Get() != nullptr;
}

void VyGOSlotDeco::Draw(CGraph& graph) {
    if (HasImage()) CGameObject::Draw(graph);
}

void VyGOSlotDeco::DrawFilled(CGraph& graph, std::uint16_t wColour) {
    if (HasImage()) CGameObject::DrawFilled(graph, wColour);
}

void VyGOSlotDeco::DrawAlpha(CGraph& graph, std::uint32_t nAlpha) {
    if (HasImage()) CGameObject::DrawAlpha(graph, nAlpha);
}

void VyGOSlotDeco::DrawSecondary(CGraph& graph) {
    if (HasImage()) CGameObject::DrawSecondary(graph);
}

void VyGOSlotDeco::Reset() {
    m_nStyle = -1;
    m_nVariant = -1;
    m_fNormalSize = 1;
    m_fLoaded = 0;
    m_pTemplate = nullptr;
    SetValid(1);
}

bool VyGOSlotDeco::Setup(std::int32_t nStyle, std::int32_t nLayer, std::uint8_t fNormalSize) {
    Reset();
    m_nStyle = nStyle;
    m_nVariant = nLayer;
    m_fNormalSize = fNormalSize;
    // Style 0 or less counts as loaded whatever SetTemplate returns, so Update does not retry it.
    if (nStyle <= 0) {
        SetTemplate(TemplateName(nLayer, 0, fNormalSize).c_str());
        m_fLoaded = 1;
        return true;
    }
    if (EnsureTemplate(nStyle, nLayer, fNormalSize, true) &&
        SetTemplate(TemplateName(nLayer, nStyle, fNormalSize).c_str())) {
        m_fLoaded = 1;
        return true;
    }
    // m_nStyle still holds the wanted style while the style 0 picture stands in, and m_fLoaded 0
    // makes Update try again.
    SetTemplate(TemplateName(nLayer, 0, fNormalSize).c_str());
    m_fLoaded = 0;
    return false;
}

bool VyGOSlotDeco::EnsureTemplate(std::int32_t nStyle, std::int32_t nLayer, std::uint8_t fNormalSize, bool fRequest) {
    const std::string strFile = FileName(nLayer, nStyle, fNormalSize);
    const std::string strTable = "ObjectTable/" + strFile;
    CPackSysMan* pPacks = CPackSysMan::Instance();
    if (pPacks && pPacks->HasEntry(strTable.c_str())) return true;
    if (!fRequest) return false;
    VyRequestShopFile(strFile);
    // Looks again in case the request was met before it returned; otherwise the caller gets false
    // and a later try can find the entry.
    return pPacks && pPacks->HasEntry(strTable.c_str());
}

bool VyGOSlotDeco::RetryStyle() {
    if (m_fLoaded) return true;
    // Setup runs Reset and SetTemplate, so the animation cursor and position are put back after
    // it. Its parameters are copies, which matters here: Reset sets m_nStyle and m_nVariant to -1
    // before Setup stores them again.
    const std::int32_t nState = m_nState, nIndex = m_nIndex, nCounter = m_nCounter, x = m_nX, y = m_nY;
    const bool fLoaded = Setup(m_nStyle, m_nVariant, m_fNormalSize);
    m_nState = nState;
    m_nIndex = nIndex;
    m_nCounter = nCounter;
    m_nX = x;
    m_nY = y;
    return fLoaded;
}

int VyGOSlotDeco::Update() {
    if (!m_fValid) return 0;
    if (!m_fLoaded) RetryStyle();
    // Returning 0 without a picture keeps a layer from reporting 1, which VySlotDeco::Update takes
    // as the end of a state.
    return HasImage() ? CGameObject::Update() : 0;
}

// ---- VySlotDeco --------------------------------------------------------------------------------

void VySlotDeco::Reset() {
    m_fShown = 0;
    m_nSlot = -1;
    m_nState = 0;
    m_nBaseState = 0;
    for (auto& l : m_aLayers) l.Reset();
}

void VySlotDeco::Setup(std::int32_t nSlot, const std::int32_t (&anStyles)[VyGOSlotDeco::kLayers]) {
    Reset();
    m_nSlot = nSlot;
    VyRoomInfo* pRoom = VyRoomInfo::Instance();
    const std::uint8_t fNormal = pRoom && pRoom->IsLocalSlot(nSlot) ? 1 : 0;
    for (int i = 0; i < VyGOSlotDeco::kLayers; ++i) {
        m_aLayers[i].Setup(anStyles[i], i, fNormal);
        m_aLayers[i].SetState(0);
    }
    m_fShown = 1;
    m_nBaseState = 0;
}

void VySlotDeco::SetLayerState(int nLayer, std::int32_t nState) {
    if (nLayer < 0 || nLayer >= VyGOSlotDeco::kLayers) return;
    VyGOSlotDeco& layer = m_aLayers[nLayer];
    // A layer whose template lacks the state keeps its current one: with 3 states, a request for 5
    // changes nothing.
    if (!layer.m_pTemplate || nState < 0 || nState >= static_cast<std::int32_t>(layer.m_pTemplate->GetStates().size())) {
        return;
    }
    layer.SetState(nState);
}

void VySlotDeco::SetState(std::int32_t nState) {
    // Asking for the current state does not restart its animation.
    if (!m_fShown || nState == m_nState) return;
    m_nState = nState;
    for (int i = 0; i < VyGOSlotDeco::kLayers; ++i) SetLayerState(i, nState);
}

void VySlotDeco::Update() {
    if (!m_fShown) return;
    for (int i = 0; i < VyGOSlotDeco::kLayers; ++i) {
        const int nStep = m_aLayers[i].Update();
        // A one-shot state ends when layer 1 rests on an endless frame.
        if (i == 1 && nStep == 1) {
            SetState(m_nBaseState);
            return;
        }
    }
}

void VySlotDeco::Draw() {
    if (CGraph* pGraph = CGraph::Instance()) Draw(*pGraph);
}

void VySlotDeco::Draw(CGraph& graph) {
    if (!m_fShown) return;
    VyRoomInfo* pRoom = VyRoomInfo::Instance();
    VyScreenLayout* pLayout = VyScreenLayout::GetInstance();
    if (!pRoom || !pLayout) return;
    const std::int32_t v = pRoom->ViewIndexOfSlot(m_nSlot);
    if (v < 0 || v >= VyScreenLayout::kViews) return;
    const VyLayoutSlot& rec = pLayout->m_aSlotRecords[v];
    VyPoint pt;
    bool fShadow;
    // The local player's stack uses point 0 with a shadow in every state. Another player's uses
    // point 1 with a shadow up to state 3, then point 0 without one, so state 5 there has no
    // shadow.
    if (pRoom->IsLocalSlot(m_nSlot)) {
        pt = rec.m_aptDeco[0];
        fShadow = true;
    } else if (m_nState <= 3) {
        pt = rec.m_aptDeco[1];
        fShadow = true;
    } else {
        pt = rec.m_aptDeco[0];
        fShadow = false;
    }
    for (int i = 0; i < VyGOSlotDeco::kLayers; ++i) {
        VyGOSlotDeco& layer = m_aLayers[i];
        layer.SetPosition(pt.x, pt.y);
        layer.ForgetPosition();
        // Drawn between layers 0 and 1, so the shadow falls on layer 0 and stays beneath layers 1
        // to 4.
        if (i == 1 && fShadow) layer.DrawShadow(graph);
        layer.Draw(graph);
    }
}

// ---- VySlotDecoPanel ---------------------------------------------------------------------------

void VySlotDecoPanel::Setup(const std::int32_t (&anStyles)[VyGOSlotDeco::kLayers], std::int32_t x, std::int32_t y) {
    for (int i = 0; i < VyGOSlotDeco::kLayers; ++i) {
        m_aLayers[i].Setup(anStyles[i], i, 1);
        m_aLayers[i].SetState(0);
    }
    m_nX = x;
    m_nY = y;
    m_fShown = 1;
}

void VySlotDecoPanel::Draw(CGraph& graph) {
    if (!m_fShown) return;
    for (int i = 0; i < VyGOSlotDeco::kLayers; ++i) {
        VyGOSlotDeco& layer = m_aLayers[i];
        layer.SetPosition(m_nX, m_nY);
        layer.ForgetPosition();
        if (i == 1) layer.DrawShadow(graph);
        layer.Draw(graph);
    }
}

// ---- VyScoreStats ------------------------------------------------------------------------------

void VyScoreStats::Reset() {
    for (auto& n : m_anRemoved) n = 0;
    m_nRemovedTotal = 0;
    m_nMaxCombo = 0;
    m_nScore = 0;
    m_nGreatCount = 0;
    m_nCoolCount = 0;
    m_nGoodCount = 0;
}

std::int32_t VyScoreStats::Get(std::int32_t i) const {
    // Indexes 0 to 10 are the per-kind counts. The case numbers below are literals that continue
    // from kKinds, so changing kKinds means renumbering them.
    if (i >= 0 && i < kKinds) return m_anRemoved[i];
    switch (i) {
    case 11: return m_nRemovedTotal;
    case 12: return m_nMaxCombo;
    case 13: return m_nScore;
    case 14: return m_nGreatCount;
    case 15: return m_nCoolCount;
    case 16: return m_nGoodCount;
    default: return 0;
    }
}

void VyScoreStats::AddRemoval(const std::vector<std::uint8_t>& kinds, std::int32_t nCombo) {
    if (kinds.empty()) return;
    std::int32_t c = 0;
    for (std::uint8_t k : kinds) {
        // Kinds of 11 and above are ignored altogether. Kinds 8 to 10 enter the counts and the
        // total, but not c, which decides the grade and the score.
        if (k >= kKinds) continue;
        ++m_anRemoved[k];
        ++m_nRemovedTotal;
        if (k < 8) ++c;
    }
    if (nCombo > m_nMaxCombo) m_nMaxCombo = nCombo;
    std::int32_t nBonus = 0;
    if (c >= 8) {
        ++m_nGreatCount;
        nBonus = 3;
    } else if (c >= 6) {
        ++m_nCoolCount;
        nBonus = 2;
    } else if (c >= 4) {
        ++m_nGoodCount;
        nBonus = 1;
    }
    // Six balls of kinds below 8 and one of kind 9 with combo 2 add 7 to the total and one cool,
    // and score 6 + 2 + 1 = 9.
    m_nScore += c + nBonus + (nCombo != 0 ? 1 : 0);
}
