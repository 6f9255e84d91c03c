// The modal notice boxes of the front end: a notice with a close button, the same with a level
// icon, and a question with two answer buttons. Each is shown by a free function that builds the
// dialog on its stack, runs it modally (the game goes on meanwhile) and returns when it is closed.
#pragma once

#include <cstdint>
#include <string>

#include "CCtrlButton.h"
#include "CCtrlMsgView.h"
#include "CDialogWnd.h"

class CNoticeDlg : public CDialogWnd {
public:
    static constexpr std::uint32_t kViewId = 1234;
    static constexpr int kVisibleLines = 7;

    CNoticeDlg();
    ~CNoticeDlg() override;
    void OnInitDialog() override;
    void OnDestroyDialog() override;
    // Creates the dialog, fills its view with the text (short texts centred) and runs it.
    std::uint32_t Run(const std::string& strText, std::uint16_t wColor, std::uint16_t wColor2);
    const std::string& GetText() const { return m_strText; }
    CCtrlMsgView& GetView() { return m_MsgView; }

protected:
    virtual const char* Picture() const { return "Dialog/DlgNotice"; }
    virtual const char* DialogName() const { return "Notice Dialog"; }
    void CreateView();
    std::string m_strText;
    CCtrlMsgView m_MsgView;
    CCtrlButton m_btClose;
};

class CLevelNoticeDlg : public CNoticeDlg {
public:
    explicit CLevelNoticeDlg(std::int32_t nLevel) : m_nLevel(nLevel) {}
    void OnDraw(CGraph& graph) override;
    std::int32_t m_nLevel;
};

class CRetNoticeDlg : public CNoticeDlg {
public:
    // Kind 0: OK and Cancel; any other kind: Yes and No.
    explicit CRetNoticeDlg(std::int32_t nKind) : m_nKind(nKind) {}
    void OnInitDialog() override;
    void OnDestroyDialog() override;
    std::int32_t GetKind() const { return m_nKind; }
    const char* YesPicture() const { return m_nKind == 0 ? "Dialog/BtRetNoticeOk" : "Dialog/BtRetNoticeYes"; }
    const char* NoPicture() const { return m_nKind == 0 ? "Dialog/BtRetNoticeCancel" : "Dialog/BtRetNoticeNo"; }

protected:
    const char* Picture() const override { return "Dialog/DlgRetNotice"; }
    const char* DialogName() const override { return "RetNotice Dialog"; }
    std::int32_t m_nKind;
    CCtrlButton m_btYes;
    CCtrlButton m_btNo;
};

// The number of empty lines put before a text of nLines display lines so that it sits in the
// middle of the seven visible lines.
int NoticePaddingLines(int nLines);

void ShowNotice(const std::string& strText, std::uint16_t wColor, std::uint16_t wColor2);
void ShowLevelNotice(const std::string& strText, std::int32_t nLevel, std::uint16_t wColor, std::uint16_t wColor2);
// 1 when the dialog ended with yes or OK, else 0.
int AskRetNotice(CRetNoticeDlg& dialog, const std::string& strText, std::uint16_t wColor, std::uint16_t wColor2);
int AskYesNo(const std::string& strText, std::int32_t nKind, std::uint16_t wColor, std::uint16_t wColor2);
