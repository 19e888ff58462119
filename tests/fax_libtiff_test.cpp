// SPDX-License-Identifier: MIT
// fax_libtiff_test.cpp - our Group 4 codec checked against libtiff's, in both directions: every
// image we code decodes with libtiff to the same pixels, and every stream libtiff codes decodes
// with ours to the same pixels. The streams themselves may differ.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "fax_test_helpers.h"
#include "host/fax.h"
#include "host/kernel.h"

#if CALS_HAVE_LIBTIFF

namespace {

using calstest::Bitmap;
using calstest::firstDifference;

class FaxAgainstLibtiff : public ::testing::Test {
protected:
    void SetUp() override { faxtest::silenceLibtiff(); }
    calstest::TempDir dir;
};

TEST_F(FaxAgainstLibtiff, OurStreamsDecodeWithLibtiff) {
    for (const faxtest::NamedImage& item : faxtest::generatedImages()) {
        const Bitmap& image = item.image;
        std::vector<uint8_t> stream = faxtest::encodeOurs(image);
        Bitmap decoded(1, 1);
        ASSERT_TRUE(faxtest::decodeLibtiff(stream, image.desc.width, image.desc.height, dir.path("ours.tif"), decoded))
            << item.name;
        EXPECT_EQ(firstDifference(image, decoded), "") << item.name;
    }
}

TEST_F(FaxAgainstLibtiff, LibtiffStreamsDecodeWithOurs) {
    for (const faxtest::NamedImage& item : faxtest::generatedImages()) {
        const Bitmap& image = item.image;
        std::vector<uint8_t> stream = faxtest::encodeLibtiff(image, dir.path("theirs.tif"));
        ASSERT_FALSE(stream.empty()) << item.name;
        Bitmap decoded(image.desc.width, image.desc.height);
        ASSERT_EQ(faxtest::decodeOurs(stream, image.desc.width, image.desc.height, decoded), FLT_SUCCESS) << item.name;
        EXPECT_EQ(firstDifference(image, decoded), "") << item.name;
    }
}

// The sample pages: their streams were written by other tools; ours must give libtiff's pixels,
// and our stream of those pixels must decode with libtiff to them again.
// The corpus is outside the repository: absent, the test skips; present, every page must be there,
// since a page gone missing would otherwise pass in silence.
TEST_F(FaxAgainstLibtiff, CorpusPages) {
    const char* const names[] = {"text400-01.tif", "drawing.tif", "dither.tif"};
    std::vector<std::string> missing;
    for (const char* name : names)
        if (!calstest::fileExists(faxtest::corpusPath(name))) missing.push_back(name);
    if (missing.size() == std::size(names)) GTEST_SKIP() << "the sample corpus is not present at " << CALS_CORPUS_DIR;
    for (const std::string& name : missing) ADD_FAILURE() << "the sample corpus lacks " << name;
    int pages = 0;
    for (const char* name : names) {
        std::string path = faxtest::corpusPath(name);
        if (!calstest::fileExists(path)) continue;
        faxtest::CorpusPage page;
        ASSERT_TRUE(faxtest::readCorpusPage(path, page)) << name;
        pages++;
        Bitmap decoded(static_cast<int32_t>(page.width), static_cast<int32_t>(page.rows));
        ASSERT_EQ(faxtest::decodeOurs(page.stream, page.width, page.rows, decoded), FLT_SUCCESS) << name;
        EXPECT_EQ(firstDifference(page.pixels, decoded), "") << name;

        std::vector<uint8_t> ours = faxtest::encodeOurs(page.pixels);
        Bitmap again(1, 1);
        ASSERT_TRUE(faxtest::decodeLibtiff(ours, page.width, page.rows, dir.path("page.tif"), again)) << name;
        EXPECT_EQ(firstDifference(page.pixels, again), "") << name;
    }
    std::printf("compared %d sample pages of %zu from %s\n", pages, std::size(names), CALS_CORPUS_DIR);
}

// Every tile that faxSaveTiled writes is a 512 x 512 stream of its own that libtiff decodes to
// the tile's pixels, white past the image's edges.
TEST_F(FaxAgainstLibtiff, TilesOfATiledSaveDecodeWithLibtiff) {
    Bitmap image(1300, 700);
    calstest::fill(image, calstest::Pattern::Drawing);
    faxtest::fillNoise(image, 0.3, 5);
    uint32_t count = 3 * 2;
    std::vector<uint32_t> offsets(count), sizes(count);
    std::string path = dir.path("tiles.ca2");
    int64_t handle = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT | KERN_O_TRUNC, KERN_S_IWRITE);
    ASSERT_GE(handle, 0);
    TileTable table{512, 512, offsets.data(), sizes.data(), count};
    ASSERT_EQ(faxSaveTiled(nullptr, handle, &image.desc, &table, nullptr, 6, 1, FMT_CALS_TYPE2, 0, 0, 0, 0, 0), FLT_SUCCESS);
    kernClose(handle);
    std::vector<uint8_t> file = calstest::readFile(path);
    for (uint32_t tile = 0; tile < count; tile++) {
        std::vector<uint8_t> stream(file.begin() + offsets[tile], file.begin() + offsets[tile] + sizes[tile]);
        Bitmap decoded(1, 1);
        ASSERT_TRUE(faxtest::decodeLibtiff(stream, 512, 512, dir.path("tile.tif"), decoded)) << "tile " << tile;
        int32_t left = static_cast<int32_t>(tile % 3) * 512, top = static_cast<int32_t>(tile / 3) * 512;
        for (int32_t y = 0; y < 512; y++)
            for (int32_t x = 0; x < 512; x++) {
                bool expected = left + x < 1300 && top + y < 700 && image.get(left + x, top + y);
                ASSERT_EQ(decoded.get(x, y), expected) << "tile " << tile << " at " << x << "," << y;
            }
    }
}

}  // namespace

#else

TEST(FaxAgainstLibtiff, NeedsLibtiff) { GTEST_SKIP() << "built without libtiff"; }

#endif
