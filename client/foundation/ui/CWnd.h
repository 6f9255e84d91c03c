// The base of the game client's own window toolkit.
//
// A window is not a window of the operating system: it is an object in a tree rooted in the
// front end's main window, drawn every frame onto the back buffer through CGraph, placed in
// screen pixels of the display and fed with mouse and key messages by the window system
// (CMainSystem), which knows every created window by its id.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "Common/CObject.h"
#include "Common/Utility.h"

class CDataI16;
class CGraph;
class CWnd;

// Window style flags.
inline constexpr std::uint32_t WS_SCREEN_ANCHORED = 1;  // UpdatePosition keeps the screen rectangle
inline constexpr std::uint32_t WS_CHILD_WND = 2;        // UpdatePosition keeps the local rectangle
inline constexpr std::uint32_t WS_FOCUSABLE = 16;       // a left-button press gives it the focus
inline constexpr std::uint32_t WS_OWNER_DRAWN = 32;     // the parent's Draw skips it

// The marker in a creation record's placement: centre, or take the background image's size.
inline constexpr std::int32_t WND_MARKER = 0x10000000;

// The toolkit's own mouse messages: the mouse has entered / left the window.
inline constexpr std::uint32_t WM_MOUSE_ENTER = 1025;
inline constexpr std::uint32_t WM_MOUSE_LEAVE = 1026;

// The window creation record, built on the caller's stack and passed to Create.
struct CWndDesc {
    std::string strName;
    std::string strImage;  // pack entry of the background image; empty for none
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t nWidth = 0;
    std::int32_t nHeight = 0;
    CWnd* pParent = nullptr;
    std::uint32_t dwStyle = WS_FOCUSABLE;

    CWndDesc() = default;
    virtual ~CWndDesc() = default;
};

// x <= px <= x + width - 1 and y <= py <= y + height - 1.
bool WndRectContains(const CRect& rc, std::int32_t x, std::int32_t y);

class CWnd : public CNamedObject {
public:
    CWnd();
    ~CWnd() override;

    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // --- virtual operations --------------------------------------------------------------
    virtual void OnCreate() {}
    virtual void OnDestroy() {}
    virtual void OnSetFocus() {}
    virtual void OnKillFocus() {}
    virtual void OnActivate(bool /*bActive*/) {}
    // True when the window enters the window system's popup list, false when it leaves it.
    virtual void OnCaptureChanged(bool /*bCaptured*/) {}
    // x and y relative to the window's screen rectangle; the result means nothing to callers.
    virtual std::int32_t OnMouse(std::uint32_t msg, std::int32_t x, std::int32_t y, std::uint32_t wParam);
    virtual void OnKey(std::uint32_t /*msg*/, std::uint32_t /*wParam*/, std::uint32_t /*lParam*/) {}
    // The root window receives every game-server packet here (the front end passes its packet).
    virtual void OnPacket(void* /*pPacket*/) {}
    virtual void OnIdle() {}
    virtual void OnDraw(CGraph& /*graph*/) {}
    virtual void Draw(CGraph& graph);
    virtual std::uint32_t Create(const CWndDesc& desc);
    virtual std::uint32_t Destroy();
    virtual void UpdatePosition();
    virtual void MoveBy(std::int32_t dx, std::int32_t dy);
    virtual void MoveTo(std::int32_t x, std::int32_t y);
    // Pixel-exact, in window coordinates.
    virtual bool HitTest(std::int32_t x, std::int32_t y);

    // --- non-virtual operations ----------------------------------------------------------
    void SetRect(std::int32_t x, std::int32_t y, std::int32_t nWidth, std::int32_t nHeight);
    void SetEnabled(bool bEnabled);
    bool HasFocus() const;
    bool IsActive() const;
    void FocusNextChild(bool bBackward);
    bool IsNonCapturingDialog() const;

    // --- fields as the rest of the toolkit and the front end read them --------------------
    std::uint32_t GetId() const { return m_nId; }
    CWnd* GetParent() const { return m_pParent; }
    void SetParent(CWnd* pParent) { m_pParent = pParent; }
    std::list<CWnd*>& GetChildren() { return m_listChildren; }
    const std::list<CWnd*>& GetChildren() const { return m_listChildren; }
    const CRect& GetScreenRect() const { return m_rcScreen; }
    const CRect& GetLocalRect() const { return m_rcLocal; }
    const CRect& GetBounds() const { return m_rcBounds; }
    void SetBounds(const CRect& rc) { m_rcBounds = rc; }
    CDataI16* GetImage() const { return m_pImage; }
    void SetImage(CDataI16* pImage) { m_pImage = pImage; }
    std::uint32_t IsCreated() const { return m_bCreated; }
    std::uint32_t GetStyle() const { return m_dwStyle; }
    void SetStyle(std::uint32_t dwStyle) { m_dwStyle = dwStyle; }
    bool IsEnabled() const { return m_bEnabled != 0; }
    bool IsShown() const { return m_bShown != 0; }
    void Show(bool bShow) { m_bShown = bShow ? 1 : 0; }
    // Size of frame 0 of the background image and its hot spot (all 0 without image).
    void GetImageFrame0(std::int32_t& w, std::int32_t& h, std::int32_t& hx, std::int32_t& hy) const;

    // Moves a child to the end (top) of the child list; false when it is no child.
    bool MoveChildToTop(CWnd* pChild);

protected:
    CRect m_rcBounds{};
    CRect m_rcScreen{};
    CRect m_rcLocal{};
    CWnd* m_pParent = nullptr;
    std::list<CWnd*> m_listChildren;
    CDataI16* m_pImage = nullptr;
    std::uint32_t m_bCreated = 0;
    std::uint32_t m_dwStyle = 0;
    std::uint32_t m_bEnabled = 1;
    std::uint32_t m_bShown = 0;
    std::uint32_t m_nId = 0;
};
