/*
 * Keeps the six slots of a room and the groups that score together, and draws the marks, covers
 * and user names that belong to the slots. EnterSlot and LeaveSlot fill and empty slots and keep
 * the list of local players' slots in step; GroupOfSlot turns a team into a group, and
 * ViewIndexOfSlot turns a slot into a screen position. BeginRound records each slot's group and
 * marks seated users as playing, and that state lets LeaveSlot shrink a group's score when a
 * player goes. The view reads the room on each Draw and draws nothing until every local player has
 * a slot.
 */
#include "VyRoomInfo.h"

#include "CGraph.h"
#include "CImageLib.h"
#include "CSendPacket.h"
#include "Common/Utility.h"
#include "VyGameLink.h"
#include "VyScreenLayout.h"

#include <algorithm>

namespace {
constexpr std::uint32_t kPacketSlotCommand = 76;
constexpr int kNameFont = 2;  // outlined
}  // namespace

// Deletes the user record the slot owns, so a pointer obtained from GetUser must not be used after
// this.
void VyRoomSlot::Reset() {
    m_nTeam = kTeamEmptied;
    m_fLocal = 0;
    m_nSlotState = 0;
    m_nViewIndex = -1;
    m_pUser.reset();
    m_dwUserSerial = 0;
}

VyRoomInfo::VyRoomInfo() {
    Reset();
    // Reset leaves the download-server list alone, so the count gets its starting value here.
    m_nServerCount = 0;
}

VyRoomInfo::~VyRoomInfo() {
    for (auto& s : m_aSlots) s.Reset();
}

// Clamped to 0..2 because m_anLocalSlot has two entries and callers index it up to this count.
// Without a link function the count is 0.
int VyRoomInfo::LocalPlayerCount() {
    VyGameLink& link = GetVyGameLink();
    const int n = link.GetLocalPlayerCount ? link.GetLocalPlayerCount() : 0;
    return std::clamp(n, 0, 2);
}

void VyRoomInfo::Reset() {
    m_fItems = 1;
    m_nOption = 0;
    m_fLocked = 0;
    m_wRoomIndex = 0;
    m_wRoomNumber = 0;
    m_dwRoomKey = 0;
    m_nChosenMap = 0;
    m_nMatchMap = 2;
    m_nMapSeed = 17525;
    m_nMatchSeed = 42423;
    m_nMasterSlot = -1;
    m_dwRoundValue = 0;
    m_strTitle.clear();
    for (auto& s : m_aSlots) s.Reset();
    m_anLocalSlot[0] = m_anLocalSlot[1] = -1;
    for (int g = 0; g < kGroups; ++g) {
        m_anGroupScore[g] = 0;
        // The count stays at -1 until ComputeGroups runs, which starts each group from 0.
        m_anGroupCount[g] = -1;
    }
    for (auto& g : m_anSlotGroup) g = -1;
}

void VyRoomInfo::EnterSlot(std::int32_t nSlot, CUser* pUser, std::int32_t nTeam, std::int32_t nState) {
    // Ownership is taken before the slot check so that the early return deletes the record as
    // well.
    std::unique_ptr<CUser> user(pUser);
    if (!IsSlot(nSlot)) {
        TraceError("room: a user enters slot %d", nSlot);
        return;
    }
    VyRoomSlot& slot = m_aSlots[nSlot];
    slot.m_pUser = std::move(user);
    slot.m_dwUserSerial = slot.m_pUser ? slot.m_pUser->m_dwSerial : 0;
    slot.m_nTeam = nTeam;
    slot.m_nSlotState = nState;
    VyGameLink& link = GetVyGameLink();
    const int k = link.FindLocalPlayerBySerial ? link.FindLocalPlayerBySerial(slot.m_dwUserSerial) : -1;
    // Only 0 and 1 index m_anLocalSlot; with any other answer the user counts as remote.
    if (slot.m_pUser && (k == 0 || k == 1)) {
        m_anLocalSlot[k] = nSlot;
        slot.m_fLocal = 1;
    } else {
        slot.m_fLocal = 0;
    }
    // ViewIndexOfSlot hands back a stored index unless it is -1, so the previous one is wiped
    // first. This has to follow the local-player assignments above, since the position depends on
    // them.
    slot.m_nViewIndex = -1;
    slot.m_nViewIndex = ViewIndexOfSlot(nSlot);
}

// Returns 1 when the slot was emptied and 0 when nothing was changed.
int VyRoomInfo::LeaveSlot(std::int32_t nSlot, std::uint32_t dwSerial, std::int32_t nTeam) {
    if (!IsSlot(nSlot)) return 0;
    VyRoomSlot& slot = m_aSlots[nSlot];
    // The serial must match the stored one, so a leave naming someone else does not throw out the
    // user who sits here now.
    if (slot.m_dwUserSerial != dwSerial) return 0;
    // The group recorded by ComputeGroups is used, not one derived from the slot's present team,
    // because the member counts were taken with it.
    const std::int32_t g = m_anSlotGroup[nSlot];
    if (slot.m_nSlotState == kStatePlaying && IsGroup(g)) {
        const std::int32_t nOld = m_anGroupCount[g];
        if (nOld > 1) {
            m_anGroupCount[g] = nOld - 1;
            // The leaver's equal share is removed: 900 points among 3 members become 600 among 2.
            // The product is formed in 64 bits so that it cannot overflow, and the division drops
            // fractions, so 100 points among 3 become 66.
            m_anGroupScore[g] = static_cast<std::int32_t>(static_cast<std::int64_t>(m_anGroupScore[g]) * (nOld - 1) / nOld);
        } else {
            m_anGroupCount[g] = 0;
            m_anGroupScore[g] = 0;
        }
        m_anSlotGroup[nSlot] = -1;
    }
    slot.Reset();
    // Reset has just set kTeamEmptied; the caller's value replaces it and decides which cover Draw
    // shows.
    slot.m_nTeam = nTeam;
    slot.m_nSlotState = 0;
    VyGameLink& link = GetVyGameLink();
    const int k = link.FindLocalPlayerBySerial ? link.FindLocalPlayerBySerial(dwSerial) : -1;
    if (k == 0 || k == 1) m_anLocalSlot[k] = -1;
    return 1;
}

// A slot that was reset holds serial 0, so searching for 0 finds the first slot with that value,
// not a user.
std::int32_t VyRoomInfo::FindSlotByUserId(std::uint32_t dwSerial) const {
    for (int s = 0; s < kSlots; ++s) {
        if (m_aSlots[s].m_dwUserSerial == dwSerial) return s;
    }
    return -1;
}

// A local slot that is not entry 0 of m_anLocalSlot is taken to be entry 1.
std::int32_t VyRoomInfo::LocalIndexOfSlot(std::int32_t nSlot) const {
    if (!IsSlot(nSlot) || !m_aSlots[nSlot].m_fLocal) return -1;
    return m_anLocalSlot[0] == nSlot ? 0 : 1;
}

std::int32_t VyRoomInfo::GetLocalPlayerTeam(int k) const {
    if (k < 0 || k > 1 || !IsSlot(m_anLocalSlot[k])) return -1;
    return m_aSlots[m_anLocalSlot[k]].m_nTeam;
}

// Local players take the first positions, and the other slots follow in slot order, empty ones
// included. With one local player in slot 2, that slot gets 0, slots 0 and 1 get 1 and 2, and slot
// 3 gets 3. The result is stored only by EnterSlot; a slot whose index is -1 is worked out anew on
// each call.
std::int32_t VyRoomInfo::ViewIndexOfSlot(std::int32_t nSlot) {
    if (!IsSlot(nSlot)) return -1;
    const VyRoomSlot& slot = m_aSlots[nSlot];
    if (slot.m_nViewIndex != -1) return slot.m_nViewIndex;
    if (slot.m_fLocal) return LocalIndexOfSlot(nSlot);
    std::int32_t v = LocalPlayerCount() - 1;
    for (int s = 0; s <= nSlot; ++s) {
        if (!m_aSlots[s].m_fLocal) ++v;
    }
    if (v >= kViews) {
        // It arises while a local player has no slot yet. There are six screen positions: the
        // slot gets none now and is placed again when asked next time.
        VyGameLink& link = GetVyGameLink();
        if (link.ShowMessageBox) {
            link.ShowMessageBox(StrFormat(" SlotIdx = %d , RenderIdx = %d  , I = %d ", nSlot, v, nSlot + 1));
        }
        return -1;
    }
    return v;
}

// Reverses the numbering by counting non-local slots, without consulting stored view indices. With
// one local player in slot 2, view 3 asks for the third non-local slot, which is slot 3. A local
// view gives -1 while that player has no slot.
std::int32_t VyRoomInfo::SlotOfViewIndex(std::int32_t nView) const {
    const int nLocal = LocalPlayerCount();
    if (nView < 0) return -1;
    if (nView < nLocal) return m_anLocalSlot[nView];
    std::int32_t nCount = 0;
    for (int s = 0; s < kSlots; ++s) {
        if (!m_aSlots[s].m_fLocal && ++nCount == nView - nLocal + 1) return s;
    }
    return -1;
}

// Teams 0 to 2 share groups 0 to 2. A player on kTeamAlone gets a group of his own, 3 + slot, so
// slot 5 uses group 8, the last of the nine. Teams 10 and 11 have no group.
std::int32_t VyRoomInfo::GroupOfSlot(std::int32_t nSlot) const {
    if (!IsSlot(nSlot)) return -1;
    const std::int32_t nTeam = m_aSlots[nSlot].m_nTeam;
    if (nTeam >= 0 && nTeam <= 2) return nTeam;
    if (nTeam == VyRoomSlot::kTeamAlone) return 3 + nSlot;
    return -1;
}

// Negative scores become 0. The return value is the clamped score, even when the group is out of
// range and nothing was stored.
std::int32_t VyRoomInfo::SetGroupScore(std::int32_t nGroup, std::int32_t nScore) {
    if (nScore < 0) nScore = 0;
    if (IsGroup(nGroup)) m_anGroupScore[nGroup] = nScore;
    return nScore;
}

std::int32_t VyRoomInfo::GetGroupScore(std::int32_t nGroup) const { return IsGroup(nGroup) ? m_anGroupScore[nGroup] : 0; }

std::int32_t VyRoomInfo::AddGroupScore(std::int32_t nGroup, std::int32_t nDelta) {
    return SetGroupScore(nGroup, GetGroupScore(nGroup) + nDelta);
}

// Unlike SetGroupScore, this returns the group that was written, or -1 when the slot has none;
// AddSlotGroupScore passes the same result on.
std::int32_t VyRoomInfo::SetSlotGroupScore(std::int32_t nSlot, std::int32_t nScore) {
    const std::int32_t g = GroupOfSlot(nSlot);
    if (g < 0) return -1;
    SetGroupScore(g, nScore);
    return g;
}

std::int32_t VyRoomInfo::GetSlotGroupScore(std::int32_t nSlot) const {
    const std::int32_t g = GroupOfSlot(nSlot);
    return g < 0 ? 0 : m_anGroupScore[g];
}

std::int32_t VyRoomInfo::AddSlotGroupScore(std::int32_t nSlot, std::int32_t nDelta) {
    return SetSlotGroupScore(nSlot, GetSlotGroupScore(nSlot) + nDelta);
}

// Wipes the scores as well as the counts, so calling it during a round loses the points. Slots
// without a user join no group, even if their team would give one.
void VyRoomInfo::ComputeGroups() {
    for (int g = 0; g < kGroups; ++g) {
        m_anGroupScore[g] = 0;
        m_anGroupCount[g] = 0;
    }
    for (int s = 0; s < kSlots; ++s) {
        m_anSlotGroup[s] = -1;
        if (!m_aSlots[s].m_pUser) continue;
        const std::int32_t g = GroupOfSlot(s);
        if (g < 0) continue;
        m_anSlotGroup[s] = g;
        ++m_anGroupCount[g];
    }
}

void VyRoomInfo::RebuildGroups() { ComputeGroups(); }

void VyRoomInfo::BeginRound() {
    ComputeGroups();
    for (auto& s : m_aSlots) {
        if (s.m_pUser) s.m_nSlotState = kStatePlaying;
    }
}

// Entries beyond the new count keep their old addresses, and GetDownloadServer still returns them;
// callers must stay below GetDownloadServerCount.
void VyRoomInfo::SetDownloadServers(const std::vector<std::uint32_t>& servers) {
    const std::size_t n = std::min<std::size_t>(servers.size(), kMaxServers);
    std::copy_n(servers.begin(), n, m_adwServers);
    m_nServerCount = static_cast<std::int32_t>(n);
}

// Replaces one address without touching the count.
void VyRoomInfo::SetDownloadServer(std::int32_t i, std::uint32_t dwAddress) {
    if (i >= 0 && i < kMaxServers) m_adwServers[i] = dwAddress;
}

std::uint32_t VyRoomInfo::GetDownloadServer(std::int32_t i) const {
    return i >= 0 && i < kMaxServers ? m_adwServers[i] : 0;
}

void VyRoomInfo::SendSlotCommand(std::uint8_t nCommand, std::uint8_t nSlot, std::uint8_t nTeam) {
    CSendPacket packet(kPacketSlotCommand);
    packet.AddByte(nCommand);
    packet.AddByte(nSlot);
    // Only command 0 carries the team byte; for other commands nTeam is ignored and the packet
    // ends after the slot.
    if (nCommand == 0) packet.AddByte(nTeam);
    VyGameLink& link = GetVyGameLink();
    if (link.SendPacket) link.SendPacket(packet);
}

CUser* VyRoomInfo::GetUser(std::int32_t nSlot) const { return IsSlot(nSlot) ? m_aSlots[nSlot].m_pUser.get() : nullptr; }

std::int32_t VyRoomInfo::BallStyleOfSlot(std::int32_t nSlot, int nKind) const {
    const CUser* pUser = GetUser(nSlot);
    return pUser ? pUser->BallStyle(nKind) : -1;
}

// ---- VyRoomSlotView ----------------------------------------------------------------------------

VyRoomSlotView::VyRoomSlotView() = default;

VyRoomSlotView::~VyRoomSlotView() = default;

void VyRoomSlotView::LoadImages() {
    if (CImageLib* pImages = CImageLib::Instance()) {
        m_pUserSlotIdx.Reset(pImages->GetImage("Game/UserSlotIdx", 0, 0, 0));
        m_pGameSlotIdxS.Reset(pImages->GetImage("Game/GameSlotIdx_S", 0, 0, 0));
        m_pGameSlotIdxN.Reset(pImages->GetImage("Game/GameSlotIdx_N", 0, 0, 0));
        m_pSlotCover.Reset(pImages->GetImage("Game/SlotCover", 0, 0, 0));
        m_pEtcInfoSlot.Reset(pImages->GetImage("Game/EtcInfoSlot", 0, 0, 0));
    }
    m_MasterMark.SetTemplate("chief/default");
    m_MasterMark.SetValid(1);
    m_MasterMark.SetPosition(0, 0);
}

void VyRoomSlotView::Draw(CGraph& graph) {
    VyRoomInfo* pRoom = VyRoomInfo::Instance();
    VyScreenLayout* pLayout = VyScreenLayout::GetInstance();
    if (!pRoom || !pLayout) return;
    const int nLocal = VyRoomInfo::LocalPlayerCount();
    for (int k = 0; k < nLocal; ++k) {
        // A local player without a slot would disturb the numbering of the others, so the whole
        // view waits.
        if (!VyRoomInfo::IsSlot(pRoom->m_anLocalSlot[k])) return;
    }
    // Skips images that are not loaded and frame numbers outside the image, so callers need not
    // check either.
    auto frame = [&graph](CDataI16* pImage, int x, int y, int nFrame) {
        if (pImage && nFrame >= 0 && nFrame < pImage->GetFrameCount()) graph.DrawImageFrame(x, y, pImage, nFrame);
    };
    VyGameLink& link = GetVyGameLink();
    for (int s = 0; s < VyRoomInfo::kSlots; ++s) {
        const std::int32_t v = pRoom->ViewIndexOfSlot(s);
        // No screen position, no drawing: only layout records 0..5 exist.
        if (v < 0 || v >= VyScreenLayout::kViews) continue;
        // Two indices are in play: marks at the board follow the screen position v, while the side
        // panel lists the users in slot order s.
        const VyLayoutSlot& R = pLayout->m_aSlotRecords[v];
        const VyLayoutSide& P = pLayout->m_aSideEntries[s];
        const VyRoomSlot& slot = pRoom->m_aSlots[s];
        const std::int32_t nTeam = slot.m_nTeam;
        if (nTeam == VyRoomSlot::kTeamEmptied) {
            frame(m_pSlotCover.Get(), R.m_rcCover.left, R.m_rcCover.top, 0);
        } else if (nTeam == VyRoomSlot::kTeamEmpty) {
            frame(m_pSlotCover.Get(), R.m_rcCover.left, R.m_rcCover.top, 1);
        } else if (nTeam >= 0 && nTeam <= 3) {
            // The mark images hold four team frames per slot, so slot 2 on team 1 uses frame 4 * 2
            // + 1 = 9.
            const int nMark = nTeam + 4 * s;
            frame(m_pEtcInfoSlot.Get(), P.m_rcInfo.left, P.m_rcInfo.top, 0);
            if (slot.m_pUser) {
                const std::string& name = slot.m_pUser->GetName();
                graph.DrawText(kNameFont, P.m_ptName.x, P.m_ptName.y, name.c_str(), static_cast<int>(name.size()),
                               g_wDefaultTextColor2, g_wDefaultTextColor);
                if (link.DrawLevelIcon) link.DrawLevelIcon(graph, P.m_ptLevel.x, P.m_ptLevel.y, slot.m_pUser->m_nLevel);
            }
            frame(m_pUserSlotIdx.Get(), P.m_rcIndex.left, P.m_rcIndex.top, nMark);
            if (s == pRoom->m_nMasterSlot) {
                m_MasterMark.SetPosition(P.m_rcIndex.left, P.m_rcIndex.top);
                m_MasterMark.ForgetPosition();
                m_MasterMark.Update();
                m_MasterMark.Draw(graph);
            }
            if (slot.m_fLocal) {
                frame(m_pGameSlotIdxN.Get(), R.m_rcIndex.left, R.m_rcIndex.top, nMark);
            } else {
                const int nDeco = link.GetSlotDecoState ? link.GetSlotDecoState(s) : 0;
                // The state picks where the small mark goes: the frame's corner for 0 to 3, the
                // index position for 4 to 8, and nowhere otherwise.
                if (nDeco >= 0 && nDeco <= 3) {
                    frame(m_pGameSlotIdxS.Get(), R.m_rcFrame.left, R.m_rcFrame.top, nMark);
                } else if (nDeco >= 4 && nDeco <= 8) {
                    frame(m_pGameSlotIdxS.Get(), R.m_rcIndex.left, R.m_rcIndex.top, nMark);
                }
            }
        }
    }
}
