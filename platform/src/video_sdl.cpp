// Software 16-bit surfaces and the SDL2 window presenter.
#include "plat/video.h"

#include <SDL.h>
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11) && defined(VY_HAVE_X11)
#include <X11/Xatom.h>
#endif
#include <emmintrin.h>
#include <iconv.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "picture_place.h"

namespace plat {

// ---------------------------------------------------------------------------------------------
// Surface

Surface::Surface(int width, int height, PixelFormat format)
    : width_(std::max(width, 1)),
      height_(std::max(height, 1)),
      // Rows start on 8-byte boundaries, so a pitch is not always width x 2 (callers must use it).
      pitch_(((std::max(width, 1) * 2) + 7) & ~7),
      format_(format),
      pixels_(static_cast<std::size_t>(pitch_ / 2) * static_cast<std::size_t>(height_), 0) {}

// The right and bottom edges are exclusive, so on a 640x480 surface the rectangle 0,0,640,480 is
// inside. An empty rectangle within the bounds passes too, while one with its edges reversed does
// not. The drawing methods rely on this test before they form any row pointer, since their loops
// do no clipping.
bool Surface::Contains(const SurfaceRect& r) const {
    return r.left >= 0 && r.top >= 0 && r.right <= width_ && r.bottom <= height_ &&
           r.left <= r.right && r.top <= r.bottom;
}

// The pitch handed out is in bytes although the pointer is to 16-bit pixels: a caller that steps
// rows through the pointer must add pitch / 2. A lost surface gives false and leaves both outputs
// untouched.
bool Surface::Lock(std::uint16_t*& bits, int& pitch) {
    if (lost_) return false;
    bits = pixels_.data();
    pitch = pitch_;
    return true;
}

bool Surface::Fill(const SurfaceRect& r, std::uint16_t colour) {
    if (lost_ || !Contains(r)) return false;
    for (int y = r.top; y < r.bottom; ++y) std::fill(Row(y) + r.left, Row(y) + r.right, colour);
    return true;
}

// Flips every bit of each pixel, so a second call on the same rectangle restores the picture.
bool Surface::Invert(const SurfaceRect& r) {
    if (lost_ || !Contains(r)) return false;
    for (int y = r.top; y < r.bottom; ++y) {
        std::uint16_t* p = Row(y);
        for (int x = r.left; x < r.right; ++x) p[x] = static_cast<std::uint16_t>(~p[x]);
    }
    return true;
}

namespace {

// One row of a colour-keyed copy, eight pixels at a time.
void keyed_row(std::uint16_t* dst, const std::uint16_t* src, int n, std::uint16_t key) {
    // Builds a mask of all ones where a source pixel equals the key, then takes the destination
    // there and the source elsewhere. A block made only of key pixels is skipped without touching
    // the destination. The unaligned loads and stores are needed because src and dst may start at
    // any pixel. With n = 19 the vector loop does pixels 0 to 15 and the last loop does 16 to 18.
    int i = 0;
    const __m128i k = _mm_set1_epi16(static_cast<short>(key));
    for (; i + 8 <= n; i += 8) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        __m128i is_key = _mm_cmpeq_epi16(s, k);
        if (_mm_movemask_epi8(is_key) == 0xFFFF) continue;
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        __m128i r = _mm_or_si128(_mm_and_si128(is_key, d), _mm_andnot_si128(is_key, s));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), r);
    }
    for (; i < n; ++i)
        if (src[i] != key) dst[i] = src[i];
}

}  // namespace

// Copies without scaling or clipping: if either rectangle leaves its surface, the call fails and
// draws nothing. An empty source rectangle that fits counts as success. The key belongs to the
// source surface, and asking for it on a source that has none gives a plain copy.
bool Surface::Blit(int x, int y, const Surface& src, const SurfaceRect& src_rect, bool use_src_key) {
    if (lost_ || src.lost_ || src.format_ != format_ || !src.Contains(src_rect)) return false;
    const SurfaceRect dst_rect{x, y, x + src_rect.Width(), y + src_rect.Height()};
    if (!Contains(dst_rect)) return false;
    const int w = src_rect.Width();
    const int h = src_rect.Height();
    if (w == 0 || h == 0) return true;
    const bool keyed = use_src_key && src.has_key_;

    // A copy within one surface may overlap: take the source rows out first.
    std::vector<std::uint16_t> staged;
    const std::uint16_t* rows = nullptr;
    std::size_t row_step = 0;
    // The staged rows are packed w pixels apart, whereas the rows of another surface are pitch_ /
    // 2 apart; row_step carries that difference into the one copy loop below. Without staging, a
    // copy moved down by one row would read rows it had just overwritten.
    if (&src == this) {
        staged.resize(static_cast<std::size_t>(w) * h);
        for (int j = 0; j < h; ++j)
            std::memcpy(&staged[static_cast<std::size_t>(j) * w], src.Row(src_rect.top + j) + src_rect.left,
                        static_cast<std::size_t>(w) * 2);
        rows = staged.data();
        row_step = static_cast<std::size_t>(w);
    } else {
        rows = src.Row(src_rect.top) + src_rect.left;
        row_step = static_cast<std::size_t>(src.pitch_ / 2);
    }
    for (int j = 0; j < h; ++j) {
        std::uint16_t* d = Row(y + j) + x;
        const std::uint16_t* s = rows + row_step * j;
        if (keyed)
            keyed_row(d, s, w, src.key_);
        else
            std::memcpy(d, s, static_cast<std::size_t>(w) * 2);
    }
    return true;
}

// Scales by picking the nearest earlier source pixel, with no blending, so a key colour stays
// exact and can still be compared. An empty destination is a success with nothing to do, but an
// empty source cannot fill a destination that has pixels and fails.
bool Surface::StretchBlit(const SurfaceRect& dst_rect, const Surface& src, const SurfaceRect& src_rect,
                          bool use_src_key) {
    if (lost_ || src.lost_ || src.format_ != format_ || !src.Contains(src_rect) || !Contains(dst_rect))
        return false;
    const int dw = dst_rect.Width(), dh = dst_rect.Height();
    const int sw = src_rect.Width(), sh = src_rect.Height();
    if (dw == 0 || dh == 0) return true;
    if (sw == 0 || sh == 0) return false;
    // The source is taken into a temporary surface and the call repeats once with that, so it
    // cannot come back to this branch. The key travels along because the repeated call reads it
    // from the copy, and the copy itself is made unkeyed so that key pixels keep their value.
    if (&src == this) {
        Surface copy(sw, sh, format_);
        copy.has_key_ = has_key_;
        copy.key_ = key_;
        copy.Blit(0, 0, src, src_rect, false);
        return StretchBlit(dst_rect, copy, copy.Bounds(), use_src_key);
    }
    const bool keyed = use_src_key && src.has_key_;
    // The source columns are worked out once and reused for every row. Stretching 2 pixels to 5
    // gives i * 2 / 5 = 0, 0, 0, 1, 1; the result stays below sw because i stays below dw. The
    // 64-bit product keeps large sizes from overflowing.
    std::vector<int> cols(static_cast<std::size_t>(dw));
    for (int i = 0; i < dw; ++i)
        cols[i] = src_rect.left + static_cast<int>(static_cast<std::int64_t>(i) * sw / dw);
    for (int j = 0; j < dh; ++j) {
        const std::uint16_t* s = src.Row(src_rect.top + static_cast<int>(static_cast<std::int64_t>(j) * sh / dh));
        std::uint16_t* d = Row(dst_rect.top + j) + dst_rect.left;
        for (int i = 0; i < dw; ++i) {
            std::uint16_t v = s[cols[i]];
            if (!keyed || v != src.key_) d[i] = v;
        }
    }
    return true;
}

// Exchanges the pixel buffers without copying pixels, which works only because equal width and
// format mean equal pitch. Colour key and lost state stay with their surfaces. A pointer obtained
// from Lock earlier follows its buffer and so belongs to the other surface afterwards.
bool Surface::SwapContents(Surface& other) {
    if (other.width_ != width_ || other.height_ != height_ || other.format_ != format_) return false;
    pixels_.swap(other.pixels_);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Display

namespace {

// One instance serves the whole process. video_started stays set when a display closes, so SDL's
// video system is started once and reused. Width, height and window_id are written under
// place_mutex; the presenter reads the size without it, so opening, closing and presenting belong
// on one thread.
struct DisplayState {
    PixelFormat format = PixelFormat::Rgb565;
    bool video_started = false;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    WindowHandle owner = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> shown;  // the converted frame, 0x00RRGGBB
    std::vector<std::uint16_t> last;   // the last presented 16-bit frame
    std::uint16_t ramp[3][256];
    bool identity = true;
    std::uint32_t window_id = 0;  // the window's id and the frame's size under place_mutex
};

// The input may look at the display's place from another thread.
std::mutex place_mutex;

DisplayState& state() {
    static DisplayState s = [] {
        DisplayState d;
        // Starts with a ramp that changes nothing: k * 257 repeats the byte in both halves, so 128
        // becomes 0x8080 and the later shift by 8 gives 128 back.
        for (int k = 0; k < 256; ++k)
            for (auto& ch : d.ramp) ch[k] = static_cast<std::uint16_t>(k * 257);
        return d;
    }();
    return s;
}

#if defined(SDL_VIDEO_DRIVER_X11) && defined(VY_HAVE_X11)
// Xlib's default handler ends the process on a protocol error, such as reading a property of a
// window that no longer exists.
int ignore_x_error(::Display*, XErrorEvent*) { return 0; }

// The window manager's check window of the root window (_NET_SUPPORTING_WM_CHECK), 0 for none.
Window wm_check_window(::Display* x, Window of) {
    // The True asks only for an existing atom. If no client has ever created this name, no window
    // manager can have set the property.
    const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == 0) return 0;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    Window found = 0;
    if (XGetWindowProperty(x, of, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &left, &data) == Success &&
        type == XA_WINDOW && format == 32 && count == 1 && data) {
        // Xlib delivers format 32 items as unsigned long, which has 8 bytes on 64-bit systems, so
        // the value must not be read as a 32-bit integer.
        found = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return found;
}
#endif

// Whether the window system has a window manager that can make a window cover the screen. A
// full-screen window is the window manager's work on X: without one (a bare X server, a kiosk)
// the window keeps the size it was made with.
bool has_window_manager() {
#if defined(SDL_VIDEO_DRIVER_X11) && defined(VY_HAVE_X11)
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0) return true;
    ::Display* x = XOpenDisplay(nullptr);
    // A failed connection answers true, which leaves the full-screen work to SDL as usual.
    if (!x) return true;
    // The check window may be a dead manager's: reading it then fails, which only means "none".
    XSync(x, False);
    auto previous = XSetErrorHandler(ignore_x_error);
    const Window root_says = wm_check_window(x, DefaultRootWindow(x));
    // A living manager's check window names itself in the same property. A root property left over
    // from a dead manager points to a window that is gone or does not name itself, and so does not
    // count.
    const bool alive = root_says != 0 && wm_check_window(x, root_says) == root_says;
    // Waits for the server to answer everything sent so far, so that a late error still reaches
    // the ignoring handler. The handler is process-wide and must be put back afterwards.
    XSync(x, False);
    XSetErrorHandler(previous);
    XCloseDisplay(x);
    return alive;
#else
    return true;
#endif
}

// Repeats the top bits in the freed low bits so that the full range is reached: 31 becomes 248 | 7
// = 255, where a plain shift would stop at 248, and 16 becomes 128 | 4 = 132. The six-bit version
// does the same, with 63 giving 255.
std::uint8_t widen5(unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }
std::uint8_t widen6(unsigned v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); }

// Converts the last 16-bit frame through the ramp into `shown` and puts it on screen.
void show_last(DisplayState& s) {
    if (s.last.empty()) return;
    // Format and ramp are folded into one table per channel, already shifted into place, so each
    // pixel costs three lookups. With the starting ramp the 565 pixel 0xF800 has red 31 and
    // becomes 0x00FF0000. The tables have 64 entries for the six-bit green; five-bit channels use
    // only the first 32.
    std::uint32_t lut_r[64], lut_g[64], lut_b[64];
    const bool is565 = s.format == PixelFormat::Rgb565;
    for (unsigned v = 0; v < 64; ++v) {
        const std::uint8_t r8 = widen5(v & 31), b8 = widen5(v & 31);
        const std::uint8_t g8 = is565 ? widen6(v) : widen5(v & 31);
        lut_r[v] = static_cast<std::uint32_t>(s.ramp[0][r8] >> 8) << 16;
        lut_g[v] = static_cast<std::uint32_t>(s.ramp[1][g8] >> 8) << 8;
        lut_b[v] = static_cast<std::uint32_t>(s.ramp[2][b8] >> 8);
    }
    const std::size_t n = s.last.size();
    s.shown.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned p = s.last[i];
        if (is565)
            s.shown[i] = lut_r[p >> 11] | lut_g[(p >> 5) & 63] | lut_b[p & 31];
        else
            s.shown[i] = lut_r[(p >> 10) & 31] | lut_g[(p >> 5) & 31] | lut_b[p & 31];
    }
    // The conversion above runs even without a renderer, so `shown` is current for
    // ReadDisplayPixels in either case.
    if (!s.renderer || !s.texture) return;
    SDL_UpdateTexture(s.texture, nullptr, s.shown.data(), s.width * 4);
    // The picture's place in window pixels; the renderer's pixels may be finer (high density).
    const detail::PicturePlace place = detail::CurrentPicturePlace();
    int ww = 0, wh = 0, ow = 0, oh = 0;
    SDL_GetWindowSize(s.window, &ww, &wh);
    SDL_Rect to{place.x, place.y, place.width, place.height};
    if (SDL_GetRendererOutputSize(s.renderer, &ow, &oh) == 0 && ww > 0 && wh > 0 && (ow != ww || oh != wh)) {
        // With a window 800 wide and an output 1600 wide, a place at x 100 and width 600 becomes x
        // 200 and width 1200.
        to = SDL_Rect{place.x * ow / ww, place.y * oh / wh, place.width * ow / ww, place.height * oh / wh};
    }
    // Clearing repaints the bars beside the picture, which the copy below does not cover.
    SDL_RenderClear(s.renderer);
    SDL_RenderCopy(s.renderer, s.texture, nullptr, &to);
    SDL_RenderPresent(s.renderer);
}

}  // namespace

// PresentSurface accepts only frames in this format. The kept frame is not converted on a change,
// so set the format before presenting.
void SetDisplayPixelFormat(PixelFormat format) { state().format = format; }
PixelFormat DisplayPixelFormat() { return state().format; }

std::string DisplayDescription() {
    DisplayState& s = state();
    std::string d = s.video_started ? (SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "") : "";
    SDL_RendererInfo info;
    if (s.renderer && SDL_GetRendererInfo(s.renderer, &info) == 0 && info.name) {
        d += " ";
        d += info.name;
    }
    return d;
}

std::uint64_t AvailableVideoMemory() { return 0; }

// Works only before the video system starts, and tells the caller so with false.
bool RegisterWindowClass(std::string_view name) {
    if (SDL_WasInit(SDL_INIT_VIDEO)) return false;
    const std::string n(name);
    // SDL reads these when its video system starts.
    setenv("SDL_VIDEO_X11_WMCLASS", n.c_str(), 1);
    setenv("SDL_VIDEO_WAYLAND_WMCLASS", n.c_str(), 1);
    return true;
}

// Returns 0 on success and a negative number for the step that failed: -1 size, -2 video system,
// -3 window, -4 renderer, -5 texture. The old display is closed first, so after a failure of any
// kind no display is open.
int OpenDisplay(WindowHandle owner, int width, int height, bool fullscreen, std::string_view title) {
    DisplayState& s = state();
    CloseDisplay();
    if (width <= 0 || height <= 0) return -1;
    if (!s.video_started) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            std::fprintf(stderr, "video: %s\n", SDL_GetError());
            return -2;
        }
        s.video_started = true;
    }
    std::string name(title);
    Uint32 flags = SDL_WINDOW_SHOWN;
    int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED, w = width, h = height;
    SDL_Rect screen{};
    // The order of the tests matters. has_window_manager asks SDL for its current driver, which
    // exists only once the video system is up, and the bounds are fetched last, when they are
    // needed. If they cannot be had, the branch below asks SDL for full screen instead.
    if (fullscreen && !has_window_manager() && SDL_GetDisplayBounds(0, &screen) == 0) {
        // No one to make the window full screen: it covers the screen itself, without a frame.
        flags |= SDL_WINDOW_BORDERLESS;
        x = screen.x;
        y = screen.y;
        w = screen.w;
        h = screen.h;
    } else if (fullscreen) {
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    }
    s.window = SDL_CreateWindow(name.c_str(), x, y, w, h, flags);
    if (!s.window) {
        std::fprintf(stderr, "video: %s\n", SDL_GetError());
        return -3;
    }
    s.renderer = SDL_CreateRenderer(s.window, -1, 0);
    // Where the first choice of renderer fails, the software one is tried before giving up.
    if (!s.renderer) s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_SOFTWARE);
    if (!s.renderer) {
        std::fprintf(stderr, "video: %s\n", SDL_GetError());
        // The error text is printed first because the SDL calls made while closing may replace it.
        // CloseDisplay copes with a half-built display, as it skips what is still null.
        CloseDisplay();
        return -4;
    }
    // The frame is drawn scaled into its place (detail::FitPicture) by the presenter itself,
    // not through a logical size of the renderer: SDL would then rewrite the mouse events'
    // positions for the event watches added after the renderer only, so what the input saw
    // would depend on which came first. The input converts every position the one way instead.
    s.texture = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!s.texture) {
        std::fprintf(stderr, "video: %s\n", SDL_GetError());
        CloseDisplay();
        return -5;
    }
    s.owner = owner;
    {
        std::lock_guard lock(place_mutex);
        s.width = width;
        s.height = height;
        s.window_id = SDL_GetWindowID(s.window);
    }
    // A frame of zeros gives the window something to show at once and fixes the size of `last`,
    // into which PresentSurface copies without resizing. The lock must be released by now:
    // show_last takes place_mutex again through CurrentPicturePlace, and a std::mutex cannot be
    // locked twice by one thread.
    s.last.assign(static_cast<std::size_t>(width) * height, 0);
    show_last(s);
    return 0;
}

// Withdraws the window id before anything is destroyed, so a later CurrentPicturePlace on another
// thread finds no window. The texture goes before its renderer, since destroying a renderer frees
// its textures too. Calling this with nothing open is harmless; pixel format and gamma ramp stay
// for the next display.
void CloseDisplay() {
    DisplayState& s = state();
    {
        std::lock_guard lock(place_mutex);
        s.window_id = 0;
        s.width = s.height = 0;
    }
    if (s.texture) SDL_DestroyTexture(s.texture);
    if (s.renderer) SDL_DestroyRenderer(s.renderer);
    if (s.window) SDL_DestroyWindow(s.window);
    s.texture = nullptr;
    s.renderer = nullptr;
    s.window = nullptr;
    s.owner = 0;
    s.last.clear();
    s.shown.clear();
}

bool IsDisplayOpen() { return state().window != nullptr; }

namespace detail {

// Fits the frame into the window at its own aspect ratio and centres it. A 640x480 frame in a
// 1000x600 window has scale 600 / 480 = 1.25, so it is 800x600 at x = 100. In a 640x600 window the
// scale is 1 and it sits at y = 60. Sizes below 1 are raised to 1 to keep the divisions defined.
PicturePlace FitPicture(int window_width, int window_height, int frame_width, int frame_height) {
    PicturePlace p;
    p.frame_width = std::max(frame_width, 1);
    p.frame_height = std::max(frame_height, 1);
    const int w = std::max(window_width, 1), h = std::max(window_height, 1);
    // The arithmetic of SDL's own logical size (letterbox), so the picture sits where a
    // renderer with that logical size would put it.
    const float want = static_cast<float>(p.frame_width) / static_cast<float>(p.frame_height);
    const float real = static_cast<float>(w) / static_cast<float>(h);
    // Nearly equal ratios fill the window exactly, so float rounding cannot leave a one-pixel bar.
    if (std::fabs(want - real) < 0.0001f) {
        p.width = w;
        p.height = h;
    } else if (want > real) {
        const float scale = static_cast<float>(w) / static_cast<float>(p.frame_width);
        p.width = w;
        p.height = static_cast<int>(std::floor(static_cast<float>(p.frame_height) * scale));
        p.y = (h - p.height) / 2;
    } else {
        const float scale = static_cast<float>(h) / static_cast<float>(p.frame_height);
        p.height = h;
        p.width = static_cast<int>(std::floor(static_cast<float>(p.frame_width) * scale));
        p.x = (w - p.width) / 2;
    }
    // Rounding down can reach zero: a 1000x1 frame in a 100x100 window gets a height of 0.1, which
    // becomes 1 here.
    p.width = std::max(p.width, 1);
    p.height = std::max(p.height, 1);
    return p;
}

// Copies the shared fields under the lock and calls SDL after releasing it. The window is looked
// up by id, so one that has been closed meanwhile yields a default PicturePlace instead of a stale
// pointer.
PicturePlace CurrentPicturePlace() {
    DisplayState& s = state();
    std::uint32_t id = 0;
    int fw = 0, fh = 0;
    {
        std::lock_guard lock(place_mutex);
        id = s.window_id;
        fw = s.width;
        fh = s.height;
    }
    SDL_Window* window = id ? SDL_GetWindowFromID(id) : nullptr;
    if (!window) return PicturePlace{};
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    PicturePlace p = FitPicture(w, h, fw, fh);
    p.window_id = id;
    return p;
}

}  // namespace detail

bool PlaceOnDisplay(const DisplayRect& frame_rect, DisplayPlacement& out) {
    DisplayState& s = state();
    out = DisplayPlacement{};
    if (!s.window || !s.renderer) return false;
    // Where the presenter draws the frame: the window pixels whose centres sample the rectangle.
    const detail::PicturePlace p = detail::CurrentPicturePlace();
    // Both edges are converted and the size is taken from their difference. Converting the width
    // by itself would round separately, and two rectangles that touch in the frame could then gap
    // or overlap in the window.
    const int left = detail::FrameToWindow(frame_rect.x, p.x, p.width, p.frame_width);
    const int top = detail::FrameToWindow(frame_rect.y, p.y, p.height, p.frame_height);
    const int right = detail::FrameToWindow(frame_rect.x + frame_rect.width, p.x, p.width, p.frame_width);
    const int bottom = detail::FrameToWindow(frame_rect.y + frame_rect.height, p.y, p.height, p.frame_height);
    out.in_window = DisplayRect{left, top, right - left, bottom - top};
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(s.window, &wx, &wy);
    out.on_screen = out.in_window;
    out.on_screen.x += wx;
    out.on_screen.y += wy;
    SDL_SysWMinfo info;
    // SDL requires the version to be filled in before SDL_GetWindowWMInfo is called. Under another
    // driver than X11, x11_window keeps its default value.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(s.window, &info) && info.subsystem == SDL_SYSWM_X11)
        out.x11_window = static_cast<unsigned long>(info.info.x11.window);
    return true;
}

bool PresentSurface(const Surface& frame) {
    DisplayState& s = state();
    if (!s.window || frame.Width() != s.width || frame.Height() != s.height || frame.Format() != s.format)
        return false;
    // Goes row by row because surface rows may be padded while `last` is packed. A surface 5
    // pixels wide has 10 bytes of pixels in a pitch of 16.
    for (int y = 0; y < s.height; ++y)
        std::memcpy(&s.last[static_cast<std::size_t>(y) * s.width], frame.Row(y), static_cast<std::size_t>(s.width) * 2);
    show_last(s);
    return true;
}

// Each table must hold 256 entries. The new ramp shows at once because the kept 16-bit frame is
// converted again; only the high byte of an entry reaches the screen.
void SetGammaRamp(const std::uint16_t* red, const std::uint16_t* green, const std::uint16_t* blue) {
    DisplayState& s = state();
    std::memcpy(s.ramp[0], red, sizeof s.ramp[0]);
    std::memcpy(s.ramp[1], green, sizeof s.ramp[1]);
    std::memcpy(s.ramp[2], blue, sizeof s.ramp[2]);
    show_last(s);
}

void WaitForVerticalBlank() {}

// Gives the converted frame, with the ramp applied, at frame size and not as scaled in the window.
bool ReadDisplayPixels(int& width, int& height, std::vector<std::uint32_t>& rgb) {
    DisplayState& s = state();
    if (!s.window) return false;
    width = s.width;
    height = s.height;
    rgb = s.shown;
    return true;
}

void RefreshDisplay() {
    DisplayState& s = state();
    if (s.window) show_last(s);
}

// Returns true when closing was asked for. Only window events are taken out of the queue, in
// batches of up to 16; input events stay there for whoever reads them.
bool PumpDisplayEvents() {
    DisplayState& s = state();
    if (!s.video_started) return false;
    SDL_PumpEvents();
    bool close = false;
    SDL_Event ev[16];
    int n;
    while ((n = SDL_PeepEvents(ev, 16, SDL_GETEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT)) > 0) {
        for (int i = 0; i < n; ++i) {
            if (ev[i].window.event == SDL_WINDOWEVENT_CLOSE) close = true;
            // The window's contents may be gone after it was covered, so the kept frame is drawn
            // again.
            if (ev[i].window.event == SDL_WINDOWEVENT_EXPOSED) show_last(s);
        }
    }
    // The quit event is only looked at, not removed, so further calls keep returning true while it
    // is queued.
    if (SDL_PeepEvents(ev, 1, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0) close = true;
    return close;
}

namespace {

std::string cp949_to_utf8(std::string_view in) {
    iconv_t cd = iconv_open("UTF-8", "CP949");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    // Three bytes of output for each input byte are enough: a two-byte character needs at most 3
    // bytes in UTF-8, and a replaced byte gives one '?'.
    std::string out(in.size() * 3 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    char* dst = out.data();
    std::size_t dst_left = out.size();
    while (src_left > 0) {
        // On failure iconv has already moved the pointers past what it converted, so the loop
        // replaces just the byte it stopped at and goes on from the next. A character cut off at
        // the end of the text is handled the same way.
        if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1)) {
            if (dst_left == 0) break;
            *dst++ = '?';  // a byte the code page does not know
            --dst_left;
            ++src;
            --src_left;
        }
    }
    iconv_close(cd);
    out.resize(out.size() - dst_left);
    return out;
}

// Decides from the environment alone, so it also works before SDL's video system has started.
bool has_screen() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0)) return false;
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
}

}  // namespace

// Returns IDOK whether the box was shown or the text went to stderr, which is also where it goes
// if SDL cannot show the box. Of `type` only the icon bits 0xF0 are read.
int MessageBox(WindowHandle, std::string_view text, std::string_view caption, std::uint32_t type) {
    const std::string t = cp949_to_utf8(text);
    const std::string c = cp949_to_utf8(caption);
    if (has_screen()) {
        Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
        if ((type & 0xF0) == MB_ICONERROR) flags = SDL_MESSAGEBOX_ERROR;
        if ((type & 0xF0) == MB_ICONWARNING) flags = SDL_MESSAGEBOX_WARNING;
        if (SDL_ShowSimpleMessageBox(flags, c.c_str(), t.c_str(), state().window) == 0) return IDOK;
    }
    std::fprintf(stderr, "%s%s%s\n", c.c_str(), c.empty() ? "" : ": ", t.c_str());
    return IDOK;
}

}  // namespace plat
