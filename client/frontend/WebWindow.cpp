/*
 * Runs a web window modally by putting it into two shared slots, the root window's overlay and the
 * main system's web window id. The former values return on both exits, so nested runs unwind in
 * order.
 */
#include "WebWindow.h"

#include "CMainWnd.h"
#include "CVyMainSystem.h"
#include "CWebWnd.h"

std::int32_t RunWebWindow(CWebWnd& wnd, const char* pszUrl, char* pszReply) {
    CVyMainSystem* system = CVyMainSystem::Instance();
    CMainWnd* root = CMainWnd::Instance();
    const std::uint32_t nPrevWeb = system ? system->GetWebWindow() : 0;
    if (system) system->SetWebWindow(wnd.GetId());
    CWnd* pPrevOverlay = root ? root->SetModalDialog(&wnd) : nullptr;
    std::uint32_t nResult = CWebWnd::kResultClosed;
    try {
        nResult = wnd.Run(pszUrl, pszReply);
    } catch (...) {
        // The overlay must never outlive the window it points to.
        if (root) root->SetModalDialog(pPrevOverlay);
        if (system) system->SetWebWindow(nPrevWeb);
        throw;
    }
    if (root) root->SetModalDialog(pPrevOverlay);
    if (system) system->SetWebWindow(nPrevWeb);
    return static_cast<std::int32_t>(nResult);
}

std::int32_t ShowWebWindow(const char* pszUrl, char* pszReply) {
    // The window lives in this call's frame, so its overlay pointer must be gone before the
    // return.
    CWebWnd wnd;
    return RunWebWindow(wnd, pszUrl, pszReply);
}
