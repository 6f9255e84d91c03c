// The game client's one window of the window system. Everything on it is drawn by the graphics
// service and the client's own toolkit; the window owns the display, receives the input and the
// notifications of the sockets, and hands them on: input to the window system's routing, socket
// notices to the network facade.
#pragma once

#include <cstdint>

#include "CGraph.h"
#include "Common/CObject.h"
#include "Common/TSingleton.h"
#include "plat/msg.h"

struct LUMRequest;

class CMainWindow : public CObject, public CGraphOwner, public TSingleton<CMainWindow> {
public:
    static constexpr const char* kClassName = "Kw";
    static constexpr const char* kTitle = "Kw";

    CMainWindow();
    ~CMainWindow() override;

    static CMainWindow* Instance() { return GetInstance(); }
    // The window's handle, 0 before it exists.
    static plat::WindowHandle GetWindowHandleOrNull();
    // The quit message for the thread's message loop.
    static void PostQuitMessage(int nExitCode);
    // The window's rectangle on the screen (false: not known; the caller keeps its own).
    static bool GetWindowRect(std::int32_t (&rect)[4]);

    void CreateMainWindow(bool fFullscreen);
    void Show();
    void DestroyMainWindow();

    plat::LResult WindowProc(plat::WindowHandle hWnd, std::uint32_t msg, plat::WParam wParam, plat::LParam lParam);

    // CGraphOwner
    plat::WindowHandle GetWindow() override { return m_hWnd; }
    void RestoreImages() override;
    const char* GetWindowTitle() override { return kTitle; }

private:
    void OnSocketNotice(plat::WParam wParam, plat::LParam lParam);
    void OnDownloadDone(const LUMRequest& request, bool fReady);

    plat::WindowHandle m_hWnd = 0;
    bool m_fFullscreen = true;
};
