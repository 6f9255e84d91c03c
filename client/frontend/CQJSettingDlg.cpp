/*
 * Lets the player pick one of three quick-join options. OnInitDialog takes both starting bytes
 * from the settings object, builds the controls and marks the current option. A click on a box
 * goes through OnCommand, which keeps its index in m_byChoice and has Choose redraw the three
 * marks; other ids, OK and Cancel included, go to the base dialog. The settings object is only
 * read here.
 */
#include "CQJSettingDlg.h"

#include "CConfig.h"
#include "CGraph.h"

namespace {

CCtrlDesc Button(CWnd* pParent, const char* pszName, const char* pszImage, std::int32_t x, std::int32_t y,
                 std::uint32_t nId, std::uint32_t dwCtrlStyle) {
    CCtrlDesc d = PictureCtrlDesc(pParent, pszName, pszImage, x, y, nId);
    d.dwCtrlStyle = dwCtrlStyle;
    d.wColor = g_wDefaultTextColor;
    d.wColor2 = g_wDefaultTextColor2;
    return d;
}

}  // namespace

CQJSettingDlg::CQJSettingDlg() {
    CDialogDesc desc;
    desc.x = 193;
    desc.y = 104;
    desc.nWidth = WND_MARKER;
    desc.nHeight = WND_MARKER;
    desc.strImage = "Dialog/DlgQJSetting";
    desc.strName = "QjSetting Dialog";
    Create(desc);
}

CQJSettingDlg::~CQJSettingDlg() {
    if (IsCreated()) Destroy();
}

void CQJSettingDlg::OnInitDialog() {
    // Without a settings object both bytes keep their initial kAnyType.
    if (CConfig* cfg = CConfig::GetInstance()) {
        m_byChoice = cfg->m_byQuickJoin[0];
        m_byExtra = cfg->m_byQuickJoin[1];
    }
    m_abtOption[0].Create(Button(this, "Item Check Box", "Dialog/BtCheckBox", 151, 90, kFirstOption, 0x11));
    m_abtOption[1].Create(Button(this, "Item Check Box", "Dialog/BtCheckBox", 216, 90, kFirstOption + 1, 0x11));
    m_abtOption[2].Create(Button(this, "AnyType Check Box", "Dialog/BtCheckBox", 292, 90, kFirstOption + 2, 0x11));
    m_btOk.Create(Button(this, "Ok Button", "Dialog/BtCreateOk", 100, 130, IDC_OK, 1));
    m_btCancel.Create(Button(this, "Cancel Button", "Dialog/BtCreateCancel", 210, 130, IDC_CANCEL, 1));
    Choose(m_byChoice);
}

void CQJSettingDlg::OnDestroyDialog() {
    for (CCtrlButton& b : m_abtOption)
        if (b.IsCreated()) b.Destroy();
    if (m_btOk.IsCreated()) m_btOk.Destroy();
    if (m_btCancel.IsCreated()) m_btCancel.Destroy();
}

void CQJSettingDlg::Choose(std::uint8_t byChoice) {
    for (int i = 0; i < 3; ++i) m_abtOption[i].m_nState = i == byChoice ? CCtrlButton::kChecked : CCtrlButton::kUp;
}

void CQJSettingDlg::OnCommand(std::uint32_t nCtrlId) {
    // The boxes have consecutive ids, so id 5002 minus kFirstOption (5000) gives choice 2.
    // Clicking the box that is already checked leaves it checked, as Choose writes the states
    // anew.
    if (nCtrlId >= kFirstOption && nCtrlId < kFirstOption + 3) {
        m_byChoice = static_cast<std::uint8_t>(nCtrlId - kFirstOption);
        Choose(m_byChoice);
        return;
    }
    CDialogWnd::OnCommand(nCtrlId);
}
