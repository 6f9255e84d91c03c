// Short-lived animations drawn over the boards: the effect base, the list that owns, updates,
// draws and deletes effects, and the picture effects (judgement pictures, the combo counter, an
// item flying to its target, the shield and slot flashes and the start countdown).
#pragma once

#include "VyMovingPath.h"
#include "VyTickTimer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CDataI16;
class CGraph;

enum VyEffectKind : std::uint8_t {
    kEffectNone = 0,
    kEffectSelect = 1,
    kEffectHit = 3,
    kEffectMove = 4,
    kEffectBBAppear = 7,
    kEffectChangeBall = 8,
    kEffectGood = 9,
    kEffectCool = 10,
    kEffectGreat = 11,
    kEffectCombo = 12,
    kEffectUsingItem = 13,
    kEffectShield = 14,
    kEffectSlot = 15,
    kEffectCounter = 16,
};

// The list deletes effects through this type, hence the virtual destructor. An effect that leaves
// IsFinished as it is here stays in its list until RemoveKind or Clear takes it out.
class VyEffect {
public:
    virtual ~VyEffect() = default;
    virtual void Update(std::int32_t) {}
    virtual void Draw() {}
    virtual bool IsFinished() const { return false; }

    std::uint8_t m_nKind = kEffectNone;
    // Read when the effect is added; a later change does not move it in the list. The default is
    // the largest 32-bit value, so such an effect goes to the end.
    std::int32_t m_nOrder = 0x7FFFFFFF;
    // Zero mutes the sounds this effect plays through VyEffectSound.
    std::uint8_t m_fSound = 1;
};

class VyEffectList {
public:
    VyEffectList() = default;
    ~VyEffectList() { Clear(); }
    VyEffectList(const VyEffectList&) = delete;
    VyEffectList& operator=(const VyEffectList&) = delete;

    // Takes ownership; lower orders first, equal orders in the order they came.
    void Add(VyEffect* pEffect);
    void Update(std::int32_t nTicks);
    void DrawAll();
    void RemoveKind(std::uint8_t nKind);
    void Clear() { m_effects.clear(); }
    std::size_t GetCount() const { return m_effects.size(); }
    // Lends the pointer without a range check: i must be below GetCount(), and the effect is gone
    // once Update, RemoveKind or Clear deletes it.
    const VyEffect* At(std::size_t i) const { return m_effects[i].get(); }

private:
    // Kept sorted by m_nOrder. Entries are empty only inside Update, between an effect's end and
    // the closing sweep.
    std::vector<std::unique_ptr<VyEffect>> m_effects;
};

// Where the effects' sounds go (null: the game link's sound).
void VyEffectSound(const VyEffect& e, int nSound);

// The fade of the last ten of 26 updates: 230, 204, ... 0 for counters 16..25.
std::int32_t VyFadeAlpha(std::int32_t nCounter);

// "Good", "Cool" and "Great": 26 updates, the last ten fading.
class VyJudgeEffect : public VyEffect {
public:
    explicit VyJudgeEffect(std::uint8_t nKind) { m_nKind = nKind; }
    virtual void Start(std::int32_t x, std::int32_t y);
    void Update(std::int32_t nTicks) override;
    void Draw() override;
    bool IsFinished() const override { return m_fFinished != 0; }

    CDataI16* m_pImage = nullptr;
    std::int32_t m_nCounter = 0;
    std::uint8_t m_fFinished = 0;
    std::int32_t m_nX = 0;
    std::int32_t m_nY = 0;
};

class VyGoodEffect : public VyJudgeEffect {
public:
    VyGoodEffect() : VyJudgeEffect(kEffectGood) {}
};
class VyCoolEffect : public VyJudgeEffect {
public:
    VyCoolEffect() : VyJudgeEffect(kEffectCool) {}
};
class VyGreatEffect : public VyJudgeEffect {
public:
    VyGreatEffect() : VyJudgeEffect(kEffectGreat) {}
};

// Takes its counting and finishing from VyJudgeEffect and replaces only the start and the drawing.
class VyComboEffect : public VyJudgeEffect {
public:
    VyComboEffect() : VyJudgeEffect(kEffectCombo) {}
    // Hides the two-argument Start instead of overriding it, so a call through a VyJudgeEffect
    // reference reaches the base version, which loads no digits.
    void Start(std::int32_t x, std::int32_t y, std::int32_t nCombo);
    void Draw() override;

    CDataI16* m_pNumbers = nullptr;
    std::int32_t m_nCombo = 0;
    std::int32_t m_nDigits = 0;  // digit count minus one
};

class VyUsingItemEffect : public VyEffect {
public:
    VyUsingItemEffect() { m_nKind = kEffectUsingItem; }
    void Start(std::int32_t nCode, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1);
    void Update(std::int32_t nTicks) override;
    void Draw() override;
    bool IsFinished() const override { return m_fFinished != 0; }

    CDataI16* m_pImage = nullptr;
    // The path and the timer advance by the same ticks: the path gives the position, the timer
    // decides the fade and the end.
    VyMovingPath_Line m_Path;
    VyTickTimer m_Timer;
    std::uint8_t m_fFinished = 0;
    std::int32_t m_nX = 0;
    std::int32_t m_nY = 0;
    // Frame number in m_pImage; -1 when there is no item table, and then only frame 0 is drawn.
    std::int32_t m_nIcon = -1;
};

class VyShieldEffect : public VyEffect {
public:
    VyShieldEffect() { m_nKind = kEffectShield; }
    void Start(std::int32_t nView);
    void Update(std::int32_t nTicks) override;
    void Draw() override;
    bool IsFinished() const override { return m_fFinished != 0; }

    CDataI16* m_pImage = nullptr;
    VyTickTimer m_Timer;
    std::int32_t m_nView = -1;
    std::uint8_t m_fFinished = 0;
    std::int32_t m_nFrame = 0;
};

class VySlotEffect : public VyEffect {
public:
    VySlotEffect() { m_nKind = kEffectSlot; }
    void Start(std::int32_t nView);
    void Update(std::int32_t nTicks) override;
    void Draw() override;
    bool IsFinished() const override { return m_fFinished != 0; }

    CDataI16* m_pImage = nullptr;
    VyTickTimer m_Timer;
    std::int32_t m_nView = -1;
    std::uint8_t m_fFinished = 0;
    // -1 keeps Draw blank until the first update picks a frame.
    std::int32_t m_nFrame = -1;
    // First frame of the set in use: 0 for a local board, 3 for another.
    std::int32_t m_nFrameBase = 0;
};

class VyCounterEffect : public VyEffect {
public:
    VyCounterEffect() { m_nKind = kEffectCounter; }
    void Start();
    void Update(std::int32_t nTicks) override;
    void Draw() override;
    bool IsFinished() const override { return m_fFinished != 0; }

    CDataI16* m_pImage = nullptr;
    std::uint8_t m_fFinished = 0;
    std::int32_t m_nElapsed = 0;
    // The number on screen, 2 down to 0, and also its frame index. Below 0, before Start or after
    // the end, Draw shows nothing.
    std::int32_t m_nShown = -1;
};
