// SPDX-License-Identifier: MIT
// png_module.cpp - PNG through libpng, in calstool's raster module: any PNG read row by row into
// calstool's bitmap (1-bit grey rows as they are, every other kind thresholded by calstool's
// colour rule), and 8-bit grey previews written. 1-bit pages are written by png_writer.cpp.
//
// The read holds the bitmap, one row and libpng's fixed working memory: ancillary chunks that
// a page does not need are skipped unread, and libpng keeps at most kChunkCacheMax others of
// at most kChunkMallocMax bytes each.
//
// libpng reports errors by longjmp back to the function that called setjmp. The functions that
// call setjmp below hold no objects with destructors of their own; the buffers live in their
// callers, which libpng's jump never crosses. The allocator that the read calls is calstool's,
// and returns before libpng runs again.
#include "tools/formats/png/png_reader.h"

#include <png.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "tools/host/colour_rule.h"
#include "tools/host/results.h"
#include "tools/host/utf8.h"

namespace calstool::raster {

namespace {

namespace layout = calstool::png;

void onPngError(png_structp png, png_const_charp text) {
    putMessage(static_cast<RasterMessage*>(png_get_error_ptr(png)), text ? text : "unknown error");
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// libpng's reads of the file, with a message that says when the file is cut short.
void readFromFile(png_structp png, png_bytep data, size_t length) {
    FILE* file = static_cast<FILE*>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, file) == length) return;
    png_error(png, std::feof(file) ? "the file ends before its image does (truncated)" : "cannot read the file");
}

// The size that a PNG's IHDR declares, read before libpng sees the file: libpng refuses a size
// of 2^31 or more with a message that does not say which, and calstool says what the file
// claims. False when the file does not begin as a PNG does (libpng then says why).
bool declaredSize(FILE* file, png_uint_32* width, png_uint_32* height) {
    uint8_t head[layout::kHeaderBytes];
    size_t got = std::fread(head, 1, sizeof head, file);
    std::rewind(file);
    layout::Header header;
    if (layout::readHeader(head, got, &header) != layout::HeaderFault::None) return false;
    *width = header.width;
    *height = header.height;
    return true;
}

// Chunks that play no part in a bitonal page, skipped unread: their compressed text and
// profiles would cost memory and time for nothing. Unknown chunks are skipped as well.
constexpr png_byte kIgnoredChunks[] =
    "iCCP\0iTXt\0tEXt\0zTXt\0sPLT\0eXIf\0hIST\0sBIT\0sCAL\0tIME\0"
    "bKGD\0cHRM\0gAMA\0sRGB\0oFFs\0pCAL";
constexpr int kIgnoredChunkCount = static_cast<int>(sizeof kIgnoredChunks / 5);
static_assert(sizeof kIgnoredChunks % 5 == 0, "each chunk name takes 4 letters and a zero");

// The ancillary chunks that libpng may keep at most, and the most memory one may take.
constexpr png_uint_32 kChunkCacheMax = 64;
constexpr png_alloc_size_t kChunkMallocMax = png_alloc_size_t{1024} * 1024;

// What the read learnt before the pixels.
struct PngReadState {
    int32_t code = 1;  // a calstool code when the read stopped for a reason of calstool's
    png_uint_32 width = 0;
    png_uint_32 height = 0;
};

// Black pixels of a row of channels 8-bit samples a pixel, count pixels, set in the bitmap's
// row at columns first, first + step, ...; the colour rule decides.
template <int channels>
void thresholdSamples(const uint8_t* samples, png_uint_32 count, png_uint_32 first, png_uint_32 step, uint8_t* row) {
    for (png_uint_32 i = 0; i < count; i++, samples += channels) {
        bool black = isBlackPixel(samples, channels);
        png_uint_32 x = first + i * step;
        if (black) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
}

void thresholdRow(int channels, const uint8_t* samples, png_uint_32 count, png_uint_32 first, png_uint_32 step,
                  uint8_t* row) {
    switch (channels) {
        case 1: thresholdSamples<1>(samples, count, first, step, row); break;
        case 2: thresholdSamples<2>(samples, count, first, step, row); break;
        case 3: thresholdSamples<3>(samples, count, first, step, row); break;
        default: thresholdSamples<4>(samples, count, first, step, row); break;
    }
}

// A 1-bit grey image without transparency is the bitmap's rows inverted: each is read into
// its place and inverted there.
void readBitonalRows(png_structp png, const RasterBitmap& bitmap) {
    size_t rowBytes = (static_cast<size_t>(bitmap.width) + 7) / 8;
    for (int32_t y = 0; y < bitmap.height; y++) {
        uint8_t* row = rowOf(bitmap, y);
        png_read_row(png, row, nullptr);
        for (size_t i = 0; i < rowBytes; i++) row[i] = static_cast<uint8_t>(~row[i]);
    }
}

// Any other image, as 8-bit samples, one row at a time into row and thresholded into the
// bitmap. An interlaced image is read pass by pass, each pass's rows (a reduced image) put in
// their places: no pass waits for another, so no more than a row is held either way.
void readThresholdedRows(png_structp png, bool interlaced, int channels, uint8_t* samples, const RasterBitmap& bitmap) {
    png_uint_32 width = static_cast<png_uint_32>(bitmap.width);
    png_uint_32 height = static_cast<png_uint_32>(bitmap.height);
    if (!interlaced) {
        for (png_uint_32 y = 0; y < height; y++) {
            png_read_row(png, samples, nullptr);
            thresholdRow(channels, samples, width, 0, 1, rowOf(bitmap, static_cast<int32_t>(y)));
        }
        return;
    }
    for (int pass = 0; pass < PNG_INTERLACE_ADAM7_PASSES; pass++) {
        png_uint_32 columns = PNG_PASS_COLS(width, pass);
        png_uint_32 rows = PNG_PASS_ROWS(height, pass);
        if (columns == 0 || rows == 0) continue;  // libpng skips an empty pass too
        for (png_uint_32 r = 0; r < rows; r++) {
            png_read_row(png, samples, nullptr);
            png_uint_32 y = PNG_PASS_START_ROW(pass) + r * PNG_PASS_ROW_OFFSET(pass);
            thresholdRow(channels, samples, columns, PNG_PASS_START_COL(pass), PNG_PASS_COL_OFFSET(pass),
                         rowOf(bitmap, static_cast<int32_t>(y)));
        }
    }
}

// The header, then calstool's bitmap (whose allocator checks the size against the pixel limit
// before anything that the size decides is allocated; unless the quick read allocated it
// already), then the pixels row by row. samples is the one row buffer of the images that are
// thresholded.
bool runPngRead(png_structp png, png_infop info, FILE* file, const RasterAllocator& allocator, bool allocated,
                RasterBitmap* bitmap, PngReadState* state, std::vector<uint8_t>* samples) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, file, readFromFile);
    // calstool's own pixel limit applies, not libpng's default of a million per side.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_chunk_cache_max(png, kChunkCacheMax);
    png_set_chunk_malloc_max(png, kChunkMallocMax);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks, kIgnoredChunkCount);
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
        bitmap->xResolution = layout::dotsPerInch(resolutionX);
        bitmap->yResolution = layout::dotsPerInch(resolutionY);
    }
    bitmap->viewPerspective = 1;
    if (!allocated) state->code = allocator.allocate(allocator.context, bitmap);
    if (state->code != 1) return false;
    // libpng's rows (the row, the one before it, each of up to 8 bytes a pixel before its
    // transformations) and the row of samples, before libpng allocates them.
    uint64_t rowBuffers = 3 * (uint64_t{state->width} * 8 + 1);
    uint64_t bytesLeft = bytesLeftBeside(allocator, *bitmap);
    if (rowBuffers > bytesLeft) {
        state->code = overByteLimit("reading its rows", rowBuffers, bytesLeft, static_cast<RasterMessage*>(png_get_error_ptr(png)));
        return false;
    }

    bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    bool bitonal = png_get_color_type(png, info) == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) == 1 &&
                   !png_get_valid(png, info, PNG_INFO_tRNS) && !interlaced;
    if (!bitonal) {
        png_set_expand(png);  // palette to colour, grey below 8 bits to 8, transparency to alpha
        png_set_strip_16(png);
    }
    png_read_update_info(png, info);
    if (bitonal) {
        readBitonalRows(png, *bitmap);
    } else {
        int channels = png_get_channels(png, info);
        size_t rowBytes = png_get_rowbytes(png, info);
        if (channels < 1 || channels > 4 || rowBytes < static_cast<size_t>(channels) * state->width) {
            png_error(png, "unexpected row layout");
        }
        try {
            samples->resize(rowBytes);
        } catch (const std::bad_alloc&) {
            state->code = TOOL_ERR_OUT_OF_MEMORY;
            return false;
        }
        readThresholdedRows(png, interlaced, channels, samples->data(), *bitmap);
    }
    png_read_end(png, nullptr);
    return true;
}

// libpng's writes, through the new file's sink.
void writeToSink(png_structp png, png_bytep data, size_t length) {
    const auto* file = static_cast<const FileSink*>(png_get_io_ptr(png));
    if (file->write(file->context, data, length) != 1) png_error(png, std::strerror(errno));
}

void flushNothing(png_structp) {}

bool runPngWrite(png_structp png, png_infop info, const FileSink* file, const RasterGreyImage& image,
                 const std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, const_cast<FileSink*>(file), writeToSink, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
                 image.bitDepth, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, layout::pixelsPerMetre(image.xResolution), layout::pixelsPerMetre(image.yResolution),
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
    if (declaredSize(file, &state.width, &state.height) &&
        (state.width == 0 || state.height == 0 || state.width > INT32_MAX || state.height > INT32_MAX)) {
        closeReadStream(file);
        putMessage(message, std::to_string(state.width) + " x " + std::to_string(state.height));
        return TOOL_ERR_BAD_SIZE;
    }
    bool allocated = false;
    int32_t quick = readPlainBitonalPng(file, *allocator, bitmap, &allocated, message);
    if (quick != kNotReadHere) {
        closeReadStream(file);
        return quick;
    }
    std::rewind(file);
    std::vector<uint8_t> samples;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, message, onPngError, onPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool read = png && info && runPngRead(png, info, file, *allocator, allocated, bitmap, &state, &samples);
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    closeReadStream(file);
    if (!read) {
        if (state.code == TOOL_ERR_BAD_SIZE)
            putMessage(message, std::to_string(state.width) + " x " + std::to_string(state.height));
        if (state.code != 1) return state.code;
        if (message->text[0] == 0) putMessage(message, "cannot start libpng");
        return TOOL_ERR_PNG;
    }
    return 1;
}

int32_t writeGreyPng(const FileSink* file, const RasterGreyImage* image, RasterMessage* message) {
    std::vector<png_bytep> rows;
    try {
        rows.resize(static_cast<size_t>(image->height));
    } catch (const std::bad_alloc&) {
        return TOOL_ERR_OUT_OF_MEMORY;
    }
    // libpng takes writable row pointers, and only reads the rows.
    for (size_t y = 0; y < rows.size(); y++) rows[y] = const_cast<uint8_t*>(image->pixels) + image->rowBytes * y;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, message, onPngError, onPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool written = png && info && runPngWrite(png, info, file, *image, rows);
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    if (!written) {
        if (message->text[0] == 0) putMessage(message, "cannot start libpng");
        return TOOL_ERR_PNG;
    }
    return 1;
}

}  // namespace calstool::raster
