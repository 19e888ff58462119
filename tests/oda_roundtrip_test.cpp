// SPDX-License-Identifier: MIT
// oda_roundtrip_test.cpp - CALS Type 2 through the entry points with the real codec: pixels come
// back for grids from one tile to 400 and for every view perspective, the saved file keeps the
// document layout outside the tile data, and the same document without its text header is
// identified as format 130 and loads as a bare document.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Common/CT2Tools/oda.h"
#include "filter/calsfilter.h"
#include "host/kernel.h"
#include "oda_test_support.h"
#include "platform/kernel/kernel_testing.h"
#include "support/file_bytes.h"
#include "support/leak_check.h"
#include "support/requests.h"
#include "support/test_support.h"

using calstest::bigEndian32At;
using calstest::Bitmap;
using calstest::infoFile;
using calstest::loadFile;
using calstest::Pattern;
using calstest::TempDir;

namespace {

constexpr size_t kHeaderSize = 2048;

// White, with a mark in every tile whose length and place depend on the tile's index, so that a
// tile decoded into another tile's place shows. Cheap to fill and to encode at any size.
void markTiles(Bitmap& bitmap) {
    int32_t columns = (bitmap.desc.width + 511) / 512;
    int32_t rows = (bitmap.desc.height + 511) / 512;
    for (int32_t ty = 0; ty < rows; ty++) {
        for (int32_t tx = 0; tx < columns; tx++) {
            int32_t index = ty * columns + tx;
            int32_t y = ty * 512 + (index * 7) % 512;
            int32_t x0 = tx * 512 + (index * 13) % 256;
            if (y >= bitmap.desc.height) continue;
            for (int32_t x = x0; x < x0 + 1 + index % 200 && x < bitmap.desc.width; x++) bitmap.set(x, y);
        }
    }
}

class OdaRoundTripTest : public calstest::LeakCheckedTest {
protected:
    static int32_t save(Bitmap& bitmap, const std::string& path) {
        return calstest::saveFile(path, bitmap, FMT_CALS_TYPE2);
    }

    // The saved file and the bare document cut from it both load to the bitmap's pixels.
    void expectRoundTrip(Bitmap& bitmap, const std::string& name) {
        std::string path = dir.path(name + ".cal");
        ASSERT_EQ(save(bitmap, path), FLT_SUCCESS);
        Bitmap loaded(bitmap.desc.width, bitmap.desc.height);
        ASSERT_EQ(loadFile(path, loaded), FLT_SUCCESS);
        EXPECT_EQ(calstest::firstDifference(bitmap, loaded), "") << "with the text header";

        std::vector<uint8_t> file = calstest::readFile(path);
        std::string barePath = dir.path(name + ".oda");
        calstest::writeFile(barePath, std::vector<uint8_t>(file.begin() + kHeaderSize, file.end()));
        Bitmap bare(bitmap.desc.width, bitmap.desc.height);
        ASSERT_EQ(loadFile(barePath, bare), FLT_SUCCESS);
        EXPECT_EQ(calstest::firstDifference(bitmap, bare), "") << "bare";
    }

    TempDir dir;
};

TEST_F(OdaRoundTripTest, PixelsComeBack) {
    struct Case {
        int32_t width, height;
        Pattern pattern;
    };
    const Case cases[] = {{1, 1, Pattern::Black},          {511, 1, Pattern::Noise},   {512, 512, Pattern::Drawing},
                          {513, 513, Pattern::Checker},    {640, 480, Pattern::Drawing}, {1000, 1500, Pattern::Noise},
                          {3000, 700, Pattern::Drawing},   {100, 2000, Pattern::White}};
    for (const Case& c : cases) {
        std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(name);
        Bitmap bitmap(c.width, c.height);
        calstest::fill(bitmap, c.pattern, 7);
        expectRoundTrip(bitmap, name);
    }
}

TEST_F(OdaRoundTripTest, FourHundredTiles) {
    Bitmap bitmap(20 * 512, 20 * 512);
    markTiles(bitmap);
    expectRoundTrip(bitmap, "tiles400");
    FileInfo fileInfo{};
    ASSERT_EQ(infoFile(dir.path("tiles400.cal"), &fileInfo), FLT_SUCCESS);
    EXPECT_EQ(fileInfo.width, 10240u);
    EXPECT_EQ(fileInfo.height, 10240u);
    // 400 tiles: 1200 bytes of tile-type list, as the lengths say.
    std::vector<uint8_t> file = calstest::readFile(dir.path("tiles400.cal"));
    EXPECT_EQ(bigEndian32At(file, kHeaderSize + 357), 1200u);
}

// Every view perspective: the text header carries it and fltInfo reports it back, the codec sees
// the pixels unturned, and the bitmap keeps its own. The bare document states what its page holds,
// the stored rows unturned (pel path 0, line progression 270: view perspective 1), and the
// resolution of its profile.
TEST_F(OdaRoundTripTest, EveryViewPerspective) {
    for (int32_t perspective = 1; perspective <= 8; perspective++) {
        SCOPED_TRACE(perspective);
        Bitmap bitmap(1100, 600);
        calstest::fill(bitmap, Pattern::Drawing, 3);
        bitmap.desc.viewPerspective = perspective;
        bitmap.desc.xResolution = 400;
        std::string name = "perspective" + std::to_string(perspective);
        expectRoundTrip(bitmap, name);
        EXPECT_EQ(+bitmap.desc.viewPerspective, perspective);

        FileInfo fileInfo{};
        ASSERT_EQ(infoFile(dir.path(name + ".cal"), &fileInfo), FLT_SUCCESS);
        EXPECT_EQ(fileInfo.formatCode, uint32_t{FMT_CALS_TYPE2});
        EXPECT_EQ(fileInfo.viewPerspective, perspective);
        EXPECT_EQ(fileInfo.xResolution, 400u);

        FileInfo bareInfo{};
        ASSERT_EQ(infoFile(dir.path(name + ".oda"), &bareInfo), FLT_SUCCESS);
        EXPECT_EQ(bareInfo.formatCode, uint32_t{FMT_CALS_TYPE2});
        EXPECT_EQ(std::u16string(bareInfo.compressionName), u"CCITT G4,Tiled");
        EXPECT_EQ(bareInfo.width, 1100u);
        EXPECT_EQ(bareInfo.height, 600u);
        EXPECT_EQ(bareInfo.viewPerspective, 1);
        EXPECT_EQ(bareInfo.xResolution, 400u);
    }
}

// The file the filter saves for the 640 x 480 example is the fixture's outside the tile data:
// every byte up to the first tile's data but the two lengths that depend on the tiles, which hold
// what the tiles that follow add up to.
TEST_F(OdaRoundTripTest, SavedFileKeepsTheLayoutOutsideTheTileData) {
    odatest::Fixture fixture = odatest::loadFixture("type2_640x480_300dpi.txt");
    Bitmap bitmap(640, 480);
    calstest::fill(bitmap, Pattern::Drawing, 11);
    std::string path = dir.path("layout.cal");
    ASSERT_EQ(save(bitmap, path), FLT_SUCCESS);
    std::vector<uint8_t> file = calstest::readFile(path);
    const size_t contentLength = kHeaderSize + 295;
    const size_t sequenceLength = kHeaderSize + 369;
    const size_t firstTileLength = kHeaderSize + 375;
    ASSERT_GT(file.size(), kHeaderSize + 379);
    for (size_t at = 0; at < kHeaderSize + 379; at++) {
        bool varies = (at >= contentLength && at < contentLength + 4) ||
                      (at >= sequenceLength && at < sequenceLength + 4) ||
                      (at >= firstTileLength && at < firstTileLength + 4);
        if (varies) continue;
        ASSERT_EQ(file[at], fixture.bytes[at]) << "file offset " << at;
    }
    size_t at = kHeaderSize + 373;
    for (int tile = 0; tile < 2; tile++) {
        ASSERT_LE(at + 6, file.size());
        ASSERT_EQ(file[at], 0x04);
        ASSERT_EQ(file[at + 1], 0x84);
        at += 6 + bigEndian32At(file, at + 2);
    }
    EXPECT_EQ(at, file.size());
    EXPECT_EQ(bigEndian32At(file, sequenceLength), file.size() - (kHeaderSize + 373));
    EXPECT_EQ(bigEndian32At(file, contentLength), file.size() - (kHeaderSize + 299));
}

// Cut anywhere inside the tiles, the file fails to load and leaks nothing.
TEST_F(OdaRoundTripTest, FileCutInsideTheTilesFails) {
    Bitmap bitmap(1000, 600);
    calstest::fill(bitmap, Pattern::Drawing, 5);
    std::string path = dir.path("cut.cal");
    ASSERT_EQ(save(bitmap, path), FLT_SUCCESS);
    std::vector<uint8_t> file = calstest::readFile(path);
    std::string cutPath = dir.path("cut-short.cal");
    for (size_t size : {size_t{2430}, file.size() / 2, file.size() - 1}) {
        SCOPED_TRACE(size);
        calstest::writeFile(cutPath, std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size)));
        Bitmap loaded(1000, 600);
        int32_t result = loadFile(cutPath, loaded);
        EXPECT_TRUE(result == FLT_ERR_FILE_READ || result == FLT_ERR_FILE_FORMAT) << result;
    }
}

}  // namespace
