// Colour-keyed and alpha-blended sprites drawn by CGraph and by SDL_BlitSurface on the same
// RGB565 surfaces, and the composition of a whole 800 x 600 frame of 200 sprites.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CDataI16.h"
#include "CGraph.h"
#include "PixelConvert.h"

namespace {

// Times the same 200 sprite placements drawn by CGraph and by SDL, so that the two can be compared
// directly. One Scene, built at first use and shared by all benchmarks, owns the graph, the sprite
// image and two SDL surfaces laid over the pixels of both. Each benchmark repeats its drawing on
// that one target, and RatioReporter collects the times and prints the speed ratios once the table
// is out.
constexpr int kScreenW = 800, kScreenH = 600;
constexpr int kSprites = 200;
constexpr int kSpriteSide = 48;
// SDL takes this as 160 of 255, about 63 % opaque.
constexpr int kAlpha = 160;

// A sprite image: a disc of colour on the key, 4 frames side by side.
class BenchImage : public CDataI16 {
public:
    // The surface comes from CGraph::Instance(), so the graph has to be created before any image.
    BenchImage() {
        m_pSurface = CGraph::Instance()->CreateSurface(kSpriteSide * 4, kSpriteSide, 1);
        std::mt19937 rng(7);
        for (int y = 0; y < kSpriteSide; ++y)
            for (int x = 0; x < kSpriteSide * 4; ++x) {
                // Position relative to the centre of the pixel's own frame: x = 100 is column 4 of
                // frame 2, so cx = 4 - 24 = -20. On the middle row that gives 400, less than 24 *
                // 24 = 576, so the pixel is inside the disc.
                const int cx = x % kSpriteSide - kSpriteSide / 2, cy = y - kSpriteSide / 2;
                const bool inside = cx * cx + cy * cy < (kSpriteSide / 2) * (kSpriteSide / 2);
                // The mask clears the lowest bit of red, green and blue (bits 11, 5 and 0 in
                // RGB565).
                m_pSurface->SetPixel(x, y, inside ? static_cast<std::uint16_t>(rng() & 0xF7DE) : g_wColorKey);
            }
        for (int f = 0; f < 4; ++f) {
            I16Frame fr;
            // Left is inclusive and right exclusive: frame 1 runs from 48 to 96, which SdlBlit
            // turns into a width of 48. The hot spot in the middle makes a placement name the
            // sprite's centre.
            fr.nLeft = f * kSpriteSide;
            fr.nRight = (f + 1) * kSpriteSide;
            fr.nBottom = kSpriteSide;
            fr.nHotX = fr.nHotY = kSpriteSide / 2;
            m_frames.push_back(fr);
        }
        m_nFrames = 4;
    }
};

struct Placement {
    int x, y, frame;
};

struct Scene {
    std::unique_ptr<CGraph> graph;
    std::unique_ptr<BenchImage> image;
    std::vector<Placement> sprites;
    SDL_Surface* sdl_target = nullptr;
    SDL_Surface* sdl_sprites = nullptr;

    Scene() {
        // SDL reads the variable when its video part starts, so it must be set before the graph is
        // created. The dummy driver lets the benchmark run without a display.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        graph.reset(new CGraph);
        if (graph->Create(nullptr, kScreenW, kScreenH, 16, 0, 0) != 0) std::abort();
        graph->SetClipRect({0, 0, kScreenW, kScreenH});
        image = std::make_unique<BenchImage>();
        // The fixed seed gives the same placements on each run. x falls in -20..819; a sprite
        // centred at -20 covers columns -44..3, so only its last four are visible.
        std::mt19937 rng(42);
        // Some sprites hang over the edges so that clipping runs too.
        for (int i = 0; i < kSprites; ++i)
            sprites.push_back({static_cast<int>(rng() % (kScreenW + 40)) - 20,
                               static_cast<int>(rng() % (kScreenH + 40)) - 20, static_cast<int>(rng() % 4)});
        // SDL works on the very same pixels.
        GraphSurface* t = graph->GetRenderTarget();
        GraphSurface* s = image->GetSurface();
        sdl_target = SDL_CreateRGBSurfaceWithFormatFrom(t->Row(0), t->Width(), t->Height(), 16, t->Pitch(),
                                                        SDL_PIXELFORMAT_RGB565);
        sdl_sprites = SDL_CreateRGBSurfaceWithFormatFrom(s->Row(0), s->Width(), s->Height(), 16, s->Pitch(),
                                                         SDL_PIXELFORMAT_RGB565);
        SDL_SetColorKey(sdl_sprites, SDL_TRUE, g_wColorKey);
    }
    // SDL does not free pixels it was handed, so only the two wrappers go here. The body runs
    // before the members are destroyed, so the graph and the image still hold the pixels at this
    // point.
    ~Scene() {
        SDL_FreeSurface(sdl_sprites);
        SDL_FreeSurface(sdl_target);
    }
    void SdlBlit(const Placement& p) {
        const I16Frame& f = image->GetFrame(p.frame);
        SDL_Rect src{f.nLeft, f.nTop, f.nRight - f.nLeft, f.nBottom - f.nTop};
        // Built afresh for each blit because SDL_BlitSurface writes the clipped rectangle back
        // into it.
        SDL_Rect dst{p.x - f.nHotX, p.y - f.nHotY, src.w, src.h};
        SDL_BlitSurface(sdl_sprites, &src, sdl_target, &dst);
    }
};

// The benchmarks call this ahead of their timing loops, so building the scene is not measured.
Scene& scene() {
    static Scene s;
    return s;
}

void BM_Keyed_CGraph(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state)
        for (const Placement& p : s.sprites) s.graph->DrawImageFrame(p.x, p.y, s.image.get(), p.frame);
    state.SetItemsProcessed(state.iterations() * kSprites);
}

void BM_Keyed_SDL(benchmark::State& state) {
    Scene& s = scene();
    // The sprite surface is shared, and its blend mode and alpha outlast a benchmark. Both SDL
    // benchmarks therefore set the two values themselves, which keeps the results independent of
    // the order or filter they run with.
    SDL_SetSurfaceBlendMode(s.sdl_sprites, SDL_BLENDMODE_NONE);
    SDL_SetSurfaceAlphaMod(s.sdl_sprites, 255);
    for (auto _ : state)
        for (const Placement& p : s.sprites) s.SdlBlit(p);
    state.SetItemsProcessed(state.iterations() * kSprites);
}

void BM_Alpha_CGraph(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state)
        for (const Placement& p : s.sprites) s.graph->DrawImageFrameAlpha(p.x, p.y, s.image.get(), p.frame, kAlpha);
    state.SetItemsProcessed(state.iterations() * kSprites);
}

void BM_Alpha_SDL(benchmark::State& state) {
    Scene& s = scene();
    SDL_SetSurfaceBlendMode(s.sdl_sprites, SDL_BLENDMODE_BLEND);
    SDL_SetSurfaceAlphaMod(s.sdl_sprites, kAlpha);
    for (auto _ : state)
        for (const Placement& p : s.sprites) s.SdlBlit(p);
    state.SetItemsProcessed(state.iterations() * kSprites);
}

// A whole frame: background fill, 200 keyed sprites, 20 of them blended, and the present.
void BM_Frame800x600_200Sprites(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) {
        s.graph->FillRect(0, 0, kScreenW, kScreenH, 0x18E3);
        for (const Placement& p : s.sprites) s.graph->DrawImageFrame(p.x, p.y, s.image.get(), p.frame);
        // Every tenth sprite is drawn a second time, blended over its keyed copy: 20 extra draws,
        // 220 in all for the frame.
        for (int i = 0; i < kSprites; i += 10)
            s.graph->DrawImageFrameAlpha(s.sprites[i].x, s.sprites[i].y, s.image.get(), s.sprites[i].frame, kAlpha);
        s.graph->Present();
    }
}

// RatioReporter looks the first four up by these exact names; after a rename the ratio line would
// silently drop out.
BENCHMARK(BM_Keyed_CGraph);
BENCHMARK(BM_Keyed_SDL);
BENCHMARK(BM_Alpha_CGraph);
BENCHMARK(BM_Alpha_SDL);
BENCHMARK(BM_Frame800x600_200Sprites)->Unit(benchmark::kMillisecond);

// Prints, after the table, how much faster CGraph is than SDL for each pair.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Only real measurement runs count; averages and other aggregates of repeated runs are
        // left out.
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const char* kind : {"Keyed", "Alpha"}) {
            const std::string ours = std::string("BM_") + kind + "_CGraph", sdl = std::string("BM_") + kind + "_SDL";
            // SDL's time is divided by CGraph's, so above 1 means CGraph is faster: 30 us against
            // 10 us prints 3.00x. A pair that was filtered out prints nothing.
            if (times_.count(ours) && times_.count(sdl) && times_[ours] > 0)
                std::printf("%s sprites: CGraph %.2fx the speed of SDL_BlitSurface\n", kind, times_[sdl] / times_[ours]);
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

// Written out instead of BENCHMARK_MAIN so that the run can be given its own reporter.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
