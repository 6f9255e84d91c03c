// JPEG decoding with libjpeg-turbo's classic interface (BGR output colour space).
#include "plat/jpeg.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace plat {
namespace {

// Decodes a JPEG held in memory, or reads only its size, and turns the library's fatal errors into
// a false return. Both public functions run decode, which stops after the header when no pixels
// are wanted and otherwise fills a top-down buffer of three bytes per pixel. A fatal error inside
// any library call reaches on_error, which jumps back to the setjmp in decode, where the decoder
// is destroyed. That path relies on base staying the first member, since on_error gets the whole
// struct from a pointer to base.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

void on_message(j_common_ptr) {}  // warnings about a damaged stream are not worth a line each

// Runs the decoder; only plain data crosses the setjmp so that nothing needs unwinding.
bool decode(std::span<const std::uint8_t> data, bool pixels, int& width, int& height, std::vector<std::uint8_t>& bgr) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    // The handlers and the jump target must be in place before jpeg_create_decompress, because
    // that call can already report a fatal error.
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = on_error;
    err.base.output_message = on_message;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        bgr.clear();
        return false;
    }
    jpeg_create_decompress(&cinfo);
    if (data.empty()) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Checked from the header alone, before decompression starts and before the pixel buffer is
    // allocated.
    const std::uint64_t pixel_count = static_cast<std::uint64_t>(cinfo.image_width) * cinfo.image_height;
    if (cinfo.image_width == 0 || cinfo.image_height == 0 || pixel_count > kJpegMaxPixels) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    width = static_cast<int>(cinfo.image_width);
    height = static_cast<int>(cinfo.image_height);
    if (!pixels) {
        jpeg_destroy_decompress(&cinfo);
        return true;
    }
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_width != cinfo.image_width || cinfo.output_height != cinfo.image_height ||
        cinfo.output_components != 3) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Rows have no padding: at width 5 a row takes 15 bytes, so scanline 2 starts at byte 30.
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
    bgr.assign(row_bytes * static_cast<std::size_t>(height), 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = bgr.data() + row_bytes * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

bool ReadJpegSize(std::span<const std::uint8_t> data, int& width, int& height) {
    std::vector<std::uint8_t> unused;
    return decode(data, false, width, height, unused);
}

bool DecodeJpegBgr(std::span<const std::uint8_t> data, int& width, int& height, std::vector<std::uint8_t>& bgr) {
    bgr.clear();
    return decode(data, true, width, height, bgr);
}

}  // namespace plat
