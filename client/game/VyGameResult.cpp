/*
 * Turns a result packet into six rows and animates them as a sliding table. Read clears the old
 * state, fills the rows, updates the users they name and starts the clock. Update derives the
 * panel's vertical position from the time since that start and hides it at the end, and Draw
 * paints what stands. Rows are placed relative to the panel's origin, while the decorations hold
 * screen positions and are shifted by the same distance on each update.
 */
#include "VyGameResult.h"

#include "CGraph.h"
#include "CImageLib.h"
#include "CReceivedPacketBase.h"
#include "PixelConvert.h"
#include "VyGameLink.h"
#include "VyRoomInfo.h"
#include "VyScreenLayout.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kNameFont = 2;  // outlined
// 4 + 1 + 2 + 2 + 2 + 4 + 4 + 1 + 1 + 1 + 2 + 2, the field sizes in the order Read takes them;
// change both together.
constexpr std::uint32_t kRowBytes = 26;  // a present row after its present byte

CDataI16* Image(const char* pszName, int bTexture) {
    CImageLib* pLib = CImageLib::Instance();
    return pLib ? pLib->GetImage(pszName, bTexture, 0, 0) : nullptr;
}

void Frame(CGraph& g, CDataI16* pImage, std::int32_t nFrame, std::int32_t x, std::int32_t y) {
    if (pImage && nFrame >= 0 && nFrame < pImage->GetFrameCount()) g.DrawImageFrame(x, y, pImage, nFrame);
}

void FrameAlpha(CGraph& g, CDataI16* pImage, std::int32_t nFrame, std::int32_t x, std::int32_t y, int nAlpha) {
    if (pImage && nFrame >= 0 && nFrame < pImage->GetFrameCount()) g.DrawImageFrameAlpha(x, y, pImage, nFrame, nAlpha);
}

std::uint16_t Colour(CGraph& g, unsigned r, unsigned gr, unsigned b) { return MakeColor(g.GetPixelFormat(), r, gr, b); }

// A number's places from `nPlaces` down to units at x0, x0 + 14, ...; a higher place is drawn
// only when the number has it.
void Digits(CGraph& g, CDataI16* pImage, std::int32_t x0, std::int32_t y, int nPlaces, unsigned nValue) {
    unsigned nDiv = 1;
    for (int i = 1; i < nPlaces; ++i) nDiv *= 10;
    for (int i = 0; i < nPlaces; ++i, nDiv /= 10) {
        // With four places, 57 skips the thousands and hundreds and draws 5 at x0 + 28 and 7 at x0
        // + 42, so the units stay in line. The units place is always drawn, which lets 0 appear.
        if (nDiv > 1 && nValue < nDiv) continue;
        Frame(g, pImage, static_cast<std::int32_t>((nValue / nDiv) % 10), x0 + 14 * i, y);
    }
}

std::int32_t DefaultLevel(std::int32_t nExperience) {
    // Without the front end's table every experience is level 1.
    (void)nExperience;
    return 1;
}

}  // namespace

void VyResultRow::Reset() {
    m_fPresent = 0;
    m_nResult = -1;
    m_nGrade = 1;
    std::memset(m_szName, 0, sizeof m_szName);
    m_wValue1 = 0;
    m_nValue2 = 0;
    m_wExpShown = 0;
    m_wExpTarget = 0;
    m_nLevel = 0;
    // The top two bits survive a reset; the rest are cleared.
    m_bFlags &= 0xC0;
}

// ---- slot decoration under the table -----------------------------------------------------------

void VyResultSlotDeco::Reset() {
    VySlotDeco::Reset();
    m_pSlotIdx = nullptr;
    m_pCurtain = nullptr;
    m_nResult = -1;
    m_rcArea = {};
    m_ptDeco = {};
}

void VyResultSlotDeco::Setup(std::int32_t nSlot, const std::int32_t (&anIds)[VyGOSlotDeco::kLayers],
                             std::int32_t nResult, const VyRect& rcArea, const VyPoint& ptDeco) {
    // Resetting before the checks means that an empty slot leaves the decoration blank.
    Reset();
    VyRoomInfo* pRoom = VyRoomInfo::Instance();
    if (!pRoom || !pRoom->GetUser(nSlot)) return;
    m_pSlotIdx = Image("Game/GameSlotIdx_S", 0);
    m_pCurtain = Image("Game/curtain_small", 1);
    VySlotDeco::Setup(nSlot, anIds);
    SetState(nResult == VyGameResult::kWin ? 2 : 3);
    m_nResult = nResult;
    m_rcArea = rcArea;
    m_ptDeco = ptDeco;
    m_nSlot = nSlot;
}

void VyResultSlotDeco::MoveBy(std::int32_t dx, std::int32_t dy) {
    if (!m_fShown) return;
    m_rcArea = VyOffsetRect(m_rcArea, dx, dy);
    m_ptDeco = VyOffsetPoint(m_ptDeco, dx, dy);
}

void VyResultSlotDeco::Draw(CGraph& graph) {
    VyRoomInfo* pRoom = VyRoomInfo::Instance();
    if (!pRoom || !VyRoomInfo::IsSlot(m_nSlot)) return;
    CUser* pUser = pRoom->GetUser(m_nSlot);
    if (m_fShown && pUser) {
        for (auto& layer : m_aLayers) {
            layer.SetPosition(m_ptDeco.x, m_ptDeco.y);
            layer.Draw(graph);
        }
        // Only results above kWin (5) draw the curtain, over the layers.
        if (m_nResult > VyGameResult::kWin) FrameAlpha(graph, m_pCurtain, 0, m_rcArea.left, m_rcArea.top, 128);
    }
    const std::int32_t nTeam = pRoom->m_aSlots[m_nSlot].m_nTeam;
    // Four team pictures per slot: team 1 in slot 2 is frame 1 + 8 = 9.
    if (nTeam >= 0 && nTeam <= 3) Frame(graph, m_pSlotIdx, nTeam + 4 * m_nSlot, m_rcArea.left, m_rcArea.top + 3);
    if (pUser) {
        const std::string& name = pUser->GetName();
        const std::int32_t n = static_cast<std::int32_t>(std::min<std::size_t>(name.size(), 31));
        // Centres the name at 6 pixels a character: between 107 and 198, 8 characters start at 152
        // - 24 - 2 = 126.
        const std::int32_t x = (m_rcArea.left + m_rcArea.right) / 2 - (n * 6) / 2 - 2;
        const std::int32_t y = (2 * m_rcArea.top + 285) / 2 - 8;
        graph.DrawText(kNameFont, x, y, name.c_str(), n, Colour(graph, 255, 255, 255), Colour(graph, 0, 0, 0));
    }
}

// ---- the panel ---------------------------------------------------------------------------------

VyGameResult::VyGameResult() {
    for (auto& r : m_aRows) r.Reset();
    for (auto& d : m_aDecos) d.Reset();
}

void VyGameResult::Reset() {
    m_pResultImg = m_pMainPat = m_pBlackPat = nullptr;
    m_fShown = 0;
    m_dwStart = 0;
    m_ptOrigin = {kNoOrigin, kNoOrigin};
    for (auto& r : m_aRows) r.Reset();
    for (auto& d : m_aDecos) d.Reset();
}

bool VyGameResult::Read(CReceivedPacketBase& pkt, std::uint32_t now) {
    Reset();
    m_pResultImg = Image("Game/ResultImg", 1);
    m_pMainPat = Image("Game/ResultMainPat", 1);
    m_pBlackPat = Image("Game/ResultBlackPat", 1);
    VyRoomInfo* pRoom = VyRoomInfo::Instance();
    bool fWhole = true;
    pkt.ReadByte();
    for (std::int32_t i = 0; i < kRows && fWhole; ++i) {
        // Screen positions that go with the panel's starting origin of y = 600. Columns are 92
        // apart, so slot 5 spans 567 to 658.
        const VyRect A{107 + 92 * i, 644, 198 + 92 * i, 777};
        const VyPoint P{153 + 92 * i, 755};
        if (pkt.GetPosition() >= pkt.GetLength()) {
            fWhole = false;
            break;
        }
        // An absent row is just this byte, and the row keeps its reset values.
        if (pkt.ReadByte() == 0) continue;
        if (pkt.GetPosition() + kRowBytes > pkt.GetLength()) {
            // A cut row: neither the row nor any user record takes a value from it.
            fWhole = false;
            break;
        }
        VyResultRow& row = m_aRows[i];
        const std::uint32_t dwSerial = pkt.ReadDWord();
        row.m_nResult = pkt.ReadByte();
        row.m_wValue1 = pkt.ReadWord();
        row.m_wExpShown = pkt.ReadWord();
        row.m_wExpTarget = pkt.ReadWord();
        const std::int32_t nExperience = static_cast<std::int32_t>(pkt.ReadDWord());
        const std::int32_t nMoney = static_cast<std::int32_t>(pkt.ReadDWord());
        // Values that are not kept are still read, so that the following fields stay in step.
        pkt.ReadByte();
        row.m_nValue2 = pkt.ReadByte();
        row.m_bFlags = pkt.ReadByte();
        pkt.ReadWord();
        pkt.ReadWord();
        row.m_nLevel = s_fnLevelFromExperience ? s_fnLevelFromExperience(nExperience) : DefaultLevel(nExperience);
        // Lets the shown value climb past a wrap: from 980 to 20 becomes 980 to 1020. Draw takes
        // each digit modulo 10, so 1020 appears as 0, 2, 0.
        if ((row.m_bFlags & 3) == 1 && row.m_wExpTarget < row.m_wExpShown) row.m_wExpTarget += 1000;
        CUser* pUser = pRoom ? pRoom->GetUser(i) : nullptr;
        // Only the user the row names takes its level, experience and money: a row for a player
        // who has left (or whose slot another user took meanwhile) changes nobody.
        if (pUser && pUser->m_dwSerial == dwSerial) {
            pUser->m_nLevel = row.m_nLevel;
            pUser->m_nExperience = nExperience;
            pUser->m_nMoney = nMoney;
            row.m_fPresent = 1;
            row.m_nGrade = pUser->m_nGrade;
            // Reset zeroed all 32 bytes and at most 31 are copied, so the name stays terminated.
            std::strncpy(row.m_szName, pUser->GetName().c_str(), sizeof row.m_szName - 1);
        }
        // Set up for whoever holds the slot now, but drawn only if the row was matched above.
        if (pUser) m_aDecos[i].Setup(i, pUser->m_anDecoration, row.m_nResult, A, P);
    }
    // Reached after a cut packet too, so the panel appears with the rows read so far.
    m_ptOrigin = {82, 600};
    m_dwStart = now;
    m_fShown = 1;
    return fWhole;
}

std::int32_t VyGameResult::GetResult(std::int32_t nSlot) const {
    if (nSlot < 0 || nSlot >= kRows || !m_aRows[nSlot].m_fPresent) return -1;
    return m_aRows[nSlot].m_nResult;
}

void VyGameResult::GetLocalOutcome(std::int32_t& nOutcome, std::int32_t& nWinner) const {
    nOutcome = kLose;
    nWinner = -1;
    VyRoomInfo* pRoom = VyRoomInfo::Instance();
    if (!pRoom) return;
    const int nLocal = VyRoomInfo::LocalPlayerCount();
    int nWinners = 0;
    for (int k = 0; k < nLocal && k < 2; ++k) {
        if (GetResult(pRoom->m_anLocalSlot[k]) == kWin) {
            nOutcome = kWin;
            ++nWinners;
            nWinner = k;
        }
    }
    // A winner is singled out only between two local players: if both win, the outcome is kWin and
    // nWinner is -1.
    if (nLocal != 2 || nWinners != 1) nWinner = -1;
}

void VyGameResult::Update(std::uint32_t now) {
    if (!m_fShown) return;
    // The unsigned difference survives a wrap of the clock: start 0xFFFFFF00 and now 0x100 give
    // 512. A time before the start comes out negative and hides the panel.
    const std::int64_t e = static_cast<std::int32_t>(now - m_dwStart);
    if (e < 0 || e > 5999) {
        m_fShown = 0;
        return;
    }
    // Climbs 0.6 pixels per millisecond: y is 300 at e = 500 and stays at 130 from e = 784.
    const std::int32_t y = std::max<std::int32_t>(600 - static_cast<std::int32_t>(static_cast<double>(e) * 0.6), 130);
    // The shift is measured from the old origin, so this must come before m_ptOrigin.y is set.
    for (auto& d : m_aDecos) d.MoveBy(0, y - m_ptOrigin.y);
    m_ptOrigin.y = y;
    for (int i = 0; i < kRows; ++i) {
        VyResultRow& r = m_aRows[i];
        if (!r.m_fPresent) continue;
        // Counts one step per call, not per millisecond, so its pace follows the rate of updates.
        if (e > 900 && r.m_wExpShown < r.m_wExpTarget) ++r.m_wExpShown;
        m_aDecos[i].Update();
    }
}

void VyGameResult::Draw(CGraph& g) {
    if (!m_fShown) return;
    VyRoomInfo* pRoom = VyRoomInfo::Instance();
    const int ox = g.GetOriginX(), oy = g.GetOriginY();
    g.SetOrigin(ox + m_ptOrigin.x, oy + m_ptOrigin.y);
    CDataI16* R = m_pResultImg;
    Frame(g, m_pMainPat, 0, 0, 0);
    FrameAlpha(g, m_pBlackPat, 0, 11, 222, 128);
    static const std::int32_t kHeaderX[5] = {188, 263, 350, 475, 528};
    for (int h = 0; h < 5; ++h) Frame(g, R, 33 + h, kHeaderX[h], 235);
    for (int i = 0; i < kRows; ++i) {
        const VyResultRow& r = m_aRows[i];
        if (!r.m_fPresent) continue;
        const std::int32_t y = 255 + 23 * i;
        Frame(g, R, 15 + i, 19, y);
        // The result is a raw packet byte; Frame ignores numbers past the image's last one.
        Frame(g, R, r.m_nResult + 18, 43, y + 2);
        // Drawn before the grade and the name so that they lie on top.
        if (pRoom && pRoom->IsLocalSlot(i)) Frame(g, R, 38, 147, y);
        Frame(g, R, r.m_nResult == kWin ? 41 : 42, 81, y + 2);
        Frame(g, R, r.m_nGrade + 21, 149, y + 1);
        g.DrawText(kNameFont, 182, y + 4, r.m_szName, static_cast<int>(std::strlen(r.m_szName)),
                   Colour(g, 255, 255, 0), Colour(g, 0, 0, 0));
        Digits(g, R, 261, y + 4, 4, r.m_wValue1);
        Digits(g, R, 376, y + 4, 3, r.m_nValue2);
        const unsigned p = r.m_wExpShown;
        Frame(g, R, static_cast<std::int32_t>((p / 100) % 10), 459, y + 4);
        Frame(g, R, static_cast<std::int32_t>((p / 10) % 10), 473, y + 4);
        Frame(g, R, 11, 487, y + 4);
        Frame(g, R, static_cast<std::int32_t>(p % 10), 494, y + 4);
        Frame(g, R, 10, 508, y + 4);
        VyGameLink& link = GetVyGameLink();
        if (link.DrawLevelIcon) link.DrawLevelIcon(g, 546, y + 3, r.m_nLevel);
    }
    // The decorations carry screen positions, so the caller's origin must be back before they are
    // drawn.
    g.SetOrigin(ox, oy);
    for (int i = 0; i < kRows; ++i) {
        if (m_aRows[i].m_fPresent) m_aDecos[i].Draw(g);
    }
}
