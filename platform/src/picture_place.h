// Where the display's frame is drawn inside its window, shared by the presenter and the input
// (which gives every mouse position in frame pixels, as the program's client coordinates).
#pragma once

#include <cstdint>

namespace plat::detail {

struct PicturePlace {
    std::uint32_t window_id = 0;  // the display's window; 0 when no display is open
    int x = 0, y = 0;             // the frame's top-left corner, window pixels
    int width = 1, height = 1;    // the frame's size on the window, window pixels
    int frame_width = 1, frame_height = 1;
};

// The display's place now (the window's current size); with no display open, the identity.
PicturePlace CurrentPicturePlace();

// The place of a frame_width x frame_height frame in a window_width x window_height window:
// one scale for both axes, the smaller one, the frame centred on the other axis (bars on both
// sides). The size on the window is the frame's size times the scale, rounded down.
PicturePlace FitPicture(int window_width, int window_height, int frame_width, int frame_height);

// The frame pixel under window pixel `w` along one axis: the frame pixel the scaled drawing
// samples at the window pixel's centre. Outside the picture the value runs on (negative
// before it, frame_size and more after it).
inline int WindowToFrame(int w, int origin, int size, int frame_size) {
    if (size <= 0) return w - origin;
    const std::int64_t n = (2 * (static_cast<std::int64_t>(w) - origin) + 1) * frame_size;
    const std::int64_t d = 2 * static_cast<std::int64_t>(size);
    std::int64_t q = n / d;
    if (n % d != 0 && n < 0) --q;
    return static_cast<int>(q);
}

// The first window pixel (along one axis) on which frame pixel `f` or a later one is drawn.
inline int FrameToWindow(int f, int origin, int size, int frame_size) {
    if (frame_size <= 0) return origin + f;
    // The least w with (2w + 1) * frame_size >= 2 * f * size.
    const std::int64_t n = 2 * static_cast<std::int64_t>(f) * size - frame_size;
    const std::int64_t d = 2 * static_cast<std::int64_t>(frame_size);
    std::int64_t q = n / d;
    if (n % d != 0 && n > 0) ++q;
    return origin + static_cast<int>(q);
}

}  // namespace plat::detail
