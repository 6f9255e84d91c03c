// The lasting items (kinds 11 to 17): objects kept by the item holder of the board that received
// them and advanced once per board tick. All other item kinds act once, inside the handler of
// the item operation, and never become objects.
#pragma once

#include "VyBall.h"

#include <cstdint>

class VyItemHolder;

// The seven words of the item operation record that created an item, in record order.
struct VyItemWords {
    std::int32_t nKindWord = 0;
    std::int32_t nExecMask = 0;
    std::int32_t nTick = 0;
    std::int32_t nCode = 0;
    std::int32_t nUser = 0;
    std::int32_t nFlag = 0;
    std::int32_t nValue = 0;
};

class VyItem {
public:
    VyItem() = default;
    virtual ~VyItem() = default;
    VyItem(const VyItem&) = delete;
    VyItem& operator=(const VyItem&) = delete;

    virtual void Init(const VyItemWords& words, VyItemHolder* pHolder);
    virtual int Reset();
    virtual void Apply() {}
    virtual std::int32_t Advance(std::int32_t nTicks);
    virtual void Remove() {}
    virtual bool IsDone() const { return m_fDone != 0; }
    virtual void Draw() {}
    // Same code; the other six words are not compared.
    virtual bool Matches(const VyItemWords& words) const { return words.nCode == m_words.nCode; }

    const VyItemWords& Words() const { return m_words; }
    std::int32_t GetKind() const { return m_nKind; }
    std::int32_t GetDuration() const { return m_nDuration; }
    std::int32_t GetElapsed() const { return m_nElapsed; }
    void Extend(std::int32_t nTicks) { m_nDuration += nTicks; }

protected:
    // Is the board that holds this item one of the local players' boards?
    bool OnLocalBoard() const;

    VyItemWords m_words;
    std::uint8_t m_fDone = 0;
    std::int32_t m_nKind = 0;
    std::int32_t m_nDuration = 0;
    std::int32_t m_nElapsed = 0;
    std::uint8_t m_fInitialised = 0;
    VyItemHolder* m_pHolder = nullptr;
};

class VyItem_AddBalls : public VyItem {
public:
    void Apply() override;
    void Remove() override;
};

class VyItem_SubtractBalls : public VyItem {
public:
    void Apply() override;
    void Remove() override;
};

class VyItem_Fetter : public VyItem {
public:
    void Apply() override;
    void Remove() override;
};

class VyItem_Shield : public VyItem {
public:
    static constexpr std::int32_t kDuration = 1800;

    void Init(const VyItemWords& words, VyItemHolder* pHolder) override;
    void Apply() override;
    void Remove() override;
    bool IsUp() const { return m_fUp != 0; }

private:
    std::uint8_t m_fUp = 1;
};

class VyItem_Bomb : public VyItem {
public:
    void InitWithBall(const VyItemWords& words, VyItemHolder* pHolder, const VyBall& ball);
    void Apply() override;
    void Remove() override;
    const VyBall& GetBall() const { return m_ball; }

private:
    VyBall m_ball;
};
