// 16-bit software surfaces and the window that shows them.
//
// Every picture of the client lives in a Surface: a block of 16-bit pixels in the display's
// layout (5-6-5 or 5-5-5), with an optional source colour key. The operations here are the
// ones the client used to get from the display driver: colour fills, inverts, plain and
// colour-keyed copies and stretches. Rectangles are left, top, right, bottom with right and
// bottom exclusive. An operation whose rectangle does not lie inside its surface is refused
// as a whole (false, nothing drawn), as the driver refused it, so a bad caller never reads or
// writes outside a surface.
//
// The display is one window (SDL) showing the primary surface through a streaming texture.
// Brightness is a gamma ramp applied in software while the frame is uploaded. Under the
// "dummy" or "offscreen" SDL video driver everything works without a screen (tests, CI).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plat/msg.h"

namespace plat {

enum class PixelFormat : std::uint8_t {
    Rgb565,  // red 0xF800, green 0x07E0, blue 0x001F
    Rgb555,  // red 0x7C00, green 0x03E0, blue 0x001F
};

struct SurfaceRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    std::int32_t Width() const { return right - left; }
    std::int32_t Height() const { return bottom - top; }
    bool Empty() const { return right <= left || bottom <= top; }
};

class Surface {
public:
    // A surface of width x height pixels (each at least 1), cleared to 0. Rows are `Pitch()`
    // bytes apart, which may be more than width x 2.
    Surface(int width, int height, PixelFormat format);

    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }
    int Pitch() const { return pitch_; }
    PixelFormat Format() const { return format_; }
    SurfaceRect Bounds() const { return {0, 0, width_, height_}; }
    bool Contains(const SurfaceRect& r) const;

    void SetColorKey(std::uint16_t key) {
        key_ = key;
        has_key_ = true;
    }
    bool HasColorKey() const { return has_key_; }
    std::uint16_t ColorKey() const { return key_; }

    // Direct pixel access for code that works on locked memory. Lock fails while the surface
    // is lost; it is not counted (one lock at a time is the callers' rule, as with the driver).
    bool Lock(std::uint16_t*& bits, int& pitch);
    void Unlock() {}
    std::uint16_t* Row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * (pitch_ / 2); }
    const std::uint16_t* Row(int y) const {
        return pixels_.data() + static_cast<std::size_t>(y) * (pitch_ / 2);
    }
    std::uint16_t Pixel(int x, int y) const { return Row(y)[x]; }
    void SetPixel(int x, int y, std::uint16_t v) { Row(y)[x] = v; }

    // A lost surface refuses locks and blits until restored; its content is then undefined.
    // Our surfaces are never lost on their own; the state exists for the recovery paths.
    void MarkLost() { lost_ = true; }
    bool IsLost() const { return lost_; }
    void Restore() { lost_ = false; }

    bool Fill(const SurfaceRect& r, std::uint16_t colour);
    bool Invert(const SurfaceRect& r);  // every bit of every pixel flipped
    // Copies src_rect of `src` to (x, y). With use_src_key, source pixels equal to the source's
    // colour key are skipped (a source without key copies everything).
    bool Blit(int x, int y, const Surface& src, const SurfaceRect& src_rect, bool use_src_key);
    // Stretches src_rect onto dst_rect, nearest pixel: destination pixel (i, j) of the rectangle
    // takes source pixel (i * src_w / dst_w, j * src_h / dst_h) of the source rectangle.
    bool StretchBlit(const SurfaceRect& dst_rect, const Surface& src, const SurfaceRect& src_rect,
                     bool use_src_key);
    // Exchanges the pixels of two surfaces of the same size and format (a flip).
    bool SwapContents(Surface& other);

private:
    int width_;
    int height_;
    int pitch_;
    PixelFormat format_;
    bool has_key_ = false;
    bool lost_ = false;
    std::uint16_t key_ = 0;
    std::vector<std::uint16_t> pixels_;
};

// Choose the 16-bit layout of the display before it is opened (default 5-6-5).
void SetDisplayPixelFormat(PixelFormat format);
PixelFormat DisplayPixelFormat();

// The display's description as the quirk tests read it: the video driver and renderer names.
std::string DisplayDescription();

// Bytes of memory that surfaces could have beyond the system's own memory: always 0, every
// surface here is system memory.
std::uint64_t AvailableVideoMemory();

// The class name the window system gives the program's windows (X11 WM_CLASS, the Wayland
// application id). Takes effect when the video system starts, so it is set before the first
// window opens; false when it came too late.
bool RegisterWindowClass(std::string_view name);

// Opens the one window of width x height, owned by `owner`, windowed or covering the screen
// (the frame is scaled to fit, keeping its shape). Returns 0, or a non-zero code when no
// window could be made. The SDL video subsystem is started on first use.
int OpenDisplay(WindowHandle owner, int width, int height, bool fullscreen, std::string_view title);
void CloseDisplay();
bool IsDisplayOpen();

// Where a rectangle of the frame (frame pixels) is shown now, with the frame scaled to fit the
// window and centred as it is drawn: the window pixels it covers, in the window's own
// coordinates and on the screen; and the window's native X11 id (0 under other video drivers).
// False when no display is open.
struct DisplayRect {
    int x = 0, y = 0, width = 0, height = 0;
};
struct DisplayPlacement {
    DisplayRect in_window;
    DisplayRect on_screen;
    unsigned long x11_window = 0;
};
bool PlaceOnDisplay(const DisplayRect& frame_rect, DisplayPlacement& out);

// Shows `frame` (the display's size and layout) through the current gamma ramp.
bool PresentSurface(const Surface& frame);

// 256 entries per channel, as a display gamma ramp: entry k gives the output for the input
// k / 255 scaled to 0..65535. The last presented frame is shown again through the new ramp.
void SetGammaRamp(const std::uint16_t* red, const std::uint16_t* green, const std::uint16_t* blue);
void WaitForVerticalBlank();

// What the window shows now, as 0xRRGGBB per pixel, row by row (tests and screen captures).
bool ReadDisplayPixels(int& width, int& height, std::vector<std::uint32_t>& rgb);

// Shows the last presented frame again (the window was uncovered).
void RefreshDisplay();

// Window events only (close, expose); input events stay queued for the input service.
// Returns true once the user asked to close the window.
bool PumpDisplayEvents();

// A message box with CP949 text. Shown by SDL when a screen is there, else written to stderr.
// `type` keeps the Windows MB_* bits (MB_ICONERROR 0x10, MB_ICONWARNING 0x30,
// MB_ICONINFORMATION 0x40); the result is IDOK (1).
inline constexpr std::uint32_t MB_OK = 0x00;
inline constexpr std::uint32_t MB_ICONERROR = 0x10;
inline constexpr std::uint32_t MB_ICONWARNING = 0x30;
inline constexpr std::uint32_t MB_ICONINFORMATION = 0x40;
inline constexpr int IDOK = 1;
int MessageBox(WindowHandle owner, std::string_view text, std::string_view caption, std::uint32_t type);

}  // namespace plat
