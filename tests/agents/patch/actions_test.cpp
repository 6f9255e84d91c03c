// The script actions on their own, in a temporary installation.
#include "CExtractAction.h"
#include "CGetAction.h"
#include "CPatch.h"
#include "CPatchInfo.h"
#include "CPatchScript.h"
#include "CSimpleActions.h"
#include "CUpdateAction.h"
#include "CVersionInfo.h"
#include "Crc16.h"
#include "Errors.h"
#include "PatchTestSupport.h"

using namespace patchtest;

namespace {

// Runs short patch scripts in a temporary installation and checks what is left: files, action
// states, the saved script and the error text. Run parses text into script_ and executes its first
// action; Fails wraps Run and returns the text of the error it throws. script_ stays set after a
// failure, so a test can go on to question the failed action until the next Run or Fails replaces
// it. Packed files, deltas and version lists come from Python, so the agent's readers are checked
// against separate writers. In the states checked here, -1 is finished, -2 is failed, and 10 and
// 20 are points to resume from.
class ActionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        // The actions resolve script paths against this folder, so it must be set before a script
        // runs.
        patch_.SetWorkingDirectory(dir_.path());
        fs::create_directories(dir_ / "Patch");
        // These two stand behind #EXE and #DAT in a script line.
        info_.m_sProgramPath = "bin\\Game.sh";
        info_.m_sDataPath = "data";
    }
    // Parses one line into a fresh script and runs it; returns the action.
    CPatchAction* Run(const std::string& line) {
        // The previous script is destroyed here, so an action pointer from an earlier Run must not
        // be used afterwards.
        script_ = std::make_unique<CPatchScript>(&patch_);
        // EXPECT, not ASSERT: a gtest ASSERT can only be used in a function returning void. A line
        // that fails to parse may therefore reach the lookup below, hence the null check.
        EXPECT_TRUE(script_->Parse(line)) << line;
        CPatchAction* a = script_->GetAction(0);
        if (a) a->Execute(&info_, script_.get());
        return a;
    }
    // Catches only Win32Error; another exception type goes on to gtest. If nothing is thrown, the
    // failure is recorded and an empty string returned, so the caller's comparison normally fails
    // as well.
    std::string Fails(const std::string& line) {
        try {
            Run(line);
        } catch (Win32Error& e) {
            return e.DescribeText();
        }
        ADD_FAILURE() << "no error: " << line;
        return {};
    }
    std::string Saved() { return ReadFile(dir_ / "Patch/Script"); }
    // The code is wrapped in single quotes for the shell, so it must not contain one; RawDeflate
    // uses escaped double quotes for this reason.
    std::string Python(const std::string& code) {
        return RunCommand(std::string(VY_PYTHON) + " -c '" + code + "'");
    }
    // The window value -15 makes zlib write a bare deflate stream, with no zlib header or checksum
    // around it.
    void RawDeflate(const std::string& from, const std::string& to) {
        fs::create_directories(fs::path(to).parent_path());
        Python("import zlib; c = zlib.compressobj(9, zlib.DEFLATED, -15); d = open(\"" + from +
               "\", \"rb\").read(); open(\"" + to + "\", \"wb\").write(c.compress(d) + c.flush())");
    }
    // The ASSERT leaves only this helper when the script fails; the calling test carries on.
    void Delta(const std::string& old, const std::string& neu, const std::string& out) {
        fs::create_directories(fs::path(out).parent_path());
        std::string cmd = std::string(VY_PYTHON) + " '" + PeersDir() + "/make_delta.py' '" + old + "' '" + neu + "' '" + out + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // An entry is "folder:name" or "folder:name:length". An empty folder part means the
    // installation folder itself, and a length records only that many leading bytes.
    void VersionInfo(const std::string& out, const std::vector<std::string>& entries) {
        std::string cmd = std::string(VY_PYTHON) + " '" + PeersDir() + "/make_version_info.py' '" + out + "' '" + dir_.path() + "'";
        for (auto& e : entries) cmd += " '" + e + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // Members are destroyed in reverse order: script_ goes before the patch_ it points to, and the
    // folders go last.
    TempDir config_;
    TempDir dir_;
    CPatch patch_;
    CPatchInfo info_;
    std::unique_ptr<CPatchScript> script_;
};

// Formatting must give back the exact text, including whether a state was written: "Restart" and
// "Restart -1" stay different.
TEST_F(ActionTest, LinesParseAndFormatBack) {
    const char* lines[] = {
        "Extract !a b.z! 5000\n",      "Extract !a! 5000 10\n",          "Update !#EXE! with !d/x.dlt! 123 20\n",
        "Execute !#EXE -go!\n",        "Check with !v.inf! -1\n",        "Erase !old file!\n",
        "Move !a! !b c! -1\n",         "Restart\n",                      "Restart -1\n",
        "Get !r! !l! 120 4660 -1\n",
    };
    for (const char* line : lines) {
        CPatchScript s(&patch_);
        ASSERT_TRUE(s.Parse(line)) << line;
        EXPECT_EQ(s.FormatAll(), line);
    }
    // Each line lacks a field, has one too many, or names a state its action does not take: 20 is
    // refused for Extract but accepted for Update above.
    const char* bad[] = {"Extract !a!", "Extract !a! x", "Extract !a! 5 20", "Update !a! with !b!", "Execute",
                         "Check !v!", "Erase", "Move !a!", "Restart 10", "Restart -1 -1", "Erase !a! 10"};
    for (const char* line : bad) {
        CPatchScript s(&patch_);
        EXPECT_FALSE(s.Parse(line)) << line;
    }
}

TEST_F(ActionTest, ScriptEndingWithRestartWithoutLineEnd) {
    CPatchScript s(&patch_);
    ASSERT_TRUE(s.Parse("Erase !x!\nRestart"));
    // Stops the test before GetAction(1) if the unterminated last line was dropped.
    ASSERT_EQ(s.GetCount(), 2u);
    EXPECT_EQ(s.GetAction(1)->Kind(), kActionRestart);
}

TEST_F(ActionTest, SpaceNeedOfADownloadThenItsExtraction) {
    CPatchScript s(&patch_);
    ASSERT_TRUE(s.Parse("Get !r! !big.z! 1000 1\nExtract !big.z! 5000\n"));
    // The packed and the extracted file exist side by side for a while: 1000 + 5000 = 6000, and a
    // fifth more makes 7200.
    EXPECT_EQ(s.SpaceNeed(), 7200);
    // Once extracted, the compressed file is gone again and nothing more is needed.
    WriteFile(dir_ / "big.z", std::string(1000, 'z'));
    CPatchScript t(&patch_);
    ASSERT_TRUE(t.Parse("Get !r! !big.z! 1000 1 -1\nExtract !big.z! 5000 10\n"));
    EXPECT_EQ(t.SpaceNeed(), 0);
}

// The limit is about 9.22e18. 8.9e18 with a fifth added is about 10.7e18 and is capped, while 7e18
// becomes 8.4e18 and still fits. That last expected value is computed in float because the
// comparison is exact and a double product would round to another integer.
TEST_F(ActionTest, SpaceNeedPastWhat64BitsHoldIsTheMostThereIs) {
    struct Case {
        const char* script;
        std::int64_t need;
    } cases[] = {
        // One size whose fifth more no longer fits.
        {"Get !r! !big.z! 8914143662319161578 1\n", INT64_MAX},
        // Two that fit alone and not together.
        {"Get !r! !a.z! 9000000000000000000 1\nGet !r! !b.z! 9000000000000000000 1\n", INT64_MAX},
        // A size whose fifth more still fits.
        {"Get !r! !a.z! 7000000000000000000 1\n", static_cast<std::int64_t>(7000000000000000000.0f * 1.2f)},
    };
    for (const Case& c : cases) {
        CPatchScript s(&patch_);
        ASSERT_TRUE(s.Parse(c.script)) << c.script;
        EXPECT_EQ(s.SpaceNeed(), c.need) << c.script;
    }
}

// The sizes are new file 100, old file 60, delta 10. From the start, 100 - 60 - 10 = 30 bytes stay
// in use, and 100 are needed while the new file is written. In state 10 the new file is already
// there, so removing old file and delta frees 70; in state 20 the delta is gone too, leaving 60 to
// free.
TEST_F(ActionTest, UpdateSpaceNeedPerState) {
    std::int64_t lasting = 0, peak = 0;
    CUpdateAction::SpaceNeedFor(-2, 100, 60, 10, lasting, peak);
    EXPECT_EQ(lasting, 30);
    EXPECT_EQ(peak, 100);
    CUpdateAction::SpaceNeedFor(10, 100, 60, 10, lasting, peak);
    EXPECT_EQ(lasting, -70);
    EXPECT_EQ(peak, 0);
    CUpdateAction::SpaceNeedFor(20, 100, 60, 10, lasting, peak);
    EXPECT_EQ(lasting, -60);
    CUpdateAction::SpaceNeedFor(-1, 100, 60, 10, lasting, peak);
    EXPECT_EQ(lasting, 0);
}

TEST_F(ActionTest, ExtractInflatesPythonsRawDeflate) {
    // Mixes a part that hardly compresses with one that compresses very well, 320000 bytes in all.
    std::string data = RandomBytes(20000, 1) + std::string(300000, 'a');
    WriteFile(dir_ / "src", data);
    RawDeflate(dir_ / "src", dir_ / "pack/data.z");
    CPatchAction* a = Run("Extract !pack\\data.z! " + std::to_string(data.size()) + "\n");
    EXPECT_EQ(a->GetState(), -1);
    // Extraction happens in place: the packed file's own name now holds the plain data. Comparing
    // inside EXPECT_TRUE keeps a failure from printing all of it.
    EXPECT_TRUE(ReadFile(dir_ / "pack/data.z") == data);
    EXPECT_FALSE(fs::exists(dir_ / "pack/data.z.ext"));
    std::int32_t total = 0, done = 0;
    a->GetProgress(total, done);
    EXPECT_EQ(total, static_cast<std::int32_t>(data.size()));
    EXPECT_EQ(done, total);
    EXPECT_EQ(Saved(), "Extract !pack\\data.z! " + std::to_string(data.size()) + " -1\n");
}

TEST_F(ActionTest, ExtractOfACutStreamFailsAndLeavesTheFile) {
    WriteFile(dir_ / "src", RandomBytes(50000, 2));
    RawDeflate(dir_ / "src", dir_ / "z");
    std::string packed = ReadFile(dir_ / "z");
    WriteFile(dir_ / "z", packed.substr(0, packed.size() / 2));
    EXPECT_EQ(Fails("Extract !z! 50000\n"), "Win32Error:\r\nCannot find the reason of error.\r\nDecompressor->Decompress Failed.");
    EXPECT_EQ(script_->GetAction(0)->GetState(), -2);
    // The packed file must survive a failure, and the partly written .ext file must not.
    EXPECT_EQ(ReadFile(dir_ / "z"), packed.substr(0, packed.size() / 2));
    EXPECT_FALSE(fs::exists(dir_ / "z.ext"));
    std::string text;
    script_->GetAction(0)->ErrorText(text);
    EXPECT_EQ(text, "Cannot Extract file z");
}

// The stream itself is whole, so only the comparison of sizes, 5 against 6, can catch this.
TEST_F(ActionTest, ExtractOfTheWrongSizeFails) {
    WriteFile(dir_ / "src", "hello");
    RawDeflate(dir_ / "src", dir_ / "z");
    EXPECT_NE(Fails("Extract !z! 6\n").find("Size after extraction 5, expected 6."), std::string::npos);
}

TEST_F(ActionTest, ExtractTakenUpAfterExtractingOnlyReplaces) {
    // This text is no deflate stream, so the step can only succeed by skipping the decompression
    // and moving z.ext into place.
    WriteFile(dir_ / "z", "compressed");
    WriteFile(dir_ / "z.ext", "plain");
    Run("Extract !z! 5 10\n");
    EXPECT_EQ(ReadFile(dir_ / "z"), "plain");
}

TEST_F(ActionTest, UpdateRebuildsTheTargetAndRemovesTheDelta) {
    std::string old = RandomBytes(200000, 3);
    // The second piece starts at 50000, before the first ended at 91000, so the shared data is not
    // in file order. The new file has 90000 + 8 + 100000 = 190008 bytes.
    std::string neu = old.substr(1000, 90000) + "inserted" + old.substr(50000, 100000);
    WriteFile(dir_ / "bin/Game.sh", old);
    WriteFile(dir_ / "new", neu);
    Delta(dir_ / "bin/Game.sh", dir_ / "new", dir_ / "d/game.dlt");
    CPatchAction* a = Run("Update !#EXE! with !d\\game.dlt! " + std::to_string(neu.size()) + "\n");
    EXPECT_EQ(a->GetState(), -1);
    EXPECT_TRUE(ReadFile(dir_ / "bin/Game.sh") == neu);
    EXPECT_FALSE(fs::exists(dir_ / "d/game.dlt"));
    EXPECT_FALSE(fs::exists(dir_ / "bin/Game.sh.new"));
}

TEST_F(ActionTest, UpdateTakenUpInItsLaterStates) {
    // State 10: the new file is complete; the delta is deleted and the target replaced without
    // rebuilding (the delta here would not even decode).
    WriteFile(dir_ / "t", "old");
    WriteFile(dir_ / "t.new", "new!");
    WriteFile(dir_ / "x.dlt", "garbage");
    Run("Update !t! with !x.dlt! 4 10\n");
    EXPECT_EQ(ReadFile(dir_ / "t"), "new!");
    EXPECT_FALSE(fs::exists(dir_ / "x.dlt"));
    // State 20 after the replacement had already happened.
    Run("Update !t! with !x.dlt! 4 20\n");
    // By now neither t.new nor x.dlt exists; a resumed update has to take that as work already
    // done.
    EXPECT_EQ(ReadFile(dir_ / "t"), "new!");
    EXPECT_EQ(script_->GetAction(0)->GetState(), -1);
}

TEST_F(ActionTest, BadDeltasLeaveTheTargetUntouched) {
    std::string old = RandomBytes(5000, 4);
    // The deltas are built with an explicit length because a zero byte would otherwise end the
    // string early. `detail` is searched for within the whole error text.
    struct Case {
        std::string delta;
        long size;
        std::string detail;
    } cases[] = {
        {std::string("HDR!\x00\x85\x00\x00", 8), 5, "Corrupt delta (delta ends before its last instruction)"},
        {std::string("HDR!\xBF\xFF\xFF\xFF", 8), 8191, "Corrupt delta (copy reaches past the end of the old file)"},
        {std::string("HDR!\x85\x00\x00\x00", 8), 6, "New file has 5 bytes instead of 6"},
    };
    for (auto& c : cases) {
        WriteFile(dir_ / "t", old);
        WriteFile(dir_ / "t.dlt", c.delta);
        std::string e = Fails("Update !t! with !t.dlt! " + std::to_string(c.size) + "\n");
        EXPECT_NE(e.find(c.detail), std::string::npos) << e;
        EXPECT_TRUE(ReadFile(dir_ / "t") == old);
        EXPECT_FALSE(fs::exists(dir_ / "t.new"));
        // The delta is kept on failure, unlike after a successful update.
        EXPECT_TRUE(fs::exists(dir_ / "t.dlt"));
        EXPECT_EQ(script_->GetAction(0)->GetState(), -2);
    }
    // script_ still holds the last case's action; the Fails call further down replaces it, so the
    // text is read first.
    std::string text;
    script_->GetAction(0)->ErrorText(text);
    EXPECT_EQ(text, "Cannot Update File t");
    EXPECT_EQ(Fails("Update !missing! with !t.dlt! 5\n"),
              "Win32Error:\r\n" + std::string(std::strerror(ENOENT)) + "\r\nFile Name : " + (dir_ / "missing"));
}

TEST_F(ActionTest, CheckPassesMatchingFiles) {
    WriteFile(dir_ / "empty", "");
    // 524289 is one byte more than 512 KiB, which gives the file a second chunk of a single byte.
    WriteFile(dir_ / "Data/two", RandomBytes(524289, 5));
    WriteFile(dir_ / "Data/longer", "0123456789" + std::string(10, '+'));
    VersionInfo(dir_ / "v.inf", {":empty", "Data:two", "Data:longer:10"});
    CPatchAction* a = Run("Check with !v.inf!\n");
    EXPECT_EQ(a->GetState(), -1);
    std::int32_t total = 0, done = 0;
    a->GetProgress(total, done);
    // The empty file adds nothing, and "longer" counts with its 10 recorded bytes although it has
    // 20 on disk.
    EXPECT_EQ(total, 524289 + 10);
    EXPECT_EQ(done, total);
    EXPECT_EQ(Saved(), "Check with !v.inf! -1\n");
}

TEST_F(ActionTest, CheckFailures) {
    std::string two = RandomBytes(524289, 6);
    WriteFile(dir_ / "Data/two", two);
    // The list is made from the intact file, before the change below.
    VersionInfo(dir_ / "v.inf", {"Data:two"});
    // The second chunk (one byte) differs.
    two.back() ^= 1;
    WriteFile(dir_ / "Data/two", two);
    EXPECT_EQ(Fails("Check with !v.inf!\n"),
              "Win32Error:\r\nCannot find the reason of error.\r\ncrc corrupt: " + (dir_ / "Data/two") +
                  "\r\nwhile checking file size and crc...\r\nwhile checking versioninfo file : v.inf");
    std::string text;
    script_->GetAction(0)->ErrorText(text);
    EXPECT_EQ(text, "File Data\\two Check Error! ");

    // Cutting off exactly the last chunk leaves the first one intact, so it is the size that gives
    // the file away.
    WriteFile(dir_ / "Data/two", two.substr(0, 524288));
    EXPECT_NE(Fails("Check with !v.inf!\n").find((dir_ / "Data/two") + " File Size Mismatch."), std::string::npos);

    fs::remove(dir_ / "Data/two");
    EXPECT_EQ(Fails("Check with !v.inf!\n"), "Win32Error:\r\n" + std::string(std::strerror(ENOENT)) +
                                                 "\r\nFile Name: Data\\two\r\nwhile checking file size and crc...\r\n"
                                                 "while checking versioninfo file : v.inf");
    EXPECT_EQ(script_->GetAction(0)->GetWin32Error(), ENOENT);

    // Here the list itself is missing. The context lines run from the innermost step outwards,
    // ending with the list's name as written in the script.
    EXPECT_EQ(Fails("Check with !none.inf!\n"), "Win32Error:\r\n" + std::string(std::strerror(ENOENT)) +
                                                    "\r\nfile name: " + (dir_ / "none.inf") +
                                                    "\r\nloading version information...\r\n"
                                                    "while checking versioninfo file : none.inf");
}

TEST_F(ActionTest, VersionInfoKeysAndMalformedFiles) {
    // Builds one entry by hand: each name after its 16-bit length, then a 32-bit size and the
    // 16-bit checksums, all low byte first. The high length byte is fixed at zero, so names must
    // stay under 256 bytes.
    auto entry = [](const std::string& folder, const std::string& name, std::int32_t size, std::vector<std::uint16_t> crcs) {
        std::string e;
        e += static_cast<char>(folder.size()), e += '\0', e += folder;
        e += static_cast<char>(name.size()), e += '\0', e += name;
        for (int i = 0; i < 4; ++i) e += static_cast<char>((size >> (8 * i)) & 0xFF);
        for (auto c : crcs) e += static_cast<char>(c & 0xFF), e += static_cast<char>(c >> 8);
        return e;
    };
    std::string file = std::string("\x01\x03\x00\x00\x00", 5) + entry("data", "a", 1, {0x0061}) +
                       entry("Data", "a", 0, {}) + entry("data", "a", 2, {0x1234});
    CVersionInfo v;
    ASSERT_TRUE(v.Parse(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
    ASSERT_EQ(v.Entries().size(), 2u);  // letter case counts; the repeated key replaces
    CVersionInfoIterator it(v);
    ASSERT_TRUE(it.First());
    // Entries come in key order, not file order: "Data" sorts before "data" because capitals have
    // lower codes.
    EXPECT_EQ(it.Folder(), "Data");
    ASSERT_TRUE(it.Next());
    EXPECT_EQ(it.Size(), 2);
    EXPECT_EQ(it.ChunkCrcs(), (std::vector<std::uint16_t>{0x1234}));
    EXPECT_FALSE(it.Next());
    // The file has 48 bytes. A cut of 28 leaves the header and one whole entry, and 43 leaves the
    // header alone; both must be refused even though no entry is broken.
    for (std::size_t cut = 1; cut < file.size(); cut += 3)
        EXPECT_FALSE(v.Parse(reinterpret_cast<const std::uint8_t*>(file.data()), file.size() - cut)) << cut;
    std::string negative = std::string("\x01\x01\x00\x00\x00", 5) + entry("", "a", -5, {});
    EXPECT_FALSE(v.Parse(reinterpret_cast<const std::uint8_t*>(negative.data()), negative.size()));
}

TEST_F(ActionTest, EraseAndMove) {
    WriteFile(dir_ / "old", "x");
    Run("Erase !old!\n");
    EXPECT_FALSE(fs::exists(dir_ / "old"));
    EXPECT_EQ(Saved(), "Erase !old! -1\n");
    // Erasing a file that is not there counts as done, so the step can be repeated.
    Run("Erase !never there!\n");
    EXPECT_EQ(script_->GetAction(0)->GetState(), -1);

    WriteFile(dir_ / "a", "moved");
    WriteFile(dir_ / "sub/b", "replaced");
    Run("Move !a! !sub\\b!\n");
    EXPECT_EQ(ReadFile(dir_ / "sub/b"), "moved");
    EXPECT_FALSE(fs::exists(dir_ / "a"));
    EXPECT_EQ(Fails("Move !nothing! !b!\n"),
              "Win32Error:\r\n" + std::string(std::strerror(ENOENT)) + "\r\nFile Name: " + (dir_ / "nothing"));
    // Empty names pass the parser and are refused only on execution. File a has already been moved
    // away by now, yet the next error is about the empty target, so names are checked before the
    // disk.
    EXPECT_EQ(Fails("Move !! !b!\n"), "Win32Error:\r\nCannot find the reason of error.\r\nsFrom in Move is empty.");
    EXPECT_EQ(Fails("Move !a! !!\n"), "Win32Error:\r\nCannot find the reason of error.\r\nsTo in Move is empty.");
    std::string text;
    script_->GetAction(0)->ErrorText(text);
    EXPECT_EQ(text, "Cannot Move file a to ");
}

TEST_F(ActionTest, PathsThatTryToEscapeAreRefused) {
    // A neighbour of the installation folder, named after it so that parallel runs do not share
    // the file.
    fs::path outside = fs::path(dir_.path()).parent_path() / ("escape-" + fs::path(dir_.path()).filename().string());
    WriteFile(outside.string(), "keep");
    std::string rel = "..\\" + outside.filename().string();
    // The lines put an outside path in each operand in turn, as a relative climb, an absolute path
    // or a drive path.
    for (std::string line : std::vector<std::string>{"Erase !" + rel + "!\n", "Move !" + rel + "! !x!\n", "Move !x! !" + rel + "!\n",
                             "Erase !" + outside.string() + "!\n", "Erase !C:\\Windows\\win.ini!\n",
                             "Extract !" + rel + "! 4\n", "Update !" + rel + "! with !d! 4\n",
                             "Update !x! with !" + rel + "! 4\n",
                             "Execute !" + rel + "!\n", "Execute !/bin/sh -c id!\n"}) {
        // Written anew each round so that a missing x cannot be the reason for the error.
        WriteFile(dir_ / "x", "x");
        EXPECT_NE(Fails(line).find("Path outside the installation refused"), std::string::npos) << line;
    }
    EXPECT_EQ(ReadFile(outside.string()), "keep");
    // It lies outside dir_, so the fixture's own clean-up would leave it behind.
    fs::remove(outside);
}

TEST_F(ActionTest, ExecuteStartsTheProgramPathWithItsArguments) {
    // The program writes its own path and each argument, ended by a bar, into the installation
    // folder, one level above bin.
    WriteFile(dir_ / "bin/Game.sh", "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > \"$(dirname \"$0\")/../ran.txt\"\n");
    fs::permissions(dir_ / "bin/Game.sh", fs::perms::owner_all);
    CPatchAction* a = Run("Execute !#EXE -data #DAT \"two words\" bin\\Game.sh!\n");
    // Execute does not wait for the program to end, so the test waits for its output, then pauses
    // briefly in case more follows.
    WaitForWritten(dir_ / "ran.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // #EXE and #DAT are replaced and the quoted words stay one argument, but a plain argument
    // keeps its backslash.
    EXPECT_EQ(ReadFile(dir_ / "ran.txt"), (dir_ / "bin/Game.sh") + "|-data|data|two words|bin\\Game.sh|");
    EXPECT_EQ(a->GetState(), -1);
    std::int32_t total = 0, done = 0;
    a->GetProgress(total, done);
    EXPECT_EQ(total, 1);
    EXPECT_EQ(done, 1);
}

TEST_F(ActionTest, ExecuteOfAMissingProgramFails) {
    // Only the program part appears in the error, without its argument.
    EXPECT_EQ(Fails("Execute !nothere.sh -x!\n"), "Win32Error:\r\n" + std::string(std::strerror(ENOENT)) +
                                                      "\r\nFile Name: " + (dir_ / "nothere.sh"));
    EXPECT_EQ(script_->GetAction(0)->GetWin32Error(), ENOENT);
    EXPECT_EQ(script_->GetAction(0)->GetState(), -2);
}

}  // namespace
