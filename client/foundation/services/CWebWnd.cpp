/*
 * Shows a web page as a modal window over the game. CWebWnd::Run starts the browser and enters the
 * modal loop; a pump hook then polls the browser, and HandleEvent turns its events into the
 * loading and shown flags or into virtual calls with which CWebWnd ends the dialog. Until the page
 * arrives the dialog draws a loading picture, and afterwards only the strip below the page. Close
 * undoes Create and has to run before the object goes, because the hook holds a pointer to it.
 */
#include "CWebWnd.h"

#include <algorithm>
#include <cstring>

#include "CCtrlButton.h"
#include "CCursor.h"
#include "CGraph.h"
#include "CImageLib.h"
#include "CMainSystem.h"
#include "plat/msg.h"
#include "plat/video.h"
#include "plat/webview.h"

namespace {

constexpr char kInvokePrefix[] = "invoke:";
// sizeof counts the NUL, so this is 8 - 1 = 7.
constexpr std::size_t kInvokePrefixLength = sizeof kInvokePrefix - 1;
constexpr char kWindowTitle[] = "HF";
constexpr char kMessageCaption[] = "HollowFair";  // the page's message boxes

// The browser's place in the web window: everything above the strip that holds the exit
// button and frame 0 of the loading picture.
constexpr CRect kBrowserRect{0, 0, 800, 564};
constexpr std::int32_t kStripY = 564;
constexpr std::int32_t kExitButtonX = 684;
constexpr std::int32_t kExitButtonY = 571;
constexpr std::uint32_t kExitButtonStyle = 0x21;
constexpr std::int32_t kLoadingTopX = 318, kLoadingTopY = 230;
constexpr std::int32_t kLoadingBottomX = 348, kLoadingBottomY = 322;
constexpr std::uint16_t kAlphaTextureBit = 0x8000;

}  // namespace

// ---- CWebControl ----

CWebControl::CWebControl() = default;

CWebControl::~CWebControl() { CWebControl::Close(); }

// Resets the state of the previous page. m_bLoading starts at 1, so ShowBrowser keeps the browser
// hidden until the first event that ends loading.
int CWebControl::Create(const CRect& rc) {
    m_bVisible = 1;
    m_bCursorShown = 0;
    m_bLoading = 1;
    m_bShown = 0;
    m_nNavigations = 0;
    m_rc = rc;
    m_nWidth = rc.width;
    m_nHeight = rc.height;
    const CGraph* graph = CGraph::Instance();
    m_rcScreen = CRect{0, 0, graph ? graph->GetWidth() : 800, graph ? graph->GetHeight() : 600};

    plat::WebViewSetup setup;
    setup.title = kWindowTitle;
    setup.caption = kMessageCaption;
    setup.scroll_bars = m_bScrollBars != 0;
    // Has to come before Open: it fills in the parent window and the place that the setup passes
    // on. Later moves leave the parent as it is.
    PlaceBrowser(rc, false);
    setup.parent = m_nParentWindow;
    setup.rect = plat::WebViewRect{m_aPlace[0], m_aPlace[1], m_aPlace[2], m_aPlace[3]};
    m_pBrowser = plat::WebView::Open(setup);
    if (!m_pBrowser) return 0;
    // The hook captures this, so Close must remove it. A second Create keeps the hook already
    // registered, so events are not pumped twice.
    if (m_nPumpHook < 0) m_nPumpHook = plat::AddPumpHook([this] { PumpEvents(); });
    return 1;
}

// An address the browser refuses at once is handled like a close request, so in CWebWnd the dialog
// has its result before the modal loop starts.
void CWebControl::Navigate(const char* pszUrl) {
    if (!m_pBrowser || !pszUrl) return;
    if (!m_pBrowser->Navigate(pszUrl)) OnCloseRequest();
}

// When the display gives no placement, the frame's rectangle is used unscaled.
void CWebControl::PlaceBrowser(const CRect& rc, bool bMove) {
    plat::DisplayPlacement place;
    plat::DisplayRect r{rc.x, rc.y, rc.width, rc.height};
    if (plat::PlaceOnDisplay(r, place)) r = place.x11_window ? place.in_window : place.on_screen;
    if (!bMove) m_nParentWindow = place.x11_window;
    const int p[4] = {r.x, r.y, r.width, r.height};
    // PumpEvents calls this on every pump; an unchanged place must not send the browser a new one
    // each time.
    if (std::equal(p, p + 4, m_aPlace)) return;
    std::copy(p, p + 4, m_aPlace);
    if (bMove && m_pBrowser) m_pBrowser->Place(plat::WebViewRect{r.x, r.y, r.width, r.height});
}

void CWebControl::SetScrollBars(std::uint32_t bScrollBars) {
    m_bScrollBars = bScrollBars;
    if (m_pBrowser) m_pBrowser->SetScrollBars(bScrollBars != 0);
}

// m_bVisible keeps what the caller wants, m_bShown what is on screen. A request made while the
// page loads is only remembered; HandleEvent calls again with m_bVisible once loading ends.
void CWebControl::ShowBrowser(std::uint32_t bVisible) {
    m_bVisible = bVisible;
    CCursor* cursor = CCursor::Instance();
    if (bVisible && !m_bLoading && m_pBrowser) {
        // The page is on screen in its own window: the game's cursor steps aside.
        m_bCursorShown = 1;
        if (cursor) cursor->m_bShown = 0;
        if (!m_bShown) m_pBrowser->Show(true);
        m_bShown = 1;
        return;
    }
    if (m_pBrowser && m_bShown) m_pBrowser->Show(false);
    m_bShown = 0;
    if (m_bCursorShown) m_bCursorShown = 0;
    if (cursor) cursor->m_bShown = 1;
}

// Can be called repeatedly, as Run and both destructors do. The browser is hidden first, which
// also gives the game its cursor back, and the hook goes before the browser it polls.
void CWebControl::Close() {
    ShowBrowser(0);
    if (m_nPumpHook >= 0) {
        plat::RemovePumpHook(m_nPumpHook);
        m_nPumpHook = -1;
    }
    m_pBrowser.reset();  // tells the helper to quit and reaps it
}

void CWebControl::Draw(CGraph& graph) {
    if (!m_bVisible || m_bLoading) return;
    const CRect old = graph.PushClipRect(m_rcScreen);
    std::uint16_t wKey = g_wColorKey;
    // With alpha textures the key needs its top bit set as well, so that the filled pixels carry
    // the alpha bit.
    if (graph.IsAlphaTexture()) wKey |= kAlphaTextureBit;
    graph.FillRect(m_rc.x, m_rc.y, m_rc.width, m_rc.height, wKey);
    graph.SetClipRect(old);
}

void CWebControl::OnNavigateFailed() { OnCloseRequest(); }

void CWebControl::OnCloseRequest() { ShowBrowser(0); }

void CWebControl::PumpEvents() {
    // The game window may have moved or changed its scale: the page follows it.
    if (m_pBrowser) PlaceBrowser(m_rc, true);
    // The pointer is tested again for each event because HandleEvent drops the browser when it has
    // ended or is unavailable.
    while (m_pBrowser) {
        std::optional<plat::WebEvent> e = m_pBrowser->Poll();
        if (!e) break;
        HandleEvent(*e);
    }
}

void CWebControl::HandleEvent(const plat::WebEvent& e) {
    using K = plat::WebEventKind;
    switch (e.kind) {
        case K::kLoading:
            // A new page: the browser steps back behind the loading picture until it arrives.
            ++m_nNavigations;
            // Must be set before ShowBrowser, which reads it to decide that the browser has to be
            // hidden.
            m_bLoading = 1;
            ShowBrowser(m_bVisible);
            break;
        case K::kLoaded:
        case K::kComplete:
        case K::kTitle:
            // Whichever of the three events comes first shows the page; the others then find
            // m_bLoading at 0 and change nothing.
            if (m_bLoading) {
                m_bLoading = 0;
                ShowBrowser(m_bVisible);
            }
            break;
        case K::kInvoke: {
            // Examined as the address buffer holds it: at most 255 characters.
            std::string url = e.text.substr(0, kUrlBufferSize - 1);
            // The comparison is case-sensitive: "invoke:ok" passes on "ok", and an address without
            // the prefix is ignored.
            if (url.compare(0, kInvokePrefixLength, kInvokePrefix) == 0) OnInvoke(url.c_str() + kInvokePrefixLength);
            break;
        }
        case K::kCloseRequest:
            OnCloseRequest();
            break;
        case K::kLoadFailed:
            OnNavigateFailed();
            break;
        case K::kEnded:
            // The browser crashed or quit by itself: the page has failed.
            m_pBrowser.reset();
            m_bShown = 0;
            OnNavigateFailed();
            break;
        case K::kUnavailable:
            // No browser could be made (no display): the window stays without one.
            m_pBrowser.reset();
            // No handler is called here, so the dialog goes on running until something else ends
            // it, such as the exit button.
            m_bShown = 0;
            break;
        case K::kBlockedDownload:
            // A refused download leaves the page that asked for it: it is shown again rather
            // than leaving the window behind its loading picture for good.
            if (m_bLoading) {
                m_bLoading = 0;
                ShowBrowser(m_bVisible);
            }
            break;
        case K::kReady:
        case K::kBlockedWindow:
            break;
    }
}

// ---- CWebWnd ----

CWebWnd::CWebWnd() : m_pExitButton(std::make_unique<CCtrlButton>()) {
    const CGraph* graph = CGraph::Instance();
    CDialogDesc desc;
    desc.strName = "Main Window";
    desc.x = 0;
    desc.y = 0;
    desc.nWidth = graph ? graph->GetWidth() : 800;
    desc.nHeight = graph ? graph->GetHeight() : 600;
    desc.dwDialogStyle &= ~DS_MOVABLE;
    // Both base classes have a Create, hence the qualified name. The dialog is made before the
    // button, which takes it as its parent.
    CDialogWnd::Create(desc);
    if (CImageLib* images = CImageLib::Instance()) {
        m_pBackground = images->GetJpg("Etc/WebScreen", 0);
        m_pLoading = images->GetImage("Etc/WebLoading", 0, 0, 0);
    }
    CCtrlDesc button;
    button.strName = "Button Exit";
    button.strImage = "Etc/BtWebExit";
    button.x = kExitButtonX;
    button.y = kExitButtonY;
    button.nWidth = WND_MARKER;
    button.nHeight = WND_MARKER;
    button.pParent = this;
    button.dwStyle = WS_CHILD_WND;
    button.dwCtrlStyle = kExitButtonStyle;
    button.nCtrlId = kExitButtonId;
    button.wColor = g_wDefaultTextColor;
    button.wColor2 = g_wDefaultTextColor2;
    m_pExitButton->Create(button);
}

CWebWnd::~CWebWnd() {
    // The button is a child of this dialog, so it is destroyed while the dialog still exists.
    if (m_pExitButton && m_pExitButton->IsCreated()) m_pExitButton->Destroy();
    m_pExitButton.reset();
    CWebControl::Close();
}

// Both results, closed and invoked, pass through here, so the page is hidden before the dialog
// ends. DLG_RUNNING only rearms the dialog for Run.
void CWebWnd::EndDialog(std::uint32_t nResult) {
    if (nResult != DLG_RUNNING) ShowBrowser(0);
    CDialogWnd::EndDialog(nResult);
}

void CWebWnd::OnCommand(std::uint32_t nCtrlId) {
    if (nCtrlId == kExitButtonId) OnCloseRequest();
}

void CWebWnd::OnCloseRequest() { EndDialog(kResultClosed); }

void CWebWnd::OnNavigateFailed() {
    // Failure and closing end with the same result 1; this flag is what tells them apart.
    m_bNavigateFailed = 1;
    EndDialog(kResultClosed);
}

void CWebWnd::OnInvoke(const char* pszText) {
    EndDialog(kResultInvoked);
    // The text points into a string local to HandleEvent, so it is copied now. With at most 248
    // characters and the NUL, 249 bytes are written.
    if (m_pszReply) std::memcpy(m_pszReply, pszText, std::strlen(pszText) + 1);
}

// The frame advances on every second call, so the four frames repeat after eight calls.
void CWebWnd::OnIdle() {
    m_nAnimStep = (m_nAnimStep + 1) % 2;
    if (m_nAnimStep == 0) m_nAnimFrame = (m_nAnimFrame + 1) % 4;
}

void CWebWnd::OnDraw(CGraph& graph) {
    if (CMainSystem* sys = CMainSystem::Instance())
        if (CWnd* root = sys->GetRootWindow()) graph.SetClipRect(root->GetScreenRect());
    if (IsLoading()) {
        if (m_pBackground) graph.DrawFullScreen(m_pBackground);
        if (m_pLoading) {
            // As m_nAnimFrame runs 0, 1, 2, 3, the upper picture uses frames 1, 1, 2, 2 and the
            // lower one frames 3, 4, 5, 6. Frame 0 is the strip.
            graph.DrawImageFrame(kLoadingTopX, kLoadingTopY, m_pLoading, static_cast<int>(m_nAnimFrame / 2 + 1));
            graph.DrawImageFrame(kLoadingBottomX, kLoadingBottomY, m_pLoading, static_cast<int>(m_nAnimFrame + 3));
        }
        return;
    }
    CWebControl::Draw(graph);
    if (m_pLoading) graph.DrawImageFrame(0, kStripY, m_pLoading, 0);
}

std::uint32_t CWebWnd::Run(const char* pszUrl, char* pszReply) {
    // Clears the result of an earlier run; otherwise the test before DoModal would skip the loop.
    EndDialog(DLG_RUNNING);
    CWebControl::Create(kBrowserRect);
    SetScrollBars(0);
    Navigate(pszUrl);
    ShowBrowser(1);
    m_pszReply = pszReply;
    // A page that closes without "invoke:" thus leaves the caller an empty string.
    if (m_pszReply) m_pszReply[0] = '\0';

    CMainSystem* sys = CMainSystem::Instance();
    const std::uint32_t nPrevFocus = sys ? sys->GetFocusWnd() : 0;
    if (sys) sys->SetFocusWindow(GetId());
    std::uint32_t nResult = GetResult();
    // Navigate may already have ended the dialog, in which case the loop is not entered.
    if (nResult == DLG_RUNNING) nResult = DoModal();
    if (sys) sys->SetFocusWindow(nPrevFocus);
    CWebControl::Close();
    // The buffer belongs to the caller and is only used during this call.
    m_pszReply = nullptr;
    return nResult;
}

// The window lives only for this call; its destructor releases the button and the browser.
std::int32_t ShowWebPage(const char* pszUrl, char* pszReply) {
    CWebWnd wnd;
    return static_cast<std::int32_t>(wnd.Run(pszUrl, pszReply));
}
