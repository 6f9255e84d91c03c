#include <gtest/gtest.h>

#include "CHelpDialog.h"
#include "CSelectUserDlg.h"

namespace {

// The dialog's result as EndDialog set it.
class ResultSelectUser : public CSelectUserDlg {
public:
    std::uint32_t result = 0;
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
