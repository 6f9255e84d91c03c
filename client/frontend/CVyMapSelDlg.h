// The room master's map choice: a list of the map manager's maps (14 rows with a scroll bar), an
// item / no-item radio pair, OK and Cancel. Moving through the list shows the map on the local
// boards and in the preview and tells the others (packet 78 kind 0); the game room sends the
// choice itself after OK.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "CCtrlButton.h"
#include "CCtrlPosition.h"
#include "CDialogWnd.h"
#include "CImageLib.h"

// The game's own scroll bar: the toolkit's bar with its arrow and thumb pictures taken from fixed
// pack entries; its position readable by its dialog.
class CVyCtrlPosition : public CCtrlPosition {
public:
    void OnCreate() override;
    std::int32_t GetPos() const { return m_nPos; }
};

class CVyMapSelDlg : public CDialogWnd {
public:
    static constexpr int kRows = 14;
    static constexpr int kMaxMaps = 1025;
    static constexpr std::uint32_t kFirstRowId = 1600;
    static constexpr std::uint32_t kNoItemId = 1001;
    static constexpr std::uint32_t kItemId = 1002;
    static constexpr std::uint32_t kScrollId = 1000;

    // Shows a map on the local boards and in the preview (the game room's part).
    using PreviewFn = std::function<void(std::int32_t nMap)>;
    // Sends packet 78 kind 0 for a map.
    using BrowseFn = std::function<void(std::int32_t nMap)>;

    CVyMapSelDlg(PreviewFn preview, BrowseFn browse);
    ~CVyMapSelDlg() override;

    void OnInitDialog() override;
    void OnDestroyDialog() override;
    void OnCommand(std::uint32_t nCtrlId) override;
    void OnDoubleCommand(std::uint32_t nCtrlId) override;
    std::int32_t OnMouse(std::uint32_t msg, std::int32_t x, std::int32_t y, std::uint32_t wParam) override;
    void OnIdle() override;
    // The dialog and its controls, then the selected row's bar and the rows' texts over them.
    void Draw(CGraph& graph) override;

    // The list and the start values without any control (OnInitDialog's steps 1, 3 and 4).
    void BuildList();
    std::int32_t SelectedMap() const;
    bool IsItemChecked() const { return m_btItem.IsChecked(); }
    std::int32_t GetScrollRange() const { return m_nScrollRange; }
    std::int32_t GetFirstRow() const { return m_nFirstRow; }
    const std::vector<std::int32_t>& GetList() const { return m_aMaps; }

private:
    void ClickRow(std::uint32_t nCtrlId);

    PreviewFn m_fnPreview;
    BrowseFn m_fnBrowse;
    std::int32_t m_nFirstRow = 0;
    std::int32_t m_nSelected = 0;
    std::vector<std::int32_t> m_aMaps;
    std::int32_t m_nScrollRange = 0;
    CCtrlButton m_aRows[kRows];
    CCtrlButton m_btNoItem;
    CCtrlButton m_btItem;
    CCtrlButton m_btOk;
    CCtrlButton m_btCancel;
    CVyCtrlPosition m_scroll;
    CImageRef m_imgRowBar;  // frame 1 marks the selected row
};
