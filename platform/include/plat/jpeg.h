// JPEG decoding to blue-green-red rows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace plat {

// The largest picture the decoder accepts (pixels); a larger header is refused before any
// pixel memory is taken, so a forged size cannot exhaust memory.
inline constexpr std::uint64_t kJpegMaxPixels = 4096ull * 4096ull;

// Reads the picture size from the header; false when the bytes are no JPEG the decoder takes.
bool ReadJpegSize(std::span<const std::uint8_t> data, int& width, int& height);

// Decodes the whole picture into `bgr`: height rows from the top, each width x 3 bytes (blue,
// green, red) with no padding. False, with `bgr` emptied, on any decoder error.
bool DecodeJpegBgr(std::span<const std::uint8_t> data, int& width, int& height, std::vector<std::uint8_t>& bgr);

}  // namespace plat
