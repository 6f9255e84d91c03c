// The big lettering of a match: the start glyph after the countdown, the win and lose glyphs
// at its end, and the manager that owns, updates and draws them.
#pragma once

#include "CGameObject.h"

#include <memory>
#include <vector>

class CGOStartGlyph : public CGameObject {
public:
    static constexpr int kLetters = 6;

    void Start();
    void Draw(CGraph& graph) override;
    int Update() override;
    void SavePosition() override;

    CGameObject m_letters[kLetters];
};

class CGOWinGlyph : public CGameObject {
public:
    explicit CGOWinGlyph(int nPlayer) : m_nPlayer(nPlayer) {}

    void Start(std::int32_t x, std::int32_t y);
    void Draw(CGraph& graph) override;
    int Update() override;
    void SavePosition() override;

    int m_nPlayer;
    int m_nCount = 0;
    CGameObject m_letters[5];
    CImageRef m_winImage;
    CImageRef m_playerImage;
};

class CGOLoseGlyph : public CGameObject {
public:
    static constexpr int kLetters = 5;

    void Start(std::int32_t x, std::int32_t y);
    void Draw(CGraph& graph) override;
    int Update() override;
    void SavePosition() override;

    CGameObject m_letters[kLetters];
    CImageRef m_loseImage;
};

class VyGlyphEffectMgr : public CGameObject, public TSingleton<VyGlyphEffectMgr> {
public:
    VyGlyphEffectMgr() = default;
    ~VyGlyphEffectMgr() override;

    static VyGlyphEffectMgr* Instance() { return GetInstance(); }

    // Takes ownership. A glyph added hidden is updated but not drawn.
    void Add(CGameObject* pGlyph, std::uint32_t fHidden = 0);
    void Draw(CGraph& graph) override;
    // Updates every glyph in order and deletes those whose valid flag dropped to 0. Returns 0.
    int Update() override;
    void SavePosition() override;
    void ForgetPosition() override;
    void Clear();
    std::size_t GetCount() const { return m_entries.size(); }

private:
    struct Entry {
        std::uint32_t fHidden;
        std::unique_ptr<CGameObject> pGlyph;
    };
    std::vector<Entry> m_entries;
};

// The white silhouette colour of the blinking letters in the display's pixel layout.
std::uint16_t VyGlyphWhite();
