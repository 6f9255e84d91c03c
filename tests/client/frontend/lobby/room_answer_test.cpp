// Creating and joining rooms from the lobby and the server's answers (72, 73, 74): the room model
// the game stage starts from, the move to stage 13, the refusals, and room passwords.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CCreateGameSessionDlg.h"
#include "CLobbyStage.h"
#include "VyRoomInfo.h"
#include "chat_fixture.h"

namespace {

using chat_test::K;
using chat_test::Sent;
namespace gs = proto::gamesrv;

// Sent's u16 already removes the word mask, so the XOR here puts it back to get the raw bits. The
// high half comes first, and the joined 32 bits then lose their own dword mask.
unsigned U32(Sent& s) {
    const unsigned hi = s.u16() ^ (gs::FIELD_MASK_WORD & 0xFFFF);
    const unsigned lo = s.u16() ^ (gs::FIELD_MASK_WORD & 0xFFFF);
    return ((hi << 16) | lo) ^ gs::FIELD_MASK_DWORD;
}

class TestLobby : public CLobbyStage {
public:
    std::vector<Sent> sent;
    std::vector<std::string> notices;
    int gameRequests = 0;
    // The dialogs' answers.
    std::uint32_t createResult = DLG_OK;
    std::string title = "my room";
    std::string password;
    bool item = true;
    std::uint32_t passwordResult = DLG_OK;
    std::string typedPassword = "s3cret";
    int passwordDialogs = 0;
    // Runs inside the password dialog, so packets can arrive while JoinRoom is still on the call
    // stack.
    std::function<void()> whileAsking;

protected:
    void SendNow(CSendPacketBase& packet) override {
        Sent s;
        s.b.assign(packet.GetPayload(), packet.GetPayload() + packet.GetPosition());
        // Byte 0 is the packet type, which type() gives without moving the position, so reading
        // starts at the first field either way.
        s.pos = 1;
        sent.push_back(s);
    }
    void Notice(const std::string& s) override { notices.push_back(s); }
    void RequestGameStage() override { ++gameRequests; }
    std::uint32_t RunCreateRoomDialog(std::string& t, std::string& p, bool& i) override {
        // All three values are filled in even on cancel, so the cancel test also proves that the
        // caller goes by the result.
        t = title;
        p = password;
        i = item;
        return createResult;
    }
    std::uint32_t RunRoomPasswordDialog(std::string& p) override {
        ++passwordDialogs;
        if (whileAsking) whileAsking();
        p = typedPassword;
        return passwordResult;
    }
};

// players and room are not handed to the lobby, yet its work is read back from them. Being
// declared first, they are built before the lobby and destroyed after it; keep that order.
class RoomAnswerTest : public ::testing::Test {
protected:
    CLocalPlayerInfo players;
    VyRoomInfo room;
    TestLobby lobby;

    void SetUp() override {
        players.SetCount(1);
        players.SetIdPassword(0, "alpha", "");
    }
    void Receive(const Bytes& b) {
        CReceivedPacketBase packet;
        MakePacket(packet, b);
        lobby.OnPacket(packet);
    }
    // Packet 75: a room added to the list.
    void AddRoom(unsigned id, std::uint32_t key, const std::string& title, unsigned priv, unsigned item = 1,
                 unsigned option = 2, unsigned number = 321) {
        // The fixed values mean a room not in a match, with one user and a capacity of six. The
        // number comes last; answers 72 and 74 do not carry it, so the model can get it only from
        // this entry.
        Receive(Bytes().u8(75).u16(id).u32(key).str(title).u8(priv).u8(item).u8(option).u8(0).u32(0).u8(1).u8(6).u16(
            number));
    }
};

}  // namespace

TEST_F(RoomAnswerTest, CreateSendsTheRequestAndItsAnswerEntersTheRoom) {
    // A leftover index, so the 0 expected below can only come from a reset.
    room.m_wRoomIndex = 99;
    lobby.OnCommand(CLobbyStage::kCmdCreateRoom);
    ASSERT_EQ(lobby.sent.size(), 1u);
    Sent& s = lobby.sent[0];
    EXPECT_EQ(s.type(), 64u);
    EXPECT_EQ(s.str(), "my room");
    EXPECT_EQ(s.str(), "");
    EXPECT_EQ(s.u8(), 1u);
    EXPECT_EQ(s.u8(), 1u);
    EXPECT_EQ(s.u8(), 0u);
    EXPECT_TRUE(s.end());
    EXPECT_TRUE(lobby.IsWaitingReply());
    EXPECT_EQ(room.m_strTitle, "my room");
    EXPECT_EQ(room.m_wRoomIndex, 0) << "the room model was reset";
    lobby.OnCommand(CLobbyStage::kCmdCreateRoom);
    EXPECT_EQ(lobby.sent.size(), 1u) << "one request at a time";

    // The entry and answer 72 differ in key, items, option and lock, and the model must end with
    // the answer's values: 0xCAFEBABE, 0, 5 and 1. Only the number 4321 comes from the entry,
    // which must therefore be in the list before the answer arrives.
    AddRoom(17, 0x11223344, "my room", 0, 1, 0, 4321);
    Receive(Bytes().u8(72).u8(0).u16(17).u32(0xCAFEBABE).u8(0).u8(5).u8(1));
    EXPECT_FALSE(lobby.IsWaitingReply());
    EXPECT_EQ(lobby.gameRequests, 1);
    EXPECT_EQ(room.m_wRoomIndex, 17);
    EXPECT_EQ(room.m_dwRoomKey, 0xCAFEBABEu);
    EXPECT_EQ(room.m_wRoomNumber, 4321);
    EXPECT_EQ(room.m_fItems, 0);
    EXPECT_EQ(room.m_nOption, 5);
    EXPECT_EQ(room.m_fLocked, 1);
}

TEST_F(RoomAnswerTest, CreateDialogCancelSendsNothingAndTitleIsCutForTheModel) {
    lobby.createResult = DLG_CANCEL;
    lobby.OnCommand(CLobbyStage::kCmdCreateRoom);
    EXPECT_TRUE(lobby.sent.empty());
    EXPECT_FALSE(lobby.IsWaitingReply());
    lobby.createResult = DLG_OK;
    lobby.title = std::string(30, 'T');
    lobby.password = "pw";
    lobby.item = false;
    lobby.OnCommand(CLobbyStage::kCmdCreateRoom);
    ASSERT_EQ(lobby.sent.size(), 1u);
    EXPECT_EQ(lobby.sent[0].str(), std::string(30, 'T')) << "the title as given";
    EXPECT_EQ(lobby.sent[0].str(), "pw");
    EXPECT_EQ(lobby.sent[0].u8(), 0u);
    // A title over 22 bytes drops to 21 in the model, while one of exactly 22 stays whole.
    EXPECT_EQ(room.m_strTitle, std::string(21, 'T'));
}

// The room model keeps the word-filtered title, cut after the filter; the request carries the
// title as typed.
TEST_F(RoomAnswerTest, CreateKeepsTheWordFilteredTitleInTheModel) {
    // The two Korean syllables take 4 bytes and the filter turns them into two asterisks: 25 - 4 +
    // 2 = 23. Cutting to 21 leaves the asterisks and 19 T. Cutting before the filter would leave
    // only 17 T, so the expected string fixes the order of the two steps.
    lobby.title = K("바보") + std::string(21, 'T');  // 25 bytes; filtered 23
    lobby.OnCommand(CLobbyStage::kCmdCreateRoom);
    ASSERT_EQ(lobby.sent.size(), 1u);
    EXPECT_EQ(lobby.sent[0].str(), lobby.title);
    EXPECT_EQ(room.m_strTitle, "**" + std::string(19, 'T'));
}

// Every refusal of the three answers: room model reset, the notice, no stage change.
TEST_F(RoomAnswerTest, RefusalsResetTheModelAndTellWhy) {
    // Result 2 of packet 74 is not a refusal: it makes the lobby create a room, as the quick-join
    // test checks.
    const struct {
        unsigned type, result;
        std::string notice;
    } cases[] = {
        {72, 1, K(" 더이상 게임을 만들 수 있는 슬롯이 없습니다. 잠시 후 다시 시도하세요.\n")},
        {72, 2, K(" 방을 만들 수 없습니다. 잠시 후 다시 시도하세요.\n")},
        {72, 3, K(" 방을 만들기 위한 권한이 없습니다.\n")},
        {72, 4, K("단이 바뀌었으므로 단수에 맞는 채널을 이용해 주세요.")},
        {73, 4, K("단이 바뀌었으므로 단수에 맞는 채널을 이용해 주세요.")},
        {74, 4, K("단이 바뀌었으므로 단수에 맞는 채널을 이용해 주세요.")},
        {73, 1, K(" 비밀번호가 틀렸습니다.\n방에 참가 할 수 없습니다.")},
        {73, 2, K(" 방에 참가 할 수 없습니다.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.result));
        lobby.notices.clear();
        room.m_wRoomIndex = 7;
        // Quick join serves every row, so any of the three answers ends the wait, whatever was
        // asked. It leaves the model alone, so the index 0 below is the work of the refusal.
        lobby.OnCommand(CLobbyStage::kCmdQuickJoin);  // a request outstanding
        ASSERT_TRUE(lobby.IsWaitingReply());
        Receive(Bytes().u8(c.type).u8(c.result));
        EXPECT_FALSE(lobby.IsWaitingReply());
        ASSERT_EQ(lobby.notices.size(), 1u);
        EXPECT_EQ(lobby.notices[0], c.notice);
        EXPECT_EQ(room.m_wRoomIndex, 0);
    }
    EXPECT_EQ(lobby.gameRequests, 0);
    // Other results and an answer without its result byte only end the wait.
    room.m_wRoomIndex = 7;
    // Results 3 and 9 are not among the refusals above, and the last packet stops after its type.
    // The index 7 must survive, since only a known refusal resets the model.
    for (const Bytes& b : {Bytes().u8(73).u8(3), Bytes().u8(72).u8(9), Bytes().u8(74)}) {
        lobby.OnCommand(CLobbyStage::kCmdQuickJoin);
        Receive(b);
        EXPECT_FALSE(lobby.IsWaitingReply());
    }
    EXPECT_EQ(room.m_wRoomIndex, 7);
    EXPECT_EQ(lobby.gameRequests, 0);
}

TEST_F(RoomAnswerTest, JoinOpenRoomFromTheViewThenItsAnswerEntersTheRoom) {
    AddRoom(3, 0xA1B2C3D4, "open", 0, 0, 2, 1003);
    lobby.OnCommand(CLobbyStage::kCmdJoinFirst + 0);
    ASSERT_EQ(lobby.sent.size(), 1u);
    Sent& s = lobby.sent[0];
    EXPECT_EQ(s.type(), 65u);
    EXPECT_EQ(s.u16(), 3u);
    EXPECT_EQ(U32(s), 0xA1B2C3D4u);
    EXPECT_EQ(s.str(), "");
    EXPECT_EQ(s.u8(), 1u);
    EXPECT_TRUE(s.end());
    EXPECT_EQ(lobby.passwordDialogs, 0);
    // The model is filled from the list entry as the request goes out. It has to be, because a
    // successful 73 brings only its result byte.
    EXPECT_EQ(room.m_wRoomIndex, 3);
    EXPECT_EQ(room.m_wRoomNumber, 1003);
    EXPECT_EQ(room.m_dwRoomKey, 0xA1B2C3D4u);
    EXPECT_EQ(room.m_strTitle, "open");
    EXPECT_EQ(room.m_fItems, 0);
    EXPECT_EQ(room.m_nOption, 2);
    EXPECT_EQ(room.m_fLocked, 0);
    Receive(Bytes().u8(73).u8(0));
    EXPECT_EQ(lobby.gameRequests, 1);
    EXPECT_EQ(room.m_wRoomIndex, 3) << "the model filled by the join stays";
}

TEST_F(RoomAnswerTest, PrivateRoomAsksThePasswordWrongThenRight) {
    AddRoom(5, 0x01020304, "locked", 1);
    lobby.typedPassword = "wrong";
    lobby.JoinRoom(5, nullptr);
    ASSERT_EQ(lobby.sent.size(), 1u);
    lobby.sent[0].u16();
    U32(lobby.sent[0]);
    EXPECT_EQ(lobby.sent[0].str(), "wrong");
    EXPECT_EQ(room.m_fLocked, 1);
    Receive(Bytes().u8(73).u8(1));
    EXPECT_EQ(lobby.gameRequests, 0);
    lobby.typedPassword = "right";
    // The refusal ended the wait, so the same room can be tried again; the dialog must run a
    // second time and not reuse the first text.
    lobby.JoinRoom(5, nullptr);
    ASSERT_EQ(lobby.sent.size(), 2u);
    lobby.sent[1].u16();
    U32(lobby.sent[1]);
    EXPECT_EQ(lobby.sent[1].str(), "right");
    Receive(Bytes().u8(73).u8(0));
    EXPECT_EQ(lobby.gameRequests, 1);
    EXPECT_EQ(lobby.passwordDialogs, 2);
}

TEST_F(RoomAnswerTest, PasswordDialogCancelOrRoomGoneSendsNothing) {
    AddRoom(5, 0x01020304, "locked", 1);
    lobby.passwordResult = DLG_CANCEL;
    lobby.JoinRoom(5, nullptr);
    EXPECT_TRUE(lobby.sent.empty());
    EXPECT_FALSE(lobby.IsWaitingReply());
    // The room is removed (79) while the password is being typed.
    lobby.passwordResult = DLG_OK;
    // JoinRoom is still running when packet 79 empties entry 5, so it must check the room again
    // after the dialog returns, or it would ask for a room that is gone.
    lobby.whileAsking = [this] { Receive(Bytes().u8(79).u16(5).u32(0x01020304)); };
    lobby.JoinRoom(5, nullptr);
    EXPECT_TRUE(lobby.sent.empty());
    EXPECT_FALSE(lobby.IsWaitingReply());
    // An empty entry and an id outside the table are not joined.
    lobby.whileAsking = nullptr;
    lobby.JoinRoom(6, nullptr);
    lobby.JoinRoom(900, nullptr);
    EXPECT_TRUE(lobby.sent.empty());
}

TEST_F(RoomAnswerTest, GivenPasswordIsCutToEightBytes) {
    AddRoom(5, 0x01020304, "locked", 1);
    const std::string given = "0123456789";
    lobby.JoinRoom(5, &given);
    ASSERT_EQ(lobby.sent.size(), 1u);
    lobby.sent[0].u16();
    U32(lobby.sent[0]);
    EXPECT_EQ(lobby.sent[0].str(), "01234567");
    EXPECT_EQ(lobby.passwordDialogs, 0);
}

TEST_F(RoomAnswerTest, QuickJoinEntersTheListedRoomOrCreatesOne) {
    AddRoom(9, 0x55667788, "quick", 0, 0, 3, 1009);
    lobby.OnCommand(CLobbyStage::kCmdQuickJoin);
    ASSERT_EQ(lobby.sent.size(), 1u);
    EXPECT_EQ(lobby.sent[0].type(), 66u);
    EXPECT_EQ(lobby.sent[0].u8(), 1u);
    // The key in the answer is not used: the model takes key, title and number from the list
    // entry. Items and option are not copied, so the entry's 0 and 3 do not reach the model.
    Receive(Bytes().u8(74).u8(0).u16(9).u32(0xFFFFFFFF));
    EXPECT_EQ(lobby.gameRequests, 1);
    EXPECT_EQ(room.m_wRoomIndex, 9);
    EXPECT_EQ(room.m_wRoomNumber, 1009);
    EXPECT_EQ(room.m_dwRoomKey, 0x55667788u);
    EXPECT_EQ(room.m_strTitle, "quick");
    EXPECT_EQ(room.m_fItems, 1) << "options keep their reset values";
    EXPECT_EQ(room.m_nOption, 0);

    lobby.OnCommand(CLobbyStage::kCmdQuickJoin);
    // Result 2 turns into a create request titled from the local player's id, not by the create
    // dialog. It is the third packet, after two quick-join requests, and starts a wait of its own.
    Receive(Bytes().u8(74).u8(2));
    ASSERT_EQ(lobby.sent.size(), 3u);
    Sent& s = lobby.sent[2];
    EXPECT_EQ(s.type(), 64u);
    EXPECT_EQ(s.str(), "alpha" + K("님의 방"));
    EXPECT_EQ(s.str(), "");
    EXPECT_EQ(s.u8(), 1u);
    EXPECT_EQ(s.u8(), 1u);
    EXPECT_EQ(s.u8(), 0u);
    EXPECT_TRUE(lobby.IsWaitingReply());
}

TEST_F(RoomAnswerTest, AnswersWithRoomIdsOutsideTheTableOrCutShortAreIgnored) {
    room.m_wRoomIndex = 7;
    // 850 is the first id past the table and 65535 the highest a word holds; the other two packets
    // stop before the key. All carry result 0, so only the id and length checks keep the lobby
    // from entering a room.
    for (const Bytes& b : {Bytes().u8(72).u8(0).u16(850).u32(1).u8(1).u8(0).u8(0), Bytes().u8(72).u8(0).u16(3),
                           Bytes().u8(74).u8(0).u16(65535).u32(0), Bytes().u8(74).u8(0).u16(3)}) {
        lobby.OnCommand(CLobbyStage::kCmdQuickJoin);
        Receive(b);
        EXPECT_FALSE(lobby.IsWaitingReply());
    }
    EXPECT_EQ(lobby.gameRequests, 0);
    EXPECT_EQ(room.m_wRoomIndex, 7);
}

// The dialogs themselves, without a screen: controls made by OnInitDialog and driven directly.
TEST(CreateRoomDialog, OkNeedsATitleItemPairAndPrivatePassword) {
    CCreateGameSessionDlg dialog;
    dialog.OnInitDialog();
    EXPECT_TRUE(dialog.IsItemChecked());
    EXPECT_FALSE(dialog.GetOk().IsEnabled());
    EXPECT_FALSE(dialog.GetPasswordEdit().IsEnabled());
    // Message 256 is key-down and 13 is Enter; a result of 0 means the dialog has not ended.
    dialog.ForwardKey(256, 13, 0, CCreateGameSessionDlg::kTitleId);
    EXPECT_EQ(dialog.GetResult(), 0u) << "Enter with an empty title does nothing";
    dialog.GetTitleEdit().SetName("room");
    dialog.OnEditChange(CCreateGameSessionDlg::kTitleId);
    EXPECT_TRUE(dialog.GetOk().IsEnabled());

    dialog.OnCommand(CCreateGameSessionDlg::kItemId);  // clicking the checked box (the button left it unchecked)
    // The button changes its state before the command arrives, so the test sets m_nState by hand.
    // The dialog must put the check back, or neither item box would be checked.
    dialog.GetItemBox().m_nState = CCtrlButton::kUp;
    dialog.OnCommand(CCreateGameSessionDlg::kItemId);
    EXPECT_TRUE(dialog.IsItemChecked()) << "the checked one stays checked";
    dialog.GetNoItemBox().m_nState = CCtrlButton::kChecked;
    dialog.OnCommand(CCreateGameSessionDlg::kNoItemId);
    EXPECT_FALSE(dialog.IsItemChecked());
    EXPECT_TRUE(dialog.GetNoItemBox().IsChecked());

    dialog.GetPrivateBox().m_nState = CCtrlButton::kChecked;
    dialog.OnCommand(CCreateGameSessionDlg::kPrivateId);
    EXPECT_TRUE(dialog.IsPrivate());
    EXPECT_TRUE(dialog.GetPasswordEdit().IsEnabled());
    dialog.GetPasswordEdit().SetName("pw12");
    EXPECT_NE(dialog.GetPasswordEdit().GetTraceText(), "pw12") << "masked edit";
    // Unchecking must empty the edit as well as disable it, or GetPasswordText would still return
    // pw12 for a public room.
    dialog.GetPrivateBox().m_nState = CCtrlButton::kUp;
    dialog.OnCommand(CCreateGameSessionDlg::kPrivateId);
    EXPECT_FALSE(dialog.IsPrivate());
    EXPECT_EQ(dialog.GetPasswordText(), "") << "a public room has no password";
    EXPECT_FALSE(dialog.GetPasswordEdit().IsEnabled());
    dialog.ForwardKey(256, 13, 0, CCreateGameSessionDlg::kTitleId);
    EXPECT_EQ(dialog.GetResult(), DLG_OK);
}

// Enter takes a title of 1 to 22 bytes and a password of up to 8.
TEST(CreateRoomDialog, EnterTakesTitlesUpTo22BytesAndPasswordsUpTo8) {
    const struct {
        std::string title, password;
        bool ok;
    } cases[] = {
        {std::string(22, 't'), "", true},
        {std::string(23, 't'), "", false},
        {"t", std::string(8, 'p'), true},
        {"t", std::string(9, 'p'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title + "/" + c.password);
        CCreateGameSessionDlg dialog;
        dialog.OnInitDialog();
        // The private box is checked in every row, so the password length counts; the first row
        // shows that an empty password does not hold Enter back.
        dialog.GetPrivateBox().m_nState = CCtrlButton::kChecked;
        dialog.OnCommand(CCreateGameSessionDlg::kPrivateId);
        // SetName does not shorten the text, or the rows with 23 and 9 bytes could not be refused;
        // CanAcceptEnter has to check both lengths itself.
        dialog.GetTitleEdit().SetName(c.title);
        dialog.GetPasswordEdit().SetName(c.password);
        EXPECT_EQ(dialog.CanAcceptEnter(), c.ok);
    }
}

// The room model keeps a title of 22 bytes whole.
TEST_F(RoomAnswerTest, CreateKeepsA22ByteTitleWhole) {
    // 22 is also the longest title Enter accepts in the dialog, so a title at that limit must not
    // lose a byte here.
    lobby.title = std::string(22, 'T');
    lobby.OnCommand(CLobbyStage::kCmdCreateRoom);
    EXPECT_EQ(room.m_strTitle, std::string(22, 'T'));
}

TEST(RoomPasswordDialog, OkOnlyWithOneToEightBytesAndForgetEmpties) {
    CRoomPasswdDlg dialog;
    dialog.OnInitDialog();
    EXPECT_FALSE(dialog.GetOk().IsEnabled());
    dialog.ForwardKey(256, 13, 0, CRoomPasswdDlg::kPasswordId);
    EXPECT_EQ(dialog.GetResult(), 0u);
    dialog.GetPasswordEdit().SetName("abc");
    dialog.OnEditChange(CRoomPasswdDlg::kPasswordId);
    EXPECT_TRUE(dialog.GetOk().IsEnabled());
    EXPECT_EQ(dialog.GetPasswordEdit().GetMaxLength(), 8);
    dialog.ForwardKey(256, 13, 0, CRoomPasswdDlg::kPasswordId);
    EXPECT_EQ(dialog.GetResult(), DLG_OK);
    // An ended dialog keeps its text for the caller; ForgetPassword is what empties it, so it must
    // come after the caller's read.
    dialog.ForgetPassword();
    EXPECT_EQ(dialog.GetPasswordText(), "");
}
