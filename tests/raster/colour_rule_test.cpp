// SPDX-License-Identifier: MIT
// colour_rule_test.cpp - the PNG and TIFF readers make the same page of the same grey and colour
// pixels: ramps of each primary, of green (where luminance rules differ most) and of grey, in
// PNG written by libpng and in TIFF written by libtiff, read by calstool's module and compared
// with each other and with the colour rule itself.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <string>
#include <vector>


#include "support/test_support.h"
#include "tools/host/colour_rule.h"
#include "tools/formats/module_parts.h"


namespace {

constexpr uint32_t kWidth = 256;  // one column a level
constexpr uint32_t kHeight = 6;

// Row r of the picture: red, green, blue, yellow and grey ramps, and a colour mixture.
void sampleAt(uint32_t x, uint32_t y, uint8_t rgb[3]) {
    uint8_t level = static_cast<uint8_t>(x);
    uint8_t ramps[kHeight][3] = {{level, 0, 0},        {0, level, 0},     {0, 0, level},
                                 {level, level, 0},    {level, level, level},
                                 {level, static_cast<uint8_t>(255 - level), static_cast<uint8_t>(level / 2)}};
    for (int i = 0; i < 3; i++) rgb[i] = ramps[y][i];
}

// The alpha of the pictures that have one: every level in each ramp, in another order than the
// levels of the colour.
uint8_t alphaAt(uint32_t x, uint32_t y) { return static_cast<uint8_t>((x * 37 + y * 101) % 256); }

// The samples of pixel (x, y): grey or colour, with alpha or without; the count is returned.
uint32_t pixelAt(uint32_t x, uint32_t y, bool grey, bool alpha, uint8_t samples[4]) {
    uint8_t rgb[3];
    sampleAt(x, y, rgb);
    uint32_t count = 0;
    if (grey) {
        samples[count++] = rgb[1];
    } else {
        for (int i = 0; i < 3; i++) samples[count++] = rgb[i];
    }
    if (alpha) samples[count++] = alphaAt(x, y);
    return count;
}

// A folder of the test process's own, removed when it ends.
std::string tempPath(const std::string& name) {
    static calstest::TempDir dir;
    return dir.path(name);
}

bool writePngRamps(const std::string& path, bool grey, bool alpha) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> row(kWidth * 4);
    bool ok = false;
    int type = grey ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                    : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        png_set_IHDR(png, info, kWidth, kHeight, 8, type,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (uint32_t y = 0; y < kHeight; y++) {
            for (uint32_t x = 0, at = 0; x < kWidth; x++) at += pixelAt(x, y, grey, alpha, row.data() + at);
            png_write_row(png, row.data());
        }
        png_write_end(png, info);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}

// With alpha, an unassociated one (ExtraSamples 2): the samples as the PNG holds them.
bool writeTiffRamps(const std::string& path, bool grey, bool alpha) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) return false;
    uint16_t samples = static_cast<uint16_t>((grey ? 1 : 3) + (alpha ? 1 : 0));
    uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth) && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight) &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples) &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kHeight) &&
              (!alpha || TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra));
    std::vector<uint8_t> row(kWidth * samples);
    for (uint32_t y = 0; ok && y < kHeight; y++) {
        for (uint32_t x = 0, at = 0; x < kWidth; x++) at += pixelAt(x, y, grey, alpha, row.data() + at);
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
    TIFFClose(tiff);
    return ok;
}

struct Page {
    std::vector<uint8_t> bits;
    uint32_t stride = 0;
};

int32_t allocatePage(void* context, RasterBitmap* bitmap) {
    auto* page = static_cast<Page*>(context);
    page->stride = static_cast<uint32_t>((bitmap->width + 31) / 32 * 4);
    page->bits.assign(static_cast<size_t>(page->stride) * static_cast<size_t>(bitmap->height), 0);
    bitmap->stride = page->stride;
    bitmap->bits = page->bits.data();
    return 1;
}

using Reader = int32_t (*)(const char*, const RasterAllocator*, RasterBitmap*, RasterMessage*);

Page readWith(Reader reader, const std::string& path) {
    Page page;
    RasterAllocator allocator{&page, allocatePage, 0, uint64_t{2} << 30};
    RasterBitmap bitmap{};
    RasterMessage message{};
    EXPECT_EQ(reader(path.c_str(), &allocator, &bitmap, &message), 1) << message.text;
    return page;
}

bool black(const Page& page, uint32_t x, uint32_t y) {
    return !page.bits.empty() && (page.bits[y * page.stride + x / 8] >> (7 - x % 8)) & 1;
}

// With a straight alpha too: libtiff's RGBA reader would multiply it in first and round, and a
// few hundred pixels of these ramps would then come out otherwise than from the PNG.
TEST(ColourRule, PngAndTiffMakeTheSamePageOfTheSamePixels) {
    for (int kind = 0; kind < 4; kind++) {
        bool grey = kind & 1;
        bool alpha = kind & 2;
        SCOPED_TRACE(std::string(grey ? "grey" : "colour") + (alpha ? " and alpha" : ""));
        std::string png = tempPath("ramps.png");
        std::string tif = tempPath("ramps.tif");
        ASSERT_TRUE(writePngRamps(png, grey, alpha));
        ASSERT_TRUE(writeTiffRamps(tif, grey, alpha));
        Page fromPng = readWith(calstool::raster::readPng, png);
        Page fromTiff = readWith(calstool::raster::readTiff, tif);
        int disagreements = 0;
        int wrong = 0;
        for (uint32_t y = 0; y < kHeight; y++)
            for (uint32_t x = 0; x < kWidth; x++) {
                uint8_t samples[4];
                uint32_t count = pixelAt(x, y, grey, alpha, samples);
                bool expected = calstool::isBlackPixel(samples, count);
                disagreements += black(fromPng, x, y) != black(fromTiff, x, y);
                wrong += black(fromPng, x, y) != expected;
            }
        EXPECT_EQ(disagreements, 0);
        EXPECT_EQ(wrong, 0);
    }
}

// The green ramp turns white where its luma reaches 128: at level 218 (0.587 x 218 = 128.0).
TEST(ColourRule, GreenTurnsWhereItsLumaReachesHalf) {
    EXPECT_TRUE(calstool::isBlackColour(0, 217, 0));
    EXPECT_FALSE(calstool::isBlackColour(0, 218, 0));
    EXPECT_FALSE(calstool::isBlack(255, 127));  // white on white, however transparent
    EXPECT_FALSE(calstool::isBlack(0, 127));    // black, more than half transparent: the paper shows
    EXPECT_TRUE(calstool::isBlack(0, 128));     // black, less than half transparent
    EXPECT_EQ(calstool::isBlackColourPremultiplied(0, 0, 0, 128), calstool::isBlack(0, 128));
}

}  // namespace
