// Six boards of a room under one play manager, fed the packet stream a game server relayed in a
// recorded match (every board a copy, as on a spectating client), up to the round result. The
// boards answered a board request in that match, so the stream holds their skips (94).
#include "CReceivedPacketBase.h"
#include "CSendPacket.h"
#include "PacketField.h"
#include "VyGameLink.h"
#include "VyMap.h"
#include "VyPlayManager.h"
#include "VyRoomInfo.h"
#include "VyScreenLayout.h"
#include "board_host.h"
#include "client/foundation/input/MI2Input.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t kSerial = 7000;

// Server 126 written field by field as the result packet lays it out (big-endian).
struct ResultRowSpec {
    bool present;
    std::uint32_t serial;
    std::uint8_t result;
    std::uint16_t value1, shown, target;
    std::uint32_t experience, money;
    std::uint8_t value2, flags;
};

std::vector<std::uint8_t> ResultPacket(const std::vector<ResultRowSpec>& rows) {
    std::vector<std::uint8_t> b = {126, 0};
    auto w16 = [&](std::uint16_t v) { b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)}); };
    auto w32 = [&](std::uint32_t v) { b.insert(b.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}); };
    for (const auto& r : rows) {
        b.push_back(r.present ? 1 : 0);
        if (!r.present) continue;
        w32(r.serial);
        b.push_back(r.result);
        w16(r.value1);
        w16(r.shown);
        w16(r.target);
        w32(r.experience);
        w32(r.money);
        b.push_back(0xEE);  // not used by the panel
        b.push_back(r.value2);
        b.push_back(r.flags);
        w16(0xAAAA);
        w16(0xBBBB);
    }
    return b;
}

// A packet as the stage hands it on: positioned after its type byte.
struct Pkt {
    explicit Pkt(const std::vector<std::uint8_t>& bytes, std::uint32_t mode = 0) {
        p.SetMode(mode);
        p.SetData(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        p.SetPosition(1);
    }
    CReceivedPacketBase p;
};

class PlayManager : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world_ = std::make_unique<boardhost::World>(VY_BOARD_HOST_PACK); }
    static void TearDownTestSuite() { world_.reset(); }

    void SetUp() override {
        ResetVyGameLink();
        VyGameLink& link = GetVyGameLink();
        link.GetLocalPlayerCount = [this] { return localPlayers_; };
        link.FindLocalPlayerBySerial = [this](std::uint32_t s) {
            for (int k = 0; k < localPlayers_; ++k) {
                if (s == kSerial + static_cast<std::uint32_t>(localSlot_[k])) return k;
            }
            return -1;
        };
        link.SendPacket = [this](CSendPacket& p) {
            sent_.push_back(PeekMaskedByte(p.GetPayload()));
            return 0;
        };
        link.SendToAllPeers = [](const std::uint8_t*, std::uint16_t) {};
        link.PlaySound = [this](int n) { sounds_.push_back(n); };
        layout_ = std::make_unique<VyScreenLayout>();
    }
    void TearDown() override {
        manager_.reset();
        layout_.reset();
        ResetVyGameLink();
    }

    // A room of `players` users (serials kSerial + slot), the match map and seeds of `spec`.
    void EnterRoom(const boardhost::MatchSpec& spec) {
        VyRoomInfo* room = VyRoomInfo::Instance();
        room->Reset();
        for (int s = 0; s < spec.players; ++s) {
            auto* u = new CUser();
            u->SetName("player" + std::to_string(s));
            u->m_dwSerial = kSerial + static_cast<std::uint32_t>(s);
            u->m_nGrade = s % 3;
            room->EnterSlot(s, u, VyRoomSlot::kTeamAlone, 2);
        }
        room->m_fItems = spec.items ? 1 : 0;
        room->m_nChosenMap = room->m_nMatchMap = spec.mapIndex;
        room->m_nMapSeed = spec.mapSeed;
        room->m_nMatchSeed = spec.matchSeed;
        const VyMap* map = VyMapMgr::GetInstance()->GetMap(spec.mapIndex);
        layout_->Arrange(map->m_nWidth, map->m_nHeight, localPlayers_ ? localPlayers_ : 1);
        manager_ = std::make_unique<VyPlayManager>();
        manager_->m_fPollDevices = 0;
        manager_->m_fnNow = [this] { return now_; };
        for (int s = 0; s < spec.players; ++s) manager_->ActivateBoard(s);
        // What the match-start packet does before the manager starts the round.
        VyMapMgr::GetInstance()->ResetAllRandomCells();
        VyMapMgr::GetInstance()->GetMap(spec.mapIndex)->FillRandomCells(spec.mapSeed);
        room->BeginRound();
    }

    // Frames of at most 15 ticks until no board moves on.
    void RunFrames() {
        for (;;) {
            std::int64_t before = 0, after = 0;
            for (int s = 0; s < 6; ++s) before += manager_->Board(s).CurrentTick();
            manager_->Update(15);
            for (int s = 0; s < 6; ++s) after += manager_->Board(s).CurrentTick();
            if (after == before) return;
        }
    }

    static inline std::unique_ptr<boardhost::World> world_;
    std::unique_ptr<VyScreenLayout> layout_;
    std::unique_ptr<VyPlayManager> manager_;
    int localPlayers_ = 0;
    int localSlot_[2] = {-1, -1};
    std::uint32_t now_ = 100000;
    std::vector<int> sent_;
    std::vector<int> sounds_;
};

TEST_F(PlayManager, SixBoardsFollowARecordedStreamToTheRoundResult) {
    boardhost::MatchSpec spec;
    spec.mapIndex = world_->MapIndex("Duel");
    ASSERT_GE(spec.mapIndex, 0);
    spec.frames = 900;
    spec.scriptSeed = 21;
    spec.infoFrame = 450;  // the boards answer a request mid-match: the stream holds their skips
    const boardhost::Recording rec = boardhost::RunMatch(*world_, spec).recording;
    ASSERT_EQ(rec.finalDumps.size(), 6u);
    std::size_t skips = 0;
    for (const boardhost::Event& e : rec.events) skips += !e.udp && PeekMaskedByte(e.bytes.data()) == 94;
    EXPECT_GT(skips, 0u);

    EnterRoom(spec);
    manager_->StartRound(spec.matchSeed);
    EXPECT_EQ(manager_->m_nMatchState, VyPlayManager::kPlaying);
    ASSERT_EQ(manager_->m_Effects.GetCount(), 1u);  // the countdown
    EXPECT_EQ(manager_->m_Effects.At(0)->m_nKind, kEffectCounter);

    std::size_t udp = 0, tcp = 0;
    for (const boardhost::Event& e : rec.events) {
        RunFrames();
        if (e.udp) {
            manager_->OnTickRange(e.bytes.data(), e.bytes.size(), e.slot);
            ++udp;
        } else {
            Pkt pkt(e.bytes, 1);
            EXPECT_TRUE(manager_->OnPacket(static_cast<std::uint8_t>(pkt.p.GetType()), pkt.p));
            ++tcp;
        }
    }
    RunFrames();
    EXPECT_GT(udp, 100u);
    EXPECT_GT(tcp, 50u);
    for (int s = 0; s < 6; ++s) {
        EXPECT_EQ(manager_->Board(s).CurrentTick(), rec.finalTicks[s]) << "slot " << s;
        EXPECT_TRUE(boardhost::SameFinalBoard(rec.finalDumps[s], manager_->Board(s).Dump()))
            << "slot " << s << "\n owner " << boardhost::Hex(rec.finalDumps[s]) << "\n manager "
            << boardhost::Hex(manager_->Board(s).Dump());
    }
    // The countdown ran out long ago and handed its start glyph on.
    EXPECT_EQ(manager_->m_Effects.GetCount(), 0u);

    // The round result: slot 3 won; slot 4's row names a user who is not in the slot; slot 5 is
    // absent.
    const std::vector<ResultRowSpec> rows = {
        {true, kSerial + 0, 6, 1200, 400, 450, 3000, 500, 7, 0},
        {true, kSerial + 1, 7, 800, 100, 200, 2000, 400, 3, 0},
        {true, kSerial + 2, 8, 10, 999, 30, 1000, 300, 1, 1},
        {true, kSerial + 3, 5, 4321, 50, 60, 9000, 900, 12, 0},
        {true, 99999, 9, 1, 2, 3, 123456, 654321, 4, 0},
        {false, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    sent_.clear();
    Pkt result(ResultPacket(rows));
    EXPECT_TRUE(manager_->OnPacket(126, result.p));
    EXPECT_EQ(sent_, std::vector<int>{94});
    EXPECT_EQ(manager_->m_nMatchState, VyPlayManager::kShowingResult);
    const VyGameResult& panel = manager_->m_Result;
    EXPECT_EQ(panel.m_fShown, 1);
    VyRoomInfo* room = VyRoomInfo::Instance();
    for (int s = 0; s < 6; ++s) {
        SCOPED_TRACE("slot " + std::to_string(s));
        const VyResultRow& r = panel.m_aRows[s];
        const CUser* u = room->GetUser(s);
        if (s < 4) {
            EXPECT_EQ(r.m_fPresent, 1);
            EXPECT_EQ(r.m_nResult, rows[s].result);
            EXPECT_EQ(panel.GetResult(s), rows[s].result);
            EXPECT_EQ(r.m_wValue1, rows[s].value1);
            EXPECT_EQ(r.m_nValue2, rows[s].value2);
            EXPECT_EQ(r.m_wExpShown, rows[s].shown);
            EXPECT_STREQ(r.m_szName, u->GetName().c_str());
            EXPECT_EQ(r.m_nGrade, u->m_nGrade);
            EXPECT_EQ(u->m_nExperience, static_cast<std::int32_t>(rows[s].experience));
            EXPECT_EQ(u->m_nMoney, static_cast<std::int32_t>(rows[s].money));
            EXPECT_EQ(room->m_aSlots[s].m_nSlotState, rows[s].result);
        } else {
            EXPECT_EQ(r.m_fPresent, 0);
            EXPECT_EQ(panel.GetResult(s), -1);
            EXPECT_EQ(u->m_nExperience, 0);  // a row for another user changes nobody
            EXPECT_EQ(u->m_nMoney, 0);
            EXPECT_EQ(room->m_aSlots[s].m_nSlotState, VyRoomInfo::kStatePlaying);
        }
        // Finished: the queue emptied, no swap taken any more.
        EXPECT_TRUE(manager_->Board(s).m_OpQueue.empty());
        EXPECT_EQ(manager_->Board(s).m_fAcceptSwap, 0);
    }
    // Flags 1 with the target below the shown value: the counter runs past 100.0 %.
    EXPECT_EQ(panel.m_aRows[2].m_wExpTarget, 1030);
    // No local player: no banner, no sound.
    EXPECT_EQ(manager_->m_Glyphs.GetCount(), 0u);

    manager_->ShowWaitingBoards();
    EXPECT_EQ(manager_->m_nMatchState, VyPlayManager::kWaiting);
    EXPECT_EQ(panel.m_fShown, 0);
    for (int s = 0; s < 6; ++s) {
        EXPECT_EQ(room->m_aSlots[s].m_nSlotState, 2);
        EXPECT_EQ(manager_->Board(s).m_nState, VyPlayField::kIdle);
    }
}

TEST_F(PlayManager, TheLocalPlayerSeesTheBannerOfItsOutcome) {
    struct Case {
        std::uint8_t result;       // of local player 0's slot
        std::int32_t slotState;    // before the round result
        std::size_t glyphs;
        std::vector<int> sounds;
    };
    const Case cases[] = {
        {5, VyRoomInfo::kStatePlaying, 1, {9}},
        {8, VyRoomInfo::kStatePlaying, 1, {10}},
        {10, VyRoomInfo::kStatePlaying, 1, {10}},  // the last result code a slot takes
        {5, 2, 0, {}},  // did not play: no banner
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.result));
        localPlayers_ = 1;
        localSlot_[0] = 1;
        boardhost::MatchSpec spec;
        spec.mapIndex = world_->MapIndex("Duel");
        spec.players = 3;
        EnterRoom(spec);
        VyRoomInfo* room = VyRoomInfo::Instance();
        ASSERT_TRUE(room->IsLocalSlot(1));
        room->m_aSlots[1].m_nSlotState = c.slotState;
        sounds_.clear();
        Pkt result(ResultPacket({{true, kSerial + 0, 6, 0, 0, 0, 0, 0, 0, 0},
                                 {true, kSerial + 1, c.result, 0, 0, 0, 0, 0, 0, 0},
                                 {false, 0, 0, 0, 0, 0, 0, 0, 0, 0}}));
        manager_->OnRoundResult(result.p);
        EXPECT_EQ(manager_->m_Glyphs.GetCount(), c.glyphs);
        EXPECT_EQ(sounds_, c.sounds);
        // A slot that had not reached the playing state keeps its state.
        EXPECT_EQ(room->m_aSlots[1].m_nSlotState, c.slotState >= 3 ? c.result : c.slotState);
        manager_.reset();
    }
}

// An item use that the server passes on flies from its user's board to its target's, unless the
// user plays here: then it flew when the player used it.
TEST_F(PlayManager, AnotherPlayersItemUseFliesToItsTargetAndAnOwnOneNotAgain) {
    struct Case {
        std::uint8_t user, target;
        std::size_t flights;
    };
    const Case cases[] = {{2, 1, 1}, {1, 2, 0}, {0, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.user));
        localPlayers_ = 1;
        localSlot_[0] = 1;
        boardhost::MatchSpec spec;
        spec.mapIndex = world_->MapIndex("Duel");
        spec.players = 3;
        EnterRoom(spec);
        manager_->StartRound(spec.matchSeed);
        const std::size_t before = manager_->m_Effects.GetCount();
        Pkt used({111, c.user, c.target, 0});
        EXPECT_TRUE(manager_->OnPacket(111, used.p));
        EXPECT_EQ(manager_->m_Effects.GetCount() - before, c.flights);
        manager_.reset();
    }
}

TEST_F(PlayManager, BadSlotsAndUnfitRequestsChangeNothing) {
    boardhost::MatchSpec spec;
    spec.mapIndex = world_->MapIndex("Duel");
    spec.players = 2;
    EnterRoom(spec);
    manager_->StartRound(spec.matchSeed);
    const std::vector<std::uint8_t> before0 = manager_->Board(0).Dump();
    const std::size_t queued0 = manager_->Board(0).m_OpQueue.size();

    // Packet 125 while no local board runs: the request id stays unread.
    Pkt info({125, 0, 0, 0, 42});
    EXPECT_TRUE(manager_->OnPacket(125, info.p));
    EXPECT_EQ(info.p.GetPosition(), 1u);

    // Slot bytes beyond the six slots end the packet.
    for (std::uint8_t type : {100, 102, 103, 104, 107, 108, 117, 121, 124, 101, 106}) {
        Pkt bad({type, 6, 0, 1, 2, 3, 4, 5, 6, 7});
        EXPECT_TRUE(manager_->OnPacket(type, bad.p)) << int(type);
        EXPECT_EQ(bad.p.GetPosition(), 2u) << int(type);
    }
    // An item use naming a seventh slot, a skip list and a bonus list cut short.
    Pkt item({111, 0, 9, 0});
    manager_->OnPacket(111, item.p);
    Pkt skip({94, 200, 0, 0, 5, 0, 0, 0, 1, 7});
    manager_->OnPacket(94, skip.p);
    Pkt bonus({97, 255, 0, 5});
    manager_->OnPacket(97, bonus.p);
    EXPECT_EQ(VyRoomInfo::Instance()->GetGroupScore(0), 5);
    EXPECT_EQ(manager_->Board(0).Dump(), before0);
    EXPECT_EQ(manager_->Board(0).m_OpQueue.size(), queued0 + 1);  // the one whole skip entry

    // A tick message counts only from its own slot's link.
    const std::uint8_t msg[5] = {1, 0, 1, 0, 40};
    manager_->OnTickRange(msg, 5, 0);
    EXPECT_EQ(manager_->Board(1).m_ReleasedTicks.First(), -1);
    manager_->OnTickRange(msg, 5, 1);
    EXPECT_EQ(manager_->Board(1).m_ReleasedTicks.First(), 1);

    // The copy runs through what its owner released.
    manager_->Update(15);
    EXPECT_GT(manager_->Board(1).CurrentTick(), 0);

    // Packets outside the board set are left to the stage.
    Pkt other({91, 0});
    EXPECT_FALSE(manager_->OnPacket(91, other.p));

    manager_->Stop();
    EXPECT_EQ(manager_->m_nMatchState, VyPlayManager::kWaiting);
    EXPECT_EQ(manager_->m_Effects.GetCount(), 0u);
    for (int s = 0; s < 6; ++s) EXPECT_EQ(manager_->m_afActive[s], 0);
}

}  // namespace
