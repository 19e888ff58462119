// SPDX-License-Identifier: MIT
// ct4_roundtrip_test.cpp - CT4 files through the fax codec: what the writer puts down for the
// example bitmaps, pixels back after a load for one tile up to 2360 tiles, raw-flagged tiles,
// widened widths, hand-renumbered indexes, and every failure of a save or load in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Common/CT4Tools/ct4.h"
#include "filter/calsfilter.h"
#include "host/kernel.h"
#include "platform/kernel/kernel_testing.h"
#include "support/file_bytes.h"
#include "support/leak_check.h"
#include "support/requests.h"
#include "support/test_support.h"

using calstest::Bitmap;
using calstest::infoFile;
using calstest::loadFile;
using calstest::Pattern;
using calstest::TempDir;

namespace {

int32_t save(const std::string& path, Bitmap& bitmap) { return calstest::saveFile(path, bitmap, FMT_CT4); }

// Loads a CT4 file into a bitmap of the size that fltInfo reports.
Bitmap loadAsReported(const std::string& path, int32_t* result) {
    FileInfo fileInfo{};
    *result = infoFile(path, &fileInfo);
    Bitmap loaded(int32_t(fileInfo.width), int32_t(fileInfo.height));
    if (*result == FLT_SUCCESS) *result = loadFile(path, loaded);
    return loaded;
}

// Sparse diagonal strokes and rules, written a byte at a time: quick to draw on 600 megapixels.
void drawStrokes(Bitmap& bitmap) {
    uint32_t rowBytes = uint32_t(bitmap.desc.width + 7) / 8;
    for (int32_t y = 0; y < bitmap.desc.height; y++) {
        uint8_t* row = bitmap.pixels.data() + size_t(y) * bitmap.desc.bytesPerLine;
        if (y % 389 == 0) {
            std::memset(row, 0xFF, rowBytes);
            continue;
        }
        for (uint32_t b = uint32_t(y) % 61; b < rowBytes; b += 61) row[b] = 0x3C;
    }
    if (bitmap.desc.width % 8) {  // keep the padding white: the comparisons look at whole rows
        uint8_t keep = uint8_t(0xFF00 >> (bitmap.desc.width % 8));
        for (int32_t y = 0; y < bitmap.desc.height; y++) bitmap.pixels[size_t(y) * bitmap.desc.bytesPerLine + rowBytes - 1] &= keep;
    }
}

// Random bits over one 512 x 512 tile (white past the width): coded in G4 they would take more
// than the raw size.
void fillNoiseTile(Bitmap& bitmap, int32_t tileX, int32_t tileY, uint32_t seed) {
    std::mt19937 random(seed);
    int32_t width = bitmap.desc.width;
    for (int32_t y = tileY * 512; y < (tileY + 1) * 512 && y < bitmap.desc.height; y++) {
        for (int32_t x = tileX * 512; x < (tileX + 1) * 512 && x < width; x += 8) {
            uint8_t bits = uint8_t(random());
            if (width - x < 8) bits &= uint8_t(0xFF00 >> (width - x));
            bitmap.pixels[size_t(y) * bitmap.desc.bytesPerLine + size_t(x) / 8] = bits;
        }
    }
}

struct IndexEntry {
    uint32_t number, flag, size;
};

std::vector<IndexEntry> indexOf(const std::vector<uint8_t>& file, uint32_t tileCount) {
    std::vector<IndexEntry> entries;
    for (uint32_t i = 0; i < tileCount; i++) {
        const uint8_t* e = &file[CT4_HEADER_SIZE + 4 * i];
        entries.push_back({e[0], e[1], uint32_t(e[2] | e[3] << 8)});
    }
    return entries;
}

uint64_t totalSize(const std::vector<IndexEntry>& entries) {
    uint64_t total = 0;
    for (const IndexEntry& e : entries) total += e.size;
    return total;
}

class Ct4RoundTripTest : public calstest::LeakCheckedTest {
protected:
    TempDir dir;
};

// ---- the example files ----

TEST_F(Ct4RoundTripTest, ExampleFilesHaveTheExactHeaderIndexAndCellBlock) {
    struct Case {
        const char* fixtureName;
        int32_t width, height, resolution;
        uint32_t tiles, cells, dataStart;
    } cases[] = {
        {"header_2000x3000_300dpi.bin", 2000, 3000, 300, 24, 6, 248},
        {"header_400x300_200dpi.bin", 400, 300, 200, 1, 1, 136},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixtureName);
        Bitmap bitmap(c.width, c.height);
        bitmap.desc.xResolution = c.resolution;
        bitmap.desc.yResolution = c.resolution;
        calstest::fill(bitmap, Pattern::Drawing);
        std::string path = dir.path("example.ct4");
        ASSERT_EQ(save(path, bitmap), FLT_SUCCESS);
        std::vector<uint8_t> file = calstest::readFile(path);
        ASSERT_GE(file.size(), c.dataStart);
        EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + CT4_HEADER_SIZE),
                  calstest::fixtureBytes(std::string("ct4/") + c.fixtureName));
        std::vector<IndexEntry> entries = indexOf(file, c.tiles);
        for (uint32_t i = 0; i < c.tiles; i++) {
            EXPECT_EQ(entries[i].number, i);
            EXPECT_EQ(entries[i].flag, 0u);  // a drawing codes well below the raw size
            EXPECT_GT(entries[i].size, 0u);
        }
        EXPECT_EQ(std::vector<uint8_t>(file.begin() + 128 + 4 * c.tiles, file.begin() + c.dataStart),
                  std::vector<uint8_t>(4 * c.cells, 0));
        // The tile data run from dataStart to the end of the file, with no gaps.
        EXPECT_EQ(file.size(), c.dataStart + totalSize(entries));

        FileInfo fileInfo{};
        ASSERT_EQ(infoFile(path, &fileInfo), FLT_SUCCESS);
        EXPECT_EQ(fileInfo.formatCode, uint32_t(FMT_CT4));
        EXPECT_EQ(fileInfo.width, uint32_t(c.width));
        EXPECT_EQ(fileInfo.height, uint32_t(c.height));
        EXPECT_EQ(fileInfo.viewPerspective, 1);
        EXPECT_EQ(fileInfo.xResolution, uint32_t(c.resolution));
        EXPECT_EQ(fileInfo.yResolution, uint32_t(c.resolution));
        Bitmap loaded(c.width, c.height);
        ASSERT_EQ(loadFile(path, loaded), FLT_SUCCESS);
        EXPECT_EQ(calstest::firstDifference(bitmap, loaded), "");
    }
}

// ---- pixels back ----

TEST_F(Ct4RoundTripTest, PixelsComeBackForSizesFromOneTileUp) {
    struct Case {
        int32_t width, height;
        Pattern pattern;
    } cases[] = {
        {8, 1, Pattern::Black},         {512, 512, Pattern::Drawing},  {512, 512, Pattern::White},
        {512, 513, Pattern::Checker},   {1024, 1024, Pattern::Black},  {1536, 1100, Pattern::Drawing},
        {2000, 3000, Pattern::Checker}, {4096, 64, Pattern::Noise},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        Bitmap bitmap(c.width, c.height);
        calstest::fill(bitmap, c.pattern, 7);
        std::string path = dir.path("sizes.ct4");
        ASSERT_EQ(save(path, bitmap), FLT_SUCCESS);
        int32_t result = 0;
        Bitmap loaded = loadAsReported(path, &result);
        ASSERT_EQ(result, FLT_SUCCESS);
        EXPECT_EQ(calstest::firstDifference(bitmap, loaded), "");
    }
}

// Tiles of random bits exceed the raw size in G4: the codec stores them raw and flags them, the
// index carries the flag as 128, and the load hands it back.
TEST_F(Ct4RoundTripTest, RawFlaggedTilesComeBack) {
    Bitmap bitmap(1500, 1500);  // 3 x 3 tiles
    drawStrokes(bitmap);
    fillNoiseTile(bitmap, 0, 0, 1);
    fillNoiseTile(bitmap, 2, 1, 2);  // an edge tile: 476 of its 512 columns lie in the image
    fillNoiseTile(bitmap, 1, 2, 3);  // a bottom tile of 476 lines
    std::string path = dir.path("raw.ct4");
    ASSERT_EQ(save(path, bitmap), FLT_SUCCESS);
    std::vector<uint8_t> file = calstest::readFile(path);
    std::vector<IndexEntry> entries = indexOf(file, 9);
    for (uint32_t i = 0; i < 9; i++) {
        SCOPED_TRACE(i);
        bool noisy = i == 0 || i == 5 || i == 7;
        EXPECT_EQ(entries[i].flag, noisy ? 128u : 0u);
        EXPECT_LE(entries[i].size, 32768u);
    }
    EXPECT_EQ(file.size(), 128 + 4 * (9 + 6) + totalSize(entries));
    Bitmap loaded(1504, 1500);
    ASSERT_EQ(loadFile(path, loaded), FLT_SUCCESS);
    Bitmap expected(1504, 1500);
    for (int32_t y = 0; y < 1500; y++) std::memcpy(&expected.pixels[size_t(y) * 188], &bitmap.pixels[size_t(y) * 188], 188);
    EXPECT_EQ(calstest::firstDifference(expected, loaded), "");
}

// 20000 x 30000 pixels: 40 x 59 = 2360 tiles, every entry numbered 0, some tiles raw.
TEST_F(Ct4RoundTripTest, TwentyThreeHundredSixtyTilesComeBack) {
    Bitmap bitmap(20000, 30000);
    drawStrokes(bitmap);
    fillNoiseTile(bitmap, 0, 0, 11);
    fillNoiseTile(bitmap, 17, 31, 12);  // tile 31 x 40 + 17 = 1257
    fillNoiseTile(bitmap, 38, 57, 13);  // tile 57 x 40 + 38 = 2318
    std::string path = dir.path("big.ct4");
    ASSERT_EQ(save(path, bitmap), FLT_SUCCESS);
    std::vector<uint8_t> file = calstest::readFile(path);
    ASSERT_GT(file.size(), 9592u);
    EXPECT_EQ(file[12], 0);  // tileCountByte
    EXPECT_EQ(file[36], 6);  // indexKind
    EXPECT_EQ(calstest::bigEndian32At(file, 8), 9592u);
    std::vector<IndexEntry> entries = indexOf(file, 2360);
    uint32_t flagged = 0;
    for (const IndexEntry& e : entries) {
        EXPECT_EQ(e.number, 0u);
        flagged += e.flag == 128;
    }
    EXPECT_EQ(entries[0].flag, 128u);
    EXPECT_EQ(entries[1257].flag, 128u);
    EXPECT_EQ(entries[2318].flag, 128u);
    EXPECT_EQ(flagged, 3u);
    EXPECT_EQ(file.size(), 9592 + totalSize(entries));

    Bitmap loaded(20000, 30000);
    ASSERT_EQ(loadFile(path, loaded), FLT_SUCCESS);
    EXPECT_EQ(calstest::firstDifference(bitmap, loaded), "");
}

// ---- widths that are not a multiple of 8 ----

// The file holds the width widened to the next multiple of 8, so that the reader's tile grid is
// the writer's; the extra columns are white even where the caller's padding bits are set, and
// the caller's pixels are left as they were.
TEST_F(Ct4RoundTripTest, WidthsAreWidenedToAMultipleOf8WithWhiteColumns) {
    struct Case {
        int32_t width, height;
        uint32_t extraBytesPerLine;
        bool blackPadding;
    } cases[] = {
        {1, 1, 0, true},     {7, 5, 2, true},      {513, 512, 0, true},  {513, 40, 4, false},
        {1001, 77, 3, true}, {1025, 600, 0, true}, {519, 1030, 1, true}, {4095, 9, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        uint32_t rowBytes = uint32_t(c.width + 7) / 8;
        Bitmap bitmap(c.width, c.height, rowBytes + c.extraBytesPerLine);
        calstest::fill(bitmap, Pattern::Drawing);
        if (c.blackPadding) {
            for (int32_t y = 0; y < c.height; y++) {
                uint8_t* row = &bitmap.pixels[size_t(y) * bitmap.desc.bytesPerLine];
                row[rowBytes - 1] |= uint8_t(0xFF >> (c.width % 8));
                for (uint32_t b = rowBytes; b < bitmap.desc.bytesPerLine; b++) row[b] = 0xFF;
            }
        }
        std::vector<uint8_t> pixelsBefore = bitmap.pixels;
        BitmapDesc descBefore = bitmap.desc;
        std::string path = dir.path("narrow.ct4");
        ASSERT_EQ(save(path, bitmap), FLT_SUCCESS);
        EXPECT_EQ(bitmap.pixels, pixelsBefore);
        EXPECT_EQ(0, std::memcmp(&bitmap.desc, &descBefore, sizeof descBefore));

        int32_t widened = (c.width + 7) & ~7;
        FileInfo fileInfo{};
        ASSERT_EQ(infoFile(path, &fileInfo), FLT_SUCCESS);
        EXPECT_EQ(fileInfo.width, uint32_t(widened));
        int32_t result = 0;
        Bitmap loaded = loadAsReported(path, &result);
        ASSERT_EQ(result, FLT_SUCCESS);
        std::string difference;
        for (int32_t y = 0; y < c.height && difference.empty(); y++)
            for (int32_t x = 0; x < widened && difference.empty(); x++)
                if (loaded.get(x, y) != (x < c.width && bitmap.get(x, y)))
                    difference = std::to_string(x) + "," + std::to_string(y);
        EXPECT_EQ(difference, "");
    }
}

// ---- indexes renumbered by hand ----

std::string saveAndRenumber(const TempDir& dir, Bitmap& bitmap, uint32_t tileCount,
                            uint32_t (*number)(uint32_t entry)) {
    std::string path = dir.path("renumbered.ct4");
    EXPECT_EQ(save(path, bitmap), FLT_SUCCESS);
    std::vector<uint8_t> file = calstest::readFile(path);
    for (uint32_t i = 0; i < tileCount; i++) file[CT4_HEADER_SIZE + 4 * i] = uint8_t(number(i));
    calstest::writeFile(path, file);
    return path;
}

// Tile numbers that start again after 255 load into distinct slots through the move by 256.
TEST_F(Ct4RoundTripTest, NumbersRestartingAfter255LoadIntoTheirOwnSlots) {
    Bitmap bitmap(512 * 15, 512 * 20);  // 300 tiles
    calstest::fill(bitmap, Pattern::Drawing);
    std::string path = saveAndRenumber(dir, bitmap, 300, [](uint32_t i) { return i % 256; });
    Bitmap loaded(512 * 15, 512 * 20);
    ASSERT_EQ(loadFile(path, loaded), FLT_SUCCESS);
    EXPECT_EQ(calstest::firstDifference(bitmap, loaded), "");
}

// Two entries on one slot leave another slot empty: it loads as a white tile.
TEST_F(Ct4RoundTripTest, ASlotThatNoEntryFillsLoadsWhite) {
    Bitmap bitmap(1024, 512);  // 2 tiles
    calstest::fill(bitmap, Pattern::Black);
    // Entry 0 (tile 0's data) takes slot 1; entry 1 lands there too and replaces it.
    std::string path = saveAndRenumber(dir, bitmap, 2, [](uint32_t) { return 1u; });
    Bitmap loaded(1024, 512);
    calstest::fill(loaded, Pattern::Checker);
    ASSERT_EQ(loadFile(path, loaded), FLT_SUCCESS);
    Bitmap expected(1024, 512);
    for (int32_t y = 0; y < 512; y++)
        for (int32_t x = 512; x < 1024; x++) expected.set(x, y);
    EXPECT_EQ(calstest::firstDifference(expected, loaded), "");
}

// A file without cells: the tile data follow the index at once, and dataStart is not looked at.
TEST_F(Ct4RoundTripTest, CellCountZeroLoadsTheTilesRightAfterTheIndex) {
    Bitmap bitmap(2000, 3000);  // 24 tiles, 6 cells as written
    calstest::fill(bitmap, Pattern::Drawing);
    std::string path = dir.path("cells.ct4");
    ASSERT_EQ(save(path, bitmap), FLT_SUCCESS);
    std::vector<uint8_t> written = calstest::readFile(path);
    const size_t indexEnd = CT4_HEADER_SIZE + 4 * 24;
    ASSERT_GT(written.size(), indexEnd + 4 * 6);
    std::vector<uint8_t> file = written;
    file.erase(file.begin() + indexEnd, file.begin() + indexEnd + 4 * 6);  // no cell block
    file[26] = 0;                                                          // cellCount
    file[8] = 0x7F, file[9] = 0xFF, file[10] = 0xFF, file[11] = 0xFF;      // dataStart far away
    calstest::writeFile(path, file);
    Bitmap loaded(2000, 3000);
    ASSERT_EQ(loadFile(path, loaded), FLT_SUCCESS);
    EXPECT_EQ(calstest::firstDifference(bitmap, loaded), "");
}

// An index of empty tiles reads no tile data, wherever dataStart points.
TEST_F(Ct4RoundTripTest, AnIndexOfEmptyTilesLoadsWhite) {
    std::vector<uint8_t> file = calstest::fixtureBytes("ct4/header_2000x3000_300dpi.bin");
    file[8] = 0x00, file[9] = 0x10;  // dataStart 1 MiB, beyond the end
    for (uint32_t i = 0; i < 24; i++) file.insert(file.end(), {uint8_t(i), 0, 0, 0});
    std::string path = dir.path("empty.ct4");
    calstest::writeFile(path, file);
    Bitmap loaded(2000, 3000);
    calstest::fill(loaded, Pattern::Black);
    ASSERT_EQ(loadFile(path, loaded), FLT_SUCCESS);
    EXPECT_EQ(calstest::firstDifference(Bitmap(2000, 3000), loaded), "");
}

// ---- every failure in turn ----

// Each write of a save made short in turn: the writes of the filter give FLT_ERR_FILE_WRITE,
// those of the codec its own failure, and nothing is left allocated.
TEST_F(Ct4RoundTripTest, EveryShortWriteOfASaveFails) {
    Bitmap bitmap(1100, 600);  // 3 x 2 tiles
    calstest::fill(bitmap, Pattern::Drawing);
    fillNoiseTile(bitmap, 1, 0, 5);
    std::string path = dir.path("writes.ct4");
    kernTestReset();
    ASSERT_EQ(save(path, bitmap), FLT_SUCCESS);
    uint64_t writes = kernTestWriteCount();
    const uint64_t tiles = 6, beforeTiles = 4;  // header, padding, index reservation, cell block
    ASSERT_GT(writes, beforeTiles + tiles);
    for (uint64_t n = 1; n <= writes; n++) {
        SCOPED_TRACE(n);
        std::string failing = dir.path("write" + std::to_string(n) + ".ct4");
        kernTestReset();
        kernTestShortWrite(n);
        int32_t result = save(failing, bitmap);
        if (n <= beforeTiles || n > writes - tiles) {
            EXPECT_EQ(result, FLT_ERR_FILE_WRITE);
        } else {
            EXPECT_LT(result, 0);
        }
        EXPECT_EQ(calstest::kernelCounts().liveBlocks, before.liveBlocks) << calstest::describeLiveBlocks();
    }
}

TEST_F(Ct4RoundTripTest, EveryFailedAllocationOfASaveOrLoadFails) {
    Bitmap bitmap(1001, 600);
    calstest::fill(bitmap, Pattern::Drawing);
    for (int32_t y = 0; y < 600; y++) bitmap.pixels[size_t(y) * bitmap.desc.bytesPerLine + 125] |= 0x7F;
    std::string path = dir.path("alloc.ct4");
    kernTestReset();
    ASSERT_EQ(save(path, bitmap), FLT_SUCCESS);
    uint64_t saveAllocations = kernTestAllocationCount();
    for (uint64_t n = 1; n <= saveAllocations; n++) {
        SCOPED_TRACE("save, allocation " + std::to_string(n));
        kernTestReset();
        kernTestFailAllocation(n);
        EXPECT_LT(save(dir.path("alloc-failing.ct4"), bitmap), 0);
        EXPECT_EQ(calstest::kernelCounts().liveBlocks, before.liveBlocks) << calstest::describeLiveBlocks();
    }
    Bitmap loaded(1008, 600);
    kernTestReset();
    ASSERT_EQ(loadFile(path, loaded), FLT_SUCCESS);
    uint64_t loadAllocations = kernTestAllocationCount();
    for (uint64_t n = 1; n <= loadAllocations; n++) {
        SCOPED_TRACE("load, allocation " + std::to_string(n));
        kernTestReset();
        kernTestFailAllocation(n);
        EXPECT_LT(loadFile(path, loaded), 0);
        EXPECT_EQ(calstest::kernelCounts().liveBlocks, before.liveBlocks) << calstest::describeLiveBlocks();
    }
}

TEST_F(Ct4RoundTripTest, EveryShortReadOfALoadFails) {
    Bitmap bitmap(1100, 600);
    calstest::fill(bitmap, Pattern::Drawing);
    std::string path = dir.path("reads.ct4");
    ASSERT_EQ(save(path, bitmap), FLT_SUCCESS);
    Bitmap loaded(1104, 600);
    kernTestReset();
    ASSERT_EQ(loadFile(path, loaded), FLT_SUCCESS);
    uint64_t reads = kernTestReadCount();
    for (uint64_t n = 1; n <= reads; n++) {
        SCOPED_TRACE(n);
        kernTestReset();
        kernTestShortRead(n);
        int32_t result = loadFile(path, loaded);
        EXPECT_LT(result, 0);
        if (n <= 1 + 6) {  // the header test's read and the index
            EXPECT_EQ(result, FLT_ERR_FILE_READ);
        }
        EXPECT_EQ(calstest::kernelCounts().liveBlocks, before.liveBlocks) << calstest::describeLiveBlocks();
    }
}

}  // namespace
