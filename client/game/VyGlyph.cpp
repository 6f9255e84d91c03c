/*
 * Plays the match lettering as state machines that move one step per Update. Start places the
 * letters; Update then moves one letter at a time, m_nState naming the letter and m_nCounter the
 * step within it, and Draw reads both to choose between plain letters, zoom and blink. The start
 * glyph finally clears its own m_fValid, which makes the manager delete it, while the win and lose
 * glyphs leave theirs set and stay until Clear. Start must run before the first Update.
 */
#include "VyGlyph.h"

#include "CGraph.h"
#include "CImageLib.h"
#include "PixelConvert.h"
#include "client/foundation/sound/CSoundMan.h"

namespace {

// Gives null while there is no image library, so test the result before use.
CDataI16* load_image(const char* pszName) {
    return CImageLib::Instance() ? CImageLib::Instance()->GetImage(pszName, 0, 0, 1) : nullptr;
}

void start_letter(CGameObject& letter, const char* pszTemplate, int nState, std::int32_t x, std::int32_t y) {
    letter.SetTemplate(pszTemplate);
    letter.SetState(nState);
    letter.SetPosition(x, y);
    letter.SetValid(1);
}

void stop_music() {
    if (CSoundMan::HasInstance()) CSoundMan::Instance()->StopMusic();
}

// The blink shows white silhouettes on counters 3-5, 9-11, ... 27-29.
bool blink_white(std::int32_t nCounter) { return nCounter % 6 >= 3 && nCounter < 30; }

constexpr std::int32_t kStartLetterX[CGOStartGlyph::kLetters] = {139, 190, 238, 313, 383, 447};
constexpr std::int32_t kStartLetterY = 245;
constexpr std::int32_t kWinLetterX[4] = {178, 277, 306, 381};
constexpr std::int32_t kLoseLetterX[CGOLoseGlyph::kLetters] = {124, 198, 269, 334, 431};
constexpr std::int32_t kLetterY = 83;

}  // namespace

// A missing CGraph and every format other than 5 count as 565. The layout matters because white is
// 0x7FFF in 555 but 0xFFFF in 565.
std::uint16_t VyGlyphWhite() {
    const int nFormat = CGraph::HasInstance() ? CGraph::Instance()->GetPixelFormat() : 4;
    return nFormat == 5 ? Make555Color(255, 255, 255) : Make565Color(255, 255, 255);
}

// ---- start glyph --------------------------------------------------------------------------------

void CGOStartGlyph::Start() {
    load_image("Game/Start");
    for (int i = 0; i < kLetters; ++i) start_letter(m_letters[i], "Effect/StartGame", i, kStartLetterX[i], kStartLetterY);
    SetState(0);
    SetValid(1);
}

int CGOStartGlyph::Update() {
    for (auto& letter : m_letters)
        if (letter.m_fValid) letter.Update();
    if (m_nState == 0) {
        // Tested after the increment, so a counter that begins at 0 holds the word still for 31
        // updates.
        if (++m_nCounter > 30) {
            m_nState = 1;
            m_nCounter = 0;
        }
    } else if (m_nState >= 1 && m_nState <= kLetters) {
        // The counter runs 2, 4, 6, 8: three jumps of 80 lift the letter from y 245 to 5, and the
        // fourth update hides it and passes on. It must start even, because an odd count would
        // skip the exact test for 8 and the letter would never finish.
        m_nCounter += 2;
        CGameObject& letter = m_letters[m_nState - 1];
        if (m_nCounter <= 6) {
            letter.SetPosition(letter.m_nX, letter.m_nY - 80);
        } else if (m_nCounter == 8) {
            letter.m_fValid = 0;
            ++m_nState;
            m_nCounter = 0;
        }
    } else {
        m_fValid = 0;
    }
    return 0;
}

void CGOStartGlyph::Draw(CGraph& graph) {
    for (auto& letter : m_letters)
        if (letter.m_fValid) letter.Draw(graph);
}

void CGOStartGlyph::SavePosition() {
    for (auto& letter : m_letters)
        if (letter.m_fValid) letter.SavePosition();
}

// ---- win glyph ----------------------------------------------------------------------------------

void CGOWinGlyph::Start(std::int32_t x, std::int32_t y) {
    const char* pszPlayer = m_nPlayer == 0 ? "Game/Player01" : (m_nPlayer == 1 ? "Game/Player02" : nullptr);
    m_playerImage.Reset(pszPlayer ? load_image(pszPlayer) : nullptr);
    m_winImage.Reset(load_image("Game/Win"));
    // Letters start 200 above their resting place, which the two moves of 100 in Update make up:
    // with y = 0 they go from -117 to 83.
    for (int i = 0; i < 4; ++i) start_letter(m_letters[i], "Effect/WinGame", i, kWinLetterX[i] + x, kLetterY - 200 + y);
    m_nCount = 4;
    // Without a player picture, as for any player number but 0 and 1, the glyph has four letters
    // and its later states come one number earlier.
    if (m_playerImage) {
        start_letter(m_letters[4], "Effect/WinGame", m_nPlayer + 4, x + 216, y - 147);
        m_nCount = 5;
    }
    SetState(-1);
    SetValid(1);
}

int CGOWinGlyph::Update() {
    if (m_nState == -1) {
        // With m_nIndex starting at 0, 20 updates only wait; the 21st also begins moving the first
        // letter.
        if (++m_nIndex < 21) return 0;
        SetState(0);
    }
    for (int i = 0; i < m_nCount; ++i) m_letters[i].Update();
    if (m_nState < m_nCount) {
        CGameObject& obj = m_letters[m_nState];
        ++m_nCounter;
        if (m_nCounter == 1 || m_nCounter == 2) {
            obj.SetPosition(obj.m_nX, obj.m_nY + 100);
        } else if (m_nCounter == 3) {
            obj.m_fValid = 0;  // stays drawn; no longer saved, so no longer interpolated
            ++m_nState;
            m_nCounter = 0;
        }
    } else if (m_nState == m_nCount) {
        // Tested before the increment, so the music is stopped once, on the first of the ten zoom
        // updates.
        if (m_nCounter == 0) stop_music();
        if (++m_nCounter > 9) {
            ++m_nState;
            m_nCounter = 0;
        }
    } else {
        // The counter runs on without end; blink_white is false from 30 onwards, so the letters
        // then keep their own colours.
        ++m_nCounter;
    }
    return 0;
}

void CGOWinGlyph::SavePosition() {
    for (int i = 0; i < m_nCount; ++i)
        if (m_letters[i].m_fValid) m_letters[i].SavePosition();
}

void CGOWinGlyph::Draw(CGraph& graph) {
    if (m_nState == -1) return;
    const CRect rcOld = graph.PushClipRect(CRect{30, 10, 700 - 30, 500 - 10});
    if (m_nState < m_nCount || m_nState == m_nCount + 1) {
        const bool fWhite = m_nState == m_nCount + 1 && blink_white(m_nCounter);
        for (int i = 0; i < m_nCount; ++i) {
            if (fWhite) {
                m_letters[i].DrawFilled(graph, VyGlyphWhite());
            } else {
                m_letters[i].Draw(graph);
            }
        }
    } else if (m_nState == m_nCount && m_winImage && m_winImage->GetFrameCount() > 3) {
        // The zoom factor k is in tenths: counters 0 to 6 raise it from 10 to 28, then 7, 8 and 9
        // give 19, 16 and 13. At counter 6 a picture 100 wide is drawn 280 wide and moved 90 to
        // the left, so it grows around its centre.
        std::int32_t s = m_nCounter % 10;
        if (s > 6) s = 10 - s;
        const std::int32_t k = 3 * s + 10;
        const I16Frame& f = m_winImage->GetFrame(3);
        const plat::SurfaceRect src{f.nLeft + 1, f.nTop + 1, f.nRight, f.nBottom};
        const std::int32_t w = src.Width(), h = src.Height();
        const std::int32_t W = w * k / 10, H = h * k / 10;
        const std::int32_t left = m_letters[0].m_nX - (W - w) / 2;
        const std::int32_t top = m_letters[0].m_nY - (H - h) / 2;
        graph.StretchBlt(m_winImage->GetSurface(), src, {left, top, left + W, top + H});
        if (m_playerImage && m_playerImage->GetFrameCount() > 0 && m_nCount == 5) {
            const I16Frame& f2 = m_playerImage->GetFrame(0);
            const plat::SurfaceRect src2{f2.nLeft + 1, f2.nTop + 1, f2.nRight, f2.nBottom};
            const std::int32_t w2 = src2.Width(), h2 = src2.Height();
            const std::int32_t W2 = w2 * k / 10, H2 = h2 * k / 10;
            const std::int32_t left2 = m_letters[4].m_nX - (W2 - w2) / 2;
            // The first term lifts the player picture by its whole growth, which holds its bottom
            // edge; the second adds the rise of the win picture's top edge, so the gap between the
            // two stays the same apart from rounding.
            const std::int32_t top2 = m_letters[4].m_nY - 2 * ((H2 - h2) / 2) - (H - h) / 2;
            graph.StretchBlt(m_playerImage->GetSurface(), src2, {left2, top2, left2 + W2, top2 + H2});
        }
    }
    graph.SetClipRect(rcOld);
}

// ---- lose glyph ---------------------------------------------------------------------------------

void CGOLoseGlyph::Start(std::int32_t x, std::int32_t y) {
    m_loseImage.Reset(load_image("Game/Lose"));
    for (int i = 0; i < kLetters; ++i) start_letter(m_letters[i], "Effect/LoseGame", i, kLoseLetterX[i] + x, kLetterY + y - 200);
    SetState(-1);
    SetValid(1);
}

int CGOLoseGlyph::Update() {
    if (m_nState == -1) {
        if (++m_nIndex < 23) return 0;
        SetState(0);
    }
    for (auto& letter : m_letters) letter.Update();
    if (m_nState >= 0 && m_nState < kLetters) {
        // Tested before the increment, so this happens once, just as the fourth letter starts to
        // drop.
        if (m_nState == 3 && m_nCounter == 0) stop_music();
        CGameObject& letter = m_letters[m_nState];
        // Counts 1 and 2 lower the letter by 100 each and count 3 passes on. Clearing m_fValid
        // does not hide the letter, because Draw does not test it here; it only ends the saving of
        // its position.
        if (++m_nCounter > 2) {
            letter.m_fValid = 0;
            ++m_nState;
            m_nCounter = 0;
        } else {
            letter.SetPosition(letter.m_nX, letter.m_nY + 100);
        }
    } else {
        ++m_nCounter;
    }
    return 0;
}

void CGOLoseGlyph::SavePosition() {
    for (auto& letter : m_letters)
        if (letter.m_fValid) letter.SavePosition();
}

void CGOLoseGlyph::Draw(CGraph& graph) {
    if (m_nState == -1) return;
    const CRect rcOld = graph.PushClipRect(CRect{20, 42, 700 - 20, 500 - 42});
    const bool fWhite = m_nState == kLetters && blink_white(m_nCounter);
    for (auto& letter : m_letters) {
        if (fWhite) {
            letter.DrawFilled(graph, VyGlyphWhite());
        } else {
            letter.Draw(graph);
        }
    }
    graph.SetClipRect(rcOld);
}

// ---- manager ------------------------------------------------------------------------------------

VyGlyphEffectMgr::~VyGlyphEffectMgr() { Clear(); }

void VyGlyphEffectMgr::Add(CGameObject* pGlyph, std::uint32_t fHidden) {
    if (pGlyph) m_entries.push_back({fHidden, std::unique_ptr<CGameObject>(pGlyph)});
}

void VyGlyphEffectMgr::Draw(CGraph& graph) {
    for (auto& e : m_entries)
        if (!e.fHidden) e.pGlyph->Draw(graph);
}

int VyGlyphEffectMgr::Update() {
    for (auto& e : m_entries) e.pGlyph->Update();
    // Erasing waits until every glyph is updated, since removing entries inside the loop would
    // invalidate its iterators. For the same reason a glyph's Update must not call Add or Clear on
    // this manager.
    std::erase_if(m_entries, [](const Entry& e) { return e.pGlyph->m_fValid == 0; });
    return 0;
}

void VyGlyphEffectMgr::SavePosition() {
    for (auto& e : m_entries) e.pGlyph->SavePosition();
}

void VyGlyphEffectMgr::ForgetPosition() {
    for (auto& e : m_entries) e.pGlyph->ForgetPosition();
}

void VyGlyphEffectMgr::Clear() { m_entries.clear(); }
