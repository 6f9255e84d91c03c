// The whisper toggle button beside the chat line. Its on state is the chat stage's whisper
// mode; a press and release on it (mouse or space bar) flips the state and tells the parent
// dialog (the root window, which passes it to the stage). The stage also switches the state
// directly, without the command, so the state is a plain flag that works on a button that was
// never created.
#pragma once

#include <cstdint>

#include "CCtrlButton.h"

class CBtWhisper : public CCtrlButton {
public:
    static constexpr std::uint32_t kFrameStepMs = 180;
    static constexpr std::int32_t kFirstHoverFrame = 3;

    std::uint32_t Create(std::int32_t x, std::int32_t y, const char* pszImage, std::uint32_t nCtrlId, CWnd* pParent);

    std::int32_t OnMouse(std::uint32_t msg, std::int32_t x, std::int32_t y, std::uint32_t wParam) override;
    void OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) override;
    void OnIdle() override;
    void OnDraw(CGraph& graph) override;

    bool IsOn() const { return m_bOn; }
    void SetOn(bool bOn) { m_bOn = bOn; }
    bool IsPressed() const { return m_fPressed != 0; }
    // The frame to draw now (advances the hover animation); hover and the clock are passed in.
    std::int32_t PickFrame(bool bHover, std::uint32_t dwNow, std::int32_t nFrameCount);

    std::int32_t m_fPressed = 0;
    std::uint32_t m_dwFrameTime = 0;

protected:
    virtual bool IsHovered() const;
    virtual std::uint32_t Now() const;
    virtual void PlayPressSound();

private:
    void Release();
    bool m_bOn = false;
};
