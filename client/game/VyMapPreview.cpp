/*
 * Keeps a private copy of a map's cells and draws it as ball pictures. SetMap fills the copy, Draw
 * reads it, and Reset empties it, which leaves Draw nothing to show. Width and height are still
 * read from the map itself, so the map must outlive its preview.
 */
#include "VyMapPreview.h"

#include "CGraph.h"
#include "VyGameLink.h"
#include "VyMap.h"
#include "VyRoomInfo.h"

namespace {
constexpr std::uint8_t kNoBall = 255;
}

void VyMapPreview::Reset() {
    m_fVisible = 1;
    m_nMapIndex = -1;
    m_pMap = nullptr;
    m_aCells.clear();
}

VyPoint VyMapPreview::CellPoint(std::int32_t x, std::int32_t y) {
    // Columns stand 22 pixels apart and odd rows shift right by half that. Cell (3, 5) gives 282 +
    // 7 * 11 = 359 and 231 - 30 = 201. The doubled remainder keeps a negative odd row at 1.
    return {282 + (2 * x + (y % 2 + 2) % 2) * 11, 231 - y * 6};
}

void VyMapPreview::SetMap(std::int32_t nIndex, std::int32_t) {
    // With two or more local players the earlier preview stays as it is.
    if (VyRoomInfo::LocalPlayerCount() >= 2) return;
    Reset();
    VyMapMgr* pMaps = VyMapMgr::GetInstance();
    if (!pMaps || nIndex < 0 || nIndex >= pMaps->GetCount()) {
        VyGameLink& link = GetVyGameLink();
        if (link.ShowMessageBox) link.ShowMessageBox("\xB8\xCA \xC0\xCE\xB5\xA6\xBD\xBA\xB0\xA1 \xC0\xDF\xB8\xF8 \xBC\xB3\xC1\xA4\xB5\xC7\xBE\xFA\xBD\xC0\xB4\xCF\xB4\xD9 ");
        return;
    }
    VyMap* pMap = pMaps->GetMap(nIndex);
    if (!pMap) {
        Reset();
        return;
    }
    m_nMapIndex = nIndex;
    m_pMap = pMap;
    if (!pMap->m_fPlaceholder) {
        const std::size_t n = static_cast<std::size_t>(pMap->m_nWidth) * pMap->m_nHeight;
        if (pMap->m_pCells.size() < n) {
            VyGameLink& link = GetVyGameLink();
            if (link.ShowMessageBox) link.ShowMessageBox("Critical Error");
            m_fVisible = 1;
            return;
        }
        // The copy holds the random cells empty; the map keeps its fill.
        const std::uint8_t fFilled = pMap->m_fFilled;
        const std::int32_t nSeed = pMap->m_nFillSeed;
        // Flag and seed are read before this reset so that the same fill can be put back after the
        // copy.
        pMap->ResetRandomCells();
        m_aCells.assign(pMap->m_pCells.begin(), pMap->m_pCells.begin() + static_cast<std::ptrdiff_t>(n));
        if (fFilled) pMap->FillRandomCells(static_cast<std::uint16_t>(nSeed));
        for (int k = 0; k < kKinds; ++k) {
            m_aBalls[k].Setup(-1, 1, 4, static_cast<std::uint8_t>(k));
            m_aBalls[k].SetState(1);
        }
    }
    m_fVisible = 1;
}

void VyMapPreview::Draw() {
    if (CGraph* pGraph = CGraph::Instance()) Draw(*pGraph);
}

void VyMapPreview::Draw(CGraph& graph) {
    if (!m_fVisible || !m_pMap || m_pMap->m_fPlaceholder || m_aCells.empty()) return;
    const std::int32_t W = m_pMap->m_nWidth, H = m_pMap->m_nHeight;
    for (std::int32_t x = 0; x < W; ++x) {
        for (std::int32_t y = 0; y < H; ++y) {
            const std::uint8_t kind = static_cast<std::uint8_t>(m_aCells[static_cast<std::size_t>(x * H + y)] >> 8);
            // Kinds beyond the eleven pictures (and "no ball") show nothing.
            if (kind == kNoBall || kind >= kKinds) continue;
            VyGOBall& b = m_aBalls[kind];
            const VyPoint pt = CellPoint(x, y);
            // One ball object per kind serves all its cells, so it must be moved before each draw.
            b.SetPosition(pt.x, pt.y);
            b.ForgetPosition();
            b.Draw(graph);
        }
    }
}
