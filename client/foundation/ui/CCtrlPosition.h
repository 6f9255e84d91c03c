// The scroll bar: two arrow buttons with a 500 ms auto-repeat, a thumb that can be dragged,
// and a track that pages. Its owner reads the position; the bar notifies nobody.
#pragma once

#include <cstdint>

#include "CCtrlWnd.h"

// Control style flag: horizontal bar (vertical without it).
inline constexpr std::uint32_t PS_HORIZONTAL = 0x10000;

class CCtrlPosition : public CCtrlWnd {
public:
    CCtrlPosition();
    ~CCtrlPosition() override;

    void OnCreate() override;
    void OnDestroy() override;
    void OnCaptureChanged(bool bCaptured) override;
    std::int32_t OnMouse(std::uint32_t msg, std::int32_t x, std::int32_t y, std::uint32_t wParam) override;
    void OnIdle() override;
    void OnDraw(CGraph& graph) override;

    void SetPos(std::int32_t nPos);
    void SetRange(std::int32_t nRange);
    // Offset of the thumb along the bar for a position.
    std::int32_t GetThumbOffset(std::int32_t nPos) const;
    // Room for the thumb to move: L = S - T - A - B + 1.
    std::int32_t GetTrackLength() const;

    std::uint32_t m_bVertical = 1;
    std::uint32_t m_bDragging = 0;
    CDataI16* m_pThumbImage = nullptr;
    CRect m_rcThumb{};
    std::uint32_t m_bOverFirst = 0;
    std::uint32_t m_bOverSecond = 0;
    std::uint32_t m_bFirstHeld = 0;
    std::uint32_t m_bSecondHeld = 0;
    std::uint32_t m_dwPressTime = 0;
    CDataI16* m_pFirstImage = nullptr;
    CDataI16* m_pSecondImage = nullptr;
    CRect m_rcFirst{};
    CRect m_rcSecond{};
    CRect m_rcPageBack{};
    CRect m_rcPageForward{};
    std::int32_t m_nDragX = 0;
    std::int32_t m_nDragY = 0;
    const char* m_pszImagePrefix = "";
    std::int32_t m_nRange = 0;
    std::int32_t m_nPos = 0;
    std::int32_t m_nPageSize = 0;

private:
    std::int32_t ThumbExtent() const;
    std::int32_t FirstExtent() const { return m_bVertical ? m_rcFirst.height : m_rcFirst.width; }
    std::int32_t SecondExtent() const { return m_bVertical ? m_rcSecond.height : m_rcSecond.width; }
    std::int32_t BarExtent() const { return m_bVertical ? m_rcScreen.height : m_rcScreen.width; }
};
