// A small dummy-driver display, the pack of object tables and pictures, the image library and
// the template library, as the game sets them up.
#pragma once

#include "CGameObject.h"
#include "CGraph.h"
#include "CImageLib.h"
#include "CPackSysMan.h"
#include "PixelConvert.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// Builds a fresh 800 by 600, 16-bit drawing surface and object data for each test, so that a test
// can draw and compare single pixels with the colour constants. SetUp creates the members in
// declaration order and TearDown frees them in reverse, the graph last. A failed assertion in
// SetUp skips the test body, but TearDown still runs, and resetting a null pointer does nothing.
class ObjectsTest : public ::testing::Test {
protected:
    // RGB565 values: five bits red, six green, five blue, so full green is 63 << 5 = 0x07E0.
    static constexpr std::uint16_t kRed = 0xF800, kGreen = 0x07E0, kBlue = 0x001F, kWhite = 0xFFFF;

    void SetUp() override {
        // SDL picks its video driver when video starts, so this must come before the graph is
        // created.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        plat::SetDisplayPixelFormat(plat::PixelFormat::Rgb565);
        graph_ = std::make_unique<CGraph>();
        ASSERT_EQ(graph_->Create(nullptr, 800, 600, 16, 0, 0), 0);
        graph_->SetClipRect({0, 0, 800, 600});  // as the frame rendering sets it
        Clear();
        packs_ = std::make_unique<CPackSysMan>();
        packs_->Open(Fixture("objects").c_str(), CPackSysMan::GetIndexKey(EPackMount::Foundation));
        ASSERT_TRUE(packs_->HasEntry("ObjectTable/ObjectTable"));
        images_ = std::make_unique<CVyImageLib>();
        lib_ = std::make_unique<CGameObjectTemplateLib>();
        // The clock is static and outlives the fixture, so a time set by an earlier test would
        // otherwise carry over.
        VyFrameClock::Set(0, 0);
    }
    void TearDown() override {
        lib_.reset();
        images_.reset();
        packs_.reset();
        graph_.reset();
    }

    static std::string Fixture(const char* name) { return std::string(VY_OBJECT_FIXTURES) + "/" + name; }
    void Clear() { graph_->GetRenderTarget()->Fill(graph_->GetRenderTarget()->Bounds(), 0); }
    std::uint16_t Pixel(int x, int y) { return graph_->GetRenderTarget()->Pixel(x, y); }

    std::unique_ptr<CGraph> graph_;
    std::unique_ptr<CPackSysMan> packs_;
    std::unique_ptr<CVyImageLib> images_;
    std::unique_ptr<CGameObjectTemplateLib> lib_;
};
