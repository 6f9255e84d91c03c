/*
 * Deals a board's balls from a bag of colours drawn from the seed, and builds starting balls from
 * a map's cells. Init fills the bag and sets the position; NextBall then steps through it and lets
 * a queued code override the item and, if it names one, the colour. Both NextBall and
 * VyFillGridFromMap end in BuildBall, which reads the owner left by Init, so the builder must be
 * initialised for the right slot first. Filling a grid leaves the bag position untouched.
 */
#include "VyBallBuilder.h"

#include "Common/Utility.h"
#include "VyHexGrid.h"
#include "VyMap.h"
#include "VyRoomInfo.h"

namespace {

std::int32_t StyleOfSlot(std::int32_t nSlot, int nKind) {
    if (nKind >= 12) return -1;
    VyRoomInfo* pRoom = VyRoomInfo::Instance();
    return pRoom ? pRoom->BallStyleOfSlot(nSlot, nKind) : -1;
}

}  // namespace

void VyBallBuilder::Reset() {
    ready = 0;
    Seed = 0;
    bag.clear();
    sequence.clear();
    position = -1;
    owner = -1;
}

void VyBallBuilder::Init(std::int32_t nOwner, std::uint16_t nSeed) {
    Reset();
    Seed = nSeed;
    owner = nOwner;
    state = nSeed;
    VyColourSequence seq(state);
    bag.reserve(kDraws);
    for (int i = 0; i < kDraws; ++i) {
        const std::int32_t v = seq.Next();
        // Draws of 8 and above are dropped, not redrawn, so the bag holds at most kDraws entries
        // and its length can differ from seed to seed.
        if (v < 8) bag.push_back(static_cast<std::uint8_t>(v));
    }
    state = seq.GetState();
    position = 0;
    ready = 1;
}

bool VyBallBuilder::Restore(std::int32_t nOwner, std::uint16_t nSeed, std::int32_t nPosition,
                            const std::vector<std::uint16_t>& seq) {
    // Init clears the sequence through Reset, so the saved one has to be copied in afterwards. A
    // refused position still leaves the sequence in place.
    Init(nOwner, nSeed);
    sequence.assign(seq.begin(), seq.end());
    if (nPosition < 0 || nPosition >= static_cast<std::int32_t>(bag.size())) {
        TraceError("ball builder: position %d outside a bag of %zu", nPosition, bag.size());
        return false;
    }
    position = nPosition;
    return true;
}

int VyBallBuilder::NextBall(std::int32_t nMapIndex, VyBall& ball) {
    if (bag.empty() || position < 0) {
        // Not started: no colour to give.
        ball = VyBall::Null();
        return 0;
    }
    std::uint8_t nColour = bag[static_cast<std::size_t>(position)];
    std::uint8_t nItem = kVyNoItem;
    if (!sequence.empty()) {
        const std::uint16_t c = sequence.front();
        sequence.pop_front();
        nItem = static_cast<std::uint8_t>(c & 0xFF);
        // A high byte of 255 keeps the bag colour: 0xFF03 gives item 3 in the bag's colour, while
        // 0x0203 gives item 3 in colour 2.
        if ((c >> 8) < 255) nColour = static_cast<std::uint8_t>(c >> 8);
    }
    const std::int32_t nStyle = nColour < 12 ? StyleOfSlot(owner, nColour) : -1;
    const VyMap* pMap = VyMapMgr::GetInstance() ? VyMapMgr::GetInstance()->GetMap(nMapIndex) : nullptr;
    BuildBallFromBytes(nMapIndex, nStyle, ball, pMap ? pMap->m_nWidth : 0, nColour, nItem);
    position = (position + 1) % static_cast<std::int32_t>(bag.size());
    // With a bag of 1500, the ball taken at position 1499 wraps to 0 and returns 1.
    return position == 0 ? 1 : 0;
}

void VyBallBuilder::BuildBall(std::int32_t nMapIndex, std::int32_t nStyle, VyBall& ball, std::uint8_t nVariant,
                              std::uint16_t wCode) {
    if (ball.IsNull() && !ball.Renew()) return;  // the pool is empty: no ball
    if ((wCode >> 8) == kVyNoKind) {
        ball = VyBall::Null();
        return;
    }
    VyRoomInfo* pRoom = VyRoomInfo::Instance();
    const std::uint8_t fNormal = pRoom && pRoom->LocalIndexOfSlot(owner) >= 0 ? 1 : 0;
    ball->Setup(nMapIndex, nStyle, fNormal, nVariant, wCode);
    ball->StartResting();
}

void VyFillGridFromMap(VyCellGrid& grid, VyBallBuilder& builder, std::int32_t nSlot, std::int32_t nView,
                       std::int32_t nMapIndex, bool fItemsOn) {
    const VyMap* pMap = VyMapMgr::GetInstance() ? VyMapMgr::GetInstance()->GetMap(nMapIndex) : nullptr;
    if (!pMap || pMap->m_fPlaceholder) {
        grid.ClearAll();
        return;
    }
    grid.Init(nSlot, nView, pMap->m_nWidth, pMap->m_nHeight);
    for (std::int32_t x = 0; x < pMap->m_nWidth; ++x) {
        for (std::int32_t y = 0; y < pMap->m_nHeight; ++y) {
            std::uint16_t wCode = pMap->GetCell(x, y);
            // Sets the item byte and leaves the kind: 0x0205 becomes 0x02FF, still kind 2.
            if (!fItemsOn) wCode |= 0xFF;
            const std::uint8_t nKind = static_cast<std::uint8_t>(wCode >> 8);
            if (nKind == kVyNoKind) continue;
            VyBall ball;
            builder.BuildBall(nMapIndex, StyleOfSlot(nSlot, nKind), ball, static_cast<std::uint8_t>(grid.GetWidth()),
                              wCode);
            if (ball.IsNull()) continue;
            ball->m_nEffectFlags = kBallNew;
            VyCell& cell = grid.At(x, y);
            cell.SetBall(ball);
            ball->SetPosition(cell.px, cell.py);
        }
    }
}
