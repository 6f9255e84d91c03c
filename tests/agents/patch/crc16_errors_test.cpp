/*
 * Checks the 16-bit checksum and the text that the error classes build. The checksum is held
 * against fixed values, a Python model fed the same bytes as hex lines, and itself when data is
 * split or read from a file. The error tests nest one error's description in another, then follow
 * a description into CPatch, where SetLastError keeps it and GetLastError copies it into the
 * caller's buffer.
 */
#include "CPatch.h"
#include "Crc16.h"
#include "Errors.h"
#include "PatchTestSupport.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace patchtest;

namespace {

TEST(Crc16, CheckValues) {
    EXPECT_EQ(Crc16Buffer("123456789", 9), 0xBEEF);
    EXPECT_EQ(Crc16Buffer("abc", 3), 0x1EE4);
    EXPECT_EQ(Crc16Buffer("", 0), 0);
}

TEST(Crc16, AgreesWithPythonModelOnRandomBuffers) {
    std::vector<std::string> buffers;
    std::string input;
    for (unsigned i = 0; i < 40; ++i) {
        // The first five buffers hold 0 to 4 bytes; later lengths stay below 700, such as 5 * 37 =
        // 185, or 19 * 37 = 703, which wraps to 3.
        std::string b = RandomBytes(i < 5 ? i : (i * 37) % 700, 100 + i);
        buffers.push_back(b);
        static const char* hex = "0123456789abcdef";
        // The bytes must be unsigned: a negative char would make c >> 4 a negative index into hex.
        for (unsigned char c : b) {
            input += hex[c >> 4];
            input += hex[c & 15];
        }
        // An empty buffer still sends a blank line, which keeps output line n matched to buffer n.
        input += "\n";
    }
    std::string out = RunCommand(std::string(VY_PYTHON) + " '" + PeersDir() + "/crc16_model.py'", input);
    std::istringstream lines(out);
    for (auto& b : buffers) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(Crc16Buffer(b.data(), b.size()), std::stoul(line, nullptr, 16)) << "length " << b.size();
    }
}

TEST(Crc16, ContinuesAcrossPiecesAndFilesInBlocks) {
    std::string data = RandomBytes(200000, 7);
    std::uint16_t whole = Crc16Buffer(data.data(), data.size());
    std::uint16_t pieces = Crc16Buffer(data.data(), 1000);
    // The third argument is the checksum so far, so this call goes on where the first 1000 bytes
    // ended.
    pieces = Crc16Buffer(data.data() + 1000, data.size() - 1000, pieces);
    EXPECT_EQ(whole, pieces);
    TempDir tmp;
    WriteFile(tmp / "f", data);
    EXPECT_EQ(Crc16File(tmp / "f"), whole);
}

TEST(Crc16, MissingFileThrowsWin32ErrorWithItsName) {
    TempDir tmp;
    try {
        Crc16File(tmp / "none");
        FAIL();
    } catch (Win32Error& e) {
        EXPECT_EQ(e.Code(), ENOENT);
        EXPECT_NE(e.Detail().find("none"), std::string::npos);
    }
}

// With code 0 a fixed sentence takes the place of the system's message. DescribeText leaves off
// the line end that Detail keeps after its last line.
TEST(Errors, Win32ErrorWithoutCodeDescribesItsLines) {
    Win32Error e(0, "Corrupt file!");
    e.AddText("while doing actions");
    EXPECT_EQ(e.DescribeText(),
              "Win32Error:\r\nCannot find the reason of error.\r\nCorrupt file!\r\nwhile doing actions");
}

TEST(Errors, Win32ErrorCarriesTheSystemMessage) {
    Win32Error e(ENOENT, "File Name: x");
    EXPECT_EQ(e.DescribeText(), "Win32Error:\r\n" + std::string(std::strerror(ENOENT)) + "\r\nFile Name: x");
}

TEST(Errors, AddTextCutsTrailingBlanksAndLineEnds) {
    Win32Error e(0);
    e.AddText("loading version information... ");
    e.AddText("two\r\n\r\n");
    EXPECT_EQ(e.Detail(), "loading version information...\r\ntwo\r\n");
}

TEST(Errors, PatcherErrorKindTexts) {
    struct Case {
        int kind;
        const char* text;
    } cases[] = {
        {1, "Cannot connecto to the update server!"},
        {2, "Cannot determine the update server!"},
        {3, "Failed downloading the patch script!"},
        {4, "The patch script is corrupted!"},
        {5, "Insufficient Hard disk Space!"},
    };
    for (auto& c : cases) {
        PatcherError e(c.kind, 0);
        EXPECT_EQ(e.DescribeText(), std::string("PatcherError:\r\n") + c.text + "\r\n") << c.kind;
    }
}

TEST(Errors, StepErrorNamesStepAndCarriesTheCauseBelowTheSystemMessage) {
    Win32Error cause(0, "Request URL Error! URL = http://h/a");
    // The EACCES message comes right after the step line; added texts follow in the order of the
    // calls.
    PatcherError e(PatcherError::kStepFailed, EACCES, "3", "File a Download Failed!");
    e.AddText(cause.DescribeText());
    e.AddText("while doing actions");
    EXPECT_EQ(e.DescribeText(), "PatcherError:\r\nError on step 3 / File a Download Failed!\r\n" +
                                    std::string(std::strerror(EACCES)) +
                                    "\r\nWin32Error:\r\nCannot find the reason of error.\r\n"
                                    "Request URL Error! URL = http://h/a\r\nwhile doing actions");
}

// The host's buffer holds 1024 bytes: a text of 1023 characters fits whole with its
// terminator, a longer one is cut there, and nothing is written past the buffer.
TEST(Errors, LastErrorIsCutToWhatTheHostsBufferHolds) {
    const std::string prefix = Win32Error(0, "").DescribeText();
    CPatch patch;
    for (std::size_t length : {std::size_t{1022}, std::size_t{1023}, std::size_t{1024}, std::size_t{3000}}) {
        // The filler brings the whole description to exactly the wanted length; the size test
        // keeps the unsigned subtraction from wrapping.
        patch.SetLastError(Win32Error(0, prefix.size() < length ? std::string(length - prefix.size(), 'x') : ""));
        ASSERT_EQ(patch.LastErrorText().size(), length);
        std::vector<char> buffer(1024 + 16, '#');
        const std::size_t kept = std::min<std::size_t>(length, 1023);
        // The result counts the terminator: length 1022 gives 1023, while 1023, 1024 and 3000 give
        // 1024.
        EXPECT_EQ(patch.GetLastError(buffer.data()), static_cast<int>(kept) + 1) << length;
        EXPECT_EQ(std::string(buffer.data()), patch.LastErrorText().substr(0, kept)) << length;
        EXPECT_EQ(std::string(buffer.begin() + 1024, buffer.end()), std::string(16, '#')) << length;
    }
}

}  // namespace
