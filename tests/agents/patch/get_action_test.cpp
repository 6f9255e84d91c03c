// The Get action against a real nginx.
#include "CGetAction.h"
#include "CPatch.h"
#include "CPatchInfo.h"
#include "CPatchScript.h"
#include "Crc16.h"
#include "Errors.h"
#include "PatchTestSupport.h"

using namespace patchtest;

namespace {

// Runs Get actions one at a time against an nginx that the whole suite shares. Run parses a script
// line and executes its action, and script_ keeps both, so state and error text can be read after
// a failure as well. The server and its log outlive a single test, so tests serve files under
// paths of their own and note the log's size before the requests they want to see through
// LogSince.
class GetActionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new Nginx(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(server_->ok());
        patch_.SetWorkingDirectory(dir_.path());
        fs::create_directories(dir_ / "Patch");
        info_.m_sChosenUrl = server_->url() + "/";
    }

    // Runs one script line as the only action of a script; returns the action.
    CGetAction* Run(const std::string& line) {
        // This replaces the script of an earlier call, so an action pointer from before must not
        // be used any more. The cast below holds only for Get lines.
        script_ = std::make_unique<CPatchScript>(&patch_);
        EXPECT_TRUE(script_->Parse(line));
        auto* get = static_cast<CGetAction*>(script_->GetAction(0));
        get->Execute(&info_, script_.get());
        return get;
    }
    // Only a Win32Error counts as the expected outcome; a run without one fails the test and gives
    // an empty string.
    std::string RunExpectingError(const std::string& line) {
        try {
            Run(line);
        } catch (Win32Error& e) {
            return e.DescribeText();
        }
        ADD_FAILURE() << "no error for " << line;
        return {};
    }
    // State -2, still to do, is written by leaving the field out. With size 3, CRC 0x1EE4 and
    // state 10 the line ends in "3 7908 10".
    std::string Line(const std::string& remote, const std::string& local, long size, long crc, int state = -2) {
        std::string s = "Get !" + remote + "! !" + local + "! " + std::to_string(size) + " " + std::to_string(crc);
        if (state != -2) s += " " + std::to_string(state);
        return s + "\n";
    }
    static long Crc(const std::string& s) { return Crc16Buffer(s.data(), s.size()); }
    std::string LogSince(std::size_t mark, int lines) { return server_->LogAfter(mark, lines); }

    static Nginx* server_;
    TempDir dir_;
    CPatch patch_;
    CPatchInfo info_;
    // Declared after patch_, which the script points to, so the script is destroyed first.
    std::unique_ptr<CPatchScript> script_;
};

Nginx* GetActionTest::server_ = nullptr;

// Success ends in state -1, which is also written to Patch/Script so that a later run can skip the
// action. The backslash in the local name becomes a folder separator on disk.
TEST_F(GetActionTest, DownloadsChecksAndSavesTheDoneState) {
    std::string data = RandomBytes(300000, 1);
    server_->Serve("g1/data.bin", data);
    CGetAction* get = Run(Line("g1/data.bin", "Data\\data.bin", 300000, Crc(data)));
    EXPECT_EQ(ReadFile(dir_ / "Data/data.bin"), data);
    EXPECT_EQ(get->GetState(), -1);
    std::int32_t total = 0, done = 0;
    get->GetProgress(total, done);
    EXPECT_EQ(total, 300000);
    EXPECT_EQ(done, 300000);
    EXPECT_EQ(ReadFile(dir_ / "Patch/Script"),
              "Get !g1/data.bin! !Data\\data.bin! 300000 " + std::to_string(Crc(data)) + " -1\n");
}

// The 40 bytes on disk are kept and the request starts at byte 40, so 206 brings the other 60. The
// log fields are request, status, range and bytes sent.
TEST_F(GetActionTest, ResumedDownloadAsksForTheRestOnly) {
    std::string data = RandomBytes(100, 2);
    server_->Serve("g2/f", data);
    WriteFile(dir_ / "f", data.substr(0, 40));
    std::size_t mark = server_->AccessLog().size();
    Run(Line("g2/f", "f", 100, Crc(data)));
    EXPECT_EQ(ReadFile(dir_ / "f"), data);
    EXPECT_EQ(LogSince(mark, 1), "GET /g2/f HTTP/1.1|206|bytes=40-|60\n");
}

// Status 200 means the body starts at byte 0 in spite of the range, so the 40 old bytes must go;
// appending would give 140.
TEST_F(GetActionTest, ServerThatIgnoresTheRangeSendsTheWholeFileAgain) {
    std::string data = RandomBytes(100, 3);
    server_->Serve("norange/f", data);
    WriteFile(dir_ / "f", std::string(40, 'x'));
    std::size_t mark = server_->AccessLog().size();
    Run(Line("norange/f", "f", 100, Crc(data)));
    EXPECT_EQ(ReadFile(dir_ / "f"), data);
    EXPECT_EQ(LogSince(mark, 1), "GET /norange/f HTTP/1.1|200|bytes=40-|100\n");
}

// With size -1 nothing tells how much is missing, so the 50 old bytes are replaced. 4294967295 is
// beyond any 16-bit CRC and turns that check off.
TEST_F(GetActionTest, UnknownSizeStartsAgainFromNothing) {
    std::string data = "short";
    server_->Serve("g3/f", data);
    WriteFile(dir_ / "f", std::string(50, 'o'));
    Run(Line("g3/f", "f", -1, 4294967295L));
    EXPECT_EQ(ReadFile(dir_ / "f"), data);
}

TEST_F(GetActionTest, StatusErrorsGiveTheirTexts) {
    struct Case {
        std::string remote;
        std::string detail;
    } cases[] = {
        {"missing/f", "Request URL Error! URL = " + server_->url() + "/missing/f"},
        {"busy/f", "Remote URL Capacity Error! URL = " + server_->url() + "/busy/f"},
        {"forbidden/f", "Request General Error! Error Code = 403"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(RunExpectingError(Line(c.remote, "f", 10, 1)),
                  "Win32Error:\r\nCannot find the reason of error.\r\n" + c.detail);
        // A failed download leaves the state at -2, so the action is still to do, and ErrorText
        // words its message as a download failure.
        EXPECT_EQ(script_->GetAction(0)->GetState(), -2);
        std::string text;
        script_->GetAction(0)->ErrorText(text);
        EXPECT_EQ(text, "File " + c.remote + " Download Failed!");
    }
}

TEST_F(GetActionTest, WrongCrcIsFetchedOnceMoreThenCorrupt) {
    server_->Serve("g4/f", "content");
    std::size_t mark = server_->AccessLog().size();
    // The mask keeps the wrong value within 16 bits even if the real CRC is 0xFFFF.
    EXPECT_EQ(RunExpectingError(Line("g4/f", "f", 7, (Crc("content") + 1) & 0xFFFF)),
              "Win32Error:\r\nCannot find the reason of error.\r\nCorrupt file!");
    EXPECT_EQ(script_->GetAction(0)->GetState(), 20);
    std::string text;
    script_->GetAction(0)->ErrorText(text);
    EXPECT_EQ(text, "File f is corrupted!");
    // Neither request carries a range: the second try starts from nothing.
    EXPECT_EQ(LogSince(mark, 2), "GET /g4/f HTTP/1.1|200|-|7\nGET /g4/f HTTP/1.1|200|-|7\n");
    EXPECT_NE(ReadFile(dir_ / "Patch/Script").find(" 20\n"), std::string::npos);
}

// With the CRC check off the size alone decides: 5 bytes came instead of 9.
TEST_F(GetActionTest, ShortFileIsWrongToo) {
    server_->Serve("g5/f", "12345");
    EXPECT_NE(RunExpectingError(Line("g5/f", "f", 9, 4294967295L)).find("Corrupt file!"), std::string::npos);
}

// The CRC covers the 1000 bytes kept, not the 50000 served.
TEST_F(GetActionTest, LongerRemoteFileIsCutAtTheSize) {
    std::string data = RandomBytes(50000, 5);
    server_->Serve("g6/f", data);
    Run(Line("g6/f", "f", 1000, Crc(data.substr(0, 1000))));
    EXPECT_EQ(ReadFile(dir_ / "f"), data.substr(0, 1000));
}

// State 10 marks a finished download that is yet to be checked. A good file then needs no request,
// while a bad one is fetched whole, without a range.
TEST_F(GetActionTest, DownloadedStateFromAnEarlierRunIsOnlyChecked) {
    server_->Serve("g7/f", "abc");
    WriteFile(dir_ / "f", "abc");
    std::size_t mark = server_->AccessLog().size();
    CGetAction* get = Run(Line("g7/f", "f", 3, 0x1EE4, 10));
    EXPECT_EQ(get->GetState(), -1);
    EXPECT_EQ(LogSince(mark, 0), "");
    // So is a whole file whose run ended before it could note the download.
    get = Run(Line("g7/f", "f", 3, 0x1EE4));
    EXPECT_EQ(get->GetState(), -1);
    EXPECT_EQ(LogSince(mark, 0), "");
    // A bad file in state 10 is fetched again.
    WriteFile(dir_ / "f", "abd");
    get = Run(Line("g7/f", "f", 3, 0x1EE4, 10));
    EXPECT_EQ(get->GetState(), -1);
    EXPECT_EQ(ReadFile(dir_ / "f"), "abc");
    EXPECT_EQ(LogSince(mark, 1), "GET /g7/f HTTP/1.1|200|-|3\n");
}

// State 20 marks a file that failed its check, so none of its 8 old bytes may remain.
TEST_F(GetActionTest, WrongStateFromAnEarlierRunDeletesAndFetches) {
    server_->Serve("g8/f", "abc");
    WriteFile(dir_ / "f", "zzzzzzzz");
    Run(Line("g8/f", "f", 3, 0x1EE4, 20));
    EXPECT_EQ(ReadFile(dir_ / "f"), "abc");
}

// The free port has no listener, so the connection itself fails. The state must stay at -2, or a
// later run would skip the file.
TEST_F(GetActionTest, UnreachableServerIsAnErrorNotASkip) {
    info_.m_sChosenUrl = "http://127.0.0.1:" + std::to_string(FreePort());
    std::string text = RunExpectingError(Line("x", "f", 3, 1));
    EXPECT_NE(text.find("File x Download Failed!"), std::string::npos) << text;
    EXPECT_EQ(script_->GetAction(0)->GetState(), -2);
}

TEST_F(GetActionTest, PathOutsideTheInstallationIsRefused) {
    server_->Serve("g9/f", "abc");
    // A name of this run's own beside the installation: another run's file there proves nothing.
    const std::string name = "escape-" + fs::path(dir_.path()).filename().string();
    // The refusal is a Win32Error too and shows the local path as the script wrote it, backslash
    // included.
    std::string text = RunExpectingError(Line("g9/f", "..\\" + name, 3, 0x1EE4));
    EXPECT_NE(text.find("Path outside the installation refused: ..\\" + name), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(fs::path(dir_.path()).parent_path() / name));
}

TEST_F(GetActionTest, FileUrlsAreOpenedDirectly) {
    WriteFile(dir_ / "mirror/g/f", "from file");
    info_.m_sChosenUrl = "file://" + (dir_ / "mirror");
    Run(Line("g/f", "out", 9, Crc("from file")));
    EXPECT_EQ(ReadFile(dir_ / "out"), "from file");
}

TEST(GetUrl, DoubleSlashesAreFolded) {
    EXPECT_EQ(CGetAction::MakeUrl("http://h/base/", "001/002/Script"), "http://h/base/001/002/Script");
    EXPECT_EQ(CGetAction::MakeUrl("http://h", "/a"), "http://h/a");
    EXPECT_EQ(CGetAction::MakeUrl("file:///srv/m", "a"), "file:///srv/m/a");
}

}  // namespace
