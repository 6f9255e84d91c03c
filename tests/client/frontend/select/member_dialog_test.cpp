/*
 * Checks the member login dialog and the helper functions behind it. Submit validates the two edit
 * fields, builds an address and starts one web request; OnIdle later reads the answer and, for a
 * refusal, shows a notice. FakeWeb takes the place of the web service and TestDialog that of the
 * notice window, so the tests see the requested addresses and the notices as plain strings.
 */
#include "TalveraClubDlg.h"

#include <gtest/gtest.h>

#include <memory>

#include "CSelectServerStage.h"
#include "Common/ClientShare/ShareContext.h"

namespace {

TEST(MemberLogin, AcceptableInput) {
    struct Case {
        const char* id;
        const char* password;
        bool ok;
    } cases[] = {
        {"abcd", "pw12", true},         {"abc", "pw12", false},
        {"ab-cd", "pw12", false},       {"ABCdef123", "12345678", true},
        {"abcd", "123", false},         {"abcd", "123456789", false},
        {"aaaaaaaaaaaaaaaaaaaaaaaa", "pwpw", true},
        {"aaaaaaaaaaaaaaaaaaaaaaaaa", "pwpw", false},
        {"ab\xb0\xa1", "pwpw", false},  // double-byte characters are not member ids
    };
    for (const Case& c : cases) EXPECT_EQ(IsAcceptableMemberLogin(c.id, c.password), c.ok) << c.id << " " << c.password;
}

TEST(MemberLogin, TheAddressEncodesEveryByte) {
    EXPECT_EQ(BuildMemberLoginUrl("https://member.example/login", "ab12", "pw12"),
              "https://member.example/login?ID=%61%62%31%32&PW=%70%77%31%32");
    // An ampersand or equals sign in the input must not be taken as part of the query, so both are
    // encoded. An empty base address still gives a complete query.
    EXPECT_EQ(BuildMemberLoginUrl("", "a&b", "="), "?ID=%61%26%62&PW=%3d");
}

TEST(MemberLogin, AnswersByTheirFirstCharacter) {
    // A first character of 1 accepts whatever follows, and anything other than 0 or 1 counts as
    // cancelled. Behind 0 the text PW ERROR is compared without regard to case but in full: one
    // blank at its end already makes it Unregistered.
    const std::pair<const char*, MemberLoginAnswer> cases[] = {
        {"", MemberLoginAnswer::Cancel},
        {"x", MemberLoginAnswer::Cancel},
        {"1", MemberLoginAnswer::Accepted},
        {"1:whatever", MemberLoginAnswer::Accepted},
        {"0:PW ERROR", MemberLoginAnswer::WrongPassword},
        {"0:pw Error", MemberLoginAnswer::WrongPassword},
        {"0:PW ERROR ", MemberLoginAnswer::Unregistered},
        {"0", MemberLoginAnswer::Unregistered},
        {"0:NO ID", MemberLoginAnswer::Unregistered},
    };
    for (const auto& [answer, kind] : cases) EXPECT_EQ(ClassifyMemberLoginAnswer(answer), kind) << answer;
}

TEST(MemberLogin, LowerCasingKeepsDoubleByteCharacters) {
    // 0xC1 0x41: a double-byte character whose trail byte looks like "A".
    EXPECT_EQ(LowerAsciiKeepDoubleByte("AbC\xc1" "AZ"), "abc\xc1" "Az");
}

// Answers immediately with the text a test has set; busy holds the request open for as long as the
// test wants.
class FakeWeb : public IMemberWeb {
public:
    std::vector<std::string> urls;
    std::string answer;
    bool busy = false;
    bool Start(const std::string& strUrl) override {
        urls.push_back(strUrl);
        return true;
    }
    bool IsBusy() const override { return busy; }
    std::string GetAnswer() const override { return answer; }
};

class TestDialog : public CTalveraClubDlg {
public:
    std::vector<std::string> notices;

protected:
    void Notice(const std::string& strText) override { notices.push_back(strText); }
};

class MemberDialogTest : public ::testing::Test {
protected:
    CShareContext share;
    FakeWeb* web = nullptr;
    TestDialog dialog;
    void SetUp() override {
        share.SetMemberLoginUrl("https://member.example/login");
        // The service is owned through the moved pointer, so web only borrows it and must not be
        // used after TearDown takes the service away.
        auto w = std::make_unique<FakeWeb>();
        web = w.get();
        SetMemberWeb(std::move(w));
        dialog.IdEdit().SetName("HongGD1");
        dialog.PasswordEdit().SetName("secret1");
    }
    void TearDown() override { SetMemberWeb(nullptr); }
};

TEST_F(MemberDialogTest, SubmitOnceWhileTheRequestRuns) {
    dialog.Submit();
    // busy is still false, so it is the dialog's own pending state that stops the second request.
    dialog.Submit();
    ASSERT_EQ(web->urls.size(), 1u);
    EXPECT_EQ(web->urls[0], BuildMemberLoginUrl("https://member.example/login", "HongGD1", "secret1"));
    EXPECT_TRUE(dialog.IsPending());
    web->busy = true;
    dialog.OnIdle();
    EXPECT_TRUE(dialog.IsPending());
}

TEST_F(MemberDialogTest, NothingIsSentForInputThatIsNotAcceptable) {
    dialog.IdEdit().SetName("abc");
    dialog.Submit();
    EXPECT_TRUE(web->urls.empty());
    EXPECT_FALSE(dialog.IsPending());
}

TEST_F(MemberDialogTest, ARefusalShowsItsTextAndLetsThePlayerTryAgain) {
    const std::pair<const char*, const char*> cases[] = {
        {"0:pw ERROR", " 잘못된 패스워드를 입력하셨습니다."},
        {"0", " 등록되지 않은 TalveraClubID입니다."},
    };
    for (const auto& [answer, text] : cases) {
        dialog.notices.clear();
        web->answer = answer;
        // Both rounds use one dialog. The second Submit gets through because the refusal ended the
        // pending state, which is why two addresses are recorded after the loop.
        dialog.Submit();
        dialog.OnIdle();
        EXPECT_EQ(dialog.notices, (std::vector<std::string>{text}));
        EXPECT_FALSE(dialog.IsPending());
        // A refusal keeps the typed id, so the player does not have to enter it again.
        EXPECT_EQ(dialog.IdEdit().GetText(), "HongGD1");
    }
    EXPECT_EQ(web->urls.size(), 2u);
}

}  // namespace
