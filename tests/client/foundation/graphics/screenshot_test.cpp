// Screen shots: the BMP file as ImageMagick reads it, and the numbering of the files.
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "CScreenShooter.h"
#include "plat/clock.h"
#include "graphics_fixture.h"

namespace {

namespace fs = std::filesystem;

// Takes screen shots of a small test display and examines the results from outside: the files left
// in the working folder, their pixels as ImageMagick decodes them, the counter and the number of
// sounds played. Capture runs a command and returns what it printed, or an empty string if it
// could not be started. The Shots fixture moves the process into a temporary folder and fixes the
// clock and the date, so that file names and the waiting time between shots are predictable. The
// time of the last shot is shared by all shooters and has to be reset before each test.
std::string Capture(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
    return out;
}

// Counts calls of the shot sound; SetUp clears it for each test.
int g_sounds = 0;

class Shots : public GraphTest {
protected:
    void SetUp() override {
        old_dir_ = fs::current_path();
        dir_ = TempDirFor("shots");
        fs::current_path(dir_);
        plat::SetFakeClock(50000);
        plat::LocalTime t;
        t.year = 2026;
        t.month = 12;
        t.day = 7;
        plat::SetFakeLocalTime(t);
        // Every test starts its clock at 50000, so a shot time left by the previous test would
        // make the first shot here look too early.
        CScreenShooter::ResetShotTime();
        CScreenShooter::SetShotSound([] { ++g_sounds; });
        g_sounds = 0;
        Open(plat::PixelFormat::Rgb565, 20, 10);
    }
    void TearDown() override {
        CScreenShooter::SetShotSound(nullptr);
        plat::UseRealClock();
        // Leaves the folder before deleting it, so the process is not left in a directory that no
        // longer exists.
        fs::current_path(old_dir_);
        fs::remove_all(dir_);
        GraphTest::TearDown();
    }
    void Touch(int counter) {
        char name[64];
        std::snprintf(name, sizeof name, "HF20261207%03d.bmp", counter);
        // The content is not a bitmap; only the name matters to the search for a free counter.
        std::ofstream(dir_ + "/" + name) << "x";
    }
    fs::path old_dir_;
    std::string dir_;
};

TEST_F(Shots, FileNamesCarryTheDateAndTheCounter) {
    CScreenShooter shooter;
    EXPECT_EQ(shooter.MakeFileName(0), "HF20261207000.bmp");
    EXPECT_EQ(shooter.MakeFileName(42), "HF20261207042.bmp");
    // Three digits are a minimum width, so 1234 is written in full.
    EXPECT_EQ(shooter.MakeFileName(1234), "HF202612071234.bmp");
}

TEST_F(Shots, NextFreeCounter) {
    struct Case {
        const char* what;
        std::vector<int> present;
        int next;
    } cases[] = {
        {"first shot of the day", {}, 0},
        {"files 0 to 5", {0, 1, 2, 3, 4, 5}, 6},
        {"files 0 to 5 and 7: a free counter past the probes", {0, 1, 2, 3, 4, 5, 7}, 8},
        {"only file 0", {0}, 1},
    };
    for (const Case& c : cases) {
        // The loop shares one folder, so the files of the previous case have to go first.
        for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
        for (int n : c.present) Touch(n);
        CScreenShooter shooter;
        char want[64];
        std::snprintf(want, sizeof want, "HF20261207%03d.bmp", c.next);
        // With 0 to 5 and 7 present the answer is 8, not the gap at 6.
        EXPECT_EQ(shooter.NextFileName(), want) << c.what;
    }
}

TEST_F(Shots, ShotIsA24BitBmpImageMagickReadsBottomUp) {
    // Top-left red, top-right blue, bottom-left green, the rest grey (0x8410).
    target().Fill(target().Bounds(), 0x8410);
    target().SetPixel(0, 0, 0xF800);
    target().SetPixel(19, 0, 0x001F);
    target().SetPixel(0, 9, 0x07E0);
    graph_->Present();
    CScreenShooter shooter;
    ASSERT_TRUE(shooter.Shoot());
    EXPECT_EQ(g_sounds, 1);
    // The counter already points past the file just written, 000.
    EXPECT_EQ(shooter.GetCounter(), 1);
    const std::string file = dir_ + "/HF20261207000.bmp";
    ASSERT_TRUE(fs::exists(file));
    // 14 + 40 header bytes, then rows of 20 * 3 = 60 bytes, a multiple of four that needs no
    // padding.
    EXPECT_EQ(fs::file_size(file), 54u + 20 * 10 * 3);

    EXPECT_EQ(Capture("identify -format '%w %h %z %m' " + file), "20 10 8 BMP3");  // 8 bits per channel, the 40-byte header
    // The bytes of the first pixel of each corner as ImageMagick decodes them (RGB).
    const std::string raw = Capture(ConvertTool() + " " + file + " -depth 8 rgb:-");
    ASSERT_EQ(raw.size(), 20u * 10 * 3);
    auto px = [&](int x, int y) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(raw.data()) + (y * 20 + x) * 3;
        return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(px(0, 0), (std::vector<int>{0xF8, 0x00, 0x00}));
    EXPECT_EQ(px(19, 0), (std::vector<int>{0x00, 0x03, 0xF8}));  // low green bits carry blue's top
    EXPECT_EQ(px(0, 9), (std::vector<int>{0x07, 0xFC, 0x00}));
    // 0x8410 widens to 0x8410 >> 8 = 0x84, >> 3 = 0x82 and << 3 = 0x80, each cut to a byte.
    EXPECT_EQ(px(5, 5), (std::vector<int>{0x84, 0x82, 0x80}));
}

TEST_F(Shots, OddWidthsArePaddedAsTheFormatRequires) {
    Open(plat::PixelFormat::Rgb555, 7, 3);
    target().Fill(target().Bounds(), 0x7C00);
    graph_->Present();
    CScreenShooter shooter;
    ASSERT_TRUE(shooter.Shoot());
    const std::string file = dir_ + "/HF20261207000.bmp";
    // A row of 7 * 3 = 21 bytes is padded to 24; the decoded data below has no padding, hence 63
    // bytes.
    EXPECT_EQ(fs::file_size(file), 54u + 24 * 3);
    const std::string raw = Capture(ConvertTool() + " " + file + " -depth 8 rgb:-");
    ASSERT_EQ(raw.size(), 7u * 3 * 3);
    for (int i = 0; i < 21; ++i) {
        EXPECT_EQ(static_cast<std::uint8_t>(raw[i * 3]), 0xF8);
        EXPECT_EQ(static_cast<std::uint8_t>(raw[i * 3 + 1]), 0x00);
    }
}

TEST_F(Shots, HeaderOfAFullScreenShot) {
    std::vector<std::uint16_t> px(800 * 600, 0);
    const auto bmp = CScreenShooter::BuildBmp(px.data(), 1600, 800, 600, kPixelFormat565);
    const std::vector<std::uint8_t> want = {
        0x42, 0x4d, 0x36, 0xf9, 0x15, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00,
        0x20, 0x03, 0x00, 0x00, 0x58, 0x02, 0x00, 0x00, 0x01, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x1e, 0x1c, 0x00, 0x00, 0x1e, 0x1c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Numbers are little-endian: 36 f9 15 00 is 0x15F936 = 1440054, the file size. The height, 58
    // 02 = 600, is positive, which in a BMP means that the bottom row comes first.
    EXPECT_EQ(std::vector<std::uint8_t>(bmp.begin(), bmp.begin() + 54), want);
    EXPECT_EQ(bmp.size(), 1440054u);
}

TEST_F(Shots, SecondShotWithin500MsIsIgnored) {
    CScreenShooter a;
    ASSERT_TRUE(a.Shoot());
    plat::AdvanceFakeClock(300);
    CScreenShooter b;
    // A different shooter is refused too, because the time is shared, and the refusal plays no
    // sound.
    EXPECT_FALSE(b.Shoot());
    EXPECT_EQ(g_sounds, 1);
    plat::AdvanceFakeClock(200);
    // 300 + 200 = 500 ms since the first shot: exactly 500 is enough, and the refused attempt did
    // not restart the wait.
    EXPECT_TRUE(b.Shoot());
    EXPECT_TRUE(fs::exists(dir_ + "/HF20261207001.bmp"));
}

TEST_F(Shots, FileThatCannotBeCreatedFailsAndKeepsTheCounter) {
    // A working folder that is gone: creating the file fails, for root as well.
    fs::create_directories(dir_ + "/gone");
    fs::current_path(dir_ + "/gone");
    fs::remove(dir_ + "/gone");
    CScreenShooter shooter;
    EXPECT_FALSE(shooter.Shoot());
    EXPECT_EQ(shooter.GetCounter(), 0);
    EXPECT_EQ(g_sounds, 1);  // the sound has played already
    // Back to a folder that exists, so the next shot can create its file.
    fs::current_path(dir_);
    // The shared time was not taken: the next shot goes ahead at once.
    EXPECT_TRUE(shooter.Shoot());
}

}  // namespace
