// The room details dialog: who sits in a room, shown before joining it (the answer to the
// room-details request). Clicking a player's name asks the server for that player's details;
// the dialog stays open meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "CCtrlButton.h"
#include "CDialogWnd.h"
#include "CImageLib.h"

class CRoomDetailInfoDialog : public CDialogWnd {
public:
    static constexpr int kRows = 6;
    static constexpr std::uint8_t kPacketUserInfo = 72;  // sent: str player name
    // Rows start at y 127 and are 24 pixels apart; a click picks a row inside this area.
    static constexpr std::int32_t kRowY = 127;
    static constexpr std::int32_t kRowStep = 24;
    static constexpr std::int32_t kHitLeft = 87, kHitRight = 180, kHitTop = 122, kHitBottom = 265;

    struct Row {
        std::string strName;
        std::int32_t nLevel = 0;
        std::int32_t nState = 0;
        std::int32_t fMaster = 0;
    };

    CRoomDetailInfoDialog();
    ~CRoomDetailInfoDialog() override;
    void OnInitDialog() override;
    void OnDestroyDialog() override;
    void OnDraw(CGraph& graph) override;
    std::int32_t OnMouse(std::uint32_t msg, std::int32_t x, std::int32_t y, std::uint32_t wParam) override;

    // Row i (0..5; other indexes are ignored).
    void SetRow(int i, const std::string& strName, std::int32_t nLevel, std::int32_t nState, bool fMaster);
    const Row& GetRow(int i) const { return m_aRows[i < 0 || i >= kRows ? 0 : i]; }
    // The row under a dialog-relative point inside the name area, -1 outside it.
    static int RowAt(std::int32_t x, std::int32_t y);
    // A click at a dialog-relative point: packet 72 for the name of the row there.
    void ClickAt(std::int32_t x, std::int32_t y);

    // Sends packet 72; the lobby gives its own sender (tests catch the packet there).
    std::function<void(const std::string&)> m_fnAskUser;

private:
    CCtrlButton m_btClose;
    Row m_aRows[kRows];
    CImageRef m_pPicture;
};
