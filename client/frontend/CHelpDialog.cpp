/*
 * Builds a help window from a scrolling text view and a close button, both children of the dialog.
 * The constructor creates the window, OnInitDialog fills it with the text LoadHelpText extracts
 * from the pack entry, and OnDestroyDialog tears down both controls.
 */
#include "CHelpDialog.h"

#include <cstring>

#include "CData.h"
#include "CGraph.h"

CHelpDialog::CHelpDialog() {
    CDialogDesc desc;
    desc.x = WND_MARKER;
    desc.y = WND_MARKER;
    desc.nWidth = WND_MARKER;
    desc.nHeight = WND_MARKER;
    desc.strImage = "Dialog/DlgHelp";
    desc.strName = "Help Dialog";
    Create(desc);
}

CHelpDialog::~CHelpDialog() {
    // Done here because, once the base destructor runs, virtual calls no longer reach this class's
    // overrides and both member controls are gone.
    if (IsCreated()) Destroy();
}

std::string CHelpDialog::LoadHelpText() {
    CData data;
    // The size test must precede the cast below: a negative size would become a huge unsigned
    // length.
    if (!data.Load(kEntry) || data.GetSize() <= 0 || data.GetBuffer() == nullptr) return std::string();
    const char* p = reinterpret_cast<const char*>(data.GetBuffer());
    const std::size_t size = static_cast<std::size_t>(data.GetSize());
    // The entry ends with a NUL; one without it is taken to its end, never beyond.
    const void* nul = std::memchr(p, 0, size);
    // The five bytes "ab\0cd" give length 2, so "ab"; a leading NUL gives an empty string, just
    // like a missing entry.
    return std::string(p, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - p) : size);
}

void CHelpDialog::OnInitDialog() {
    CMsgViewDesc view;
    view.x = 51;
    view.y = 94;
    view.nWidth = 222;
    view.nHeight = 222;
    view.rcScrollBar = CRect{281, 84, 18, 243};
    view.pParent = this;
    view.dwStyle = WS_CHILD_WND;
    view.dwCtrlStyle = MVS_SCROLLBAR;
    view.nCtrlId = kViewId;
    view.nFont = 2;
    m_view.CreateMsgView(view);
    const std::string text = LoadHelpText();
    // A pack without the entry shows an empty view; the dialog still closes as usual.
    if (!text.empty())
        m_view.AddText(text.c_str(), static_cast<std::int32_t>(text.size()), 2, g_wDefaultTextColor2, g_wDefaultTextColor);
    if (m_view.HasScrollBar()) m_view.GetScrollBar().SetPos(0);

    CCtrlDesc d;
    d.strName = "Button Close";
    d.strImage = "Dialog/BtClose";
    d.x = 121;
    d.y = 332;
    d.nWidth = WND_MARKER;
    d.nHeight = WND_MARKER;
    d.pParent = this;
    d.dwStyle = WS_CHILD_WND;
    d.nCtrlId = kCloseId;
    m_btClose.Create(d);
}

void CHelpDialog::OnDestroyDialog() {
    // The checks let this run with either control not created.
    if (m_view.IsCreated()) m_view.Destroy();
    if (m_btClose.IsCreated()) m_btClose.Destroy();
}
