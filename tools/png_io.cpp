// png_io.cpp - PNG through libpng: any PNG read and thresholded, 1-bit and preview PNGs written.
//
// libpng reports errors by longjmp back to the function that called setjmp. The functions that
// call setjmp below hold no objects with destructors of their own; the buffers live in their
// callers, which libpng's jump never crosses.
//
// A build without libpng (CALS_TOOL_HAVE_PNG 0) has the three functions all the same: they
// say that PNG support is not built in.
#include "tools/raster_io.h"

#if CALS_TOOL_HAVE_PNG

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "tools/utf8.h"

namespace calstool {

namespace {

// PNG stores resolution in pixels per metre and calstool in dots per inch; both conversions below
// go through this factor.
constexpr double kMetresPerInch = 0.0254;

// Lives in the caller's frame, so the text survives the jump out of libpng. It starts zeroed, and
// a message still empty after a failure means libpng never reported one, which the callers word as
// "cannot start libpng".
struct PngErrorState {
    char message[256];
};

// libpng requires that an error handler not return, hence the jump to the setjmp of runPngRead or
// runPngWrite. The message is copied first, cut to 255 characters if longer.
void onPngError(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// Rounds to the nearest whole dpi: 11811 pixels per metre give 299.9994, so 300. A result outside
// 1 to 1000000, such as the 0 that comes from 19 pixels per metre or fewer, is replaced by the
// default resolution.
int32_t dotsPerInch(png_uint_32 pixelsPerMetre) {
    double dpi = std::floor(static_cast<double>(pixelsPerMetre) * kMetresPerInch + 0.5);
    return dpi >= 1 && dpi <= 1000000 ? static_cast<int32_t>(dpi) : kDefaultResolution;
}

// The inverse of dotsPerInch: 300 dpi give 11811.02, stored as 11811, which reads back as 300. A
// negative dpi must not come here, since the result is unsigned.
png_uint_32 pixelsPerMetre(int32_t dpi) {
    return static_cast<png_uint_32>(std::floor(static_cast<double>(dpi) / kMetresPerInch + 0.5));
}

// What the read learnt before and after the pixels.
struct PngReadState {
    PngErrorState error{};
    // The starting 1 tells readPng that libpng itself stopped the read, so that the reason is in
    // error.message.
    int32_t code = 1;  // a calstool code when the read stopped for a reason of calstool's
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int channels = 0;
    size_t rowBytes = 0;
    int32_t xResolution = kDefaultResolution;
    int32_t yResolution = kDefaultResolution;
};

// The header, then the size check, then the pixels as 8-bit grey (and alpha) rows into pixels.
bool runPngRead(png_structp png, png_infop info, FILE* file, uint64_t maxPixels, PngReadState* state,
                std::vector<uint8_t>* pixels, std::vector<png_bytep>* rows) {
    // Any libpng error below comes back here and returns false with code still 1. The results are
    // written through pointers into readPng's objects, so no local changed after setjmp is needed
    // after the jump.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    // calstool's own pixel limit applies, not libpng's default of a million per side.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, info);
    state->width = png_get_image_width(png, info);
    state->height = png_get_image_height(png, info);
    uint64_t count = 0;
    // The size is already in state, so readPng can quote it when it is refused. The INT32_MAX
    // bound is there because the image is later allocated with int32_t sides.
    if (!pixelCount(state->width, state->height, &count) || state->width > INT32_MAX ||
        state->height > INT32_MAX) {
        state->code = TOOL_ERR_BAD_SIZE;
        return false;
    }
    if (count > maxPixels) {
        state->code = TOOL_ERR_TOO_LARGE;
        return false;
    }
    png_uint_32 resolutionX = 0;
    png_uint_32 resolutionY = 0;
    int unit = 0;
    // With any other unit pHYs gives only the pixels' aspect ratio, so the default resolution
    // stays.
    if (png_get_pHYs(png, info, &resolutionX, &resolutionY, &unit) && unit == PNG_RESOLUTION_METER) {
        state->xResolution = dotsPerInch(resolutionX);
        state->yResolution = dotsPerInch(resolutionY);
    }
    int colorType = png_get_color_type(png, info);
    png_set_expand(png);  // palette to colour, grey below 8 bits to 8, transparency to alpha
    png_set_strip_16(png);
    // The mask also covers palette images, which png_set_expand has just turned into colour. The 1
    // converts without a warning or error for coloured pixels, and the two -1 choose libpng's
    // default weights.
    if (colorType & PNG_COLOR_MASK_COLOR) png_set_rgb_to_gray_fixed(png, 1, -1, -1);
    png_set_interlace_handling(png);
    // All transformations must be requested before this call. Only after it do the channel count
    // and row size describe the converted rows: one byte of grey, or grey and alpha.
    png_read_update_info(png, info);
    state->channels = png_get_channels(png, info);
    state->rowBytes = png_get_rowbytes(png, info);
    if (state->rowBytes != 0 && state->height > SIZE_MAX / state->rowBytes) {
        state->code = TOOL_ERR_OUT_OF_MEMORY;
        return false;
    }
    // Caught here because readPng releases the libpng structures and the file by hand, and an
    // exception passing through it would skip that.
    try {
        pixels->resize(state->rowBytes * state->height);
        rows->resize(state->height);
    } catch (const std::bad_alloc&) {
        state->code = TOOL_ERR_OUT_OF_MEMORY;
        return false;
    }
    // The pointers hold only while pixels is not resized again; readPng takes the decoded rows
    // through them.
    for (png_uint_32 y = 0; y < state->height; y++) (*rows)[y] = pixels->data() + state->rowBytes * y;
    png_read_image(png, rows->data());
    // An error raised while reading the chunks after the pixels still fails the whole read.
    png_read_end(png, nullptr);
    return true;
}

bool runPngWrite(png_structp png, png_infop info, FILE* file, const Image& image, int bitDepth,
                 const std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    // The header and the resolution must both be set before png_write_info, which writes them out.
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), bitDepth,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, pixelsPerMetre(image.xResolution), pixelsPerMetre(image.yResolution),
                 PNG_RESOLUTION_METER);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, info);
    return true;
}

// Writes the rows of grey pixels (bitDepth 1 or 8, rowBytes apart) in the size and resolution
// of geometry.
Failure writeGreyPng(const std::string& path, const Image& geometry, int bitDepth, std::vector<uint8_t>& pixels,
                     size_t rowBytes) {
    std::vector<png_bytep> rows(static_cast<size_t>(geometry.height));
    for (size_t y = 0; y < rows.size(); y++) rows[y] = pixels.data() + rowBytes * y;
    FILE* file = openFile(path, "wb");
    if (!file) return {TOOL_ERR_WRITE, std::strerror(errno)};
    PngErrorState error{};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, onPngError, onPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool written = png && info && runPngWrite(png, info, file, geometry, bitDepth, rows);
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    // fclose flushes what is still buffered, so a full disk may show only here; its result
    // therefore counts as part of the write.
    bool closed = std::fclose(file) == 0;
    if (!written) return {TOOL_ERR_PNG, error.message[0] ? error.message : "cannot start libpng"};
    if (!closed) return {TOOL_ERR_WRITE, std::strerror(errno)};
    return {};
}

}  // namespace

Failure readPng(const std::string& path, uint64_t maxPixels, Image* image) {
    FILE* file = openFile(path, "rb");
    if (!file) return {TOOL_ERR_OPEN, std::strerror(errno)};
    PngReadState state;
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state.error, onPngError, onPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool read = png && info && runPngRead(png, info, file, maxPixels, &state, &pixels, &rows);
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    std::fclose(file);
    if (!read) {
        if (state.code == TOOL_ERR_TOO_LARGE || state.code == TOOL_ERR_BAD_SIZE)
            return {state.code, std::to_string(state.width) + " x " + std::to_string(state.height)};
        if (state.code != 1) return {state.code, {}};
        return {TOOL_ERR_PNG, state.error.message[0] ? state.error.message : "cannot start libpng"};
    }

    // Built apart and moved out at the end, so the caller's image is untouched by a failure.
    Image result;
    if (!allocateImage(&result, static_cast<int32_t>(state.width), static_cast<int32_t>(state.height)))
        return {TOOL_ERR_OUT_OF_MEMORY, {}};
    result.xResolution = state.xResolution;
    result.yResolution = state.yResolution;
    // Black where the grey, composited on white by its alpha, is below half.
    for (int32_t y = 0; y < result.height; y++) {
        const uint8_t* source = rows[static_cast<size_t>(y)];
        for (int32_t x = 0; x < result.width; x++) {
            uint32_t grey = source[static_cast<size_t>(x) * state.channels];
            uint32_t alpha = state.channels == 2 ? source[static_cast<size_t>(x) * 2 + 1] : 255;
            // Opaque grey 127 gives 32385, below 128 * 255 = 32640, and turns black; 128 gives
            // exactly 32640 and stays white. Black with alpha 127 also gives 32640 and stays
            // white, with alpha 128 it gives 32385 and turns black.
            uint32_t composited = grey * alpha + 255 * (255 - alpha);  // grey level x 255
            if (composited < 128 * 255) result.set(x, y);
        }
    }
    *image = std::move(result);
    return {};
}

Failure writePng(const std::string& path, const Image& image) {
    // PNG grey 0 is black, the bitmap's 1 is black.
    size_t rowBytes = static_cast<size_t>((static_cast<uint64_t>(image.width) + 7) / 8);
    std::vector<uint8_t> pixels;
    try {
        pixels.resize(rowBytes * static_cast<size_t>(image.height));
    } catch (const std::bad_alloc&) {
        return {TOOL_ERR_OUT_OF_MEMORY, {}};
    }
    for (int32_t y = 0; y < image.height; y++) {
        const uint8_t* source = image.row(y);
        uint8_t* target = pixels.data() + rowBytes * static_cast<size_t>(y);
        // Inverts eight pixels at once: 0x80, one black pixel at the left, becomes 0x7F. Unused
        // bits at the end of a row are inverted too, which does not matter as PNG readers ignore
        // them.
        for (size_t i = 0; i < rowBytes; i++) target[i] = static_cast<uint8_t>(~source[i]);
    }
    return writeGreyPng(path, image, 1, pixels, rowBytes);
}

// Each preview pixel is the average of a factor x factor block of the image, as 8-bit grey.
Failure writePreviewPng(const std::string& path, const Image& image, int32_t factor) {
    if (factor < 1) factor = 1;
    Image geometry;
    // Rounded up so that a partial block at the edge gets its own pixel: 1001 columns at factor 4
    // make 251, the last covering one column.
    geometry.width = (image.width + factor - 1) / factor;
    geometry.height = (image.height + factor - 1) / factor;
    // The resolution shrinks with the pixels, 300 dpi at factor 4 becoming 75, so the printed size
    // stays about the same; it is kept from falling to 0.
    geometry.xResolution = std::max(1, image.xResolution / factor);
    geometry.yResolution = std::max(1, image.yResolution / factor);
    size_t rowBytes = static_cast<size_t>(geometry.width);
    std::vector<uint8_t> pixels;
    std::vector<uint32_t> blacks;
    try {
        pixels.resize(rowBytes * static_cast<size_t>(geometry.height));
        blacks.resize(rowBytes);
    } catch (const std::bad_alloc&) {
        return {TOOL_ERR_OUT_OF_MEMORY, {}};
    }
    uint32_t usedBytes = static_cast<uint32_t>((static_cast<uint64_t>(image.width) + 7) / 8);
    for (int32_t outY = 0; outY < geometry.height; outY++) {
        std::fill(blacks.begin(), blacks.end(), 0);
        int32_t firstRow = outY * factor;
        int32_t lastRow = std::min(image.height, firstRow + factor);
        for (int32_t y = firstRow; y < lastRow; y++) {
            const uint8_t* row = image.row(y);
            for (uint32_t byteIndex = 0; byteIndex < usedBytes; byteIndex++) {
                // A byte of eight white pixels adds nothing, which skips most of the work on a
                // mainly white page.
                if (row[byteIndex] == 0) continue;
                for (int32_t bit = 0; bit < 8; bit++) {
                    int32_t x = static_cast<int32_t>(byteIndex * 8) + bit;
                    // The width test keeps out the padding bits of the last byte. With width 10
                    // and factor 1, the third bit of byte 1 would be x = 10, past the end of
                    // blacks.
                    if (x < image.width && (row[byteIndex] & (0x80 >> bit))) blacks[static_cast<size_t>(x / factor)]++;
                }
            }
        }
        uint8_t* target = pixels.data() + rowBytes * static_cast<size_t>(outY);
        for (int32_t outX = 0; outX < geometry.width; outX++) {
            // Blocks at the right and bottom edges are divided by the pixels they really hold,
            // otherwise they would come out too light. The area is at least 1, since the
            // rounded-up size leaves no empty block.
            int32_t columns = std::min(image.width, (outX + 1) * factor) - outX * factor;
            uint32_t area = static_cast<uint32_t>(columns * (lastRow - firstRow));
            // Adding half the area rounds to nearest: 4 black pixels of 16 give (1020 + 8) / 16 =
            // 64, so grey 191. A block all black gives 255, so 0.
            target[outX] = static_cast<uint8_t>(255 - (255 * blacks[static_cast<size_t>(outX)] + area / 2) / area);
        }
    }
    return writeGreyPng(path, geometry, 8, pixels, rowBytes);
}

}  // namespace calstool

#else  // CALS_TOOL_HAVE_PNG

namespace calstool {

// The caller's image is left as it was.
Failure readPng(const std::string&, uint64_t, Image*) { return {TOOL_ERR_NO_PNG, {}}; }

// Fails before any file is created, so an existing file at the path keeps its contents.
Failure writePng(const std::string&, const Image&) { return {TOOL_ERR_NO_PNG, {}}; }

Failure writePreviewPng(const std::string&, const Image&, int32_t) { return {TOOL_ERR_NO_PNG, {}}; }

}  // namespace calstool

#endif  // CALS_TOOL_HAVE_PNG
