// The object template cache around the game room: entering the room and the room's end free the
// templates no object holds; templates that live objects (pooled balls, the master mark) hold
// stay, so nothing drawn afterwards reaches a freed one (the sanitizer build checks that).
#include <gtest/gtest.h>

#include <memory>

#include "CGameObject.h"
#include "CGraph.h"
#include "CImageLib.h"
#include "CPackSysMan.h"
#include "game_fixture.h"
#include "plat/video.h"

using namespace game_test;

namespace {

constexpr std::uint16_t kChief = 0x7BEF;  // the colour of "Game/Chief" in the fixture pack

class TemplateCacheTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        plat::SetDisplayPixelFormat(plat::PixelFormat::Rgb565);
        graph_ = std::make_unique<CGraph>();
        ASSERT_EQ(graph_->Create(nullptr, 800, 600, 16, 0, 0), 0);
        graph_->SetClipRect({0, 0, 800, 600});
        packs_ = std::make_unique<CPackSysMan>();
        packs_->Open((std::string(VY_GAME_FIXTURES) + "/levels").c_str(),
                     CPackSysMan::GetIndexKey(EPackMount::Foundation));
        images_ = std::make_unique<CVyImageLib>();
        templates_ = std::make_unique<CGameObjectTemplateLib>();
        // A pooled object of the last match keeps its picture; a template of that match that
        // nothing uses any more is only in the cache.
        ASSERT_TRUE(pooled_.SetTemplate("effect/held"));
        pooled_.SetValid(1);
        pooled_.SetPosition(300, 300);
        ASSERT_NE(templates_->GetTemplate("effect/loose"), nullptr);
        ASSERT_EQ(templates_->GetCachedCount(), 2);
    }
    void TearDown() override {
        // The library goes before the room's own stage: the master mark's template outlives it.
        templates_.reset();
        images_.reset();
        packs_.reset();
        graph_.reset();
        GameTest::TearDown();
    }
    // The pooled object still draws its own picture.
    void ExpectPooledDraws() {
        graph_->GetRenderTarget()->Fill(graph_->GetRenderTarget()->Bounds(), 0);
        pooled_.Update();
        pooled_.Draw(*graph_);
        EXPECT_EQ(graph_->GetRenderTarget()->Pixel(300, 300), kChief);
    }

    std::unique_ptr<CGraph> graph_;
    std::unique_ptr<CPackSysMan> packs_;
    std::unique_ptr<CVyImageLib> images_;
    std::unique_ptr<CGameObjectTemplateLib> templates_;
    CGameObject pooled_;
};

}  // namespace

TEST_F(TemplateCacheTest, EnteringTheRoomFreesOnlyTheTemplatesNoObjectHolds) {
    CGameObjectTemplate* held = pooled_.m_pTemplate;
    stage.Enter("");
    // The loose one went; the pooled object's stayed; the master mark took its own on entry.
    EXPECT_EQ(templates_->GetCachedCount(), 2);
    EXPECT_EQ(templates_->GetTemplate("effect/held"), held);
    CGameObjectTemplate* chief = templates_->GetTemplate("chief/default");
    ASSERT_NE(chief, nullptr);
    EXPECT_EQ(chief->GetHolderCount(), 1);
    ExpectPooledDraws();
    // Only 77 went to the server on entry: emptying the cache is no packet.
    EXPECT_EQ(stage.SentTypes(), (std::vector<unsigned>{77}));
}

TEST_F(TemplateCacheTest, TheRoomsEndFreesWhatNoObjectHoldsAndTheNextRoomBuildsItAgain) {
    auto room1 = std::make_unique<TestGameStage>();
    room1->Enter("");
    ASSERT_NE(templates_->GetTemplate("effect/loose"), nullptr);  // used again during the room
    EXPECT_EQ(templates_->GetCachedCount(), 3);
    room1.reset();
    // While the stage went, its master mark still held "chief/default": kept, now held by none.
    EXPECT_EQ(templates_->GetCachedCount(), 2);
    EXPECT_EQ(templates_->GetTemplate("chief/default")->GetHolderCount(), 0);
    ExpectPooledDraws();

    stage.Enter("");
    EXPECT_EQ(templates_->GetCachedCount(), 2);
    EXPECT_EQ(templates_->GetTemplate("chief/default")->GetHolderCount(), 1);
    ExpectPooledDraws();
}
