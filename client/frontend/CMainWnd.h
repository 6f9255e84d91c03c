// The root of the client's own window tree: a dialog as large as the screen that holds the
// current stage and passes it input, drawing, game packets and datagrams, or hands all of them
// to an overlay window while one is shown. A stage change is carried out here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "CDialogWnd.h"
#include "Common/TSingleton.h"

class CCursor;
class CReceivedPacketBase;
class CStage;
struct CUdpSender;

class CMainWnd : public CDialogWnd, public TSingleton<CMainWnd> {
public:
    static constexpr const char* kStageEnterName = "HFStage";

    // Makes the stage object of an id (10 server select, 11 lobby, 13 game room).
    using StageFactory = std::function<CStage*(std::int32_t nStageId)>;
    static void SetStageFactory(StageFactory factory);
    static CStage* MakeStage(std::int32_t nStageId);

    CMainWnd();
    ~CMainWnd() override;

    static CMainWnd* Instance() { return GetInstance(); }

    // CWnd / CDialogWnd operations, each first handing over to the overlay when one is shown.
    std::int32_t OnMouse(std::uint32_t msg, std::int32_t x, std::int32_t y, std::uint32_t wParam) override;
    void OnKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) override;
    void OnPacket(void* pPacket) override;
    void OnIdle() override;
    void OnDraw(CGraph& graph) override;
    void Draw(CGraph& graph) override;
    void ForwardKey(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam, std::uint32_t nCtrlId) override;
    void OnCommand(std::uint32_t nCtrlId) override;
    void OnRightCommand(std::uint32_t nCtrlId) override;
    void OnDoubleCommand(std::uint32_t nCtrlId) override;
    virtual void OnUdpPacket(CReceivedPacketBase& packet, const CUdpSender& sender);
    // The root window is never run as a modal dialog: Enter and Escape, which its dialog key
    // handling turns into an end, leave it as it is (an ended dialog is no longer drawn).
    void EndDialog(std::uint32_t /*nResult*/) override {}

    void OnPacket(CReceivedPacketBase& packet);
    void SetStage(std::int32_t nStageId);
    // Leaves and destroys the current stage (the application's exit); the id stays.
    void DropStage();
    // Sets the overlay and returns the previous one.
    CWnd* SetModalDialog(CWnd* pOverlay);
    CWnd* GetOverlay() const { return m_pOverlay; }
    void RestoreSurfaces();

    CStage* GetStage() const { return m_pStage; }
    std::int32_t GetStageId() const { return m_nStageId; }

private:
    CStage* m_pStage = nullptr;
    std::int32_t m_nStageId;
    CWnd* m_pOverlay = nullptr;
    std::unique_ptr<CCursor> m_pCursor;
};
