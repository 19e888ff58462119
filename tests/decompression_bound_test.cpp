// decompression_bound_test.cpp - files whose declared image is large and whose data is tiny fail
// fast: a G4 row costs at least one bit and a coded tile at least 64 bytes, so data that cannot
// hold the declared rows or tiles is refused before it is decoded, and calstool refuses such an
// untiled file before it allocates the bitmap.
#include <gtest/gtest.h>

#include <chrono>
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

    // Loads the bytes into a bitmap of the declared size; returns the result and how long the
    // load took, and the most bytes the codec held.
    int32_t load(const std::vector<uint8_t>& bytes, int32_t width, int32_t height, double* seconds,
                 uint64_t* codecPeak) {
        std::string path = dir.path("declared");
        calstest::writeFile(path, bytes);
        Bitmap bitmap(width, height);
        FileInfo info{};
        faxTestResetPeakBytes();
        auto start = std::chrono::steady_clock::now();
        int32_t result = hardening::loadFile(path, bitmap, &info);
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file = calstest::calsType1Header(c.width, c.height);
        file.resize(file.size() + c.dataBytes, 0xFF);  // V0 codes: one row each
        double seconds = 0;
        uint64_t peak = 0;
        EXPECT_EQ(load(file, c.width, c.height, &seconds, &peak), FLT_ERR_FILE_READ);
        EXPECT_EQ(peak, 0u) << "the codec allocated for data it cannot decode";
        EXPECT_LT(seconds, 1.0);
    }
    // The neighbour: exactly one bit for each row decodes (each row a V0 on a white row).
    std::vector<uint8_t> file = calstest::calsType1Header(8, 8000);
    file.resize(file.size() + 1000, 0xFF);
    double seconds = 0;
    uint64_t peak = 0;
    EXPECT_EQ(load(file, 8, 8000, &seconds, &peak), FLT_SUCCESS);
}

TEST_F(DecompressionBound, CodedTilesShorterThan64BytesAreRefusedBeforeDecoding) {
    // 4096 x 4096: 64 tiles, each a coded tile of 63 bytes (index entries of one CT4 file).
    std::vector<uint8_t> file = ct4WithTileSizes(dir, 4096, 4096, 63);
    file.resize(file.size() + 64 * 63, 0xFF);
    double seconds = 0;
    uint64_t peak = 0;
    kernTestReset();
    EXPECT_EQ(load(file, 4096, 4096, &seconds, &peak), FLT_ERR_FILE_READ);
    EXPECT_LT(seconds, 1.0);
    const uint64_t refusedReads = kernTestReadCount();
    // 64 bytes a tile, each 512 rows of V0 codes, decode: the bound is exact. The codec reads the
    // tile data in one read, which the refused load never made.
    std::vector<uint8_t> enough = ct4WithTileSizes(dir, 4096, 4096, 64);
    enough.resize(enough.size() + 64 * 64, 0xFF);
    kernTestReset();
    EXPECT_EQ(load(enough, 4096, 4096, &seconds, &peak), FLT_SUCCESS);
    EXPECT_EQ(kernTestReadCount(), refusedReads + 1);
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
    auto start = std::chrono::steady_clock::now();
    int status = std::system(command.c_str());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_NE(status, 0);
    std::vector<uint8_t> said = calstest::readFile(messages);
    std::string text(said.begin(), said.end());
    EXPECT_NE(text.find("cannot hold 60000 rows"), std::string::npos) << text;
    EXPECT_LT(seconds, 5.0);
    EXPECT_FALSE(calstest::fileExists(output));
}

}  // namespace
