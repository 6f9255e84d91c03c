// Game objects and their templates from object tables in a pack.
#include "objects_fixture.h"

#include "Common/CDebugOutput.h"
#include "Common/CException.h"

#include <sstream>

namespace {

// Update moves an object one tick along its state and tells by its return value what happened: 4
// the frame stays, 3 the next frame begins, 2 the last frame ended and the first one begins again,
// 1 the frame is endless, 0 there is nothing to step.
TEST_F(ObjectsTest, AnimationStepsFrameByFrameInTicks) {
    CGameObject obj;
    ASSERT_TRUE(obj.SetTemplate("anim"));
    // Frames of durations 3, 1 and 0: the first shows 3 ticks, the others one each.
    const int want[] = {4, 4, 3, 3, 2, 4, 4, 3};
    for (int code : want) EXPECT_EQ(obj.Update(), code);
    EXPECT_EQ(obj.m_nIndex, 1);
    EXPECT_EQ(obj.m_nCounter, 0);

    obj.SetState(1);  // an endless frame
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(obj.Update(), 1);
        EXPECT_EQ(obj.m_nCounter, i);
        EXPECT_EQ(obj.m_nIndex, 0);
    }
}

TEST_F(ObjectsTest, NothingToStepOrDrawWithoutAState) {
    CGameObject obj;
    ASSERT_TRUE(obj.SetTemplate("anim"));
    obj.SetPosition(40, 40);
    obj.m_fValid = 1;
    // The template has five states, so -1 and 99 lie outside them and 2 is the one without frames.
    // SetState accepts all three, which leaves the checking to Update and Draw.
    for (int state : {-1, 2, 99}) {
        obj.SetState(state);
        EXPECT_EQ(obj.Update(), 0) << state;  // includes a state without frames
        Clear();
        obj.Draw(*graph_);
        EXPECT_EQ(Pixel(40, 40), 0) << state;
    }
    for (int state : {3, 4}) {  // no picture; a frame number past the picture's frames
        obj.SetState(state);
        Clear();
        obj.Draw(*graph_);
        obj.DrawFilled(*graph_, kWhite);
        obj.DrawAlpha(*graph_, 128);
        EXPECT_EQ(Pixel(40, 40), 0) << state;
    }
    // Surviving these calls is the test: with no template there is no state list to look into.
    CGameObject bare;  // no template at all
    EXPECT_EQ(bare.Update(), 0);
    bare.Draw(*graph_);
}

TEST_F(ObjectsTest, DrawsTheCurrentFrameOfItsState) {
    CGameObject obj;
    ASSERT_TRUE(obj.SetTemplate("anim"));
    obj.SetPosition(10, 5);
    obj.Draw(*graph_);
    EXPECT_EQ(Pixel(10, 5), kRed);
    EXPECT_EQ(Pixel(11, 6), kRed);
    EXPECT_EQ(Pixel(12, 5), 0);
    // Three updates use up exactly the first frame's duration, so the second frame, the green one,
    // is showing.
    for (int i = 0; i < 3; ++i) obj.Update();
    Clear();
    obj.Draw(*graph_);
    EXPECT_EQ(Pixel(10, 5), kGreen);
    Clear();
    obj.DrawFilled(*graph_, kWhite);
    EXPECT_EQ(Pixel(11, 6), kWhite);
    obj.SetState(1);
    Clear();
    obj.DrawShadow(*graph_);  // frame 3 names no shadow
    EXPECT_EQ(Pixel(10, 5), 0);
    // No Clear is needed before this draw, as the check above has just found the pixel still
    // blank.
    obj.SetState(0);
    obj.DrawShadow(*graph_);  // frame 0 names shadow frame 0
    EXPECT_NE(Pixel(10, 5), 0);
}

TEST_F(ObjectsTest, PositionsSlideOverTheThirtyMillisecondsAfterATick) {
    CGameObject obj;
    obj.SetPosition(100, 50);
    // This records where the slide starts, so it has to come between the two SetPosition calls.
    obj.SavePosition();
    obj.SetPosition(130, 50);
    struct Case { std::uint32_t frame; std::int32_t x; };
    // The draw position is start + distance * elapsed / 30: 15 ms after the tick gives 100 + 30 *
    // 15 / 30 = 115. From 30 ms on it stays at the target, and a frame time before the tick, such
    // as 990, gives the target too instead of a point behind the start.
    const Case cases[] = {{1000, 100}, {1015, 115}, {1029, 129}, {1030, 130}, {1100, 130}, {990, 130}};
    for (const auto& c : cases) {
        VyFrameClock::Set(1000, c.frame);
        std::int32_t x, y;
        obj.GetDrawPosition(x, y);
        EXPECT_EQ(x, c.x) << c.frame;
        EXPECT_EQ(y, 50);
    }
    // At zero elapsed time the saved position would be drawn, x = 100. Reading 130 therefore
    // proves that ForgetX dropped the saved x.
    VyFrameClock::Set(1000, 1000);
    obj.ForgetX();
    std::int32_t x, y;
    obj.GetDrawPosition(x, y);
    EXPECT_EQ(x, 130);
    obj.SavePosition();
    obj.SetPosition(130, 20);
    obj.GetDrawPosition(x, y);
    EXPECT_EQ(y, 50);
    // Without this an object that reappears elsewhere would be seen sliding in from its old place.
    obj.SetValid(1);  // re-validated: drawn where it is at once
    obj.GetDrawPosition(x, y);
    EXPECT_EQ(y, 20);
    EXPECT_EQ(obj.m_nLastUpdateX, kNoPosition);
}

TEST_F(ObjectsTest, TemplatesAreBuiltOnceAndLookupsAreExact) {
    CGameObjectTemplate* a = lib_->GetTemplate("anim");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(lib_->GetTemplate("anim"), a);
    EXPECT_EQ(a->GetStates().size(), 5u);
    EXPECT_TRUE(a->HasState("00 expression_rotate"));
    EXPECT_TRUE(a->HasState("00 expression_frameani"));
    // State names must match in full: a shared beginning is not enough, just as "ani" does not
    // find "anim" and "Anim" differs by case.
    EXPECT_FALSE(a->HasState("00 expression"));
    EXPECT_EQ(lib_->GetTemplate("Anim"), nullptr);
    EXPECT_EQ(lib_->GetTemplate("ani"), nullptr);
    EXPECT_TRUE(lib_->HasTemplate("nodesc"));
    EXPECT_FALSE(lib_->HasTemplate("none"));
    // 127 characters is a length that still works; the table named name128 further down is
    // dropped.
    EXPECT_NE(lib_->GetTemplate(std::string(127, 'L').c_str()), nullptr);
    CGameObject obj;
    // Being listed is not enough: "nodesc" is in the library, yet it yields no template, and the
    // object is left with none.
    for (const char* name : {"nodesc", "nostates", "none"}) {
        EXPECT_FALSE(obj.SetTemplate(name)) << name;
        EXPECT_EQ(obj.m_pTemplate, nullptr);
    }
    // A picture that cannot be loaded leaves its state without one.
    CGameObjectTemplate* m = lib_->GetTemplate("missing image");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetStates()[0].image.Get(), nullptr);
}

TEST_F(ObjectsTest, DamagedDescriptionGivesNoTemplateInsteadOfEndingTheGame) {
    CGameObject obj;
    // The inner check runs inside the outer one, so the call must both return normally and report
    // failure.
    EXPECT_NO_THROW(EXPECT_FALSE(obj.SetTemplate("bad image name")));
}

TEST_F(ObjectsTest, FurtherTablesAddNamesButNeverReplaceThem) {
    const int before = lib_->GetEntryCount();
    lib_->LoadTable("ObjectTable/extra");
    EXPECT_EQ(lib_->GetEntryCount(), before + 2);
    ASSERT_NE(lib_->GetTemplate("extra"), nullptr);
    // Still five states, so the additional table did not disturb the template already built.
    EXPECT_EQ(lib_->GetTemplate("anim")->GetStates().size(), 5u);

    // Missing, empty and damaged tables are dropped; the run goes on.
    for (const char* bad : {"ObjectTable/none", "ObjectTable/countzero", "ObjectTable/name128",
                            "ObjectTable/truncated", "ObjectTable/hugecount"}) {
        EXPECT_NO_THROW(lib_->LoadTable(bad)) << bad;
        // The count must not move at all, so a table that breaks off midway leaves none of its
        // names behind.
        EXPECT_EQ(lib_->GetEntryCount(), before + 2) << bad;
    }
}

TEST_F(ObjectsTest, MainTableMissingOrInvalidStopsTheStart) {
    // The fixture's own library, images and packs go first, users before what they use, so the
    // constructor below can draw on nothing but the pack opened in the loop.
    lib_.reset();
    images_.reset();
    packs_.reset();
    struct Case { const char* pack; const char* message; };
    for (auto c : {Case{nullptr, "! Cannot load object description table"},
                   Case{"badmain", "! Invalid object description table."}}) {
        CPackSysMan packs;
        if (c.pack) packs.Open(Fixture(c.pack).c_str(), CPackSysMan::GetIndexKey(EPackMount::Foundation));
        try {
            CGameObjectTemplateLib lib;
            // Reached only if the constructor returned, which would mean that the game starts
            // without its main table.
            ADD_FAILURE() << "no exception";
        } catch (const CAppException& e) {
            EXPECT_EQ(e.GetName(), c.message);
        }
        // A constructor that throws runs no destructor, so the instance pointer must not be left
        // on the half-built library.
        EXPECT_EQ(CGameObjectTemplateLib::Instance(), nullptr);
    }
}

TEST_F(ObjectsTest, DumpListsTheFields) {
    CGameObject obj;
    // The second SetTemplate replaces the first, and the dump names just the later one.
    // SetPosition does not touch the last-update fields, so they still print the lowest 32-bit
    // value, which marks them as unset.
    obj.SetTemplate("extra");
    obj.SetTemplate("anim");
    obj.SetPosition(3, 4);
    std::ostringstream text;
    CDebugOutput out(&text);
    obj.Dump(out);
    EXPECT_EQ(text.str(),
              "m_fValid = 0\nm_nState = 0\nm_nIndex = 0\nm_nCounter = 0\nm_nX = 3\nm_nY = 4\n"
              "m_nLastUpdateX = -2147483648\nm_nLastUpdateY = -2147483648\nTemplate = anim\n");
}

}  // namespace

TEST_F(ObjectsTest, ObjectsCountAsHoldersOfTheirTemplate) {
    CGameObjectTemplate* anim = lib_->GetTemplate("anim");
    ASSERT_NE(anim, nullptr);
    // A lookup alone does not hold the template; the count rises when an object's m_pTemplate
    // takes it.
    EXPECT_EQ(anim->GetHolderCount(), 0);
    CGameObject a;
    ASSERT_TRUE(a.SetTemplate("anim"));
    // Letting go of the old value before taking the new one could drop the count to zero here and
    // free a template still in use.
    a.m_pTemplate = a.m_pTemplate;  // assigned to itself: still one holder
    EXPECT_EQ(anim->GetHolderCount(), 1);
    {
        CGameObject copy = a;
        CGameObject assigned;
        assigned = a;
        // The original, the copy-constructed object and the assigned one make three. Leaving the
        // block takes two away again.
        EXPECT_EQ(anim->GetHolderCount(), 3);
    }
    EXPECT_EQ(anim->GetHolderCount(), 1);
    EXPECT_FALSE(a.SetTemplate("none"));  // a failed lookup lets the old template go too
    EXPECT_EQ(anim->GetHolderCount(), 0);
    ASSERT_TRUE(a.SetTemplate("anim"));
    a.m_pTemplate = nullptr;
    EXPECT_EQ(anim->GetHolderCount(), 0);
}

TEST_F(ObjectsTest, ClearFreesOnlyTheTemplatesNoObjectHolds) {
    CGameObject held;
    ASSERT_TRUE(held.SetTemplate("anim"));
    CGameObjectTemplate* anim = held.m_pTemplate;
    CGameObjectTemplate* loose = lib_->GetTemplate(std::string(127, 'L').c_str());
    ASSERT_NE(loose, nullptr);
    // The strip pointer is kept because the picture's hold count is read again after the template
    // that led to it is gone.
    CDataI16* strip = loose->GetStates()[0].image.Get();
    ASSERT_NE(strip, nullptr);
    const int holdsBefore = images_->GetHoldCount(strip);
    EXPECT_EQ(lib_->GetCachedCount(), 2);

    // Clear returns how many templates it freed: the loose one goes, and the one held by an object
    // stays cached. From here on the old loose pointer must not be used.
    EXPECT_EQ(lib_->Clear(), 1);
    EXPECT_EQ(lib_->GetCachedCount(), 1);
    EXPECT_EQ(images_->GetHoldCount(strip), holdsBefore - 1);  // the freed template let its picture go
    // The held template is the one the library still gives out, and the object still plays and
    // draws it (AddressSanitizer would see a freed one here).
    EXPECT_EQ(lib_->GetTemplate("anim"), anim);
    held.SetState(0);
    held.SetPosition(10, 10);
    EXPECT_EQ(held.Update(), 4);
    held.Draw(*graph_);
    EXPECT_EQ(Pixel(10, 10), kRed);
    // A freed template is built again from its table when asked for.
    CGameObjectTemplate* again = lib_->GetTemplate(std::string(127, 'L').c_str());
    ASSERT_NE(again, nullptr);
    // Its content is checked rather than its address, because the allocator may hand out the freed
    // address again.
    EXPECT_EQ(again->GetStates().size(), 1u);

    held.m_pTemplate = nullptr;
    // Two go this time: "anim", whose holder has just let go, and the rebuilt template, which no
    // object ever took.
    EXPECT_EQ(lib_->Clear(), 2);
    EXPECT_EQ(lib_->GetCachedCount(), 0);
    EXPECT_EQ(lib_->Clear(), 0);
}

TEST_F(ObjectsTest, ATemplateHeldWhenTheLibraryGoesLivesUntilItsLastHolder) {
    CGameObject held;
    ASSERT_TRUE(held.SetTemplate("anim"));
    CGameObject unused;
    ASSERT_TRUE(unused.SetTemplate("Effect/StartGame"));
    // This template is cached but unheld when the library goes, so the library has to free it,
    // while "anim" must outlive the library.
    unused.m_pTemplate = nullptr;
    lib_.reset();
    // The object still animates with its template; the last holder frees it (LeakSanitizer and
    // AddressSanitizer check both halves).
    EXPECT_EQ(held.m_pTemplate->GetName(), "anim");
    held.SetState(0);
    EXPECT_EQ(held.Update(), 4);
    {
        // The copy takes its hold before the original gives up its own, so the count never reaches
        // zero in between. When the block ends, the copy is the last holder, and the template is
        // freed without any library.
        CGameObject copy = held;
        held.m_pTemplate = nullptr;
        EXPECT_EQ(copy.m_pTemplate->GetHolderCount(), 1);
        EXPECT_EQ(copy.Update(), 4);
    }
}
