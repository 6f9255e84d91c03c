// The base of the controls that dialogs and stages are built from: a control style, a control
// id by which the parent dialog is notified, a font and two text colours.
#pragma once

#include <cstdint>
#include <string>

#include "CWnd.h"

class CDialogWnd;

// Control style flag of every control: keys it does not use go to the dialog's ForwardKey.
inline constexpr std::uint32_t CS_FORWARD_KEYS = 1;

// The control creation record.
struct CCtrlDesc : CWndDesc {
    std::uint32_t dwCtrlStyle = CS_FORWARD_KEYS;
    std::uint32_t nCtrlId = 0;
    std::uint32_t nFont = 0;
    std::uint16_t wColor = 0;
    std::uint16_t wColor2 = 0;
};

// A control sized by its picture (WND_MARKER) at (x, y) of its parent; control style, font and
// colours stay at their defaults for the caller to set.
inline CCtrlDesc PictureCtrlDesc(CWnd* pParent, const char* pszName, const std::string& strImage, std::int32_t x,
                                 std::int32_t y, std::uint32_t nId, std::uint32_t dwStyle = WS_CHILD_WND) {
    CCtrlDesc d;
    d.strName = pszName;
    d.strImage = strImage;
    d.x = x;
    d.y = y;
    d.nWidth = WND_MARKER;
    d.nHeight = WND_MARKER;
    d.pParent = pParent;
    d.dwStyle = dwStyle;
    d.nCtrlId = nId;
    return d;
}

class CCtrlWnd : public CWnd {
public:
    CCtrlWnd();
    ~CCtrlWnd() override;

    void OnSetFocus() override;
    void OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) override;
    using CWnd::Create;
    virtual std::uint32_t Create(const CCtrlDesc& desc);
    virtual std::uint32_t CreateControl(const CCtrlDesc& desc);

    // The parent when it is a dialog, else null (then a control notifies nobody).
    CDialogWnd* GetParentDialog() const;

    std::uint32_t GetCtrlId() const { return m_nCtrlId; }
    std::uint32_t GetCtrlStyle() const { return m_dwCtrlStyle; }
    std::uint32_t GetFont() const { return m_nFont; }
    std::uint16_t GetColor() const { return m_wColor; }
    std::uint16_t GetColor2() const { return m_wColor2; }
    void SetColors(std::uint16_t wColor, std::uint16_t wColor2) {
        m_wColor = wColor;
        m_wColor2 = wColor2;
    }

protected:
    std::uint32_t m_dwCtrlStyle = CS_FORWARD_KEYS;
    std::uint32_t m_nCtrlId = 0;
    std::uint16_t m_wColor = 0;
    std::uint16_t m_wColor2 = 0;
    std::uint32_t m_nFont = 0;
};

// GetKeyState(VK_SHIFT) < 0: Shift is held now.
bool IsShiftDown();
bool IsControlDown();
