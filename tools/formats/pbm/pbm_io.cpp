// SPDX-License-Identifier: MIT
// pbm_io.cpp - the Netpbm family by its simple rules: PBM "P1" (digits) or "P4" (packed rows),
// 1 = black as in the bitmaps; PGM "P2"/"P5" and PPM "P3"/"P6" (digits or samples of one or two
// bytes, big-endian), scaled to 8 bits and thresholded by calstool's colour rule. White space and comments in the
// header.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#if !defined(_WIN32)
#endif

#include "tools/formats/pbm/netpbm.h"
#include "tools/formats/raster_io.h"
#include "tools/host/colour_rule.h"
#include "tools/host/upright.h"
#include "tools/host/upright_bands.h"
#include "tools/host/utf8.h"

namespace calstool {

namespace {

// Rows that go through stdio go in pieces of this size, not of its default 4 KiB.
constexpr size_t kStreamBufferBytes = size_t{256} << 10;

Failure readPlainRaster(FILE* file, Image* image) {
    for (int32_t y = 0; y < image->height; y++) {
        for (int32_t x = 0; x < image->width; x++) {
            int c = skipNetpbmSpace(file);
            if (c == EOF) return {TOOL_ERR_PBM, "file ends early"};
            if (c == '1')
                image->set(x, y);
            else if (c != '0')
                return {TOOL_ERR_PBM, "a pixel is neither 0 nor 1"};
        }
    }
    return {};
}

// One sample of a PGM or PPM raster: a decimal number in a plain file, one byte (maxValue below
// 256) or two big-endian bytes in a raw one.
bool readSample(FILE* file, bool plain, uint32_t maxValue, uint32_t* sample) {
    if (plain) {
        int64_t number = 0;
        if (!readNetpbmNumber(file, &number) || number > maxValue) return false;
        *sample = static_cast<uint32_t>(number);
        return true;
    }
    int high = std::fgetc(file);
    if (high == EOF) return false;
    uint32_t value = static_cast<uint32_t>(high);
    if (maxValue > 255) {
        int low = std::fgetc(file);
        if (low == EOF) return false;
        value = (value << 8) | static_cast<uint32_t>(low);
    }
    if (value > maxValue) return false;
    *sample = value;
    return true;
}

// A sample of 0 to maxValue as the 8-bit level that the colour rule takes: of 16 bits, that
// gives its high byte's verdict.
uint32_t toEightBits(uint32_t sample, uint32_t maxValue) {
    return static_cast<uint32_t>((uint64_t{sample} * 255 + maxValue / 2) / maxValue);
}

Failure readGreyRaster(FILE* file, bool plain, uint32_t samplesPerPixel, uint32_t maxValue, Image* image) {
    for (int32_t y = 0; y < image->height; y++) {
        for (int32_t x = 0; x < image->width; x++) {
            uint32_t samples[3] = {};
            for (uint32_t i = 0; i < samplesPerPixel; i++)
                if (!readSample(file, plain, maxValue, &samples[i]))
                    return {TOOL_ERR_PGM, "file ends early, or a sample is above the maximum value"};
            for (uint32_t& sample : samples) sample = toEightBits(sample, maxValue);
            if (isBlackPixel(samples, samplesPerPixel)) image->set(x, y);
        }
    }
    return {};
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
    NetpbmHeader header;
    uint64_t count = 0;
    Image result;
    Failure failure = readNetpbmHeader(file, &header);
    int64_t width = header.width;
    int64_t height = header.height;
    char kind = header.kind;
    if (!succeeded(failure)) {
        // The header's own reason stands.
    } else if (!pixelCount(width, height, &count)) {
        failure = {TOOL_ERR_BAD_SIZE, std::to_string(width) + " x " + std::to_string(height)};
    } else if (count > maxPixels) {
        failure = {TOOL_ERR_TOO_LARGE, std::to_string(width) + " x " + std::to_string(height)};
    } else if (!allocateImage(&result, static_cast<int32_t>(width), static_cast<int32_t>(height))) {
        failure = {TOOL_ERR_OUT_OF_MEMORY, {}};
    } else {
        switch (kind) {
            case '1': failure = readPlainRaster(file, &result); break;
            case '4': failure = readRawRaster(file, &result); break;
            default: {
                uint32_t samplesPerPixel = header.colour() ? 3 : 1;
                failure = readGreyRaster(file, header.plain(), samplesPerPixel, static_cast<uint32_t>(header.maxValue),
                                         &result);
            }
        }
    }
    closeReadStream(file);
    if (!succeeded(failure)) return failure;
    result.resolutionKnown = false;  // the Netpbm formats hold none
    *image = std::move(result);
    return {};
}

namespace {

bool writeUprightRaster(const FileSink& file, const Image& image) {
    size_t rowBytes = static_cast<size_t>((static_cast<uint64_t>(image.width) + 7) / 8);
    if (rowBytes == image.stride) {
        // Rows without padding: the raster goes to the file in one write.
        size_t rasterBytes = rowBytes * static_cast<size_t>(image.height);
        return file.write(file.context, image.row(0), rasterBytes) == 1;
    }
    for (int32_t y = 0; y < image.height; y++)
        if (file.write(file.context, image.row(y), rowBytes) != 1) return false;
    return true;
}

// The upright rows of a turned page, turned and written band by band, a band at most bandBytes
// (a row at least), so that no second page is made.
Failure writeTurnedRaster(const FileSink& file, const Image& stored, int32_t width, uint32_t threads,
                          size_t bandBytes) {
    size_t rowBytes = static_cast<size_t>((static_cast<uint64_t>(width) + 7) / 8);
    int32_t maxRows = static_cast<int32_t>(std::clamp<size_t>(bandBytes / rowBytes, 1, INT32_MAX));
    return turnUprightBands(stored, maxRows, turnWorkers(stored, threads), [&](const uint8_t* rows, int32_t rowCount) {
        if (file.write(file.context, rows, rowBytes * static_cast<size_t>(rowCount)) != 1)
            return Failure{TOOL_ERR_WRITE, std::strerror(errno)};
        return Failure{};
    });
}

}  // namespace

Failure writePbm(const FileSink& file, const Image& image, uint32_t threads, size_t bandBytes) {
    int32_t width = 0;
    int32_t height = 0;
    if (!uprightSize(image.viewPerspective, image.width, image.height, &width, &height))
        return {TOOL_ERR_BAD_ORIENTATION, {}};
    char head[64];
    int headBytes = std::snprintf(head, sizeof head, "P4\n%d %d\n", width, height);
    if (headBytes <= 0 || file.write(file.context, head, static_cast<size_t>(headBytes)) != 1)
        return {TOOL_ERR_WRITE, std::strerror(errno)};
    if (image.viewPerspective != 1) return writeTurnedRaster(file, image, width, threads, bandBytes);
    if (!writeUprightRaster(file, image)) return {TOOL_ERR_WRITE, std::strerror(errno)};
    return {};
}

}  // namespace calstool
