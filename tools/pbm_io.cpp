// pbm_io.cpp - PBM by its simple rules: "P1" (digits) or "P4" (packed rows), white space and
// comments in the header, 1 = black as in the bitmaps.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "tools/raster_io.h"
#include "tools/utf8.h"

namespace calstool {

namespace {

// Rows that go through stdio go in pieces of this size, not of its default 4 KiB.
constexpr size_t kStreamBufferBytes = size_t{256} << 10;

// Skips white space and "#" comments, which run to the end of the line.
int skipSpaceAndComments(FILE* file) {
    int c = std::fgetc(file);
    for (;;) {
        if (c == '#') {
            while (c != EOF && c != '\n' && c != '\r') c = std::fgetc(file);
        } else if (c != EOF && std::isspace(c)) {
            c = std::fgetc(file);
        } else {
            return c;
        }
    }
}

// A decimal header number; false on anything but digits or a value above INT32_MAX. The one
// white space character after the digits is consumed, so that a P4 raster starts right after
// the height.
bool readHeaderNumber(FILE* file, int64_t* value) {
    int c = skipSpaceAndComments(file);
    if (c == EOF || !std::isdigit(c)) return false;
    int64_t number = 0;
    while (c != EOF && std::isdigit(c)) {
        number = number * 10 + (c - '0');
        if (number > INT32_MAX) return false;
        c = std::fgetc(file);
    }
    // A comment right after the number runs to the end of its line, which ends the header too.
    if (c == '#') {
        while (c != EOF && c != '\n' && c != '\r') c = std::fgetc(file);
    } else if (c != EOF && !std::isspace(c)) {
        return false;
    }
    *value = number;
    return true;
}

Failure readPlainRaster(FILE* file, Image* image) {
    for (int32_t y = 0; y < image->height; y++) {
        for (int32_t x = 0; x < image->width; x++) {
            int c = skipSpaceAndComments(file);
            if (c == EOF) return {TOOL_ERR_PBM, "file ends early"};
            if (c == '1') image->set(x, y);
            else if (c != '0') return {TOOL_ERR_PBM, "a pixel is neither 0 nor 1"};
        }
    }
    return {};
}

// The bits after the width in a row's last byte are free in a PBM; the bitmaps keep them clear.
// Only a row that has any set is written, so that the rows of a mapped file stay the file's pages.
[[maybe_unused]] void clearSetPadding(Image* image) {
    uint32_t rowBytes = static_cast<uint32_t>((static_cast<uint64_t>(image->width) + 7) / 8);
    uint32_t spareBits = rowBytes * 8 - static_cast<uint32_t>(image->width);
    if (spareBits == 0) return;
    uint8_t used = static_cast<uint8_t>(0xFF << spareBits);
    for (int32_t y = 0; y < image->height; y++) {
        uint8_t& last = image->row(y)[rowBytes - 1];
        if (last & ~used) last &= used;
    }
}

// A raster that the file holds whole becomes the bitmap itself: a private view of the file's
// pages, with rows as long as the file's, which the encoder reads where they lie (no copy, and
// no fresh memory to clear first). False when the file cannot be mapped or is shorter than its
// raster: the caller then reads it.
bool mapRawRaster(FILE* file, int32_t width, int32_t height, Image* image) {
#if defined(_WIN32)
    (void)file;
    (void)width;
    (void)height;
    (void)image;
    return false;
#else
    long position = std::ftell(file);
    struct stat facts {};
    if (position < 0 || fstat(fileno(file), &facts) != 0 || !S_ISREG(facts.st_mode)) return false;
    uint64_t rowBytes = (static_cast<uint64_t>(width) + 7) / 8;
    uint64_t rasterBytes = rowBytes * static_cast<uint64_t>(height);  // the pixel count is checked
    uint64_t fileBytes = static_cast<uint64_t>(facts.st_size);
    uint64_t start = static_cast<uint64_t>(position);
    if (fileBytes < start || fileBytes - start < rasterBytes || rasterBytes > SIZE_MAX) return false;
    Image mapped;
    if (!mapped.bits.mapFile(fileno(file), start, static_cast<size_t>(rasterBytes))) return false;
    mapped.width = width;
    mapped.height = height;
    mapped.stride = static_cast<uint32_t>(rowBytes);
    clearSetPadding(&mapped);
    *image = std::move(mapped);
    return true;
#endif
}

// When the image's rows are as long as the file's, the raster is one read straight into the
// bitmap; otherwise it goes row by row.
Failure readRawRaster(FILE* file, Image* image) {
    size_t rowBytes = static_cast<size_t>((static_cast<uint64_t>(image->width) + 7) / 8);
    if (rowBytes == image->stride) {
        size_t rasterBytes = rowBytes * static_cast<size_t>(image->height);
        if (std::fread(image->row(0), 1, rasterBytes, file) != rasterBytes) return {TOOL_ERR_PBM, "file ends early"};
    } else {
        for (int32_t y = 0; y < image->height; y++)
            if (std::fread(image->row(y), 1, rowBytes, file) != rowBytes) return {TOOL_ERR_PBM, "file ends early"};
    }
    clearPadding(image);
    return {};
}

}  // namespace

Failure readPbm(const std::string& path, uint64_t maxPixels, Image* image) {
    std::vector<char> streamBuffer(kStreamBufferBytes);
    FILE* file = openFile(path, "rb");
    if (!file) return {TOOL_ERR_OPEN, std::strerror(errno)};
    std::setvbuf(file, streamBuffer.data(), _IOFBF, streamBuffer.size());
    char magic[2] = {};
    int64_t width = 0;
    int64_t height = 0;
    uint64_t count = 0;
    Failure failure;
    Image result;
    if (std::fread(magic, 1, 2, file) != 2 || magic[0] != 'P' || (magic[1] != '1' && magic[1] != '4')) {
        failure = {TOOL_ERR_PBM, "no P1 or P4 signature"};
    } else if (!readHeaderNumber(file, &width) || !readHeaderNumber(file, &height)) {
        failure = {TOOL_ERR_PBM, "bad width or height"};
    } else if (!pixelCount(width, height, &count)) {
        failure = {TOOL_ERR_BAD_SIZE, std::to_string(width) + " x " + std::to_string(height)};
    } else if (count > maxPixels) {
        failure = {TOOL_ERR_TOO_LARGE, std::to_string(width) + " x " + std::to_string(height)};
    } else if (magic[1] == '4' && mapRawRaster(file, static_cast<int32_t>(width), static_cast<int32_t>(height), &result)) {
        failure = {};
    } else if (!allocateImage(&result, static_cast<int32_t>(width), static_cast<int32_t>(height))) {
        failure = {TOOL_ERR_OUT_OF_MEMORY, {}};
    } else {
        failure = magic[1] == '1' ? readPlainRaster(file, &result) : readRawRaster(file, &result);
    }
    std::fclose(file);
    if (!succeeded(failure)) return failure;
    *image = std::move(result);
    return {};
}

Failure writePbm(const std::string& path, const Image& image) {
    std::vector<char> streamBuffer(kStreamBufferBytes);
    FILE* file = openFile(path, "wb");
    if (!file) return {TOOL_ERR_WRITE, std::strerror(errno)};
    std::setvbuf(file, streamBuffer.data(), _IOFBF, streamBuffer.size());
    bool ok = std::fprintf(file, "P4\n%d %d\n", image.width, image.height) > 0;
    size_t rowBytes = static_cast<size_t>((static_cast<uint64_t>(image.width) + 7) / 8);
    if (ok && rowBytes == image.stride) {
        // Rows without padding: the raster goes to the file in one write, not through stdio's buffer.
        size_t rasterBytes = rowBytes * static_cast<size_t>(image.height);
        ok = std::fwrite(image.row(0), 1, rasterBytes, file) == rasterBytes;
    } else {
        for (int32_t y = 0; ok && y < image.height; y++) ok = std::fwrite(image.row(y), 1, rowBytes, file) == rowBytes;
    }
    if (std::fclose(file) != 0) ok = false;
    if (!ok) return {TOOL_ERR_WRITE, std::strerror(errno)};
    return {};
}

}  // namespace calstool
