// The lobby's own commands and answers besides creating and joining: the room details dialog
// (packet 76), the my-info request, dialog and verdict (70, 66, 71, 65), the lobby's chat
// commands, invitations (29), download servers (42, 213), the channel move (6), the keys, the
// exit, the buttons of the room boxes and the user list's hot rows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CCreateGameSessionDlg.h"
#include "CLobbyStage.h"
#include "CMyInfoDlg.h"
#include "CRoomDetailInfoDialog.h"
#include "CUserList.h"
#include "VyRoomInfo.h"
#include "chat_fixture.h"
#include "effect_sounds.h"

namespace {

using chat_test::K;
using chat_test::Sent;
namespace gs = proto::gamesrv;

unsigned U32(Sent& s) {
    const unsigned hi = s.u16() ^ (gs::FIELD_MASK_WORD & 0xFFFF);
    const unsigned lo = s.u16() ^ (gs::FIELD_MASK_WORD & 0xFFFF);
    return ((hi << 16) | lo) ^ gs::FIELD_MASK_DWORD;
}

struct DetailRows {
    CRoomDetailInfoDialog::Row rows[CRoomDetailInfoDialog::kRows];
};

class TestLobby : public CLobbyStage {
public:
    std::vector<Sent> sent;
    std::vector<std::string> notices;
    std::vector<std::string> lines;
    std::vector<DetailRows> details;
    std::function<void(CRoomDetailInfoDialog&)> onDetails;
    std::function<std::uint32_t(CMyInfoDlg&)> onMyInfo;
    int myInfoDialogs = 0;
    std::uint32_t selectResult = CSelectUserDlg_kResultPlayer0;
    int selectDialogs = 0;
    bool answerYes = true;
    std::vector<std::string> questions;
    int selectServerRequests = 0;
    int musicStops = 0;
    std::vector<std::string> music;
    int agentStarts = 0;
    bool moveOk = true;
    std::vector<std::uint32_t> moves;
    int quits = 0;
    std::int32_t cursorX = -1, cursorY = -1;
    int passwordDialogs = 0;

    static constexpr std::uint32_t CSelectUserDlg_kResultPlayer0 = 4;

protected:
    void SendNow(CSendPacketBase& packet) override {
        Sent s;
        s.b.assign(packet.GetPayload(), packet.GetPayload() + packet.GetPosition());
        s.pos = 1;
        sent.push_back(s);
    }
    bool SendThrottled(CSendPacketBase& packet) override {
        SendNow(packet);
        return true;
    }
    void AppendChat(const char* p, std::int32_t n, std::uint32_t, std::uint16_t, std::uint16_t) override {
        lines.push_back(n < 0 ? std::string(p) : std::string(p, static_cast<std::size_t>(n)));
    }
    void Notice(const std::string& s) override { notices.push_back(s); }
    void RequestGameStage() override {}
    std::uint32_t RunRoomPasswordDialog(std::string& p) override {
        ++passwordDialogs;
        p = "typed";
        return DLG_OK;
    }
    std::uint32_t RunRoomDetailDialog(CRoomDetailInfoDialog& dialog) override {
        DetailRows r;
        for (int i = 0; i < CRoomDetailInfoDialog::kRows; ++i) r.rows[i] = dialog.GetRow(i);
        details.push_back(r);
        if (onDetails) onDetails(dialog);
        return DLG_CANCEL;
    }
    std::uint32_t RunMyInfoDialog(CMyInfoDlg& dialog) override {
        ++myInfoDialogs;
        return onMyInfo ? onMyInfo(dialog) : DLG_CANCEL;
    }
    std::uint32_t RunSelectUserDialog() override {
        ++selectDialogs;
        return selectResult;
    }
    bool AskInvitation(const std::string& text) override {
        questions.push_back(text);
        return answerYes;
    }
    void RequestSelectServerStage() override { ++selectServerRequests; }
    void PlayMusic(const char* entry) override { music.push_back(entry); }
    void StopMusic() override { ++musicStops; }
    void StartDownloadAgent() override { ++agentStarts; }
    bool MoveToServer(std::uint8_t group, std::uint32_t index, std::uint32_t address, std::uint16_t port) override {
        moves = {group, index, address, port};
        return moveOk;
    }
    void Quit() override { ++quits; }
    void CursorPos(std::int32_t& x, std::int32_t& y) const override {
        x = cursorX;
        y = cursorY;
    }
};

class LobbyStageTest : public ::testing::Test {
protected:
    CLocalPlayerInfo players;
    VyRoomInfo room;
    CUserList users;
    TestLobby lobby;

    void SetUp() override {
        players.SetCount(1);
        players.SetIdPassword(0, "alpha", "");
        players.SetUserSerial(0, 0x01020304);
        lobby.GetRooms().Reset();  // the table as Enter leaves it
    }
    void Receive(const Bytes& b) {
        CReceivedPacketBase packet;
        MakePacket(packet, b);
        lobby.OnPacket(packet);
    }
    void AddRoom(unsigned id, std::uint32_t key, const std::string& title, unsigned priv = 0, unsigned playing = 0,
                 unsigned users_ = 1, unsigned capacity = 6) {
        const unsigned number = id < 50 ? 10000 + id : id - 50;
        Receive(Bytes().u8(75).u16(id).u32(key).str(title).u8(priv).u8(1).u8(0).u8(playing).u32(0).u8(users_).u8(
            capacity).u16(number));
    }
    // Packet 66 with the fields of the server's my-info data.
    static Bytes MyInfo(unsigned player, const std::string& name, const std::string& mail, unsigned choice = 0) {
        Bytes b = Bytes().u8(66).u8(player).str(name).str(mail).u8(0).u8(choice).str("text one").str("unused");
        b.str("text four").u8(1).u16(12).u32(3400);
        for (std::uint32_t v : {11u, 22u, 33u, 44u, 55u}) b.u32(v);
        return b;
    }
};

}  // namespace

// Packet 76: the notice for a room that is no more; otherwise the dialog with the present slots
// (an empty slot takes only its present byte) and the master's mark; a cut packet opens nothing.
TEST_F(LobbyStageTest, RoomDetailsFillTheDialogRows) {
    Receive(Bytes().u8(76).u8(0));
    ASSERT_EQ(lobby.notices.size(), 1u);
    EXPECT_EQ(lobby.notices[0], K(" 유효한 방이 아닙니다. 방 정보를 확인 할 수 없습니다.\n"));
    EXPECT_TRUE(lobby.details.empty());

    Receive(Bytes().u8(76).u8(1).u8(5).u8(0).u8(1).u16(999).str("bob1").u16(7).u8(4).u8(0).u8(0).u8(0).u8(1).u16(0)
                .str("eve22").u16(300).u8(1));
    ASSERT_EQ(lobby.details.size(), 1u);
    const DetailRows& d = lobby.details[0];
    EXPECT_EQ(d.rows[0].strName, "");
    EXPECT_EQ(d.rows[1].strName, "bob1");
    EXPECT_EQ(d.rows[1].nLevel, 7);
    EXPECT_EQ(d.rows[1].nState, 4);
    EXPECT_EQ(d.rows[1].fMaster, 0);
    EXPECT_EQ(d.rows[5].strName, "eve22");
    EXPECT_EQ(d.rows[5].nLevel, 300);
    EXPECT_EQ(d.rows[5].fMaster, 1) << "the master in the last slot";

    // Cut inside slot 2's name: no dialog.
    Receive(Bytes().u8(76).u8(1).u8(0).u8(1).u16(0).str("ann1").u16(2).u8(0).u8(1).u16(0).u16(40).u8('x'));
    EXPECT_EQ(lobby.details.size(), 1u);
}

// A click inside a row's name asks for that player's details (packet 72 with the name); below
// the sixth row, right of the names or on an empty row nothing is sent.
TEST_F(LobbyStageTest, RoomDetailsClickAsksForThePlayer) {
    lobby.onDetails = [](CRoomDetailInfoDialog& dialog) {
        const struct {
            int x, y;
        } clicks[] = {{87, 122}, {180, 146 + 10}, {100, 266}, {181, 130}, {86, 130}, {120, 122 + 24 * 2}};
        for (const auto& c : clicks) dialog.ClickAt(c.x, c.y);
    };
    Receive(Bytes().u8(76).u8(1).u8(0).u8(1).u16(0).str("bob1").u16(1).u8(0).u8(1).u16(0).str("cat22").u16(1).u8(0)
                .u8(0).u8(0).u8(0).u8(0));
    ASSERT_EQ(lobby.sent.size(), 2u);
    EXPECT_EQ(lobby.sent[0].type(), 72u);
    EXPECT_EQ(lobby.sent[0].str(), "bob1");
    EXPECT_EQ(lobby.sent[1].str(), "cat22");
    EXPECT_EQ(CRoomDetailInfoDialog::RowAt(87, 265), 5);
    EXPECT_EQ(CRoomDetailInfoDialog::RowAt(87, 266), -1);
}

// Room-info buttons and "/st " ask for details (73 with id and key); only "/st " waits for the
// answer, and while an answer is awaited neither asks.
TEST_F(LobbyStageTest, RoomInfoButtonAndStCommand) {
    AddRoom(61, 0xDEADBEEF, "twelve");
    lobby.OnCommand(CLobbyStage::kCmdRoomInfoFirst + 0);
    ASSERT_EQ(lobby.sent.size(), 1u);
    EXPECT_EQ(lobby.sent[0].type(), 73u);
    EXPECT_EQ(lobby.sent[0].u16(), 61u);
    EXPECT_EQ(U32(lobby.sent[0]), 0xDEADBEEFu);
    EXPECT_TRUE(lobby.sent[0].end());
    EXPECT_FALSE(lobby.IsWaitingReply());
    lobby.OnCommand(CLobbyStage::kCmdRoomInfoFirst + 1);  // nothing at position 1
    EXPECT_EQ(lobby.sent.size(), 1u);

    // "/st 12": the room shown as 012 (id 61); an empty entry is asked for too.
    EXPECT_EQ(lobby.OnChatCommand("/ST 12"), 1);
    ASSERT_EQ(lobby.sent.size(), 2u);
    EXPECT_EQ(lobby.sent[1].u16(), 61u);
    EXPECT_TRUE(lobby.IsWaitingReply());
    EXPECT_EQ(lobby.OnChatCommand("/st 13"), 1);
    lobby.OnCommand(CLobbyStage::kCmdRoomInfoFirst + 0);
    lobby.OnCommand(CLobbyStage::kCmdQuickJoin);
    lobby.OnCommand(CLobbyStage::kCmdMyInfo);
    EXPECT_EQ(lobby.sent.size(), 2u) << "one request at a time";
    Receive(Bytes().u8(76).u8(0));
    EXPECT_FALSE(lobby.IsWaitingReply());
    EXPECT_EQ(lobby.OnChatCommand(K("/ㄴㅅ 13")), 1);
    ASSERT_EQ(lobby.sent.size(), 3u);
    EXPECT_EQ(lobby.sent[2].u16(), 62u) << "room 013 is empty and still asked for";
}

// "/st " takes the shown numbers 1 and 850, the first and the last there are.
TEST_F(LobbyStageTest, RoomDetailsCommandTakesTheFirstAndTheLastNumber) {
    for (const auto& [id, number] : {std::pair<unsigned, unsigned>{7, 849}, {8, 0}}) {
        Receive(Bytes().u8(75).u16(id).u32(0x100 + id).str("edge").u8(0).u8(1).u8(0).u8(0).u32(0).u8(1).u8(6).u16(
            number));
    }
    for (const auto& [line, id] : {std::pair<std::string, unsigned>{"/st 850", 7}, {"/st 1", 8}}) {
        SCOPED_TRACE(line);
        lobby.sent.clear();
        lobby.lines.clear();
        EXPECT_EQ(lobby.OnChatCommand(line), 1);
        EXPECT_TRUE(lobby.lines.empty());
        ASSERT_EQ(lobby.sent.size(), 1u);
        EXPECT_EQ(lobby.sent[0].type(), 73u);
        EXPECT_EQ(lobby.sent[0].u16(), id);
        Receive(Bytes().u8(76).u8(0));  // the answer ends the wait
    }
}

// "/join " and "/go " (and the Korean-keyboard forms) join by the number shown; "/st " outside
// 1..850 and unknown numbers print the line; other lines are the chat stage's.
TEST_F(LobbyStageTest, LobbyChatCommands) {
    AddRoom(54, 1, "five");
    AddRoom(2, 2, "special");
    const struct {
        std::string line;
        int joinedId;  // -1: no join
        bool noRoomLine;
    } cases[] = {
        {"/join 5", 54, false},  {"/GO s3", 2, false},   {K("/ㅓㅐㅑㅜ 5"), 54, false}, {K("/해 S3"), 2, false},
        {"/join 999", -1, true}, {"/join s", -1, true}, {"/st 0", -1, true},         {"/st 851", -1, true},
        {"/st x", -1, true},     {"/join 6", -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        lobby.sent.clear();
        lobby.lines.clear();
        EXPECT_EQ(lobby.OnChatCommand(c.line), 1);
        if (c.joinedId >= 0) {
            ASSERT_EQ(lobby.sent.size(), 1u);
            EXPECT_EQ(lobby.sent[0].type(), 65u);
            EXPECT_EQ(lobby.sent[0].u16(), unsigned(c.joinedId));
            Receive(Bytes().u8(73).u8(2));  // refused: the wait ends
            lobby.notices.clear();
        } else {
            EXPECT_TRUE(lobby.sent.empty());
        }
        ASSERT_EQ(lobby.lines.size(), c.noRoomLine ? 1u : 0u);
        if (c.noRoomLine) {
            EXPECT_EQ(lobby.lines[0], K(" 유효한 방 번호를 입력하세요.\n"));
        }
    }
}

// The my-info request: one player asks at once; two players choose first (a cancelled choice
// sends nothing); the answer opens the dialog filled from packet 66.
TEST_F(LobbyStageTest, MyInfoRequestAndDialogFields) {
    lobby.OnCommand(CLobbyStage::kCmdMyInfo);
    ASSERT_EQ(lobby.sent.size(), 1u);
    EXPECT_EQ(lobby.sent[0].type(), 70u);
    EXPECT_EQ(lobby.sent[0].u8(), 0u);
    EXPECT_TRUE(lobby.IsWaitingReply());
    EXPECT_EQ(lobby.selectDialogs, 0);

    lobby.onMyInfo = [](CMyInfoDlg& d) {
        EXPECT_EQ(d.Edit(CMyInfoDlg::kLoginId).GetText(), "alpha");
        EXPECT_TRUE(d.Edit(CMyInfoDlg::kLoginId).IsReadOnly());
        EXPECT_EQ(d.Edit(CMyInfoDlg::kNameId).GetText(), "Al");
        EXPECT_EQ(d.Edit(CMyInfoDlg::kMailId).GetText(), "al@x.net");
        EXPECT_TRUE(d.Box(CMyInfoDlg::kHasMailId).IsChecked());
        EXPECT_FALSE(d.Box(CMyInfoDlg::kNoMailId).IsEnabled());
        EXPECT_TRUE(d.Box(CMyInfoDlg::kOption1Id).IsChecked());
        EXPECT_FALSE(d.Box(CMyInfoDlg::kOption0Id).IsChecked());
        EXPECT_EQ(d.Edit(CMyInfoDlg::kText1Id).GetText(), "text one");
        EXPECT_EQ(d.Edit(CMyInfoDlg::kText4Id).GetText(), "text four");
        EXPECT_TRUE(d.Box(CMyInfoDlg::kFlagId).IsChecked());
        EXPECT_EQ(d.GetLevel(), 12);
        EXPECT_EQ(d.GetMoney(), 3400);
        EXPECT_EQ(d.GetLook()[4], 55u);
        EXPECT_FALSE(d.IsModified());
        return DLG_CANCEL;
    };
    Receive(MyInfo(0, "Al", "al@x.net", 1));
    EXPECT_EQ(lobby.myInfoDialogs, 1);
    EXPECT_FALSE(lobby.IsWaitingReply());
    EXPECT_EQ(CMyInfoDlg::Current(), nullptr) << "destroyed with the handler";

    // An index beyond the local players opens nothing but ends the wait.
    lobby.OnCommand(CLobbyStage::kCmdMyInfo);
    Receive(MyInfo(1, "Al", ""));
    EXPECT_EQ(lobby.myInfoDialogs, 1);
    EXPECT_FALSE(lobby.IsWaitingReply());

    players.SetCount(2);
    players.SetIdPassword(1, "beta2", "");
    lobby.sent.clear();
    lobby.selectResult = 1;
    lobby.OnCommand(CLobbyStage::kCmdMyInfo);
    EXPECT_TRUE(lobby.sent.empty());
    EXPECT_FALSE(lobby.IsWaitingReply());
    lobby.selectResult = 5;
    lobby.OnCommand(CLobbyStage::kCmdMyInfo);
    ASSERT_EQ(lobby.sent.size(), 1u);
    EXPECT_EQ(lobby.sent[0].u8(), 1u);
}

// OK without a change closes with nothing sent; a change goes out once (packet 71 field by
// field) and the server's verdict (65) ends the dialog with its notice; a second 66 while the
// dialog is open is ignored.
TEST_F(LobbyStageTest, MyInfoChangeSentOnceAndVerdict) {
    lobby.onMyInfo = [this](CMyInfoDlg& d) {
        d.OnCommand(CMyInfoDlg::kOkId);
        EXPECT_TRUE(lobby.sent.empty()) << "nothing changed";
        return DLG_OK;
    };
    Receive(MyInfo(0, "Al", "al@x.net"));
    EXPECT_TRUE(lobby.sent.empty());

    players.m_wMyInfo1[0] = 0x1234;
    players.m_wMyInfo2[0] = 2;
    players.m_wMyInfo3[0] = 3;
    players.m_byMyInfo4[0] = 4;
    std::uint32_t ended = 0;
    lobby.onMyInfo = [&](CMyInfoDlg& d) {
        d.Edit(CMyInfoDlg::kNameId).SetName("Alex");
        d.Edit(CMyInfoDlg::kPasswordId).SetName("newpw1");
        d.Edit(CMyInfoDlg::kConfirmId).SetName("newpw1");
        d.Edit(CMyInfoDlg::kText3Id).SetName("t3");
        d.OnEditChange(CMyInfoDlg::kNameId);
        EXPECT_TRUE(d.OkButton().IsEnabled());
        d.ForwardKey(256, 13, 0, 0);  // Enter: sent, the dialog stays
        d.ForwardKey(256, 13, 0, 0);  // once only
        EXPECT_EQ(lobby.sent.size(), 1u);
        EXPECT_TRUE(d.Edit(CMyInfoDlg::kPasswordId).GetText().empty()) << "the new password is not kept";
        Receive(MyInfo(0, "Other", ""));  // ignored while open
        EXPECT_EQ(lobby.myInfoDialogs, 2);
        Receive(Bytes().u8(65).u8(1));
        ended = d.GetResult();
        return d.GetResult();
    };
    Receive(MyInfo(0, "Al", "al@x.net"));
    ASSERT_EQ(lobby.sent.size(), 1u);
    Sent& s = lobby.sent[0];
    EXPECT_EQ(s.type(), 71u);
    EXPECT_EQ(s.u8(), 0u);
    EXPECT_EQ(s.str(), "newpw1");
    EXPECT_EQ(s.str(), "Alex");
    EXPECT_EQ(s.str(), "al@x.net");
    EXPECT_EQ(s.u8(), 0u);
    EXPECT_EQ(s.u8(), 0u) << "box 6002 checked";
    EXPECT_EQ(s.str(), "text four");
    EXPECT_EQ(s.u8(), 1u);
    EXPECT_EQ(s.str(), "t3");
    EXPECT_EQ(s.u16(), 0x1234u);
    EXPECT_EQ(s.u16(), 2u);
    EXPECT_EQ(s.u16(), 3u);
    EXPECT_EQ(s.u8(), 4u);
    EXPECT_TRUE(s.end());
    EXPECT_EQ(ended, DLG_OK);
    ASSERT_EQ(lobby.notices.size(), 1u);
    EXPECT_EQ(lobby.notices[0], K(" 개인 정보가 수정되었습니다."));
    EXPECT_EQ(players.m_strMemberMail[0], "al@x.net");

    // Failure: ended with 1 and its notice. With two players the verdict is not taken.
    lobby.onMyInfo = [&](CMyInfoDlg& d) {
        Receive(Bytes().u8(65).u8(0));
        return d.GetResult();
    };
    Receive(MyInfo(0, "Al", "al@x.net"));
    EXPECT_EQ(lobby.notices.back(), K(" 개인 정보를 수정하는 중에 오류가 발생했습니다."));
    players.SetCount(2);
    lobby.notices.clear();
    Receive(MyInfo(0, "Al", "al@x.net"));
    EXPECT_TRUE(lobby.notices.empty());
}

namespace {
// The my-info dialog with its member-service steps scripted.
class ScriptedMyInfo : public CMyInfoDlg {
public:
    std::uint32_t question = DLG_CANCEL;
    std::uint32_t login = DLG_CANCEL;
    std::string loginId;
    std::uint32_t page = DLG_CANCEL;
    std::string reply;
    int questions = 0;

protected:
    std::uint32_t RunRegQuestion() override {
        ++questions;
        return question;
    }
    std::uint32_t RunMemberLogin(std::string& id) override {
        id = loginId;
        return login;
    }
    std::uint32_t RunRegistrationPage(std::string& r) override {
        r = reply;
        return page;
    }
};
}  // namespace

TEST_F(LobbyStageTest, MyInfoAcceptsOnlyConsistentFields) {
    CLocalPlayerInfo::SetMemberDomain("club.example");
    const struct {
        const char* password;
        const char* confirm;
        const char* name;
        bool hasMail;  // box 6007 checked and a mail address; otherwise box 6008 and none
        bool option;
        std::size_t text3, text4;
        bool ok;
    } cases[] = {
        {"", "", "Al", true, true, 0, 0, true},          {"abc", "abc", "Al", true, true, 0, 0, false},
        {"abcd", "abcd", "Al", true, true, 0, 0, true},  {"abcd", "abce", "Al", true, true, 0, 0, false},
        {"abcdefghi", "abcdefghi", "Al", true, true, 0, 0, false},
        {"", "", "", true, true, 0, 0, false},           {"", "", "Al", false, true, 0, 0, true},
        {"", "", "Al", true, false, 0, 0, false},        {"", "", "Al", true, true, 11, 0, false},
        {"", "", "Al", true, true, 10, 91, false},       {"", "", "Al", true, true, 10, 90, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.password) + "/" + c.name);
        ScriptedMyInfo d;
        d.Fill("alpha", c.name, c.hasMail ? "al@club.example" : "", 0, "", "", 0, 1, 0);
        d.Edit(CMyInfoDlg::kPasswordId).SetName(c.password);
        d.Edit(CMyInfoDlg::kConfirmId).SetName(c.confirm);
        d.Edit(CMyInfoDlg::kText3Id).SetName(std::string(c.text3, 'a'));
        d.Edit(CMyInfoDlg::kText4Id).SetName(std::string(c.text4, 'b'));
        if (!c.option) d.OnCommand(CMyInfoDlg::kOption1Id);  // unchecks 6002, leaves 6003 off
        EXPECT_EQ(d.CanAcceptEnter(), c.ok);
    }
    // Both mail boxes checked never passes.
    ScriptedMyInfo both;
    both.Fill("alpha", "Al", "", 0, "", "", 0, 1, 0);
    both.Box(CMyInfoDlg::kHasMailId).m_nState = CCtrlButton::kChecked;
    EXPECT_FALSE(both.CanAcceptEnter());
}

// The member-service steps: the registration page's answer "<id>&..." gives the address; a
// '%' escape cut short, a missing '&', an empty or odd id give nothing; the login gives it too.
TEST_F(LobbyStageTest, MemberServiceStepsGiveTheMailAddress) {
    CLocalPlayerInfo::SetMemberDomain("club.example");
    const struct {
        const char* reply;
        const char* mail;  // empty: nothing taken
    } replies[] = {
        {"newid&x=1", "newid@club.example"}, {"newid&a%4", ""}, {"newid&a%41b", "newid@club.example"},
        {"newid", ""},                       {"", ""},          {"&x", ""},
        {"bad id&x", ""},                    {"a/b&x", ""},
    };
    for (const auto& r : replies) {
        SCOPED_TRACE(r.reply);
        ScriptedMyInfo d;
        d.Fill("alpha", "Al", "", 0, "", "", 0, 1, 0);
        d.question = 3;  // "create an account": the registration page
        d.page = DLG_OK;
        d.reply = r.reply;
        d.RegisterMember();
        EXPECT_EQ(d.Edit(CMyInfoDlg::kMailId).GetText(), r.mail);
        EXPECT_EQ(d.IsMailLinked(), *r.mail != '\0');
        EXPECT_EQ(d.Box(CMyInfoDlg::kHasMailId).IsChecked(), *r.mail != '\0');
    }
    ScriptedMyInfo d;
    d.Fill("alpha", "Al", "", 0, "", "", 0, 1, 0);
    d.question = 4;  // "I have an account": the login
    d.login = DLG_OK;
    d.loginId = "member7";
    d.RegisterMember();
    EXPECT_EQ(d.Edit(CMyInfoDlg::kMailId).GetText(), "member7@club.example");
    EXPECT_FALSE(d.Box(CMyInfoDlg::kNoMailId).IsChecked());
    EXPECT_FALSE(d.Box(CMyInfoDlg::kNoMailId).IsEnabled());
    EXPECT_TRUE(d.IsModified());
    EXPECT_TRUE(d.CanAcceptEnter());
}

// Packet 29: yes joins with the invitation's password (cut to 8 bytes) when the room is still
// there, open, not in a match and has the key; otherwise the room-gone notice; ids beyond the table or a
// pending request ask nothing.
TEST_F(LobbyStageTest, Invitations) {
    AddRoom(60, 0x77, "party", 1);
    Receive(Bytes().u8(29).u16(60).u32(0x77).str("bob1").str("longpassword"));
    ASSERT_EQ(lobby.questions.size(), 1u);
    EXPECT_EQ(lobby.questions[0], K(" 'bob1'님께서 (011)방으로 초청하셨습니다. 초청에 응하시겠습니까?"));
    ASSERT_EQ(lobby.sent.size(), 1u);
    Sent& s = lobby.sent[0];
    EXPECT_EQ(s.type(), 65u);
    EXPECT_EQ(s.u16(), 60u);
    EXPECT_EQ(U32(s), 0x77u);
    EXPECT_EQ(s.str(), "longpass");
    EXPECT_EQ(lobby.passwordDialogs, 0);
    Receive(Bytes().u8(73).u8(2));
    lobby.notices.clear();

    // The inviter's name is not read as a format.
    Receive(Bytes().u8(29).u16(60).u32(0x78).str("%s%n").str(""));
    EXPECT_EQ(lobby.questions.back(), K(" '%s%n'님께서 (011)방으로 초청하셨습니다. 초청에 응하시겠습니까?"));
    ASSERT_EQ(lobby.notices.size(), 1u) << "another key";
    EXPECT_EQ(lobby.notices[0], K(" 방이 이미 없어졌습니다."));
    // A room that is in a match: the same notice, and no join.
    AddRoom(61, 0x79, "busy", 0, 1);
    Receive(Bytes().u8(29).u16(61).u32(0x79).str("bob1").str(""));
    EXPECT_EQ(lobby.questions.back(), K(" 'bob1'님께서 (012)방으로 초청하셨습니다. 초청에 응하시겠습니까?"));
    ASSERT_EQ(lobby.notices.size(), 2u) << "a room in a match";
    EXPECT_EQ(lobby.notices[1], K(" 방이 이미 없어졌습니다."));
    EXPECT_EQ(lobby.sent.size(), 1u);
    EXPECT_FALSE(lobby.IsWaitingReply());
    lobby.answerYes = false;
    Receive(Bytes().u8(29).u16(60).u32(0x77).str("bob1").str(""));
    EXPECT_EQ(lobby.sent.size(), 1u);
    lobby.answerYes = true;
    const std::size_t asked = lobby.questions.size();
    Receive(Bytes().u8(29).u16(850).u32(0x77).str("bob1").str(""));
    lobby.OnCommand(CLobbyStage::kCmdQuickJoin);
    Receive(Bytes().u8(29).u16(60).u32(0x77).str("bob1").str(""));
    EXPECT_EQ(lobby.questions.size(), asked);
}

// Packets 42 and 213: the first 50 addresses are kept and the agent started; a cut list keeps
// what arrived.
TEST_F(LobbyStageTest, DownloadServers) {
    Bytes b = Bytes().u8(42).u8(60);
    for (std::uint32_t i = 0; i < 60; ++i) b.u32(0x0A000000 + i);
    Receive(b);
    EXPECT_EQ(room.GetDownloadServerCount(), 50);
    EXPECT_EQ(room.GetDownloadServer(49), 0x0A000031u);
    EXPECT_EQ(lobby.agentStarts, 1);
    Receive(Bytes().u8(213).u8(3).u32(0x7F000001));
    EXPECT_EQ(room.GetDownloadServerCount(), 1);
    EXPECT_EQ(lobby.agentStarts, 2);
}

// Packet 6: refusals and empty addresses tell and end the wait; a move connects and sends 7; a
// failed connection ends the client.
TEST_F(LobbyStageTest, ChannelMove) {
    lobby.OnCommand(CLobbyStage::kCmdQuickJoin);
    Receive(Bytes().u8(6).u8(0));
    EXPECT_EQ(lobby.notices.size(), 1u);
    EXPECT_EQ(lobby.notices[0], K(" 선택한 채널에 접속할 수 없습니다."));
    EXPECT_FALSE(lobby.IsWaitingReply());
    Receive(Bytes().u8(6).u8(1).u8(50).u32(2).u32(0).u16(4000));
    Receive(Bytes().u8(6).u8(1).u8(50).u32(2).u32(0x7F000001).u16(0));
    EXPECT_EQ(lobby.notices.size(), 3u);
    EXPECT_TRUE(lobby.moves.empty());
    lobby.sent.clear();
    Receive(Bytes().u8(6).u8(1).u8(50).u32(2).u32(0x7F000001).u16(4000));
    EXPECT_EQ(lobby.moves, (std::vector<std::uint32_t>{50, 2, 0x7F000001, 4000}));
    ASSERT_EQ(lobby.sent.size(), 1u);
    Sent& s = lobby.sent[0];
    EXPECT_EQ(s.type(), 7u);
    EXPECT_EQ(s.u8(), 1u);
    EXPECT_EQ(s.str(), "alpha");
    EXPECT_EQ(U32(s), 0x01020304u);
    EXPECT_EQ(s.u8(), 0u);
    EXPECT_TRUE(s.end());
    lobby.moveOk = false;
    Receive(Bytes().u8(6).u8(1).u8(50).u32(2).u32(0x7F000001).u16(4000));
    EXPECT_EQ(lobby.quits, 1);
}

// PageUp and PageDown act only when their buttons are enabled and are taken either way; F5
// refreshes the waiting view or switches it on; exit stops the music, sends 17 and asks for the
// server select stage.
TEST_F(LobbyStageTest, KeysAndExit) {
    for (unsigned id = 50; id < 58; ++id) AddRoom(id, id, "r");
    EXPECT_EQ(lobby.OnKey(256, 33, 0), 1);
    EXPECT_EQ(lobby.OnKey(256, 34, 0), 1);
    EXPECT_EQ(lobby.GetRooms().GetFirst(), 0) << "page buttons not created: disabled";
    lobby.ToggleShowAll();
    EXPECT_FALSE(lobby.GetRooms().IsWaitingOnly());
    EXPECT_EQ(lobby.OnKey(256, 116, 0), 1);
    EXPECT_TRUE(lobby.GetRooms().IsWaitingOnly()) << "F5 with all rooms shown switches the filter on";
    lobby.OnCommand(CLobbyStage::kCmdPageForward);
    EXPECT_EQ(lobby.GetRooms().WaitView(0).m_wId, 56);
    lobby.OnCommand(CLobbyStage::kCmdExit);
    EXPECT_EQ(lobby.musicStops, 1);
    ASSERT_EQ(lobby.sent.size(), 1u);
    EXPECT_EQ(lobby.sent[0].type(), 17u);
    EXPECT_TRUE(lobby.sent[0].end());
    EXPECT_EQ(lobby.selectServerRequests, 1);
}

// F7 switches the effects off and on in the sound service itself, keeps the choice and says so.
TEST_F(LobbyStageTest, F7SwitchesTheEffectSoundsOffAndOn) {
    char dir[] = "/tmp/lobby_f7_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("XDG_CONFIG_HOME", dir, 1);
    CConfig config;
    config.SetEffectOn(true);
    chat_test::EffectSounds sounds;
    ASSERT_TRUE(sounds.Start(true));
    ASSERT_TRUE(sounds.Heard());
    EXPECT_EQ(lobby.OnKey(256, 118, 0), 1);
    EXPECT_FALSE(sounds.Heard());
    EXPECT_FALSE(config.IsEffectOn());
    EXPECT_EQ(lobby.lines.back(), K(" 효과음 Off\n"));
    lobby.OnKey(256, 118, 0);
    EXPECT_TRUE(sounds.Heard());
    EXPECT_EQ(lobby.lines.back(), K(" 효과음 On*\n"));
    std::system((std::string("rm -rf ") + dir).c_str());
}

// The user list's hot rows and a click on a listed user asking for his details.
TEST_F(LobbyStageTest, UserRowsAndClick) {
    const struct {
        int x, y, row;
    } points[] = {{643, 111, 0}, {734, 126, 0}, {735, 126, -1}, {643, 127, -1}, {650, 134, 1}, {700, 318, 9},
                  {700, 334, -1}, {642, 120, -1}};
    for (const auto& p : points) EXPECT_EQ(CLobbyStage::UserRowAt(p.x, p.y), p.row) << p.x << "," << p.y;
    std::snprintf(users.Entry(0).szName, sizeof users.Entry(0).szName, "bob1");
    users.Entry(0).fValid = 1;
    lobby.cursorX = 700;
    lobby.cursorY = 140;  // row 1: nobody
    lobby.OnIdle();
    EXPECT_EQ(lobby.GetHotUser(), 1);
    EXPECT_EQ(lobby.OnMouse(513, 700, 140, 0), 0);
    lobby.cursorY = 115;
    lobby.OnIdle();
    EXPECT_EQ(lobby.OnMouse(516, 700, 115, 0), 1);
    ASSERT_EQ(lobby.sent.size(), 1u);
    EXPECT_EQ(lobby.sent[0].type(), 72u);
    EXPECT_EQ(lobby.sent[0].str(), "bob1");
}

// The modal loop destroys a dialog before its caller reads it: the typed password must still be
// there for the caller, and gone once the caller has forgotten it.
TEST(RoomPasswordDialog, PasswordOutlivesTheModalLoopUntilForgotten) {
    CRoomPasswdDlg join;
    join.GetPasswordEdit().SetName("pw12");
    join.Destroy();
    EXPECT_EQ(join.GetPasswordText(), "pw12");
    join.ForgetPassword();
    EXPECT_EQ(join.GetPasswordText(), "");

    CCreateGameSessionDlg create;
    create.GetTitleEdit().SetName("room");
    create.GetPasswordEdit().SetName("s3cret");
    create.Destroy();
    EXPECT_EQ(create.GetTitleText(), "room");
    EXPECT_EQ(create.GetPasswordText(), "s3cret");
    create.ForgetPassword();
    EXPECT_EQ(create.GetPasswordText(), "");
}
