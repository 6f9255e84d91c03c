// The crash report of a faulting child process, checked line by line against the report's
// format and against binutils' view of the child's binary (readelf for sections and symbols,
// addr2line for the frames' functions).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "CVyWin32Exception.h"
#include "proc_util.h"

namespace {

// Runs crash_child in one fault mode per test, each in a fresh directory, and checks the report it
// leaves there. CrashAndRead runs the child, has ParseReport split the text into stack frames and
// the lines after them, and checks the part common to the faults; the tests then look at what is
// special to theirs. The same binary is handed to readelf and addr2line, whose addresses can be
// compared directly because the child is linked at fixed ones. The last test needs no child and
// checks the exception texts alone.
const std::string kChild = std::string(VY_BIN_DIR) + "/crash_child";

// Keeps empty lines but adds none for a final CR LF: "a\r\n\r\nb\r\n" gives "a", "" and "b".
// CheckRegisterLines relies on this when it takes the last element as the TICK line.
std::vector<std::string> SplitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// For the output of the binutils programs. A last line without a line feed is kept as well.
std::vector<std::string> SplitLf(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// One line of the stack text. The symbol stays empty and the displacement 0 when the line ends
// after the module; otherwise the displacement is the distance in bytes from the symbol's start to
// pc.
struct Frame {
    std::uint64_t pc = 0;
    std::string cs, module, symbol;
    std::uint64_t displacement = 0;
};

// rest[0] is the logical address line, which is also parsed into section and offset. Both are 0
// for a fault outside any module as well as when that line is absent, but ParseReport fails the
// test in the second case.
struct Report {
    std::vector<Frame> frames;
    std::vector<std::string> rest;  // the lines after the stack text
    std::uint32_t section = 0;
    std::uint64_t offset = 0;
};

// Parses a report; fails the test on any line that does not have the report's form.
Report ParseReport(const std::string& text) {
    Report r;
    // Compares only the first line end: a bare line feed before the first CR LF makes the
    // positions differ. With no line end at all, npos + 1 wraps to 0, which is not npos, so that
    // fails too.
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "lines end in CR LF";
    std::vector<std::string> lines = SplitCrLf(text);
    EXPECT_GE(lines.size(), 10u);
    if (lines.empty()) return r;
    EXPECT_EQ(lines[0].rfind("001 Vy ", 0), 0u) << lines[0];
    // The 7-character prefix shares its line with the first frame; once it is cut off, that line
    // fits the same pattern as the others.
    lines[0] = lines[0].substr(7);
    // The groups are code segment, address, module, symbol and displacement; the four values in
    // brackets are checked for form only. A line ending in "crash_child CrashCaller()+012 byte(s)"
    // gives that module and symbol and a displacement of 0x12.
    static const std::regex kFrame(
        R"(^([0-9A-F]{4}):([0-9A-F]{16}) \(0x[0-9A-F]{16} 0x[0-9A-F]{16} 0x[0-9A-F]{16} 0x[0-9A-F]{16}\) (\S+)(?: ([^ ()]+)(?:\(\)\+([0-9a-f]{3,}) byte\(s\))?)?$)");
    std::size_t i = 0;
    // A malformed frame is reported and skipped, so one run shows all the bad lines. If the
    // logical address line never comes, i reaches the end, rest is empty and the check below
    // fails.
    for (; i < lines.size() && lines[i].rfind("(Logical Address", 0) != 0; ++i) {
        std::smatch m;
        if (!std::regex_match(lines[i], m, kFrame)) {
            ADD_FAILURE() << "frame line: " << lines[i];
            continue;
        }
        Frame f;
        f.cs = m[1];
        f.pc = std::stoull(m[2], nullptr, 16);
        f.module = m[3];
        f.symbol = m[4];
        // The group is unmatched for a frame without a displacement, and stoull would throw on its
        // empty text.
        f.displacement = m[5].matched ? std::stoull(m[5], nullptr, 16) : 0;
        r.frames.push_back(f);
    }
    r.rest.assign(lines.begin() + static_cast<long>(i), lines.end());
    static const std::regex kLogical(R"(^\(Logical Address - 0x([0-9a-f]{4}):0x([0-9a-f]{8,})\)$)");
    std::smatch m;
    if (!r.rest.empty() && std::regex_match(r.rest[0], m, kLogical)) {
        r.section = static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16));
        r.offset = std::stoull(m[2], nullptr, 16);
    } else {
        ADD_FAILURE() << "no logical address line";
    }
    return r;
}

// readelf -S: section number -> (name, address, size).
struct Section {
    std::string name;
    std::uint64_t address = 0, size = 0;
};
std::map<std::uint32_t, Section> ReadSections(const std::string& dir) {
    testutil::RunResult rr = testutil::Run({"/usr/bin/readelf", "-S", "-W", kChild}, {}, dir);
    std::map<std::uint32_t, Section> out;
    // Captures number, name, address and size; the type and the file offset between them are
    // passed over. The -W option keeps a section on one line, which the pattern needs.
    static const std::regex kLine(R"(^\s*\[\s*(\d+)\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+))");
    for (const std::string& line : SplitLf(rr.out)) {
        std::smatch m;
        if (std::regex_search(line, m, kLine))
            out[static_cast<std::uint32_t>(std::stoul(m[1]))] = {m[2], std::stoull(m[3], nullptr, 16),
                                                                  std::stoull(m[4], nullptr, 16)};
    }
    return out;
}

// readelf -s: address and size of a function symbol.
std::pair<std::uint64_t, std::uint64_t> ReadSymbol(const std::string& dir, const std::string& name) {
    testutil::RunResult rr = testutil::Run({"/usr/bin/readelf", "-s", "-W", kChild}, {}, dir);
    static const std::regex kLine(R"(^\s*\d+:\s+([0-9a-f]+)\s+(\d+)\s+FUNC\s+\S+\s+\S+\s+\S+\s+(\S+))");
    for (const std::string& line : SplitLf(rr.out)) {
        std::smatch m;
        // The address is hexadecimal but the size is decimal, hence the two different conversions.
        // The first function of that name wins, and {0, 0} stands for not found.
        if (std::regex_search(line, m, kLine) && m[3] == name)
            return {std::stoull(m[1], nullptr, 16), std::stoull(m[2])};
    }
    return {0, 0};
}

// addr2line -f: the function holding a link-time address.
std::string FunctionAt(const std::string& dir, std::uint64_t address) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(address));
    testutil::RunResult rr = testutil::Run({"/usr/bin/addr2line", "-f", "-e", kChild, hex}, {}, dir);
    std::vector<std::string> lines = SplitLf(rr.out);
    // With -f the function name comes on the first line and the source position on the next, so
    // only lines[0] is of use.
    return lines.empty() ? std::string() : lines[0];
}

class CrashReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vy_crash_XXXXXX";
        // mkdtemp writes the unique name into tmpl, which must therefore be a writable array. A
        // failure here is fatal, so the test body does not run.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Must agree with the XDG_CONFIG_HOME that RunChild sets, or the report would be looked for in
    // the wrong place.
    std::string ReportPath() const { return dir_ + "/config/HollowFair/" + kCrashReportName; }

    testutil::RunResult RunChild(const std::string& mode) {
        // Pointing XDG_CONFIG_HOME into dir_ keeps the report out of the user's own configuration
        // and apart from those of other tests.
        return testutil::Run({kChild, mode},
                             {"XDG_CONFIG_HOME=" + dir_ + "/config",
                              // The sanitizers would take the fault signals for themselves.
                              "ASAN_OPTIONS=handle_segv=0:handle_sigfpe=0:handle_sigill=0:handle_sigbus=0:"
                              "allow_user_segv_handler=1:detect_leaks=0"},
                             dir_);
    }

    // Runs the child, checks the common frame and the lines after the stack; returns the report.
    Report CrashAndRead(const std::string& mode, const std::string& code_line) {
        testutil::RunResult rr = RunChild(mode);
        // The child's main returns 2 without a mode, 3 when the crash report cannot be installed
        // and 0 when nothing faulted, so 1 can only come from the crash itself.
        EXPECT_EQ(rr.exit_code, 1) << rr.out << rr.err;
        EXPECT_NE(rr.err.find("! Process crashed."), std::string::npos) << rr.err;
        const std::string text = testutil::ReadWhole(ReportPath());
        EXPECT_FALSE(text.empty()) << "no report at " << ReportPath();
        Report r = ParseReport(text);
        EXPECT_GE(r.rest.size(), 4u);
        // ASSERT macros work only in functions that return void, so the size is tested again by
        // hand before indexing.
        if (r.rest.size() >= 4) {
            EXPECT_EQ(r.rest[1], code_line);
            EXPECT_EQ(r.rest[2], "");
            EXPECT_EQ(r.rest[3], "Registers:");
        }
        // A fatal failure in there leaves only that function, and r is returned all the same.
        // Tests must check sizes themselves before they index frames or rest.
        CheckRegisterLines(r);
        return r;
    }

    void CheckRegisterLines(const Report& r) {
        const std::vector<std::string> names = {"RAX", "RBX", "RCX", "RDX", "RSI", "RDI", "R8",  "R9",
                                                "R10", "R11", "R12", "R13", "R14", "R15"};
        // Four lines come before the registers, then 14 general registers, then at least five
        // more: CS:RIP, SS:RSP, the segments, the flags and TICK. That makes 23 lines at least,
        // with CS:RIP at index 18.
        ASSERT_GE(r.rest.size(), 4 + names.size() + 5);
        std::size_t at = 4;
        for (const std::string& n : names) {
            EXPECT_TRUE(std::regex_match(r.rest[at], std::regex("^" + n + ":[0-9A-F]{16}$"))) << r.rest[at];
            ++at;
        }
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r.rest[at], m, std::regex(R"(^CS:RIP:([0-9A-F]{4}):([0-9A-F]{16})$)")))
            << r.rest[at];
        if (!r.frames.empty()) {
            EXPECT_EQ(std::stoull(m[2], nullptr, 16), r.frames[0].pc) << "the first frame is the fault";
            EXPECT_EQ(m[1].str(), r.frames[0].cs);
        }
        EXPECT_TRUE(std::regex_match(r.rest[at + 1], std::regex(R"(^SS:RSP:[0-9A-F]{4}:[0-9A-F]{16}  RBP:[0-9A-F]{16}$)")))
            << r.rest[at + 1];
        EXPECT_TRUE(std::regex_match(r.rest[at + 2],
                                     std::regex(R"(^DS:[0-9A-F]{4}  ES:[0-9A-F]{4}  FS:[0-9A-F]{4}  GS:[0-9A-F]{4}$)")))
            << r.rest[at + 2];
        EXPECT_TRUE(std::regex_match(r.rest[at + 3], std::regex(R"(^Flags:[0-9A-F]{8}$)"))) << r.rest[at + 3];
        // Taken from the end and not by index, because the LastLoadedImage line may stand before
        // it.
        EXPECT_TRUE(std::regex_match(r.rest.back(), std::regex(R"(^TICK : -?\d+$)"))) << r.rest.back();
    }

    // Frames inside the child name the function that addr2line names for them.
    void CheckFramesAgainstAddr2line(const Report& r) {
        int checked = 0;
        for (std::size_t i = 0; i < r.frames.size(); ++i) {
            const Frame& f = r.frames[i];
            if (f.module != "crash_child") continue;
            // Frame 0 holds the faulting instruction itself, the others hold return addresses,
            // which point just past the call. When the call is the last instruction of its
            // function, that address already belongs to the next one: for a return to 0x401200,
            // 0x4011FF is still in the caller. The displacement below is nevertheless counted from
            // pc unchanged.
            const std::uint64_t at = i == 0 ? f.pc : f.pc - 1;
            const std::string expected = FunctionAt(dir_, at);
            EXPECT_EQ(f.symbol, expected) << "frame " << i;
            if (!f.symbol.empty()) {
                auto [start, size] = ReadSymbol(dir_, f.symbol);
                // A start of 0 means readelf lists no such function, so there is nothing to
                // measure the displacement against.
                if (start) {
                    EXPECT_EQ(f.displacement, f.pc - start) << "frame " << i;
                }
            }
            // Counts frames of crash_child only. Each of them starts addr2line and, if it has a
            // symbol, readelf, so a deep overflow stack is checked just for its first eight.
            if (++checked == 8) break;
        }
        // Without this, a stack with no frame of the child in it would pass unchecked.
        EXPECT_GT(checked, 0);
    }

    std::string dir_;
};

TEST_F(CrashReportTest, NullReadNamesTheAccessViolationAndAgreesWithBinutils) {
    Report r = CrashAndRead("null",
                            "EC : C0000005 Tried to read from or write to a virtual address for the inappropriate access.");
    ASSERT_GE(r.frames.size(), 2u);
    EXPECT_EQ(r.frames[0].module, "crash_child");
    EXPECT_EQ(r.frames[0].symbol, "CrashNullRead");
    EXPECT_EQ(r.frames[1].symbol, "CrashCaller");
    CheckFramesAgainstAddr2line(r);

    // The logical address: the section readelf numbers, and the offset inside it.
    std::map<std::uint32_t, Section> sections = ReadSections(dir_);
    // Must come before the lookups below, since operator[] would quietly insert an empty section
    // for an unknown number.
    ASSERT_TRUE(sections.count(r.section)) << r.section;
    EXPECT_EQ(sections[r.section].name, ".text");
    // With .text at 0x401100, for example, a fault at 0x401176 must be reported with offset 0x76.
    EXPECT_EQ(sections[r.section].address + r.offset, r.frames[0].pc);
    auto [start, size] = ReadSymbol(dir_, "CrashNullRead");
    EXPECT_GE(r.frames[0].pc, start);
    EXPECT_LT(r.frames[0].pc, start + size);
    // No image library in this run.
    for (const std::string& line : r.rest) EXPECT_EQ(line.find("LastLoadedImage"), std::string::npos);
}

TEST_F(CrashReportTest, DivisionByZeroNamesTheIntegerDivide) {
    Report r = CrashAndRead("divzero", "EC : C0000094 Tried to divide an integer value by an integer divisor of zero.");
    ASSERT_FALSE(r.frames.empty());
    EXPECT_EQ(r.frames[0].symbol, "CrashDivideByZero");
    CheckFramesAgainstAddr2line(r);
}

TEST_F(CrashReportTest, StackOverflowIsReportedFromTheAlternateStack) {
    Report r = CrashAndRead("overflow", "EC : C00000FD Stack overflow.");
    ASSERT_GE(r.frames.size(), 4u);
    EXPECT_EQ(r.frames[0].symbol, "CrashRecurse");
    // Frame 3 shows that the walk goes on through the repeated calls and does not stop at the
    // fault.
    EXPECT_EQ(r.frames[3].symbol, "CrashRecurse");
    // The recursion ends only when the stack is used up, so it is the walker that has to limit the
    // number of frames.
    EXPECT_LE(r.frames.size(), static_cast<std::size_t>(CStackWalker::kMaxFrames));
    CheckFramesAgainstAddr2line(r);
}

TEST_F(CrashReportTest, FaultOutsideEveryModuleGivesUnknownAndNoSymbol) {
    Report r = CrashAndRead("nomodule",
                            "EC : C0000005 Tried to read from or write to a virtual address for the inappropriate access.");
    ASSERT_FALSE(r.frames.empty());
    EXPECT_EQ(r.frames[0].module, "<UNKNOWN>");
    EXPECT_EQ(r.frames[0].symbol, "");
    // The faulting address lies in an anonymous page, which belongs to no section of any module.
    // The logical address line must still be there, with zeros, because ParseReport fails without
    // it.
    EXPECT_EQ(r.section, 0u);
    EXPECT_EQ(r.offset, 0u);
}

TEST_F(CrashReportTest, ImageLibraryStateIsReportedWhenItExists) {
    Report r = CrashAndRead("image",
                            "EC : C0000005 Tried to read from or write to a virtual address for the inappropriate access.");
    ASSERT_GE(r.rest.size(), 2u);
    // The line before the last, as TICK closes the report. The name and the 1, 0, 1 are the
    // arguments that the child passed to GetImage, in the same order.
    EXPECT_EQ(r.rest[r.rest.size() - 2],
              "LastLoadedImage : <Etc/NoSuchImage> fTexture : <1> fDither : <0> fSysmem : <1>");
}

TEST_F(CrashReportTest, WorkerThreadFaultEndsWithoutAReport) {
    testutil::RunResult rr = RunChild("worker");
    EXPECT_EQ(rr.exit_code, 1);
    EXPECT_NE(rr.err.find("! Process crashed."), std::string::npos);
    // Exit code and message are the same as for a fault on the main thread, so the absent file is
    // the only difference. dir_ is new for this test and cannot hold a report from another one.
    EXPECT_FALSE(std::filesystem::exists(ReportPath()));
}

TEST(ExceptionText, EveryCodeOfTheTableAndTheFallback) {
    // The last two rows must fall through to the general text. 0xC0000004 is right next to a known
    // code, so a lookup that took the nearest entry would fail here.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0x80000002, "Tried to read or write data that is misaligned on hardware that does not provide alignment."},
        {0x80000003, "A breakpoint was encountered."},
        {0xC0000005, "Tried to read from or write to a virtual address for the inappropriate access."},
        {0xC000001D, "Tried to execute an invalid instruction"},
        {0xC0000092, "Stack overflowed or underflowed as the result of a floating-point operation"},
        {0xC0000094, "Tried to divide an integer value by an integer divisor of zero."},
        {0xC0000096, "Tried to execute an instruction whose operation is not allowed in the current machine mode."},
        {0xC00000FD, "Stack overflow."},
        {0x00000000, "Unknown Win32 Exception"},
        {0xC0000004, "Unknown Win32 Exception"},
    };
    for (const auto& [code, text] : cases) EXPECT_STREQ(GetExceptionText(code), text) << std::hex << code;
}

}  // namespace
