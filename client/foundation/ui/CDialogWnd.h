// The base of every dialog: background image, control notifications by control id, dragging,
// Tab / Enter / Escape / F4, a numeric result, and the modal loops that keep the whole client
// running (messages, packets, the stage's frame, rendering) until a result is set.
#pragma once

#include <cstdint>
#include <functional>

#include "CWnd.h"

class CCtrlWnd;

// Dialog style flags.
inline constexpr std::uint32_t DS_MOVABLE = 1;    // can be dragged with the left button
inline constexpr std::uint32_t DS_TRANSIENT = 2;  // captures the mouse while dragged; its parent deletes it

// Dialog results.
inline constexpr std::uint32_t DLG_RUNNING = 0;
inline constexpr std::uint32_t DLG_CANCEL = 1;
inline constexpr std::uint32_t DLG_OK = 3;

// Control ids that end a dialog.
inline constexpr std::uint32_t IDC_OK = 1;
inline constexpr std::uint32_t IDC_CANCEL = 2;

// The dialog creation record: parent = the root window, style 17, dialog style 1.
struct CDialogDesc : CWndDesc {
    std::uint32_t dwDialogStyle = DS_MOVABLE;
    CDialogDesc();
};

class CDialogWnd : public CWnd {
public:
    CDialogWnd();
    ~CDialogWnd() override;

    // --- CWnd operations ---------------------------------------------------------------
    void OnCreate() override;
    void OnDestroy() override;
    void OnCaptureChanged(bool bCaptured) override;
    std::int32_t OnMouse(std::uint32_t msg, std::int32_t x, std::int32_t y, std::uint32_t wParam) override;
    void OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) override;
    void OnDraw(CGraph& graph) override;
    void Draw(CGraph& graph) override;
    std::uint32_t Destroy() override;
    using CWnd::Create;

    // --- dialog operations -------------------------------------------------------------
    virtual std::uint32_t Create(const CDialogDesc& desc);
    virtual void OnInitDialog() {}
    virtual void OnDestroyDialog() {}
    virtual void ForwardKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam, std::uint32_t nCtrlId);
    virtual void OnCommand(std::uint32_t nCtrlId);
    virtual void OnRightCommand(std::uint32_t /*nCtrlId*/) {}
    virtual void OnDoubleCommand(std::uint32_t /*nCtrlId*/) {}
    virtual std::uint32_t DoModal();
    virtual std::uint32_t DoModalNoPopup();
    virtual std::uint32_t DoModalWithFrame();
    virtual void OnEditChange(std::uint32_t /*nCtrlId*/) {}
    virtual bool CanAcceptEnter() { return true; }
    virtual void EndDialog(std::uint32_t nResult);
    virtual bool OnModalFrame() { return true; }

    CCtrlWnd* FindControl(std::uint32_t nCtrlId) const;
    void SetFocusToControl(std::uint32_t nCtrlId);

    std::uint32_t GetResult() const { return m_nResult; }
    std::uint32_t GetDialogStyle() const { return m_dwDialogStyle; }
    bool IsDragging() const { return m_bDragging != 0; }

    // Test seam: runs on every pass of every modal loop, before the pass's work. A test ends
    // the dialog it is shown with a chosen result (EndDialog) instead of a person answering.
    using ModalHook = std::function<void(CDialogWnd& dialog)>;
    static void SetModalHook(ModalHook hook);

protected:
    std::uint32_t m_bDragging = 0;
    std::uint32_t m_nPrevActive = 0;
    std::uint32_t m_nPrevFocus = 0;
    std::uint32_t m_nPrevModal = 0;
    std::uint32_t m_nResult = 0;
    std::int32_t m_nDragX = 0;
    std::int32_t m_nDragY = 0;
    std::uint32_t m_dwDialogStyle = 0;
    std::uint32_t m_bDestroying = 0;

private:
    enum class ModalKind { Popup, NoPopup, WithFrame };
    std::uint32_t RunModal(ModalKind kind);
};
