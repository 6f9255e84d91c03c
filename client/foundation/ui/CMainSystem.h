// The window system: the registry of every created toolkit window by id, the focus, active,
// hover and modal windows, the popup list, and the routing of the main window's mouse and key
// messages to the toolkit windows.
//
// One instance per process. The front end's main system derives from it and fills in the work
// that the modal loops run nested (packets, the stage's frame, pings, rendering); the defaults
// here do nothing, which is what a window tree without a front end (tools, tests) needs.
#pragma once

#include <cstdint>
#include <list>
#include <map>

#include "Common/CObject.h"
#include "Common/TSingleton.h"
#include "plat/msg.h"

class CWnd;

struct CPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

class CMainSystem : public CObject, public TSingleton<CMainSystem> {
public:
    CMainSystem();
    ~CMainSystem() override;

    static CMainSystem* Instance() { return GetInstance(); }
    static bool HasInstance() { return GetInstance() != nullptr; }

    // --- registry ------------------------------------------------------------------------
    // An id that is already registered keeps its first window.
    void RegisterWindow(CWnd* pWnd);
    bool UnregisterWindow(std::uint32_t nId);
    bool IsRegistered(std::uint32_t nId) const;
    // Null for id 0 and for ids that are not registered.
    CWnd* FindWindow(std::uint32_t nId) const;

    // --- focus, activation, popups -------------------------------------------------------
    void SetFocusWindow(std::uint32_t nId);
    void SetActiveWindow(std::uint32_t nId);
    void ShowPopup(std::uint32_t nId);
    void HidePopup(std::uint32_t nId);
    void CloseAllPopups();
    bool BringToTop(CWnd* pParent, CWnd* pWnd);

    // --- input routing -------------------------------------------------------------------
    std::uint32_t OnMouse(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam);
    void RouteMouse(CWnd* pWnd);
    std::uint32_t OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam);
    void IdleWalk(CWnd* pWnd);
    void GetCursorPos(CPoint& pt) const { pt = m_ptCursor; }
    // Keeps a client position as the cursor, clamped to the screen: left of it x 0, above it
    // y 0, right of it and below it the last column and row.
    void SetCursorFromClient(std::int32_t x, std::int32_t y);

    // --- the main loop's work, run nested by the modal loops -----------------------------
    virtual void ProcessPackets() {}
    virtual void PingTick() {}
    virtual void Render() {}
    // The current stage's per-frame work (CStage::Update of the main window's stage).
    virtual void UpdateStage() {}
    // The requested stage id differs from the main window's current stage id.
    virtual bool IsStageChangeRequested() const { return false; }

    // --- fields of the window system ------------------------------------------------------
    CWnd* GetRootWindow() const { return m_pRootWnd; }
    // The root window also becomes the window that takes the mouse wheel.
    void SetRootWindow(CWnd* pRoot);
    std::uint32_t GetActiveWnd() const { return m_nActiveWnd; }
    std::uint32_t GetFocusWnd() const { return m_nFocusWnd; }
    std::uint32_t GetHoverWnd() const { return m_nHoverWnd; }
    std::uint32_t GetModalWnd() const { return m_nCaptureWnd; }
    void SetModalWnd(std::uint32_t nId) { m_nCaptureWnd = nId; }
    // Clear a reference to a window that goes away, without notifying anyone.
    void ClearFocusId() { m_nFocusWnd = 0; }
    void ClearActiveId() { m_nActiveWnd = 0; }
    void ClearHoverId() { m_nHoverWnd = 0; }
    const std::list<std::uint32_t>& GetPopups() const { return m_listPopups; }
    bool IsLeftButtonDown() const { return m_fLeftButtonDown != 0; }
    // A modal dialog that ends while the left button is held took the press: the release that
    // follows belongs to that click and reaches no window (the next press forgets this).
    void DropNextLeftRelease() { m_fDropLeftRelease = 1; }
    std::size_t GetWindowCount() const { return m_mapWindows.size(); }

    // The process's quit flag and the application-active flag.
    bool IsQuit() const { return m_fQuit != 0; }
    void SetQuit(bool bQuit = true) { m_fQuit = bQuit ? 1 : 0; }
    bool IsAppActive() const { return m_fAppActive != 0; }
    void SetAppActive(bool bActive) { m_fAppActive = bActive ? 1 : 0; }
    // A window that receives a copy of every message a modal loop pumps (0 for none).
    plat::WindowHandle GetMsgCopyWindow() const { return m_hMsgCopyWnd; }
    void SetMsgCopyWindow(plat::WindowHandle hWnd) { m_hMsgCopyWnd = hWnd; }

    // The screen size the routing clamps to: the graphics service's, 800 x 600 without one.
    static std::int32_t ScreenWidth();
    static std::int32_t ScreenHeight();

protected:
    std::map<std::uint32_t, CWnd*> m_mapWindows;
    std::list<std::uint32_t> m_listPopups;
    CWnd* m_pRootWnd = nullptr;
    std::uint32_t m_nActiveWnd = 0;
    std::uint32_t m_nFocusWnd = 0;
    std::uint32_t m_nHoverWnd = 0;
    std::uint32_t m_nCaptureWnd = 0;
    std::int32_t m_fMouseHandled = 0;
    std::uint32_t m_nMouseMsg = 0;
    std::int32_t m_nMouseX = 0;
    std::int32_t m_nMouseY = 0;
    std::uint32_t m_nMouseKeys = 0;
    std::int32_t m_fLeftButtonDown = 0;
    std::int32_t m_fDropLeftRelease = 0;
    CPoint m_ptCursor;
    std::uint32_t m_nLeftWnd = 0;  // the window sent 1026 by the current mouse message
    std::int32_t m_fQuit = 0;
    std::int32_t m_fAppActive = 1;
    plat::WindowHandle m_hMsgCopyWnd = 0;

private:
    bool IsTopPopup(const CWnd* pWnd) const;
};
