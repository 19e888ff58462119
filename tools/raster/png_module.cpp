// png_module.cpp - PNG through libpng, in calstool's raster module: any PNG read and
// thresholded into calstool's bitmap, grey PNGs (1-bit pages, 8-bit previews) written.
//
// libpng reports errors by longjmp back to the function that called setjmp. The functions that
// call setjmp below hold no objects with destructors of their own; the buffers live in their
// callers, which libpng's jump never crosses. The allocator that the read calls is calstool's,
// and returns before libpng runs again.
#include "tools/raster/module_parts.h"

#include <png.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "tools/results.h"
#include "tools/utf8.h"

namespace calstool::raster {

namespace {

constexpr double kMetresPerInch = 0.0254;

void onPngError(png_structp png, png_const_charp text) {
    putMessage(static_cast<RasterMessage*>(png_get_error_ptr(png)), text ? text : "unknown error");
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// 0 when the value is no resolution that a page can have: calstool then takes its default.
int32_t dotsPerInch(png_uint_32 pixelsPerMetre) {
    double dpi = std::floor(static_cast<double>(pixelsPerMetre) * kMetresPerInch + 0.5);
    return dpi >= 1 && dpi <= 1000000 ? static_cast<int32_t>(dpi) : 0;
}

png_uint_32 pixelsPerMetre(int32_t dpi) {
    return static_cast<png_uint_32>(std::floor(static_cast<double>(dpi) / kMetresPerInch + 0.5));
}

// What the read learnt before the pixels.
struct PngReadState {
    int32_t code = 1;  // a calstool code when the read stopped for a reason of calstool's
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int channels = 0;
    size_t rowBytes = 0;
};

// The header, then calstool's bitmap (whose allocator checks the size), then the pixels as 8-bit
// grey (and alpha) rows into pixels.
bool runPngRead(png_structp png, png_infop info, FILE* file, const RasterAllocator& allocator, RasterBitmap* bitmap,
                PngReadState* state, std::vector<uint8_t>* pixels, std::vector<png_bytep>* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    // calstool's own pixel limit applies, not libpng's default of a million per side.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, info);
    state->width = png_get_image_width(png, info);
    state->height = png_get_image_height(png, info);
    if (state->width == 0 || state->height == 0 || state->width > INT32_MAX || state->height > INT32_MAX) {
        state->code = TOOL_ERR_BAD_SIZE;
        return false;
    }
    bitmap->width = static_cast<int32_t>(state->width);
    bitmap->height = static_cast<int32_t>(state->height);
    png_uint_32 resolutionX = 0;
    png_uint_32 resolutionY = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &resolutionX, &resolutionY, &unit) && unit == PNG_RESOLUTION_METER) {
        bitmap->xResolution = dotsPerInch(resolutionX);
        bitmap->yResolution = dotsPerInch(resolutionY);
    }
    bitmap->viewPerspective = 1;
    state->code = allocator.allocate(allocator.context, bitmap);
    if (state->code != 1) return false;

    int colorType = png_get_color_type(png, info);
    png_set_expand(png);  // palette to colour, grey below 8 bits to 8, transparency to alpha
    png_set_strip_16(png);
    if (colorType & PNG_COLOR_MASK_COLOR) png_set_rgb_to_gray_fixed(png, 1, -1, -1);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    state->channels = png_get_channels(png, info);
    state->rowBytes = png_get_rowbytes(png, info);
    if (state->rowBytes != 0 && state->height > SIZE_MAX / state->rowBytes) {
        state->code = TOOL_ERR_OUT_OF_MEMORY;
        return false;
    }
    try {
        pixels->resize(state->rowBytes * state->height);
        rows->resize(state->height);
    } catch (const std::bad_alloc&) {
        state->code = TOOL_ERR_OUT_OF_MEMORY;
        return false;
    }
    for (png_uint_32 y = 0; y < state->height; y++) (*rows)[y] = pixels->data() + state->rowBytes * y;
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    return true;
}

// Black where the grey, composited on white by its alpha, is below half.
void threshold(const PngReadState& state, const std::vector<png_bytep>& rows, const RasterBitmap& bitmap) {
    for (int32_t y = 0; y < bitmap.height; y++) {
        const uint8_t* source = rows[static_cast<size_t>(y)];
        for (int32_t x = 0; x < bitmap.width; x++) {
            uint32_t grey = source[static_cast<size_t>(x) * state.channels];
            uint32_t alpha = state.channels == 2 ? source[static_cast<size_t>(x) * 2 + 1] : 255;
            uint32_t composited = grey * alpha + 255 * (255 - alpha);  // grey level x 255
            if (composited < 128 * 255) setBlack(bitmap, x, y);
        }
    }
}

bool runPngWrite(png_structp png, png_infop info, FILE* file, const RasterGreyImage& image,
                 const std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
                 image.bitDepth, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, pixelsPerMetre(image.xResolution), pixelsPerMetre(image.yResolution),
                 PNG_RESOLUTION_METER);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, info);
    return true;
}

}  // namespace

int32_t readPng(const char* path, const RasterAllocator* allocator, RasterBitmap* bitmap, RasterMessage* message) {
    FILE* file = openFile(path, "rb");
    if (!file) {
        putMessage(message, std::strerror(errno));
        return TOOL_ERR_OPEN;
    }
    PngReadState state;
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, message, onPngError, onPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool read = png && info && runPngRead(png, info, file, *allocator, bitmap, &state, &pixels, &rows);
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    std::fclose(file);
    if (!read) {
        if (state.code == TOOL_ERR_BAD_SIZE)
            putMessage(message, std::to_string(state.width) + " x " + std::to_string(state.height));
        if (state.code != 1) return state.code;
        if (message->text[0] == 0) putMessage(message, "cannot start libpng");
        return TOOL_ERR_PNG;
    }
    threshold(state, rows, *bitmap);
    return 1;
}

int32_t writeGreyPng(const char* path, const RasterGreyImage* image, RasterMessage* message) {
    std::vector<png_bytep> rows;
    try {
        rows.resize(static_cast<size_t>(image->height));
    } catch (const std::bad_alloc&) {
        return TOOL_ERR_OUT_OF_MEMORY;
    }
    // libpng takes writable row pointers, and only reads the rows.
    for (size_t y = 0; y < rows.size(); y++) rows[y] = const_cast<uint8_t*>(image->pixels) + image->rowBytes * y;
    FILE* file = openFile(path, "wb");
    if (!file) {
        putMessage(message, std::strerror(errno));
        return TOOL_ERR_WRITE;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, message, onPngError, onPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool written = png && info && runPngWrite(png, info, file, *image, rows);
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    bool closed = std::fclose(file) == 0;
    if (!written) {
        if (message->text[0] == 0) putMessage(message, "cannot start libpng");
        return TOOL_ERR_PNG;
    }
    if (!closed) {
        putMessage(message, std::strerror(errno));
        return TOOL_ERR_WRITE;
    }
    return 1;
}

}  // namespace calstool::raster
