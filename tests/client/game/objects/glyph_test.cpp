// The match lettering: timelines in game ticks, drawing, and the manager that deletes spent glyphs.
#include "objects_fixture.h"

#include "VyGlyph.h"

namespace {

class Glyphs : public ObjectsTest {
protected:
    VyGlyphEffectMgr mgr_;
    // One game tick as the play manager runs it: save positions, then update.
    void Tick() {
        mgr_.SavePosition();
        mgr_.Update();
    }
};

TEST_F(Glyphs, StartGlyphShowsFlysOffLetterByLetterAndIsDeleted) {
    auto* g = new CGOStartGlyph();
    g->Start();
    EXPECT_EQ(g->m_letters[0].m_nX, 139);
    EXPECT_EQ(g->m_letters[5].m_nX, 447);
    EXPECT_EQ(g->m_letters[3].m_nY, 245);
    EXPECT_EQ(g->m_letters[4].m_nState, 4);
    mgr_.Add(g);
    int ticks = 0;
    while (mgr_.GetCount() == 1 && ticks < 500) {
        Tick();
        ++ticks;
        if (ticks == 31) {
            EXPECT_EQ(g->m_nState, 1);
            EXPECT_EQ(g->m_letters[0].m_nY, 245);
        }
        if (ticks == 34) {  // three ticks up, 80 pixels each
            EXPECT_EQ(g->m_letters[0].m_nY, 245 - 240);
            EXPECT_EQ(g->m_letters[0].m_fValid, 1u);
        }
        if (ticks == 35) {
            EXPECT_EQ(g->m_letters[0].m_fValid, 0u);
        }
    }
    EXPECT_EQ(ticks, 31 + 24 + 1);  // deleted in the tick in which it became invalid
}

TEST_F(Glyphs, WinGlyphWithoutBannerDropsZoomsAndBlinks) {
    auto* g = new CGOWinGlyph(2);
    g->Start(42, -36);
    EXPECT_EQ(g->m_nCount, 4);
    EXPECT_EQ(g->m_letters[1].m_nX, 277 + 42);
    EXPECT_EQ(g->m_letters[1].m_nY, 83 - 200 - 36);
    mgr_.Add(g);
    // 21 ticks of waiting; the 21st already starts the first drop.
    for (int i = 0; i < 21; ++i) Tick();
    EXPECT_EQ(g->m_nState, 0);
    EXPECT_EQ(g->m_letters[0].m_nY, 83 - 100 - 36);
    Tick();
    EXPECT_EQ(g->m_letters[0].m_nY, 83 - 36);
    Tick();
    EXPECT_EQ(g->m_nState, 1);
    EXPECT_EQ(g->m_letters[0].m_fValid, 0u);
    for (int i = 0; i < 9; ++i) Tick();  // three more letters, three ticks each
    EXPECT_EQ(g->m_nState, 4);            // the zoom
    for (int i = 0; i < 10; ++i) Tick();
    EXPECT_EQ(g->m_nState, 5);            // the blink
    for (int i = 0; i < 50; ++i) Tick();
    EXPECT_EQ(g->m_nState, 5);
    EXPECT_EQ(mgr_.GetCount(), 1u);  // lives until cleared
    mgr_.Clear();
    EXPECT_EQ(mgr_.GetCount(), 0u);
}

TEST_F(Glyphs, WinGlyphWithBannerHasFiveObjects) {
    CGOWinGlyph g(0);
    g.Start(42, -36);
    EXPECT_EQ(g.m_nCount, 5);
    EXPECT_EQ(g.m_letters[4].m_nState, 4);
    EXPECT_EQ(g.m_letters[4].m_nX, 42 + 216);
    EXPECT_EQ(g.m_letters[4].m_nY, -36 - 147);
}

TEST_F(Glyphs, BlinkDrawsWhiteSilhouettesOnItsCounters) {
    CGOLoseGlyph g;
    g.Start(86, 300);  // letters end inside the clip once dropped
    for (int i = 0; i < 23 + 15; ++i) {
        g.SavePosition();
        g.Update();
    }
    ASSERT_EQ(g.m_nState, 5);
    // The glyph draws in its clip rectangle (20, 42)-(700, 500), whose corner is the view origin.
    const int x = g.m_letters[0].m_nX + 20, y = g.m_letters[0].m_nY + 42;
    for (int counter = 0; counter < 36; ++counter) {
        g.m_nCounter = counter;
        Clear();
        g.Draw(*graph_);
        const bool white = counter % 6 >= 3 && counter < 30;
        EXPECT_EQ(Pixel(x, y), white ? kWhite : kRed) << counter;
    }
}

TEST_F(Glyphs, LoseGlyphDropsFiveLettersThenBlinksForever) {
    auto* g = new CGOLoseGlyph();
    g->Start(86, -58);
    mgr_.Add(g);
    for (int i = 0; i < 23; ++i) Tick();
    EXPECT_EQ(g->m_nState, 0);
    for (int i = 0; i < 15; ++i) Tick();
    EXPECT_EQ(g->m_nState, 5);
    EXPECT_EQ(g->m_letters[4].m_nY, 83 - 58);
    for (int i = 0; i < 100; ++i) Tick();
    EXPECT_EQ(g->m_nCounter, 101);  // the 23rd tick already drops: the blink began a tick early
    EXPECT_EQ(mgr_.GetCount(), 1u);
}

TEST_F(Glyphs, WinGlyphDrawsNothingWhileWaitingAndClipsItsLetters) {
    CGOWinGlyph g(2);
    g.Start(0, 200);
    g.Draw(*graph_);
    for (int x = 0; x < 800; x += 7)
        for (int y = 0; y < 600; y += 7) ASSERT_EQ(Pixel(x, y), 0);
    for (int i = 0; i < 21 + 12; ++i) {
        g.SavePosition();
        g.Update();
    }
    ASSERT_EQ(g.m_nState, 4);
    g.m_nState = 0;  // draw the dropped letters normally
    Clear();
    g.Draw(*graph_);
    EXPECT_EQ(Pixel(178 + 30, 283 + 10), kRed);  // inside the view (30, 10)-(700, 500)
    EXPECT_EQ(graph_->GetClipRect().width, 800);  // the clip comes back afterwards
}

TEST_F(Glyphs, HiddenGlyphsUpdateButAreNotDrawn) {
    auto* shown = new CGOLoseGlyph();
    auto* hidden = new CGOLoseGlyph();
    shown->Start(0, 250);
    hidden->Start(200, 250);
    mgr_.Add(shown);
    mgr_.Add(hidden, 1);
    for (int i = 0; i < 40; ++i) Tick();
    EXPECT_EQ(hidden->m_nState, 5);
    Clear();
    mgr_.Draw(*graph_);
    EXPECT_NE(Pixel(shown->m_letters[0].m_nX + 20, shown->m_letters[0].m_nY + 42), 0);
    EXPECT_EQ(Pixel(hidden->m_letters[0].m_nX + 20, hidden->m_letters[0].m_nY + 42), 0);
    EXPECT_EQ(VyGlyphEffectMgr::Instance(), &mgr_);
}

// The letters' pictures as the object pack colours them: letter i shows frame i.
constexpr std::uint16_t kLetterColours[7] = {0xF800, 0x07E0, 0x001F, 0x8010, 0x0410, 0x8400, 0x2104};

TEST_F(Glyphs, EachLetterOfTheWinAndLoseLetteringShowsItsOwnPicture) {
    // The win lettering's four letters and, for a local player of two, the banner naming the
    // player (frame 4 for the first, 5 for the second); the lose lettering's five letters.
    struct Case {
        int player;
        int count;
        int banner;  // frame of the fifth object, -1 for none
    } cases[] = {{0, 5, 4}, {1, 5, 5}, {2, 4, -1}};
    for (const Case& c : cases) {
        CGOWinGlyph g(c.player);
        g.Start(0, 200);
        ASSERT_EQ(g.m_nCount, c.count);
        for (int i = 0; i < 21 + 3 * c.count; ++i) {
            g.SavePosition();
            g.Update();
        }
        ASSERT_EQ(g.m_nState, c.count);  // every letter dropped
        g.m_nState = 0;                  // draw the letters themselves
        Clear();
        g.Draw(*graph_);
        for (int i = 0; i < c.count; ++i) {
            const int frame = i < 4 ? i : c.banner;
            EXPECT_EQ(Pixel(g.m_letters[i].m_nX + 30, g.m_letters[i].m_nY + 10), kLetterColours[frame])
                << "player " << c.player << " letter " << i;
        }
    }
    CGOLoseGlyph lose;
    lose.Start(86, 250);
    for (int i = 0; i < 23 + 15; ++i) {
        lose.SavePosition();
        lose.Update();
    }
    lose.m_nCounter = 0;  // a dark phase of the blink
    Clear();
    lose.Draw(*graph_);
    for (int i = 0; i < CGOLoseGlyph::kLetters; ++i)
        EXPECT_EQ(Pixel(lose.m_letters[i].m_nX + 20, lose.m_letters[i].m_nY + 42), kLetterColours[i]) << i;
}

}  // namespace
