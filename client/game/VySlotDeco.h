// Slot decorations (five picture layers a player can own, drawn at the player's place) and a
// board's score statistics.
#pragma once

#include "CGameObject.h"

#include <cstdint>
#include <string>
#include <vector>

class CGraph;

class VyGOSlotDeco : public CGameObject {
public:
    static constexpr int kLayers = 5;

    VyGOSlotDeco() = default;
    ~VyGOSlotDeco() override = default;

    void Draw(CGraph& graph) override;
    void DrawFilled(CGraph& graph, std::uint16_t wColour) override;
    void DrawAlpha(CGraph& graph, std::uint32_t nAlpha) override;
    void DrawSecondary(CGraph& graph) override;
    int Update() override;

    void Reset();
    bool Setup(std::int32_t nStyle, std::int32_t nLayer, std::uint8_t fNormalSize);
    static bool EnsureTemplate(std::int32_t nStyle, std::int32_t nLayer, std::uint8_t fNormalSize, bool fRequest);
    // The current state exists and has an image.
    bool HasImage() const;
    // Retries a style that was not loaded yet, keeping the animation cursor.
    bool RetryStyle();

    static std::string TemplateName(std::int32_t nLayer, std::int32_t nStyle, std::uint8_t fNormalSize);
    static std::string FileName(std::int32_t nLayer, std::int32_t nStyle, std::uint8_t fNormalSize);

    std::int32_t m_nStyle = -1;
    std::int32_t m_nVariant = -1;  // the layer
    std::uint8_t m_fNormalSize = 1;
    std::uint8_t m_fLoaded = 0;
};

class VySlotDeco {
public:
    VySlotDeco() = default;
    virtual ~VySlotDeco() = default;

    void Reset();
    void Setup(std::int32_t nSlot, const std::int32_t (&anStyles)[VyGOSlotDeco::kLayers]);
    void Draw();
    void Draw(CGraph& graph);
    void SetState(std::int32_t nState);
    void SetLayerState(int nLayer, std::int32_t nState);
    void Update();

    std::uint8_t m_fShown = 0;
    std::int32_t m_nSlot = -1;
    std::int32_t m_nState = 0;
    std::int32_t m_nBaseState = 0;
    VyGOSlotDeco m_aLayers[VyGOSlotDeco::kLayers];
};

class VySlotDecoPanel {
public:
    void Setup(const std::int32_t (&anStyles)[VyGOSlotDeco::kLayers], std::int32_t x, std::int32_t y);
    void Draw(CGraph& graph);

    std::uint8_t m_fShown = 0;
    std::int32_t m_nX = 0;
    std::int32_t m_nY = 0;
    VyGOSlotDeco m_aLayers[VyGOSlotDeco::kLayers];
};

class VyScoreStats {
public:
    static constexpr int kFields = 17;
    static constexpr int kKinds = 11;

    VyScoreStats() { Reset(); }
    void Reset();
    // Field i in the order below; 0 for an index outside 0..16 (indexes come from map data).
    std::int32_t Get(std::int32_t i) const;
    // One removal: the kinds of the removed balls and its combo number.
    void AddRemoval(const std::vector<std::uint8_t>& kinds, std::int32_t nCombo);

    std::int32_t m_anRemoved[kKinds];
    std::int32_t m_nRemovedTotal;
    std::int32_t m_nMaxCombo;
    std::int32_t m_nScore;
    std::int32_t m_nGreatCount;
    std::int32_t m_nCoolCount;
    std::int32_t m_nGoodCount;
};
