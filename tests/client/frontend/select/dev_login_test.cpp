/*
 * Checks the developer login from its account file to the server's answer. ReadDevAccounts turns a
 * text file into a table of records, DevLoginModel copies a record into its four fields, and
 * Accept stores those fields as the local players. The dialog procedure is run over a fake dialog
 * that keeps its texts in a map, so no window is needed. The last tests feed answer packets to
 * HandleLoginAnswer, which fills the players and the share context on success and otherwise leaves
 * the server message as it was. Neither the model nor HandleLoginAnswer is handed those objects,
 * so each test creates them first.
 */
#include "DevLogin.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "CLocalPlayerInfo.h"
#include "Common/ClientShare/ShareContext.h"
#include "packet_bytes.h"

namespace {

// mkstemp creates the file under a unique name and returns an open descriptor, which is closed
// because the stream opens the file again by path. The caller removes the file.
std::string WriteFile(const std::string& text) {
    char path[] = "/tmp/vy_selfdebug_XXXXXX";
    const int fd = mkstemp(path);
    close(fd);
    std::ofstream(path) << text;
    return path;
}

TEST(DevAccounts, ReadsRecordsUntilTheFirstBadCount) {
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        int records;
    } cases[] = {
        {"one then two", "1 a1 p1\n2 b1 q1 b2 q2\n", true, 2},
        {"first number 3", "3 a b\n1 c d\n", false, 0},
        {"stops at a bad count", "1 a p\n0\n1 b q\n", true, 1},
        {"a record cut short is dropped", "1 a p\n2 b q c\n", true, 1},
        {"at most six", "1 a p 1 a p 1 a p 1 a p 1 a p 1 a p 1 a p\n", true, 6},
        {"empty", "", false, 0},
        {"server line only", "server 127.0.0.1 4000\n", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteFile(c.text);
        DevAccountTable table;
        EXPECT_EQ(ReadDevAccounts(path.c_str(), table), c.ok);
        EXPECT_EQ(table.nRecords, c.records);
        std::remove(path.c_str());
    }
    // A file that cannot be opened gives false like an empty one.
    DevAccountTable table;
    EXPECT_FALSE(ReadDevAccounts("/nonexistent/selfdebug.txt", table));
}

TEST(DevAccounts, TheFileMayNameTheLoginServerAndLongFieldsAreCut) {
    // Ids are cut to 12 characters and passwords to 8, so the 16-letter id ends at l and the ten
    // digits end at 7.
    const std::string path = WriteFile("server 127.0.0.1 4567\n1 abcdefghijklmnop 0123456789\n");
    DevAccountTable table;
    // A preset address shows which source wins: the server line replaces it, and a file without
    // such a line leaves it alone.
    table.dwAddress = 0x0A000001;
    ASSERT_TRUE(ReadDevAccounts(path.c_str(), table));
    EXPECT_EQ(table.dwAddress, 0x7F000001u);
    EXPECT_EQ(table.wPort, 4567);
    EXPECT_EQ(table.aRecords[0][0].strId, "abcdefghijkl");
    EXPECT_EQ(table.aRecords[0][0].strPassword, "01234567");
    std::remove(path.c_str());
    // Without a server line the command line's address and the standard port stay.
    const std::string plain = WriteFile("1 a p\n");
    DevAccountTable other;
    other.dwAddress = 0x0A000001;
    ASSERT_TRUE(ReadDevAccounts(plain.c_str(), other));
    EXPECT_EQ(other.dwAddress, 0x0A000001u);
    EXPECT_EQ(other.wPort, 3838);
    std::remove(plain.c_str());
}

// A one-account record, then a two-account record.
DevAccountTable OneAndTwoAccountRecords() {
    const std::string path = WriteFile("1 a1 p1\n2 b1 q1 b2 q2\n");
    DevAccountTable table;
    // The result is not checked here, so the tests that use the table assert two records
    // themselves. The file can be removed at once because the table keeps the texts.
    ReadDevAccounts(path.c_str(), table);
    std::remove(path.c_str());
    return table;
}

TEST(DevLoginForm, RecordButtonsFillTheFieldsAndOkNeedsA1PId) {
    CLocalPlayerInfo players;
    const DevAccountTable table = OneAndTwoAccountRecords();
    ASSERT_EQ(table.nRecords, 2);
    DevLoginModel model(table);
    // The two-account record is loaded first so that the 2P fields hold something; loading the
    // one-account record must then empty them, or Accept would count a second player.
    model.FillFromRecord(1);
    EXPECT_EQ(model.strId2, "b2");
    model.FillFromRecord(0);
    EXPECT_EQ(model.strId1, "a1");
    EXPECT_EQ(model.strPassword1, "p1");
    EXPECT_EQ(model.strId2, "");
    EXPECT_EQ(model.strPassword2, "");
    ASSERT_TRUE(model.Accept());
    EXPECT_EQ(players.GetCount(), 1);
    EXPECT_EQ(players.GetId(0), "a1");
    model.FillFromRecord(1);
    ASSERT_TRUE(model.Accept());
    EXPECT_EQ(players.GetCount(), 2);
    EXPECT_EQ(players.GetPassword(1), "q2");
    // The table has records 0 and 1. Buttons 2 to 5 have nothing behind them and must clear the
    // fields instead of keeping the last record.
    for (int k = 2; k < 6; ++k) {
        model.FillFromRecord(k);
        EXPECT_EQ(model.strId1 + model.strPassword1 + model.strId2 + model.strPassword2, "");
    }
    // The loop left the 1P id empty, which is what makes Accept refuse.
    EXPECT_FALSE(model.Accept());
}

// The dialog as its procedure sees it, without a window.
class FakeDialog : public plat::dialog::Dialog {
public:
    std::map<int, std::string> texts;
    // -1 stands for no control focused, and ended stays 0 until End is called.
    int focus = -1;
    int ended = 0;
    std::string GetItemText(int id, std::size_t max_chars) const override {
        // find is used because the method is const and operator[] would add an empty entry.
        // Cutting to max_chars here is what lets a test see the length limit the procedure asks
        // for.
        const auto it = texts.find(id);
        return it == texts.end() ? std::string() : it->second.substr(0, max_chars);
    }
    void SetItemText(int id, std::string_view text) override { texts[id] = std::string(text); }
    // Reads with a limit far above the test texts, so it gives what is displayed and not what the
    // procedure would take.
    std::string ShownText(int id) const override { return GetItemText(id, 1000); }
    void SetFocus(int id) override { focus = id; }
    int GetFocus() const override { return focus; }
    void End(int result) override { ended = result; }
};

TEST(DevLoginForm, TheWindowsProcedureFillsChecksAndEnds) {
    using Ui = DevLoginWindowUi;
    namespace dlg = plat::dialog;
    CLocalPlayerInfo players;
    const DevAccountTable table = OneAndTwoAccountRecords();
    ASSERT_EQ(table.nRecords, 2);
    DevLoginModel model(table);
    FakeDialog d;
    // The initial message must put the focus on the 1P id; -1 is passed because no control is
    // involved.
    Ui::DialogProc(model, d, dlg::WM_INITDIALOG, -1);
    EXPECT_EQ(d.focus, Ui::kId1);

    // Record buttons &2 and &1: the first one-account record empties the 2P fields.
    Ui::DialogProc(model, d, dlg::WM_COMMAND, Ui::kRecord1 + 1);
    EXPECT_EQ(d.texts[Ui::kId2], "b2");
    EXPECT_EQ(d.texts[Ui::kPassword2], "q2");
    Ui::DialogProc(model, d, dlg::WM_COMMAND, Ui::kRecord1);
    EXPECT_EQ(d.texts[Ui::kId1], "a1");
    EXPECT_EQ(d.texts[Ui::kPassword1], "p1");
    EXPECT_EQ(d.texts[Ui::kId2], "");
    EXPECT_EQ(d.texts[Ui::kPassword2], "");
    // &6 has no record: every field empty; OK then keeps the window open.
    Ui::DialogProc(model, d, dlg::WM_COMMAND, Ui::kRecord1 + 5);
    EXPECT_EQ(d.texts[Ui::kId1], "");
    Ui::DialogProc(model, d, dlg::WM_COMMAND, Ui::kOkButton);
    // Accept refused the empty 1P id, so End was not called and the window stays open.
    EXPECT_EQ(d.ended, 0);

    // What was typed counts, cut to 30 characters.
    d.texts[Ui::kId1] = "typed";
    d.texts[Ui::kPassword1] = std::string(40, 'p');
    d.texts[Ui::kId2] = "two";
    d.texts[Ui::kPassword2] = "pw";
    Ui::DialogProc(model, d, dlg::WM_COMMAND, Ui::kOkButton);
    EXPECT_EQ(d.ended, DevLoginModel::kOk);
    EXPECT_EQ(players.GetCount(), 2);
    EXPECT_EQ(players.GetId(0), "typed");
    EXPECT_EQ(players.GetPassword(0), std::string(30, 'p'));
    EXPECT_EQ(players.GetId(1), "two");

    // The Cancel button and the general cancel command must both end the dialog with the same
    // result; ended is cleared so that the second pass proves itself.
    for (int id : {Ui::kCancelButton, dlg::IDCANCEL}) {
        d.ended = 0;
        Ui::DialogProc(model, d, dlg::WM_COMMAND, id);
        EXPECT_EQ(d.ended, DevLoginModel::kCancel) << id;
    }
}

// Builds a successful answer: packet type 3, result 0, login number 42 and the server message,
// then the games with ids 10 and 30, then one block for each player and a short tail. The fields
// have no names on the wire, so their order here must match the order in which the handler reads
// them.
Bytes LoginAnswerBytes(int players) {
    Bytes b;
    b.u8(3).u8(0).u16(42).str("Server says hi");
    b.u8(2).u8(10).u8(1).u8(30).u8(0).str("Name").str("Folder").str("Text").u8(4).u8(5);
    b.u8(static_cast<unsigned>(players));
    for (int i = 0; i < players; ++i) {
        // Serial numbers and mail addresses differ by player, so values stored under the wrong
        // index are noticed. The login ticket is 0xAA for player 0 and 0 for the others.
        b.u32(1000 + i).str("").u8(3).u16(0).u32(i == 0 ? 0xAA : 0).u8(7).str("m" + std::to_string(i) + "@x");
        b.u8(0).u8(1).u32(1).u16(16).u16(11).u16(12).u16(13).u8(14).u32(0x80000001);
    }
    b.str("").u8(8).u8(9);
    return b;
}

TEST(DevLoginAnswer, ASuccessFillsThePlayersAndTheShareContext) {
    CLocalPlayerInfo players;
    CShareContext share;
    // The lookup returns the key itself, so no string table is needed.
    CShareContext::SetStringLookup([](const std::string&, const std::string& key) { return key; });
    // The number of players is set beforehand and passed again to the handler, which compares it
    // with the count in the answer.
    players.SetCount(2);
    CReceivedPacketBase packet;
    MakePacket(packet, LoginAnswerBytes(2));
    std::string message;
    ASSERT_EQ(HandleLoginAnswer(packet, 2, message), LoginAnswer::Accepted);
    EXPECT_EQ(share.GetLoginNumber(), 42);
    EXPECT_EQ(share.GetServerMessage(), "Server says hi");
    EXPECT_EQ(share.GetGameIds(), (std::vector<std::uint8_t>{10, 30}));
    EXPECT_EQ(share.m_dwLoginByte1, 8u);
    EXPECT_EQ(share.m_dwLoginByte2, 9u);
    EXPECT_EQ(players.GetUserSerial(1), 1001u);
    EXPECT_EQ(players.GetLoginTicket(0), 0xAAu);
    EXPECT_EQ(players.GetCommunity(1), 7);
    EXPECT_EQ(players.m_strMemberMail[1], "m1@x");
    EXPECT_EQ(players.GetAdultState(0), 0);
    EXPECT_EQ(players.m_wMyInfo3[0], 13);
    EXPECT_EQ(players.m_dwRights[1], 0x80000001u);
    EXPECT_EQ(players.m_fAllTicketsValid, 0u);  // player 1's ticket is 0
}

TEST(DevLoginAnswer, OtherPlayerCountsShortAnswersAndUnknownResultsAreIgnored) {
    CLocalPlayerInfo players;
    CShareContext share;
    struct Case {
        const char* name;
        Bytes bytes;
        int players;
        LoginAnswer result;
        const char* message;
    } cases[] = {
        {"one player named, two chosen", LoginAnswerBytes(1), 2, LoginAnswer::Ignored, ""},
        {"wrong id", Bytes().u8(3).u8(1), 1, LoginAnswer::Refused, "wrong id | password"},
        {"id running", Bytes().u8(3).u8(2), 1, LoginAnswer::Refused, "id running"},
        {"unknown fault", Bytes().u8(3).u8(3), 1, LoginAnswer::Refused, "unknown fault"},
        {"forbidden", Bytes().u8(3).u8(4), 1, LoginAnswer::Refused, "connection forbidden"},
        {"result 5", Bytes().u8(3).u8(5), 1, LoginAnswer::Ignored, ""},
        {"another packet", Bytes().u8(7).u8(1), 1, LoginAnswer::Ignored, ""},
        {"no result", Bytes().u8(3), 1, LoginAnswer::Ignored, ""},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker value: it must still be there after every refused or ignored answer.
        share.SetServerMessage("before");
        CReceivedPacketBase packet;
        MakePacket(packet, c.bytes);
        std::string message;
        EXPECT_EQ(HandleLoginAnswer(packet, c.players, message), c.result);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(share.GetServerMessage(), "before");
    }
    // An answer that ends before its last fields stores nothing.
    Bytes cut = LoginAnswerBytes(1);
    // One missing byte at the very end is enough. The handler must therefore read the whole answer
    // before it stores the first field.
    cut.b.pop_back();
    CReceivedPacketBase packet;
    MakePacket(packet, cut);
    std::string message;
    EXPECT_EQ(HandleLoginAnswer(packet, 1, message), LoginAnswer::Ignored);
    EXPECT_EQ(share.GetServerMessage(), "before");
}

TEST(DevLoginAnswer, GameServerFailureTexts) {
    // 3, 7 and 255 share one text, so results without a text of their own fall back to it, while 0
    // has its own.
    const std::pair<int, const char*> cases[] = {
        {0, "Connect To Game Server Failed"}, {2, "Premium Recommended"}, {3, "Failed To Connect To Game Server"},
        {4, "Client Version Invalid"},        {5, "Game Not Active"},     {6, "Game Server Not Available"},
        {7, "Failed To Connect To Game Server"}, {255, "Failed To Connect To Game Server"}};
    for (const auto& [result, text] : cases) EXPECT_STREQ(GameServerFailureText(result), text) << result;
}

}  // namespace
