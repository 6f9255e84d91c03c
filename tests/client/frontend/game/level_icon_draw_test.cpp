// Level icons drawn from a pack: the three pictures of a level, in their order, at one point.
#include <gtest/gtest.h>

#include <memory>

#include "CGraph.h"
#include "CImageLib.h"
#include "CLevelIconEffector.h"
#include "CPackSysMan.h"
#include "plat/video.h"

namespace {

// A screen of 800 by 600 pixels, a pack and an image library, built anew for each test. The
// drawing code is handed only the graph, so the library and its pack must already stand when a
// test draws or makes a dialog.
class LevelIconDraw : public ::testing::Test {
protected:
    void SetUp() override {
        // SDL picks its video driver when video starts, so the variable has to be set before
        // Create.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        plat::SetDisplayPixelFormat(plat::PixelFormat::Rgb565);
        graph_ = std::make_unique<CGraph>();
        ASSERT_EQ(graph_->Create(nullptr, 800, 600, 16, 0, 0), 0);
        graph_->SetClipRect({0, 0, 800, 600});
        packs_ = std::make_unique<CPackSysMan>();
        packs_->Open((std::string(VY_GAME_FIXTURES) + "/levels").c_str(),
                     CPackSysMan::GetIndexKey(EPackMount::Foundation));
        ASSERT_TRUE(packs_->HasEntry("Etc/LevelIcons"));
        images_ = std::make_unique<CVyImageLib>();
        // Frames 0 to 45; 45 is the ground of level 450, the highest frame the tests expect.
        ASSERT_EQ(images_->GetLevelIcons()->GetFrameCount(), 46);
    }
    void TearDown() override {
        // Reverse of the order in SetUp, so the images go while their pack and the graph still
        // exist.
        images_.reset();
        packs_.reset();
        graph_.reset();
    }
    void Clear() { graph_->GetRenderTarget()->Fill(graph_->GetRenderTarget()->Bounds(), 0); }
    // The frame number whose colour a pixel holds, -1 for an untouched pixel.
    int FrameAt(int x, int y) {
        const std::uint16_t v = graph_->GetRenderTarget()->Pixel(x, y);
        // Frame n is painted (n + 1) * 0x0421, which keeps frame 0 apart from a cleared pixel.
        // Frame 3 is 0x1084, and 0x1084 / 0x0421 - 1 gives 3 back. The division rounds down, so a
        // colour outside this scheme also yields some number: the dialog background 0x2104 reads
        // as 6, not -1.
        return v == 0 ? -1 : v / 0x0421 - 1;
    }
    std::unique_ptr<CGraph> graph_;
    std::unique_ptr<CPackSysMan> packs_;
    std::unique_ptr<CVyImageLib> images_;
};

}  // namespace

// Each level is drawn by the free function and by the effector, and both must leave the same row:
// shape at x 100, mark at 101, ground at 102 and 103, nothing at 104 or one line below. Levels 0
// and 451 lie outside the range and must look like 1 and 450.
TEST_F(LevelIconDraw, ShapeMarkAndGroundOfALevelDrawnInThatOrder) {
    struct Case {
        int level, shape, mark, ground;
    } cases[] = {{1, 3, 0, 8}, {0, 3, 0, 8}, {17, 3, 1, 9}, {226, 26, 23, 31}, {450, 30, 25, 45}, {451, 30, 25, 45}};
    // One effector serves all the cases, so it must follow the level of each call and keep nothing
    // from the last one.
    CLevelIconEffector effector;
    for (const Case& c : cases) {
        for (int way = 0; way < 2; ++way) {
            Clear();
            if (way == 0)
                DrawLevelIcon(*graph_, 100, 50, c.level);
            else
                effector.Draw(*graph_, 100, 50, c.level);
            EXPECT_EQ(FrameAt(100, 50), c.shape) << c.level << " way " << way;
            EXPECT_EQ(FrameAt(101, 50), c.mark) << c.level;
            EXPECT_EQ(FrameAt(102, 50), c.ground) << c.level;
            EXPECT_EQ(FrameAt(103, 50), c.ground) << c.level << ": the ground is drawn last";
            EXPECT_EQ(FrameAt(104, 50), -1);
            EXPECT_EQ(FrameAt(100, 51), -1);
        }
    }
}

// ---- the user detail dialog's own pictures -------------------------------------------------

#include "CUserDetailInfoDialog.h"

namespace {
using UserDetailDrawing = LevelIconDraw;  // the same pack holds the dialog's pictures
// Digit d has the colour kDigit + d, so a 5 is 0x0015 and a wrong digit shows as a wrong colour.
constexpr std::uint16_t kDialogBackground = 0x2104, kPagePicture = 0x07E0, kDigit = 0x0010;
}  // namespace

TEST_F(UserDetailDrawing, IconMoneyAndPagePictureStandAtTheDialogsOwnPositions) {
    CUserDetailInfoDialog dialog;
    const CRect rc = dialog.GetScreenRect();
    ASSERT_EQ(rc.width, 400);
    ASSERT_GT(rc.x, 0);  // centred: a position counted twice would show
    ASSERT_GT(rc.y, 0);
    CUserDetailInfo info;
    info.wLevel = 17;
    info.dwCurrency = 905;
    dialog.Fill(info);
    dialog.SelectPage(1);
    Clear();
    dialog.Draw(*graph_);
    // Takes dialog coordinates and adds the corner; FrameAt takes screen coordinates, so its calls
    // add rc themselves.
    auto at = [&](int x, int y) { return graph_->GetRenderTarget()->Pixel(rc.x + x, rc.y + y); };
    EXPECT_EQ(at(1, 1), kDialogBackground);
    // Level 17: shape 3, mark 1, ground 9 at (157, 172), the ground's pixel drawn last.
    EXPECT_EQ(FrameAt(rc.x + 157, rc.y + 172), 3);
    EXPECT_EQ(FrameAt(rc.x + 158, rc.y + 172), 1);
    EXPECT_EQ(FrameAt(rc.x + 160, rc.y + 172), 9);
    // 905 from x 344 leftwards, each digit its frame's width (3) and one pixel apart: 5 at 340,
    // 0 at 336, 9 at 332, on y 282.
    EXPECT_EQ(at(340, 282), kDigit + 5);
    EXPECT_EQ(at(336, 282), kDigit + 0);
    // Read one line lower than the other two, so the digit has to be more than one pixel high.
    EXPECT_EQ(at(332, 283), kDigit + 9);
    // A fourth digit would start at 332 - 4 = 328 and cover 329; background here means no leading
    // zero is drawn.
    EXPECT_EQ(at(329, 282), kDialogBackground);
    EXPECT_EQ(at(29, 337), kPagePicture);
    EXPECT_EQ(at(32, 340), kPagePicture);

    dialog.SelectPage(0);  // the private page has no picture
    Clear();
    dialog.Draw(*graph_);
    EXPECT_EQ(at(29, 337), kDialogBackground);
}

#include "CSelectUserDlg.h"

// The title's left and right edges are both checked: x 44 to 47 hold the picture, 43 and 48 the
// background.
TEST_F(UserDetailDrawing, SelectUserTitleStandsAtTheDialogsOwnPosition) {
    CSelectUserDlg dialog;
    const CRect rc = dialog.GetScreenRect();
    ASSERT_GT(rc.x, 0);
    ASSERT_GT(rc.y, 0);
    Clear();
    dialog.Draw(*graph_);
    auto at = [&](int x, int y) { return graph_->GetRenderTarget()->Pixel(rc.x + x, rc.y + y); };
    EXPECT_EQ(at(43, 87), kDialogBackground);
    EXPECT_EQ(at(44, 87), kPagePicture);
    EXPECT_EQ(at(47, 90), kPagePicture);
    EXPECT_EQ(at(48, 90), kDialogBackground);
}

#include "CMacroEditDlg.h"

TEST_F(UserDetailDrawing, MacroDialogFreesItsBackgroundWhenItEndsAndAHeldImageStays) {
    {
        CMacroEditDlg dialog;
        // Asking by name gives the very image the dialog uses, so the pointers can be compared.
        CDataI16* background = images_->GetImage("Dialog/DlgMacro", 0, 0, 0);
        ASSERT_NE(background, nullptr);
        ASSERT_EQ(dialog.GetImage(), background);
        dialog.OnInitDialog();
        // Counted after OnInitDialog, so images loaded by it are included and the drop by one is
        // the background alone.
        const std::size_t open = images_->GetImageCount();
        dialog.OnDestroyDialog();
        EXPECT_EQ(images_->GetImageCount(), open - 1);
        EXPECT_EQ(dialog.GetImage(), nullptr);
    }

    // An image that an owner holds is not freed by name.
    CDataI16* held = images_->GetImage("Dialog/DlgMacro", 0, 0, 0);
    ASSERT_NE(held, nullptr);
    images_->HoldImage(held);
    // A held image makes the release by name fail and stay loaded. Dropping the hold does not free
    // it, since the next release still succeeds; the last one fails because the name is no longer
    // loaded.
    EXPECT_FALSE(images_->ReleaseImage("Dialog/DlgMacro"));
    images_->DropImage(held);
    EXPECT_TRUE(images_->ReleaseImage("Dialog/DlgMacro"));
    EXPECT_FALSE(images_->ReleaseImage("Dialog/DlgMacro"));
}

#include "NoticeDlg.h"

TEST_F(UserDetailDrawing, LevelNoticeDrawsTheLevelIconAtItsOwnPosition) {
    CLevelNoticeDlg dialog(17);
    CDialogDesc desc;
    desc.strImage = "Dialog/DlgNotice";
    desc.strName = "Level Notice Dialog";
    // No place or size is given here; the dialog has to work them out in Create, before
    // GetScreenRect is read.
    desc.x = desc.y = desc.nWidth = desc.nHeight = WND_MARKER;
    dialog.Create(desc);
    const CRect rc = dialog.GetScreenRect();
    ASSERT_GT(rc.x, 0);  // centred: a position counted twice would show
    ASSERT_GT(rc.y, 0);
    Clear();
    dialog.Draw(*graph_);
    // Level 17: shape 3, mark 1, ground 9 at (81, 89) of the dialog.
    EXPECT_EQ(FrameAt(rc.x + 81, rc.y + 89), 3);
    EXPECT_EQ(FrameAt(rc.x + 82, rc.y + 89), 1);
    EXPECT_EQ(FrameAt(rc.x + 84, rc.y + 89), 9);
    // One pixel left of the icon is still background, so the icon starts exactly at x 81.
    EXPECT_EQ(graph_->GetRenderTarget()->Pixel(rc.x + 80, rc.y + 89), kDialogBackground);
}
