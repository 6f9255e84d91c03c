/*
 * Tests four dialogs by building them directly, sending command ids and reading back their state.
 * Small subclasses override EndDialog to keep the result a button gives. The map selection tests
 * set up a room and a map list first, because the dialog builds its rows from both. The user
 * detail tests run with a settings object that remembers the last page, and again without one.
 */
#include <gtest/gtest.h>

#include "CHelpDialog.h"
#include "CSelectUserDlg.h"

namespace {

// The dialog's result as EndDialog set it.
class ResultSelectUser : public CSelectUserDlg {
public:
    std::uint32_t result = 0;
    // Tells a real call apart from a result that merely kept its initial 0.
    bool ended = false;
    void EndDialog(std::uint32_t n) override {
        result = n;
        ended = true;
    }
};

}  // namespace

TEST(SelectUserDialog, SelectButtonsAnswerWithThePlayerAndEnterIsRefused) {
    struct Case {
        std::uint32_t id, result;
    } cases[] = {{CSelectUserDlg::kSelect0Id, 4}, {CSelectUserDlg::kSelect1Id, 5}};
    for (const Case& c : cases) {
        ResultSelectUser dialog;
        dialog.OnCommand(c.id);
        EXPECT_TRUE(dialog.ended);
        EXPECT_EQ(dialog.result, c.result);
        EXPECT_FALSE(dialog.CanAcceptEnter());
    }
}

TEST(SelectUserDialog, OnlyTheFirstThreeBytesOfAnIdAreShown) {
    EXPECT_EQ(CSelectUserDlg::ShownId("alpha"), "alp");
    EXPECT_EQ(CSelectUserDlg::ShownId("ab"), "ab");
    EXPECT_EQ(CSelectUserDlg::ShownId(""), "");
}

TEST(HelpDialog, WithoutTheHelpEntryTheTextIsEmpty) {
    EXPECT_EQ(CHelpDialog::LoadHelpText(), "");
}

// ---- map select ---------------------------------------------------------------------------

#include <memory>

#include "CUser.h"
#include "CVyMapSelDlg.h"
#include "VyMap.h"
#include "VyRoomInfo.h"

namespace {

// The dialog is handed neither the room nor the maps, yet its list follows both, so a test fills
// these members before calling BuildList.
class MapSelTest : public ::testing::Test {
protected:
    VyRoomInfo room;
    VyMapMgr maps;
    // Owns the maps, while the manager's list holds plain pointers. Maps from earlier calls stay
    // alive until the test ends.
    std::vector<std::unique_ptr<VyMap>> owned;
    std::vector<std::int32_t> previews, browses;
    std::uint32_t ended = 0;

    void Maps(int n) {
        maps.m_aMaps.clear();
        for (int i = 0; i < n; ++i) {
            owned.push_back(std::make_unique<VyMap>());
            maps.m_aMaps.push_back(owned.back().get());
        }
    }
    // Seats a player in slot 0 and makes that slot the master's. Without this BuildList leaves the
    // list empty.
    void Master() {
        auto* u = new CUser();
        u->m_dwSerial = 5;
        room.EnterSlot(0, u, 3, 0);
        room.m_nMasterSlot = 0;
    }
    // Members are destroyed in reverse order, so the maps in owned go before the manager. Clearing
    // the list first keeps it from holding dead pointers.
    void TearDown() override { maps.m_aMaps.clear(); }
};

class EndRecordingMapSel : public CVyMapSelDlg {
public:
    using CVyMapSelDlg::CVyMapSelDlg;
    std::uint32_t result = 0;
    void EndDialog(std::uint32_t n) override { result = n; }
};

}  // namespace

TEST_F(MapSelTest, ListScrollRangeAndStartRowFollowTheRoom) {
    struct Case {
        int maps;
        // 14 maps fit without scrolling and 20 give a range of 7. The first row is the chosen map
        // itself, even past that range (19), but a choice outside the list (40 of 20) starts at 0.
        std::int32_t chosen, range, first;
    } cases[] = {{14, 3, 0, 3}, {20, 19, 7, 19}, {20, 40, 7, 0}};
    Master();
    for (const Case& c : cases) {
        Maps(c.maps);
        room.m_nChosenMap = c.chosen;
        EndRecordingMapSel dialog(nullptr, nullptr);
        dialog.BuildList();
        EXPECT_EQ(dialog.GetScrollRange(), c.range) << c.maps;
        EXPECT_EQ(dialog.GetFirstRow(), c.first) << c.chosen;
        EXPECT_EQ(dialog.SelectedMap(), c.first);
    }
    // Without a seated master the list stays empty and nothing is selected.
    room.Reset();
    EndRecordingMapSel dialog(nullptr, nullptr);
    dialog.BuildList();
    EXPECT_TRUE(dialog.GetList().empty());
    EXPECT_EQ(dialog.SelectedMap(), -1);
}

TEST_F(MapSelTest, RowsBrowseOnceDoubleClickConfirmsAndTheBoxesAreARadioPair) {
    Master();
    Maps(5);
    room.m_nChosenMap = 1;
    room.m_fItems = 1;
    // The first callback reports each map to preview, including the one shown at opening. The
    // second reports only a change made by clicking a row.
    EndRecordingMapSel dialog([this](std::int32_t m) { previews.push_back(m); },
                              [this](std::int32_t m) { browses.push_back(m); });
    dialog.BuildList();
    EXPECT_TRUE(dialog.IsItemChecked());
    dialog.OnCommand(CVyMapSelDlg::kFirstRowId + 0);  // row 0 shows list index 1: already selected
    EXPECT_TRUE(browses.empty());
    // Rows count from the first visible map, so row 2 with map 1 on top is index 1 + 2 = 3.
    dialog.OnCommand(CVyMapSelDlg::kFirstRowId + 2);  // index 3
    EXPECT_EQ(browses, (std::vector<std::int32_t>{3}));
    EXPECT_EQ(previews, (std::vector<std::int32_t>{1, 3}));  // the opening shows the room's map first
    // Row 9 would be index 10 of 5 maps and must be ignored.
    dialog.OnCommand(CVyMapSelDlg::kFirstRowId + 9);  // past the list
    EXPECT_EQ(browses.size(), 1u);
    dialog.OnDoubleCommand(CVyMapSelDlg::kFirstRowId + 2);
    EXPECT_EQ(dialog.result, DLG_OK);
    EXPECT_EQ(dialog.SelectedMap(), 3);
    dialog.OnCommand(CVyMapSelDlg::kNoItemId);
    // The second click must not switch it back: the boxes select, they do not toggle.
    dialog.OnCommand(CVyMapSelDlg::kNoItemId);
    EXPECT_FALSE(dialog.IsItemChecked());
    dialog.OnCommand(CVyMapSelDlg::kItemId);
    EXPECT_TRUE(dialog.IsItemChecked());
}

// ---- user detail --------------------------------------------------------------------------

#include <cstdlib>

#include "CConfig.h"
#include "CUserDetailInfoDialog.h"
#include "plat/settings.h"

namespace {
class EndRecordingDetail : public CUserDetailInfoDialog {
public:
    std::uint32_t result = 0;
    void EndDialog(std::uint32_t n) override { result = n; }
};

// The settings object of a run, on a settings store of its own.
class UserDetailDialogTest : public ::testing::Test {
protected:
    // Runs once before the first settings object exists, so that settings are written below a
    // temporary directory. The array is static and writable because mkdtemp puts the final name
    // into it.
    static void SetUpTestSuite() {
        static char dir[] = "/tmp/user_detail_test_XXXXXX";
        if (mkdtemp(dir)) setenv("XDG_CONFIG_HOME", dir, 1);
    }
    void SetUp() override {
        plat::settings::CreateKey(CConfig::kFamilyKey);
        config = std::make_unique<CConfig>();
        config->Load();
    }
    // A pointer, so that a test can end the run early by destroying the settings object.
    std::unique_ptr<CConfig> config;
};
}  // namespace

TEST_F(UserDetailDialogTest, ButtonsEndWithTheirResultsAndTheFriendButtonNeverReacts) {
    EndRecordingDetail dialog;
    EXPECT_FALSE(dialog.FriendButton().IsEnabled());
    dialog.OnCommand(CUserDetailInfoDialog::kFriendId);
    // Still the initial 0: the friend command never reached EndDialog.
    EXPECT_EQ(dialog.result, 0u);
    dialog.OnCommand(CUserDetailInfoDialog::kWhisperId);
    EXPECT_EQ(dialog.result, 4u);
    dialog.OnCommand(IDC_CANCEL);
    EXPECT_EQ(dialog.result, 1u);
}

// Page 0 is the private page with field 2013, page 1 the game page with 2019 and 2022. Each dialog
// is closed before the next one opens, so the page can only pass through the settings object.
TEST_F(UserDetailDialogTest, TheLastPageIsTheNextDialogsPageAndFieldsFollowIt) {
    {
        CUserDetailInfoDialog dialog;
        EXPECT_EQ(dialog.GetPage(), 0);
        EXPECT_TRUE(dialog.FieldById(2013)->IsShown());
        EXPECT_FALSE(dialog.FieldById(2019)->IsShown());
        dialog.OnCommand(CUserDetailInfoDialog::kGameTabId);
        EXPECT_EQ(config->m_nUserInfoPage, 1);  // kept at once, not only when the dialog goes
        EXPECT_FALSE(dialog.FieldById(2013)->IsShown());
        EXPECT_TRUE(dialog.FieldById(2022)->IsShown());
    }
    {
        CUserDetailInfoDialog next;
        EXPECT_EQ(next.GetPage(), 1);
        EXPECT_TRUE(next.FieldById(2019)->IsShown());
        next.OnCommand(CUserDetailInfoDialog::kPrivateTabId);
    }
    CUserDetailInfoDialog third;
    EXPECT_EQ(third.GetPage(), 0);
}

TEST_F(UserDetailDialogTest, ThePageLastsForTheRunOnlyAndIsNeverStored) {
    {
        CUserDetailInfoDialog dialog;
        dialog.OnCommand(CUserDetailInfoDialog::kGameTabId);
    }
    config->Save();
    config->Load();  // a reload of the stored settings keeps the run's page
    EXPECT_EQ(config->m_nUserInfoPage, 1);
    // The old object has to be gone before a new one plays the next run.
    config.reset();
    // The next run reads the settings store afresh: the page is not in it.
    CConfig fresh;
    fresh.Load();
    EXPECT_EQ(fresh.m_nUserInfoPage, 0);
    CUserDetailInfoDialog dialog;
    EXPECT_EQ(dialog.GetPage(), 0);
}

TEST_F(UserDetailDialogTest, AnyRememberedValueButOneOpensThePrivatePage) {
    for (int value : {-1, 2, 7}) {
        config->m_nUserInfoPage = value;
        CUserDetailInfoDialog dialog;
        EXPECT_EQ(dialog.GetPage(), 0) << value;
        EXPECT_TRUE(dialog.FieldById(2013)->IsShown()) << value;
    }
}

TEST_F(UserDetailDialogTest, NoFieldTakesTypingOrErasing) {
    CUserDetailInfoDialog dialog;
    CUserDetailInfo info;
    // Gives one field some text, since erasing in an empty field would prove nothing.
    info.fields[CUserDetailInfo::kNick] = "nick";
    dialog.Fill(info);
    for (std::uint32_t id : {2000u, 2003u, 2005u, 2013u, 2014u, 2015u, 2019u, 2007u, 2020u, 2021u, 2022u}) {
        CCtrlEditORG* field = dialog.FieldById(id);
        ASSERT_NE(field, nullptr) << id;
        const std::string before = field->GetText();
        field->OnResultString("x");
        // Backspace erases before the caret, so the caret must stand behind the text for the
        // attempt to count.
        field->CaretEnd(false);
        field->Backspace();
        EXPECT_EQ(field->GetText(), before) << id;
    }
}

TEST(UserDetailDialog, WithoutSettingsTheDialogOpensOnThePrivatePage) {
    // The test means nothing while a settings object is alive, so it stops here in that case. The
    // tab still switches the open dialog, but there is nowhere to remember it.
    ASSERT_EQ(CConfig::GetInstance(), nullptr);
    CUserDetailInfoDialog dialog;
    dialog.OnCommand(CUserDetailInfoDialog::kGameTabId);
    EXPECT_EQ(dialog.GetPage(), 1);
    EXPECT_EQ(CUserDetailInfoDialog::RememberedPage(), 0);
}

TEST(UserDetailDialog, FillPutsTheAnswerIntoItsFields) {
    CUserDetailInfo info;
    info.strViewedId = "bob1";
    info.fields[CUserDetailInfo::kId] = "bob1";
    info.fields[CUserDetailInfo::kRecord] = "10 wins";
    info.bWhisperEnabled = false;
    CUserDetailInfoDialog dialog;
    dialog.Fill(info);
    EXPECT_EQ(dialog.GetUserName(), "bob1");
    EXPECT_EQ(dialog.FieldById(CUserDetailInfo::kId)->GetText(), "bob1");
    EXPECT_EQ(dialog.FieldById(CUserDetailInfo::kRecord)->GetText(), "10 wins");
}

TEST(UserDetailDialog, MoneyDigitsRunRightToLeftFromTheirWidths) {
    // Indexed by digit: 1 is 4 wide, 9 is 9 wide and the others are 7.
    const int widths[10] = {7, 4, 7, 7, 7, 7, 7, 7, 7, 9};
    using L = std::vector<std::pair<int, int>>;
    EXPECT_EQ(CUserDetailInfoDialog::MoneyLayout(0, widths), (L{{0, 336}}));
    // Pairs of digit and x, last digit first. Each digit stands its own width plus 1 left of the
    // one before: 336 - 4 - 1 = 331 for the 1, 331 - 9 - 1 = 321 for the 9, and 321 - 4 - 1 = 316
    // for the first 1.
    EXPECT_EQ(CUserDetailInfoDialog::MoneyLayout(1910, widths), (L{{0, 336}, {1, 331}, {9, 321}, {1, 316}}));
}
