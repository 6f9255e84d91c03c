/*
 * Lets the user pick one of two players: the constructor creates the window, OnInitDialog loads
 * two title pictures and makes the buttons, and OnCommand turns a select button into the dialog's
 * result. OnDraw paints the title picked by m_nTitle and two shortened ids, one in line with each
 * select button. m_nTitle is public and read at each draw, so it can be set after construction.
 */
#include "CSelectUserDlg.h"

#include "CGraph.h"
#include "CLocalPlayerInfo.h"

namespace {
CCtrlDesc Button(CWnd* pParent, const char* pszName, const char* pszImage, int x, int y, std::uint32_t nId) {
    return PictureCtrlDesc(pParent, pszName, pszImage, x, y, nId);
}
}  // namespace

CSelectUserDlg::CSelectUserDlg() {
    CDialogDesc desc;
    desc.x = WND_MARKER;
    desc.y = WND_MARKER;
    desc.nWidth = WND_MARKER;
    desc.nHeight = WND_MARKER;
    desc.strImage = "Dialog/DlgSelectUser";
    desc.strName = "Shop SelectUser Dialog";
    Create(desc);
}

CSelectUserDlg::~CSelectUserDlg() {
    // Destroyed here, while the object is still a CSelectUserDlg, so virtual calls still reach
    // this class's overrides; in the base destructor they would not.
    if (IsCreated()) Destroy();
}

// An id shorter than three bytes comes back whole, and an empty one is accepted, since substr
// allows position 0 there.
std::string CSelectUserDlg::ShownId(const std::string& strId) { return strId.substr(0, 3); }

void CSelectUserDlg::OnInitDialog() {
    if (CImageLib* images = CImageLib::Instance()) {
        m_aTitles[0] = CImageRef(images->GetImage("Dialog/SelectUserTitle1", 0, 0, 0));
        m_aTitles[1] = CImageRef(images->GetImage("Dialog/SelectUserTitle2", 0, 0, 0));
    }
    m_btCancel.Create(Button(this, "Close Button", "Dialog/Bt_Cancel", 155, 224, kCancelId));
    m_btSelect[0].Create(Button(this, "Enter Button", "Dialog/BtSelect", 267, 122, kSelect0Id));
    m_btSelect[1].Create(Button(this, "Enter Button", "Dialog/BtSelect", 267, 172, kSelect1Id));
}

void CSelectUserDlg::OnDestroyDialog() {
    for (CCtrlButton* b : {&m_btCancel, &m_btSelect[0], &m_btSelect[1]})
        if (b->IsCreated()) b->Destroy();
}

void CSelectUserDlg::OnCommand(std::uint32_t nCtrlId) {
    if (nCtrlId == kSelect0Id || nCtrlId == kSelect1Id) {
        // kSelect1Id gives 4 + (8001 - 8000) = 5, so the two ids must stay consecutive.
        EndDialog(kResultPlayer0 + (nCtrlId - kSelect0Id));
        return;
    }
    CDialogWnd::OnCommand(nCtrlId);
}

void CSelectUserDlg::OnDraw(CGraph& graph) {
    // The toolkit draws a window with its own rectangle as the view: positions are the dialog's.
    CDialogWnd::OnDraw(graph);
    const int title = m_nTitle == 1 ? 1 : 0;
    if (CDataI16* image = m_aTitles[title].Get()) graph.DrawImageFrame(44, 87, image, 0);
    const CLocalPlayerInfo* players = CLocalPlayerInfo::GetInstance();
    if (players == nullptr) return;
    for (int k = 0; k < 2; ++k) {
        const std::string id = ShownId(players->GetId(k));
        graph.DrawText(0, 158, 132 + 50 * k, id.c_str(), -1, g_wDefaultTextColor,
                       g_wDefaultTextColor2);
    }
}
