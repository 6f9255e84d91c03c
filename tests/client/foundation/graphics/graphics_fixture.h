// A CGraph on SDL's dummy video driver with a small screen, and helpers to read pixels back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "CDataI16.h"
#include "CGraph.h"
#include "PixelConvert.h"

// An image with frames and pixels given by the test, on a surface of the graph's layout.
class TestImage : public CDataI16 {
public:
    // Rows of pixels; kKey marks the colour key.
    static constexpr std::uint32_t kKey = 0x10000;
    TestImage(const std::vector<std::vector<std::uint32_t>>& rows, std::vector<I16Frame> frames) {
        const int h = static_cast<int>(rows.size());
        const int w = static_cast<int>(rows[0].size());
        m_pSurface = CGraph::Instance()->CreateSurface(w, h, 1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                m_pSurface->SetPixel(x, y, rows[y][x] == kKey ? g_wColorKey : static_cast<std::uint16_t>(rows[y][x]));
        m_frames = std::move(frames);
        m_nFrames = static_cast<int>(m_frames.size());
    }
    void MakeTexture() { m_bTexture = 1; }
};

inline I16Frame MakeFrame(int l, int t, int r, int b, int hx = 0, int hy = 0) {
    I16Frame f;
    f.nLeft = l;
    f.nTop = t;
    f.nRight = r;
    f.nBottom = b;
    f.nHotX = hx;
    f.nHotY = hy;
    return f;
}

class GraphTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 48;

    void SetUp() override { Open(plat::PixelFormat::Rgb565); }
    void TearDown() override {
        graph_.reset();
        plat::SetDisplayPixelFormat(plat::PixelFormat::Rgb565);
    }

    void Open(plat::PixelFormat format, int width = kWidth, int height = kHeight, int fullscreen = 0) {
        graph_.reset();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        plat::SetDisplayPixelFormat(format);
        graph_.reset(new CGraph);
        ASSERT_EQ(graph_->Create(nullptr, width, height, 16, fullscreen, 0), 0);
        target().Fill(target().Bounds(), 0);
    }

    GraphSurface& target() { return *graph_->GetRenderTarget(); }

    // A region of the render target as text: one character per pixel from `names`, '?' for a
    // colour without a name.
    std::vector<std::string> Region(int x, int y, int w, int h, const std::map<std::uint16_t, char>& names) {
        std::vector<std::string> out;
        for (int j = 0; j < h; ++j) {
            std::string row;
            for (int i = 0; i < w; ++i) {
                auto it = names.find(target().Pixel(x + i, y + j));
                row += it == names.end() ? '?' : it->second;
            }
            out.push_back(row);
        }
        return out;
    }

    std::unique_ptr<CGraph> graph_;
};

inline std::string TempDirFor(const std::string& what) {
    const std::string dir = testing::TempDir() + "/vy_gfx_" + what + "_" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string ConvertTool() {
    return std::filesystem::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
}
