// The web browser window: portal pages shown over the game, with a loading picture while a page
// loads and an exit button. The browser itself is a real engine in a helper process (see
// plat/webview.h); its events arrive while the modal loop pumps. Pages talk back through
// addresses: "invoke:<text>" ends the window with result 3 and hands <text> to the caller;
// window.close() (also from "javascript:close();" and "javascript:window.close();" links)
// closes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CDialogWnd.h"
#include "Common/Utility.h"

class CCtrlButton;
class CDataI16;
class CDataJpg;
class CGraph;

namespace plat {
class WebView;
struct WebEvent;
}  // namespace plat

// The browser host: starts the browser, follows its events and hides the game's drawing and
// cursor behind it while a page is shown.
class CWebControl {
public:
    // Addresses are examined in a buffer of this size (NUL included): an "invoke:" reply holds
    // at most kUrlBufferSize - 1 - 7 = 248 characters.
    static constexpr std::size_t kUrlBufferSize = 256;

    CWebControl();
    virtual ~CWebControl();
    CWebControl(const CWebControl&) = delete;
    CWebControl& operator=(const CWebControl&) = delete;

    // Starts the browser for the rectangle (screen pixels); 1, or 0 when no helper could be
    // started. A helper that then finds no display ends the browser (HasBrowser() turns false).
    virtual int Create(const CRect& rc);
    void Navigate(const char* pszUrl);
    void SetScrollBars(std::uint32_t bScrollBars);
    void ShowBrowser(std::uint32_t bVisible);
    virtual void Close();
    virtual void Draw(CGraph& graph);

    virtual void OnNavigateFailed();
    virtual void OnCloseRequest();
    virtual void OnCommandStateChange() {}
    virtual void OnInvoke(const char* /*pszText*/) {}

    // Follows the browser's events (runs on every pump of the thread that created it).
    void PumpEvents();

    bool HasBrowser() const { return m_pBrowser != nullptr; }
    bool IsLoading() const { return m_bLoading != 0; }
    bool IsVisible() const { return m_bVisible != 0; }
    bool IsBrowserShown() const { return m_bShown != 0; }
    // Top-level navigations the browser has started (for callers that wait for the first).
    std::uint32_t GetNavigationCount() const { return m_nNavigations; }

protected:
    void HandleEvent(const plat::WebEvent& e);
    // The browser's place for the rectangle of the frame: over it in the game window (its
    // position and scale), in the window's coordinates when the browser is its child.
    void PlaceBrowser(const CRect& rc, bool bMove);

    std::unique_ptr<plat::WebView> m_pBrowser;
    int m_nPumpHook = -1;
    std::uint32_t m_bScrollBars = 0;
    CRect m_rc{};
    CRect m_rcScreen{};
    std::int32_t m_nWidth = 0;
    std::int32_t m_nHeight = 0;
    std::uint32_t m_bCursorShown = 0;
    std::uint32_t m_bVisible = 0;
    std::uint32_t m_bLoading = 0;
    std::uint32_t m_bShown = 0;  // the browser window is on screen
    std::uint32_t m_nNavigations = 0;
    unsigned long m_nParentWindow = 0;  // the game window the browser is a child of, or 0
    int m_aPlace[4] = {};               // where the browser was put last (x, y, width, height)
};

class CWebWnd : public CDialogWnd, public CWebControl {
public:
    static constexpr std::uint32_t kExitButtonId = 2010;
    static constexpr std::uint32_t kResultInvoked = 3;
    static constexpr std::uint32_t kResultClosed = 1;

    CWebWnd();
    ~CWebWnd() override;

    void OnIdle() override;
    void OnDraw(CGraph& graph) override;
    void OnCommand(std::uint32_t nCtrlId) override;
    void EndDialog(std::uint32_t nResult) override;

    // Shows the page until it ends: 3 when it sent "invoke:" (the reply, at least 249 bytes,
    // then holds the text after it), 1 when it was closed or failed (HadNavigateError tells).
    virtual std::uint32_t Run(const char* pszUrl, char* pszReply);
    virtual std::uint32_t HadNavigateError() const { return m_bNavigateFailed; }

    void OnNavigateFailed() override;
    void OnCloseRequest() override;
    void OnInvoke(const char* pszText) override;

    std::uint32_t GetAnimationFrame() const { return m_nAnimFrame; }

private:
    char* m_pszReply = nullptr;
    CDataJpg* m_pBackground = nullptr;
    CDataI16* m_pLoading = nullptr;
    std::unique_ptr<CCtrlButton> m_pExitButton;
    std::uint32_t m_bNavigateFailed = 0;
    std::uint32_t m_nAnimFrame = 0;
    std::uint32_t m_nAnimStep = 0;
};

// Builds a web window, runs the page and returns its result (3 with the reply, else 1).
std::int32_t ShowWebPage(const char* pszUrl, char* pszReply);
