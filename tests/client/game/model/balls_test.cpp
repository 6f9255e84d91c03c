// Ball nodes and their pictures: codes, kinds, item pictures, looks, styles bought from the shop
// and the pool running dry.
#include "model_fixture.h"

namespace {

// The tests share one loaded map set. Fresh supplies pool nodes, Setup turns a node into a ball
// from a code, and the checks read the node's fields, its pictures or the pixels drawn. sea_ has
// to be a valid index before Setup can resolve item codes, which is why SetUp asserts it.
class BallPictures : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        maps_->LoadMaps();
        sea_ = MapIndex("Sea One");
        ASSERT_GE(sea_, 0);
    }
    // The node belongs to the handle kept in handles_, since dropping a handle gives its node back
    // to the pool. Growing the vector moves handles and not nodes, so pointers handed out earlier
    // stay usable.
    _VyBall* Fresh() {
        handles_.emplace_back();
        return handles_.back().Renew();
    }
    int sea_ = -1;
    std::vector<VyBall> handles_;
};

TEST_F(BallPictures, TheCodeGivesKindItemAndColourMask) {
    struct Case {
        std::uint16_t code;
        std::uint8_t kind, item;
        std::uint32_t mask;
    };
    // The high byte is the kind and the low byte the item, with 0xFF (255) for no item. Kinds 2
    // and 7 get the mask 1 << kind, 0x04 and 0x80; kind 9 matches all sixteen bits, and 8, 10 and
    // 12 match none.
    const Case cases[] = {{0x0203, 2, 3, 0x04}, {0x09FF, 9, 255, 0xFFFF}, {0x07FF, 7, 255, 0x80},
                          {0x08FF, 8, 255, 0}, {0x0AFF, 10, 255, 0}, {0x0CFF, 12, 255, 0}};
    for (const Case& c : cases) {
        _VyBall* b = Fresh();
        b->Setup(sea_, -1, 1, 5, c.code);
        EXPECT_EQ(b->m_nKind, c.kind) << std::hex << c.code;
        EXPECT_EQ(b->m_nItem, c.item) << std::hex << c.code;
        EXPECT_EQ(b->m_nColourMask, c.mask) << std::hex << c.code;
        EXPECT_EQ(b->GetCode(), c.code);
    }
    _VyBall* none = Fresh();
    // A high byte of 0xFF names no kind, so the node stays reset: the map index is -1 and the
    // style 0, although a real map and style 3 were passed.
    none->Setup(sea_, 3, 0, 5, 0xFF03);
    EXPECT_EQ(none->m_nKind, 0);  // the reset node
    EXPECT_EQ(none->m_nItem, 255);
    EXPECT_EQ(none->m_nMapIndex, -1);
    EXPECT_EQ(none->m_nStyle, 0);
}

TEST_F(BallPictures, ThePictureFamilyComesFromTheTemplate) {
    _VyBall* turning = Fresh();
    // The template name is built from the arguments: kind 2 in four digits, N for size flag 1 (S
    // for 0), then variant 5.
    turning->Setup(sea_, -1, 1, 5, 0x02FF);
    EXPECT_EQ(turning->m_nExpression, 0);
    EXPECT_EQ(turning->m_Picture.m_pTemplate->GetName(), "ball/ball_0002_N_5");
    turning->StartResting();
    EXPECT_TRUE(turning->m_fFrozen);
    EXPECT_EQ(turning->m_Picture.m_nState, 1);
    // A frozen ball may rest on one of four frames, so the test bounds the index instead of fixing
    // it.
    EXPECT_LT(turning->m_Picture.m_nIndex, 4);
    _VyBall* animated = Fresh();
    animated->Setup(sea_, -1, 0, 5, 0x01FF);
    EXPECT_EQ(animated->m_nExpression, 1);
    EXPECT_EQ(animated->m_Picture.m_pTemplate->GetName(), "ball/ball_0001_S_5");
    // The animated family keeps running while it rests, so it isn't frozen and starts at frame 0.
    animated->StartResting();
    EXPECT_FALSE(animated->m_fFrozen);
    EXPECT_EQ(animated->m_Picture.m_nIndex, 0);
    EXPECT_NE(animated->m_pFetterImage.Get(), nullptr);
}

TEST_F(BallPictures, TheItemPictureFollowsTheKindOfTheMapsItemCode) {
    // Sea One's codes: 10503 (shield, state 1), 30010 (bomb, 3), 28005 (fetter, 0), 10300 (joker
    // balls: no picture), 10203 (hide, 2), 99 (no kind).
    const std::pair<std::uint8_t, std::int32_t> cases[] = {{0, 1}, {1, 3}, {2, 0}, {4, 2}};
    // The low byte is an index into the map's item code list, not a code itself. Item 4 leads to
    // 10203, whose kind has picture state 2.
    for (auto [item, state] : cases) {
        _VyBall* b = Fresh();
        b->Setup(sea_, -1, 1, 5, static_cast<std::uint16_t>(0x0300 | item));
        ASSERT_NE(b->m_ItemPicture.m_pTemplate, nullptr) << int(item);
        EXPECT_EQ(b->m_ItemPicture.m_nState, state) << int(item);
    }
    _VyBall* joker = Fresh();
    joker->Setup(sea_, -1, 1, 5, 0x0303);
    EXPECT_EQ(joker->m_ItemPicture.m_pTemplate, nullptr);
    _VyBall* noKind = Fresh();
    noKind->Setup(sea_, -1, 1, 5, 0x0305);
    EXPECT_EQ(noKind->m_ItemPicture.m_pTemplate, nullptr);
}

TEST_F(BallPictures, AnItemIndexBeyondTheMapsListShowsNoItemAndSaysSo) {
    TraceCapture trace;
    _VyBall* b = Fresh();
    b->Setup(sea_, -1, 1, 5, 0x0309);
    // The number from the code is kept even when the list has no such entry; what is missing is
    // the picture alone.
    EXPECT_EQ(b->m_nItem, 9);
    EXPECT_EQ(b->m_ItemPicture.m_pTemplate, nullptr);
    EXPECT_TRUE(trace.Has("item 9 is not in the item list")) << trace.Text();
    _VyBall* c = Fresh();
    c->Setup(999, -1, 1, 5, 0x0300);  // no such map
    EXPECT_EQ(c->m_ItemPicture.m_pTemplate, nullptr);
}

TEST_F(BallPictures, LooksOverrideAndCoverTheBall) {
    _VyBall* b = Fresh();
    b->Setup(sea_, -1, 1, 5, 0x0200);
    b->m_fFree = 0;
    // The override shows the pictures of number 11 in place of those of kind 2, keeping size and
    // variant in the name.
    b->SetLookOverride(true, 11);
    EXPECT_TRUE(b->m_fLookOverride);
    EXPECT_EQ(b->m_Picture.m_pTemplate->GetName(), "ball/ball_0011_N_5");
    EXPECT_EQ(b->m_Picture.m_nState, 1);
    b->SetCovered(true);
    EXPECT_FALSE(b->m_fLookOverride) << "the cover first restores the default pictures";
    EXPECT_EQ(b->m_Picture.m_pTemplate->GetName(), "ball/ball_0002_N_5");
    EXPECT_EQ(b->m_Picture.m_nState, 4);
    // The cover takes precedence, so an override requested under it is dropped and not remembered
    // for later.
    b->SetLookOverride(true, 11);  // covered: nothing
    EXPECT_FALSE(b->m_fLookOverride);
    b->SetCovered(false);
    EXPECT_EQ(b->m_Picture.m_nState, 1);
    _VyBall* a = Fresh();
    a->Setup(sea_, -1, 1, 5, 0x01FF);
    a->SetCovered(true);
    // The cover state depends on the picture family: 4 for the turning ball above, 13 for an
    // animated one.
    EXPECT_EQ(a->m_Picture.m_nState, 13);
}

TEST_F(BallPictures, ACoveredOrOverriddenBallDrawsNeitherItemNorFetter) {
    _VyBall* b = Fresh();
    b->Setup(sea_, -1, 1, 5, 0x0200);
    b->m_fFree = 0;
    // The fetter image (white) is drawn over the ball at its position.
    graph_->GetRenderTarget()->Fill(graph_->GetRenderTarget()->Bounds(), 0);
    b->SetPosition(100, 100);
    // The pixel tells which layer was drawn last: green (0x07E0) for the ball itself, white
    // (0xFFFF) for the fetter on top.
    b->m_Picture.m_nState = 2;  // a green frame
    b->m_Picture.m_nIndex = 0;
    b->m_ItemPicture.m_nState = 0;
    b->Draw(*graph_);
    EXPECT_EQ(graph_->GetRenderTarget()->Pixel(100, 100), 0xFFFF);
    // The flag is set directly because SetLookOverride would also replace the ball's picture, and
    // the green frame is needed for the comparison.
    b->m_fLookOverride = 1;
    b->m_Picture.m_nState = 2;
    graph_->GetRenderTarget()->Fill(graph_->GetRenderTarget()->Bounds(), 0);
    b->Draw(*graph_);
    EXPECT_EQ(graph_->GetRenderTarget()->Pixel(100, 100), 0x07E0);
}

TEST_F(BallPictures, AMissingStyleIsRequestedOnceAndTakenUpWhenItArrives) {
    room_->EnterSlot(0, User(kSerial0, 42), 0, 1);
    _VyBall* b = Fresh();
    b->Setup(sea_, 42, 1, 5, 0x02FF);
    b->StartResting();
    // Until style 42 is there, the ball borrows the default picture of its kind, and the cleared
    // loaded flag marks it as still waiting.
    EXPECT_FALSE(b->m_Picture.m_fLoaded);
    EXPECT_EQ(b->m_Picture.m_pTemplate->GetName(), "ball/ball_0002_N_5");
    for (int i = 0; i < 5; ++i) b->Update();
    EXPECT_EQ(requests_, (std::vector<std::string>{"Shop\\ball_0042_N_5"}));
    // The download brings the style's table: the resting (frozen) ball takes it up at its next tick.
    packs_->Open(ModelFixture("shop").c_str(), CPackSysMan::GetIndexKey(EPackMount::Downloaded));
    // The pack has to be open first, because the table is read from it.
    templates_->LoadTable("ObjectTable/ball_0042_N_5");
    const int nIndex = b->m_Picture.m_nIndex;
    b->Update();
    EXPECT_TRUE(b->m_Picture.m_fLoaded);
    EXPECT_EQ(b->m_Picture.m_pTemplate->GetName(), "ball/ball_0042_N_5");
    // The frame index survives the change of template, so a resting ball doesn't jump to another
    // frame when its style arrives.
    EXPECT_EQ(b->m_Picture.m_nIndex, nIndex);
    EXPECT_EQ(requests_.size(), 1u);
}

TEST_F(BallPictures, TheDefaultStyleNeverAsksTheShop) {
    _VyBall* b = Fresh();
    // Style -1 stands for the default pictures, which leaves nothing to request however often the
    // ball is updated.
    b->Setup(sea_, -1, 1, 5, 0x06FF);
    for (int i = 0; i < 3; ++i) b->Update();
    EXPECT_TRUE(requests_.empty());
}

TEST_F(BallPictures, AnEmptyPoolGivesNoBallAndNoCrash) {
    // Renew takes no pool argument, so the fixture's pool has to go before the small one takes its
    // place.
    pool_.reset();
    VyBallPool small(2);
    // Declared after the pool, the handles are destroyed before it and can still return their
    // nodes.
    VyBall a, b, c;
    ASSERT_NE(a.Renew(), nullptr);
    ASSERT_NE(b.Renew(), nullptr);
    TraceCapture trace;
    EXPECT_EQ(c.Renew(), nullptr);
    EXPECT_TRUE(c.IsNull());
    EXPECT_TRUE(trace.Has("ball pool exhausted"));
    // Emptying a frees one of the two nodes. c takes it at once, which brings the free count back
    // to 0.
    a = VyBall::Null();
    EXPECT_NE(c.Renew(), nullptr) << "a returned node is taken again";
    EXPECT_EQ(small.GetFreeCount(), 0);
}

}  // namespace
