// The push and toggle button: five states, frame selection with a hover animation, an
// attention blink with a tooltip, and notifications to the parent dialog by control id.
#pragma once

#include <cstdint>

#include "CCtrlWnd.h"
#include "CCtrletTooltip.h"

// Control style flags of buttons.
inline constexpr std::uint32_t BS_TOGGLE = 16;
inline constexpr std::uint32_t BS_NO_KEYBOARD = 32;
inline constexpr std::uint32_t BS_TOGGLE_HOVER = 64;

class CCtrlButton : public CCtrlWnd {
public:
    // States: up, pressed (push button), pressed from up, pressed from checked, checked.
    enum : std::int32_t { kUp = 0, kPressed = 1, kPressedFromUp = 2, kPressedFromChecked = 3, kChecked = 4 };

    CCtrlButton();
    ~CCtrlButton() override;

    std::int32_t OnMouse(std::uint32_t msg, std::int32_t x, std::int32_t y, std::uint32_t wParam) override;
    void OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) override;
    void OnIdle() override;
    void OnDraw(CGraph& graph) override;
    std::uint32_t CreateControl(const CCtrlDesc& desc) override;

    bool IsToggle() const { return (m_dwCtrlStyle & BS_TOGGLE) != 0; }
    bool IsChecked() const { return m_nState == kChecked; }

    std::int32_t m_nState = kUp;
    std::int32_t m_nFrame = 0;
    std::int32_t m_nAnimCounter = 0;
    std::uint32_t m_bSticky = 0;
    std::int32_t m_nFramesPerStep = 6;
    std::uint32_t m_bBlink = 0;
    std::uint32_t m_nBlinkPhase = 0;
    std::int32_t m_nBlinkCountdown = 0;
    std::uint32_t m_dwBlinkTime = 0;
    CCtrletTooltip m_tooltip;
    std::uint32_t m_bSound = 1;
    std::uint32_t m_bAnimateAlways = 0;
    std::uint32_t m_bVisible = 1;

private:
    // Completes a pending press (2 -> 4, 1 and 3 -> 0); true when the state changed.
    bool CompletePress();
    void Animate();
    void Notify();
};
