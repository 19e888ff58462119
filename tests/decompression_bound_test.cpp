// SPDX-License-Identifier: MIT
// decompression_bound_test.cpp - files whose declared image is large and whose data is tiny fail
// fast: a G4 row costs at least one bit and a coded tile at least 64 bytes, so data that cannot
// hold the declared rows or tiles is refused before it is decoded, and calstool refuses such an
// untiled file before it allocates the bitmap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hardening/hardening.h"
#include "support/cals_records.h"
#include "platform/fax/fax_testing.h"
#include "platform/kernel/kernel_testing.h"

using calstest::TempDir;
using hardening::Bitmap;

namespace {

// The CT4 file that the filter writes for a white bitmap, up to its tile data, with every index
// entry's tileSize set.
std::vector<uint8_t> ct4WithTileSizes(const TempDir& dir, int32_t width, int32_t height, uint16_t tileSize) {
    Bitmap white(width, height);
    std::string path = dir.path("white.ct4");
    EXPECT_EQ(hardening::saveFile(path, white, FMT_CT4), FLT_SUCCESS);
    std::vector<uint8_t> bytes = calstest::readFile(path);
    constexpr size_t kDataStart = 8;  // big-endian
    size_t dataStart = static_cast<size_t>(bytes[kDataStart]) << 24 | static_cast<size_t>(bytes[kDataStart + 1]) << 16 |
                       static_cast<size_t>(bytes[kDataStart + 2]) << 8 | bytes[kDataStart + 3];
    EXPECT_LT(dataStart, bytes.size());
    bytes.resize(dataStart);
    constexpr size_t kIndex = 128;
    constexpr size_t kEntry = 4;
    uint32_t tiles = static_cast<uint32_t>((width + 511) / 512) * static_cast<uint32_t>((height + 511) / 512);
    for (uint32_t i = 0; i < tiles; i++) {
        bytes[kIndex + i * kEntry + 1] = 0;  // not flagged: a coded tile
        bytes[kIndex + i * kEntry + 2] = static_cast<uint8_t>(tileSize);
        bytes[kIndex + i * kEntry + 3] = static_cast<uint8_t>(tileSize >> 8);
    }
    return bytes;
}

class DecompressionBound : public ::testing::Test {
protected:
    void SetUp() override {
        kernTestReset();
        before = calstest::kernelCounts();
    }
    void TearDown() override { EXPECT_EQ(hardening::leftBehind(before), ""); }

    // Loads the bytes into the bitmap; returns the result, and the most bytes the codec held.
    // The reads the load made are kernTestReadCount()'s until the next reset.
    int32_t load(const std::vector<uint8_t>& bytes, Bitmap& bitmap, uint64_t* codecPeak) {
        std::string path = dir.path("declared");
        calstest::writeFile(path, bytes);
        FileInfo info{};
        faxTestResetPeakBytes();
        kernTestReset();
        int32_t result = hardening::loadFile(path, bitmap, &info);
        *codecPeak = faxTestPeakBytes();
        return result;
    }

    TempDir dir;
    calstest::KernelCounts before{};
};

TEST_F(DecompressionBound, UntiledDataThatCannotHoldTheRowsIsRefusedBeforeDecoding) {
    struct Case {
        const char* what;
        int32_t width, height;
        size_t dataBytes;
    };
    const Case cases[] = {
        {"two million rows in 100 bytes", 16, 2000000, 100},
        {"8000 x 8000 in 10 bytes", 8000, 8000, 10},
        {"one row short of a bit each", 8, 8001, 1000},
    };
    uint64_t refusedReads = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file = calstest::calsType1Header(c.width, c.height);
        file.resize(file.size() + c.dataBytes, 0xFF);  // V0 codes: one row each
        uint64_t peak = 0;
        Bitmap bitmap(c.width, c.height);
        EXPECT_EQ(load(file, bitmap, &peak), FLT_ERR_FILE_READ);
        EXPECT_EQ(peak, 0u) << "the codec allocated for data it cannot decode";
        refusedReads = std::max(refusedReads, kernTestReadCount());
    }
    // The neighbour: exactly one bit for each row decodes (each row a V0 on a white row), into a
    // bitmap that was black, so every row must have been written. The refused loads read less.
    std::vector<uint8_t> file = calstest::calsType1Header(8, 8000);
    file.resize(file.size() + 1000, 0xFF);
    uint64_t peak = 0;
    Bitmap bitmap(8, 8000);
    calstest::fill(bitmap, calstest::Pattern::Black);
    EXPECT_EQ(load(file, bitmap, &peak), FLT_SUCCESS);
    EXPECT_EQ(calstest::firstDifference(Bitmap(8, 8000), bitmap), "");
    EXPECT_LT(refusedReads, kernTestReadCount()) << "a refused load read the data it refused";
    // And a drawn page: a black row (H W0 B8, 17 bits), then rows that copy it (V0 V0, 2 bits).
    std::vector<uint8_t> drawnFile = calstest::calsType1Header(8, 8000);
    std::vector<uint8_t> data((17 + 2 * 7999 + 7) / 8, 0xFF);
    data[0] = 0x26, data[1] = 0xA2;  // 001 00110101 000101, then V0 bits
    drawnFile.insert(drawnFile.end(), data.begin(), data.end());
    Bitmap drawnBitmap(8, 8000);
    EXPECT_EQ(load(drawnFile, drawnBitmap, &peak), FLT_SUCCESS);
    Bitmap black(8, 8000);
    calstest::fill(black, calstest::Pattern::Black);
    EXPECT_EQ(calstest::firstDifference(black, drawnBitmap), "");
}

TEST_F(DecompressionBound, CodedTilesShorterThan64BytesAreRefusedBeforeDecoding) {
    // 4096 x 4096: 64 tiles, each a coded tile of 63 bytes (index entries of one CT4 file).
    std::vector<uint8_t> file = ct4WithTileSizes(dir, 4096, 4096, 63);
    file.resize(file.size() + 64 * 63, 0xFF);
    uint64_t peak = 0;
    Bitmap refused(4096, 4096);
    EXPECT_EQ(load(file, refused, &peak), FLT_ERR_FILE_READ);
    const uint64_t refusedReads = kernTestReadCount();
    // 64 bytes a tile, each 512 rows of V0 codes, decode: the bound is exact. The codec reads the
    // tile data in one read, which the refused load never made.
    std::vector<uint8_t> enough = ct4WithTileSizes(dir, 4096, 4096, 64);
    enough.resize(enough.size() + 64 * 64, 0xFF);
    Bitmap loaded(4096, 4096);
    calstest::fill(loaded, calstest::Pattern::Black);
    EXPECT_EQ(load(enough, loaded, &peak), FLT_SUCCESS);
    EXPECT_EQ(kernTestReadCount(), refusedReads + 1);
    EXPECT_EQ(calstest::firstDifference(Bitmap(4096, 4096), loaded), "") << "every tile written white";
}

// calstool sizes its bitmap from fltInfo; a Type 1 file too short for its rows is refused before.
TEST_F(DecompressionBound, CalstoolRefusesAnUntiledBombBeforeAllocating) {
    std::string tool = std::string(CALS_BINARY_DIR) + "/bin/calstool";
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << "calstool was not built (" << tool << ")";
    // 60000 x 60000 would be a bitmap of 450 MB; the file holds 10 bytes of data.
    std::vector<uint8_t> file = calstest::calsType1Header(60000, 60000);
    file.resize(file.size() + 10, 0xFF);
    std::string path = dir.path("bomb.cal");
    calstest::writeFile(path, file);
    std::string output = dir.path("bomb.pbm");
    std::string messages = dir.path("messages.txt");
    std::string command = "'" + tool + "' convert '" + path + "' '" + output + "' >'" + messages + "' 2>&1";
    int status = std::system(command.c_str());
    EXPECT_NE(status, 0);
    std::vector<uint8_t> said = calstest::readFile(messages);
    std::string text(said.begin(), said.end());
    EXPECT_NE(text.find("cannot hold 60000 rows"), std::string::npos) << text;
    EXPECT_FALSE(calstest::fileExists(output));
}

}  // namespace
