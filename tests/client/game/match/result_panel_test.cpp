// The result panel on its own: rows from hand-written result packets, whose user each row may
// change, the rising panel and the counting percentages, the local outcome.
#include "CReceivedPacketBase.h"
#include "VyGameLink.h"
#include "VyGameResult.h"
#include "VyRoomInfo.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class ResultPanel : public ::testing::Test {
protected:
    void SetUp() override {
        ResetVyGameLink();
        VyGameLink& link = GetVyGameLink();
        link.GetLocalPlayerCount = [this] { return locals_; };
        link.FindLocalPlayerBySerial = [this](std::uint32_t s) {
            for (int k = 0; k < locals_; ++k) {
                if (s == localSerial_[k]) return k;
            }
            return -1;
        };
        room_.Reset();
    }
    void TearDown() override {
        room_.Reset();
        ResetVyGameLink();
        VyGameResult::s_fnLevelFromExperience = nullptr;
    }
    void Enter(int slot, std::uint32_t serial, const char* name) {
        auto* u = new CUser();
        u->SetName(name);
        u->m_dwSerial = serial;
        u->m_nGrade = 4;
        u->m_nExperience = 11;
        u->m_nMoney = 22;
        room_.EnterSlot(slot, u, VyRoomSlot::kTeamAlone, 3);
    }
    bool Read(const std::vector<std::uint8_t>& bytes, std::uint32_t now = 1000) {
        CReceivedPacketBase p;
        p.SetMode(0);
        p.SetData(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        p.SetPosition(1);
        return panel_.Read(p, now);
    }

    VyRoomInfo room_;
    VyGameResult panel_;
    int locals_ = 0;
    std::uint32_t localSerial_[2] = {0, 0};
};

// One present row, byte for byte: serial 0x00000BB8 (3000), result 5, value 1 = 0x0102,
// shown 950 (0x03B6), target 120 (0x0078), experience 0x00010000, money 0x7FFFFFFF, an unused
// byte, value 2 = 9, flags 1, two unused words. The other five rows absent.
const std::vector<std::uint8_t> kOneRow = {
    126, 0x00,
    0x01, 0x00, 0x00, 0x0B, 0xB8, 0x05, 0x01, 0x02, 0x03, 0xB6, 0x00, 0x78, 0x00, 0x01, 0x00, 0x00,
    0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x09, 0x01, 0x12, 0x34, 0x56, 0x78,
    0x00, 0x00, 0x00, 0x00, 0x00,
};

TEST_F(ResultPanel, ARowIsReadFieldByFieldAndItsUserTakesLevelExperienceAndMoney) {
    Enter(0, 3000, "winner");
    VyGameResult::s_fnLevelFromExperience = [](std::int32_t e) { return e == 0x10000 ? 77 : -1; };
    EXPECT_TRUE(Read(kOneRow));
    const VyResultRow& r = panel_.m_aRows[0];
    EXPECT_EQ(r.m_fPresent, 1);
    EXPECT_EQ(r.m_nResult, 5);
    EXPECT_EQ(r.m_wValue1, 0x0102);
    EXPECT_EQ(r.m_nValue2, 9);
    EXPECT_EQ(r.m_wExpShown, 950);
    EXPECT_EQ(r.m_wExpTarget, 1120);  // flags 1, target below shown: raised by 1000
    EXPECT_EQ(r.m_nLevel, 77);
    EXPECT_EQ(r.m_nGrade, 4);
    EXPECT_STREQ(r.m_szName, "winner");
    const CUser* u = room_.GetUser(0);
    EXPECT_EQ(u->m_nLevel, 77);
    EXPECT_EQ(u->m_nExperience, 0x10000);
    EXPECT_EQ(u->m_nMoney, 0x7FFFFFFF);
    EXPECT_EQ(panel_.m_fShown, 1);
    EXPECT_EQ(panel_.m_ptOrigin.x, 82);
    EXPECT_EQ(panel_.m_ptOrigin.y, 600);
    for (int s = 1; s < 6; ++s) EXPECT_EQ(panel_.GetResult(s), -1);
}

TEST_F(ResultPanel, ARowForAnotherUserOrAnEmptySlotChangesNobody) {
    Enter(0, 4000, "other");  // the row names serial 3000
    EXPECT_TRUE(Read(kOneRow));
    EXPECT_EQ(panel_.m_aRows[0].m_fPresent, 0);
    EXPECT_EQ(panel_.GetResult(0), -1);
    const CUser* u = room_.GetUser(0);
    EXPECT_EQ(u->m_nExperience, 11);
    EXPECT_EQ(u->m_nMoney, 22);
    EXPECT_EQ(u->m_nLevel, 0);
    // The slot's decoration is still set up: the slot has a user.
    EXPECT_EQ(panel_.m_aDecos[0].m_nSlot, 0);
    EXPECT_EQ(panel_.m_aDecos[0].m_nResult, 5);

    room_.Reset();  // nobody in slot 0 at all
    EXPECT_TRUE(Read(kOneRow));
    EXPECT_EQ(panel_.m_aRows[0].m_fPresent, 0);
    EXPECT_EQ(panel_.m_aDecos[0].m_nResult, -1);
}

TEST_F(ResultPanel, ACutRowIsNotTaken) {
    Enter(0, 3000, "winner");
    std::vector<std::uint8_t> cut(kOneRow.begin(), kOneRow.begin() + 20);
    EXPECT_FALSE(Read(cut));
    EXPECT_EQ(panel_.m_aRows[0].m_fPresent, 0);
    EXPECT_EQ(room_.GetUser(0)->m_nMoney, 22);
    EXPECT_EQ(panel_.m_fShown, 1);  // the panel shows what it has
}

TEST_F(ResultPanel, ThePanelRisesCountsAndHidesItself) {
    Enter(0, 3000, "winner");
    ASSERT_TRUE(Read(kOneRow, 1000));
    struct Step {
        std::uint32_t ms;
        std::int32_t y;
    };
    for (const Step& s : {Step{1000, 600}, Step{1500, 300}, Step{1783, 131}, Step{1784, 130}, Step{2000, 130}}) {
        panel_.Update(s.ms);
        EXPECT_EQ(panel_.m_ptOrigin.y, s.y) << s.ms;
    }
    // The percentage counts one tenth per frame after 900 ms, past 100.0 % on a level-up.
    EXPECT_EQ(panel_.m_aRows[0].m_wExpShown, 951);
    std::vector<int> tens;
    for (int i = 0; i < 200; ++i) {
        panel_.Update(2000 + static_cast<std::uint32_t>(i));
        const int p = panel_.m_aRows[0].m_wExpShown;
        const int field = (p / 10) % 100;  // the two places the table draws
        if (tens.empty() || tens.back() != field) tens.push_back(field);
    }
    EXPECT_EQ(panel_.m_aRows[0].m_wExpShown, 1120);
    const std::vector<int> want = {95, 96, 97, 98, 99, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(tens, want);
    panel_.Update(6999);
    EXPECT_EQ(panel_.m_fShown, 1);
    panel_.Update(7000);
    EXPECT_EQ(panel_.m_fShown, 0);
}

TEST_F(ResultPanel, TheLocalOutcomeNamesTheOnlyWinningLocalPlayer) {
    struct Case {
        int locals;
        std::uint8_t r0, r1;  // results of slots 0 and 1 (local players 0 and 1)
        std::int32_t outcome, winner;
    };
    const Case cases[] = {
        {1, 5, 6, 5, -1}, {1, 7, 5, 9, -1}, {2, 7, 5, 5, 1}, {2, 5, 7, 5, 0}, {2, 5, 5, 5, -1}, {2, 6, 8, 9, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.locals << " " << int(c.r0) << " " << int(c.r1));
        room_.Reset();
        locals_ = c.locals;
        localSerial_[0] = 10;
        localSerial_[1] = 11;
        Enter(0, 10, "a");
        Enter(1, 11, "b");
        std::vector<std::uint8_t> b = {126, 0};
        for (int s = 0; s < 2; ++s) {
            b.insert(b.end(), {1, 0, 0, 0, std::uint8_t(10 + s), s ? c.r1 : c.r0});
            b.insert(b.end(), 21, 0);
        }
        b.insert(b.end(), 4, 0);
        ASSERT_TRUE(Read(b));
        std::int32_t outcome, winner;
        panel_.GetLocalOutcome(outcome, winner);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(winner, c.winner);
    }
}

}  // namespace
