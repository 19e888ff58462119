// SPDX-License-Identifier: MIT
// ct4_header_test.cpp - the CT4 header: the bytes the writer puts down, the header test's accept
// and reject cases, the in-place conversion, and what fltInfo reports for a CT4 file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Common/CT4Tools/ct4.h"
#include "filter/calsfilter.h"
#include "host/kernel.h"
#include "platform/kernel/kernel_testing.h"
#include "support/file_bytes.h"
#include "support/leak_check.h"
#include "support/requests.h"
#include "support/test_support.h"

using calstest::bigEndian32At;
using calstest::Bitmap;
using calstest::descOf;
using calstest::littleEndian16At;
using calstest::littleEndian32At;
using calstest::TempDir;

namespace {

std::vector<uint8_t> fixture(const std::string& name) {
    std::vector<uint8_t> bytes = calstest::fixtureBytes("ct4/" + name);
    EXPECT_EQ(bytes.size(), CT4_HEADER_SIZE) << calstest::fixturePath("ct4/" + name);
    return bytes;
}

Ct4Header headerFrom(const std::vector<uint8_t>& bytes) {
    Ct4Header header{};
    std::memcpy(header.bytes, bytes.data(), CT4_HEADER_TEST_SIZE);
    return header;
}

// Runs ct4WriteHeader into a fresh file and returns its result; the file's bytes go to *bytes.
int32_t writeHeaderOf(const TempDir& dir, BitmapDesc desc, std::vector<uint8_t>* bytes, Ct4Header* header,
                      int64_t* positionAfter = nullptr) {
    std::string path = dir.path("header.ct4");
    int64_t handle = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
    EXPECT_NE(handle, -1);
    SaveRequest request{};
    request.bitmap = &desc;
    request.bitsPerPixel = 1;
    request.formatCode = FMT_CT4;
    int32_t result = ct4WriteHeader(handle, &request, header);
    if (positionAfter) *positionAfter = kernSeek(handle, 0, KERN_SEEK_CUR);
    kernClose(handle);
    *bytes = calstest::readFile(path);
    return result;
}

class Ct4HeaderTest : public calstest::LeakCheckedTest {
protected:
    TempDir dir;
};

// ---- the writer ----

TEST_F(Ct4HeaderTest, WritesTheExampleHeadersByteForByte) {
    struct Case {
        const char* fixtureName;
        int32_t width, height, resolution;
    } cases[] = {
        {"header_2000x3000_300dpi.bin", 2000, 3000, 300},
        {"header_400x300_200dpi.bin", 400, 300, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixtureName);
        std::vector<uint8_t> bytes;
        Ct4Header header{};
        int64_t position = 0;
        ASSERT_EQ(writeHeaderOf(dir, descOf(c.width, c.height, c.resolution), &bytes, &header, &position), FLT_SUCCESS);
        std::vector<uint8_t> expected = fixture(c.fixtureName);
        EXPECT_EQ(bytes, expected);
        EXPECT_EQ(position, int64_t(CT4_HEADER_SIZE));
        // The caller's record holds the same 41 bytes in file form.
        EXPECT_EQ(0, std::memcmp(header.bytes, expected.data(), CT4_HEADER_TEST_SIZE));
    }
}

// The layout fields by bitmap size: tile count T, cell count K and what depends on them.
TEST_F(Ct4HeaderTest, LayoutFieldsFollowTheTileAndCellCounts) {
    struct Case {
        int32_t width, height;
        uint32_t widthBytes, tiles, cells, tileCountByte, indexKind, cellAreaHeight, cellAreaWidthBytes;
    } cases[] = {
        {512, 512, 64, 1, 1, 1, 4, 64, 64},
        {520, 512, 65, 2, 2, 2, 4, 64, 128},
        {512, 1025, 64, 3, 3, 3, 4, 192, 64},
        {520, 1025, 65, 6, 6, 6, 4, 192, 128},
        {512, 513, 64, 2, 2, 2, 4, 128, 64},
        {6144, 10752, 768, 252, 6, 252, 4, 192, 128},  // 12 x 21 tiles: the last numbered count
        {5632, 11776, 704, 253, 6, 0, 6, 192, 128},    // 11 x 23 tiles: the first unnumbered count
        {20000, 30000, 2500, 2360, 6, 0, 6, 192, 128},
        {65528, 65535, 8191, 16384, 6, 0, 6, 192, 128},
        // Widths that are not a multiple of 8 are held widened to the next one.
        {1, 1, 1, 1, 1, 1, 4, 64, 64},
        {1001, 77, 126, 2, 2, 2, 4, 64, 128},
        {513, 512, 65, 2, 2, 2, 4, 64, 128},
        {65521, 1, 8191, 128, 2, 128, 4, 64, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        std::vector<uint8_t> b;
        Ct4Header header{};
        ASSERT_EQ(writeHeaderOf(dir, descOf(c.width, c.height, 300), &b, &header), FLT_SUCCESS);
        ASSERT_EQ(b.size(), CT4_HEADER_SIZE);
        BitmapDesc desc = descOf(c.width, c.height, 300);
        EXPECT_EQ(ct4SavedWidth(&desc), c.widthBytes * 8);
        EXPECT_EQ(ct4TileCount(ct4SavedWidth(&desc), uint32_t(c.height)), c.tiles);
        EXPECT_EQ(ct4CellCount(ct4SavedWidth(&desc), uint32_t(c.height)), c.cells);
        EXPECT_EQ(littleEndian32At(b, 0), 128u);
        EXPECT_EQ(littleEndian16At(b, 4), uint32_t(c.height));
        EXPECT_EQ(littleEndian16At(b, 6), c.widthBytes);
        EXPECT_EQ(bigEndian32At(b, 8), 128 + 4 * (c.tiles + c.cells));
        EXPECT_EQ(b[12], c.tileCountByte);
        EXPECT_EQ(littleEndian32At(b, 14), 128 + 4 * c.tiles);
        EXPECT_EQ(littleEndian16At(b, 18), c.cellAreaHeight);
        EXPECT_EQ(littleEndian16At(b, 20), c.cellAreaWidthBytes);
        EXPECT_EQ(b[26], c.cells);
        EXPECT_EQ(b[36], c.indexKind);
        // What the writer puts down the header test takes back.
        EXPECT_EQ(ct4CheckHeader(&header), FLT_SUCCESS);
        EXPECT_EQ(ct4HeaderWidth(&header), c.widthBytes * 8);
        EXPECT_EQ(ct4HeaderHeight(&header), uint32_t(c.height));
        EXPECT_EQ(ct4HeaderDataStart(&header), 128 + 4 * (c.tiles + c.cells));
    }
}

TEST_F(Ct4HeaderTest, ResolutionIsLittleEndianAnd200IsWrittenAsZero) {
    struct Case {
        int32_t resolution;
        uint8_t low, high;
        uint32_t readBack;
    } cases[] = {
        {200, 0x00, 0x00, 200}, {300, 0x2C, 0x01, 300}, {72, 0x48, 0x00, 72},
        {400, 0x90, 0x01, 400}, {65535, 0xFF, 0xFF, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution);
        std::vector<uint8_t> b;
        Ct4Header header{};
        ASSERT_EQ(writeHeaderOf(dir, descOf(400, 300, c.resolution), &b, &header), FLT_SUCCESS);
        EXPECT_EQ(b[38], c.low);
        EXPECT_EQ(b[39], c.high);
        ASSERT_EQ(ct4CheckHeader(&header), FLT_SUCCESS);
        EXPECT_EQ(ct4HeaderResolution(&header), c.readBack);
    }
}

// Sizes and resolutions the 16-bit fields cannot hold are refused before a single byte is written.
TEST_F(Ct4HeaderTest, RefusesBitmapsTheHeaderCannotDescribe) {
    std::pair<int32_t, int32_t> sizes[] = {{65529, 1}, {65536, 1}, {1, 65536}, {0, 10}, {10, 0}, {-8, 10}, {10, -1}};
    for (auto [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        std::vector<uint8_t> b;
        Ct4Header header{};
        EXPECT_EQ(writeHeaderOf(dir, descOf(width, height, 300), &b, &header), FLT_ERR_INVALID_PARAMETER);
        EXPECT_TRUE(b.empty());
    }
    // Resolutions the 16-bit field cannot hold: 100000 would read back as 34464 dpi.
    int32_t resolutions[] = {65536, 100000, 99999999, -1};
    for (int32_t resolution : resolutions) {
        SCOPED_TRACE(resolution);
        std::vector<uint8_t> b;
        Ct4Header header{};
        EXPECT_EQ(writeHeaderOf(dir, descOf(64, 64, resolution), &b, &header), FLT_ERR_INVALID_PARAMETER);
        EXPECT_TRUE(b.empty());
        Bitmap bitmap(64, 64);
        bitmap.desc.xResolution = resolution;
        std::string path = dir.path("dense.ct4");
        SaveRequest request = calstest::saveRequestFor(path, bitmap, FMT_CT4);
        EXPECT_EQ(fltSave(&request), FLT_ERR_INVALID_PARAMETER);
    }
    std::vector<uint8_t> b;
    Ct4Header header{};
    EXPECT_EQ(writeHeaderOf(dir, descOf(64, 64, 65535), &b, &header), FLT_SUCCESS);
    // The same through fltSave: the file is created, and stays empty.
    std::pair<int32_t, int32_t> savable[] = {{65529, 2}, {8, 65536}};
    for (auto [width, height] : savable) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        Bitmap bitmap(width, height);
        std::string path = dir.path("big.ct4");
        SaveRequest request = calstest::saveRequestFor(path, bitmap, FMT_CT4);
        EXPECT_EQ(fltSave(&request), FLT_ERR_INVALID_PARAMETER);
        EXPECT_TRUE(calstest::readFile(path).empty());
    }
}

TEST_F(Ct4HeaderTest, AShortWriteOfEitherPartGivesFileWrite) {
    for (uint64_t n = 1; n <= 2; n++) {
        SCOPED_TRACE(n);
        kernTestShortWrite(n);
        std::vector<uint8_t> b;
        Ct4Header header{};
        EXPECT_EQ(writeHeaderOf(dir, descOf(2000, 3000, 300), &b, &header), FLT_ERR_FILE_WRITE);
        kernTestReset();
    }
}

// ---- the header test ----

// Byte edits on the example header of 2000 x 3000 at 300 dpi, and what the test makes of them.
struct CheckCase {
    const char* name;
    std::vector<std::pair<uint32_t, uint8_t>> edits;
    int32_t result;
    uint32_t width, height, resolution;
    bool marked;
};

const CheckCase kCheckCases[] = {
    {"as written", {}, FLT_SUCCESS, 2000, 3000, 300, true},
    // headerKind, as one 32-bit little-endian number, and the resolution's byte order with it
    {"kind 1, resolution 01 2C reads big-endian", {{0, 1}, {38, 0x01}, {39, 0x2C}}, FLT_SUCCESS, 2000, 3000, 300, true},
    {"kind 128, resolution 01 2C reads little-endian", {{38, 0x01}, {39, 0x2C}}, FLT_SUCCESS, 2000, 3000, 11265, true},
    {"kind 1, resolution 00 00 reads 200", {{0, 1}, {38, 0}, {39, 0}}, FLT_SUCCESS, 2000, 3000, 200, true},
    {"kind 128, resolution 00 00 reads 200", {{38, 0}, {39, 0}}, FLT_SUCCESS, 2000, 3000, 200, true},
    {"kind 2", {{0, 2}}, FLT_ERR_FILE_FORMAT},
    {"kind 0", {{0, 0}}, FLT_ERR_FILE_FORMAT},
    {"kind 128 + 256", {{1, 1}}, FLT_ERR_FILE_FORMAT},
    {"kind 1 big-endian", {{0, 0}, {3, 1}}, FLT_ERR_FILE_FORMAT},
    // height and width
    {"height 0", {{4, 0}, {5, 0}}, FLT_ERR_FILE_FORMAT},
    {"height 1", {{4, 1}, {5, 0}}, FLT_SUCCESS, 2000, 1, 300, true},
    {"height 65535", {{4, 0xFF}, {5, 0xFF}}, FLT_SUCCESS, 2000, 65535, 300, true},
    {"width bytes 0", {{6, 0}, {7, 0}}, FLT_ERR_FILE_FORMAT},
    {"width bytes 8192 is 0 pixels in 16 bits", {{6, 0x00}, {7, 0x20}}, FLT_ERR_FILE_FORMAT},
    {"width bytes 8193 is 8 pixels", {{6, 0x01}, {7, 0x20}}, FLT_SUCCESS, 8, 3000, 300, true},
    {"width bytes 8191", {{6, 0xFF}, {7, 0x1F}}, FLT_SUCCESS, 65528, 3000, 300, true},
    {"width bytes 1", {{6, 1}, {7, 0}}, FLT_SUCCESS, 8, 3000, 300, true},
    // cell count
    {"cell count 0", {{26, 0}}, FLT_SUCCESS, 2000, 3000, 300, true},
    {"cell count 6", {{26, 6}}, FLT_SUCCESS, 2000, 3000, 300, true},
    {"cell count 7", {{26, 7}}, FLT_ERR_FILE_FORMAT},
    {"cell count 255", {{26, 255}}, FLT_ERR_FILE_FORMAT},
    // headerFlag, big-endian
    {"header flag 00 00", {{28, 0}, {29, 0}}, FLT_SUCCESS, 2000, 3000, 300, true},
    {"header flag 01 00", {{28, 1}, {29, 0}}, FLT_ERR_FILE_FORMAT},
    {"header flag 00 02", {{28, 0}, {29, 2}}, FLT_ERR_FILE_FORMAT},
    // index kind
    {"index kind 6", {{36, 6}}, FLT_SUCCESS, 2000, 3000, 300, true},
    {"index kind 5", {{36, 5}}, FLT_ERR_FILE_FORMAT},
    {"index kind 0", {{36, 0}}, FLT_ERR_FILE_FORMAT},
    // reserved bytes
    {"reserved 13", {{13, 1}}, FLT_ERR_FILE_FORMAT},
    {"reserved 27", {{27, 1}}, FLT_ERR_FILE_FORMAT},
    {"reserved 34", {{34, 1}}, FLT_ERR_FILE_FORMAT},
    {"reserved 35", {{35, 0x80}}, FLT_ERR_FILE_FORMAT},
    {"reserved 37", {{37, 1}}, FLT_ERR_FILE_FORMAT},
    {"reserved 40", {{40, 1}}, FLT_ERR_FILE_FORMAT},
    // the orientation mark is read, never checked
    {"mark 68 45 01 00", {{32, 1}}, FLT_SUCCESS, 2000, 3000, 300, false},
    {"mark 00 00 00 00", {{30, 0}, {31, 0}}, FLT_SUCCESS, 2000, 3000, 300, false},
    {"mark 68 44 00 00", {{31, 0x44}}, FLT_SUCCESS, 2000, 3000, 300, false},
    {"mark 68 45 00 01", {{33, 1}}, FLT_SUCCESS, 2000, 3000, 300, false},
    // fields the test neither checks nor uses
    {"anything in the unchecked fields",
     {{8, 0xFF}, {9, 0xFF}, {10, 0xFF}, {11, 0xFF}, {12, 0xAB}, {14, 0x12}, {15, 0x34}, {16, 0x56}, {17, 0x78},
      {18, 0x9A}, {19, 0xBC}, {20, 0xDE}, {21, 0xF0}, {22, 0x11}, {23, 0x22}, {24, 0x33}, {25, 0x44}},
     FLT_SUCCESS, 2000, 3000, 300, true},
};

TEST_F(Ct4HeaderTest, HeaderTestAcceptsAndRejects) {
    std::vector<uint8_t> written = fixture("header_2000x3000_300dpi.bin");
    for (const CheckCase& c : kCheckCases) {
        SCOPED_TRACE(c.name);
        Ct4Header header = headerFrom(written);
        for (auto [at, value] : c.edits) header.bytes[at] = value;
        ASSERT_EQ(ct4CheckHeader(&header), c.result);
        if (c.result != FLT_SUCCESS) continue;
        EXPECT_EQ(ct4HeaderWidth(&header), c.width);
        EXPECT_EQ(ct4HeaderHeight(&header), c.height);
        EXPECT_EQ(ct4HeaderResolution(&header), c.resolution);
        EXPECT_EQ(ct4HeaderHasOrientationMark(&header), c.marked);
    }
}

// The conversion in place: big-endian fields to host order, bytes of 8 pixels to pixels.
TEST_F(Ct4HeaderTest, CheckedHeaderHoldsTheConvertedFields) {
    Ct4Header header = headerFrom(fixture("header_2000x3000_300dpi.bin"));
    header.bytes[22] = 0x01;  // the unused big-endian field, 0x01020304
    header.bytes[23] = 0x02;
    header.bytes[24] = 0x03;
    header.bytes[25] = 0x04;
    ASSERT_EQ(ct4CheckHeader(&header), FLT_SUCCESS);
    const uint8_t expected[CT4_HEADER_TEST_SIZE] = {
        0x80, 0x00, 0x00, 0x00,  //  0 headerKind, as read
        0xB8, 0x0B,              //  4 imageHeight 3000, as read
        0xD0, 0x07,              //  6 width in pixels, 2000
        0xF8, 0x00, 0x00, 0x00,  //  8 dataStart 248, host order
        0x18,                    // 12 tileCountByte, as read
        0x00,                    // 13
        0xE0, 0x00, 0x00, 0x00,  // 14 cellBlockStart, as read
        0xC0, 0x00,              // 18 cellAreaHeight, as read
        0x00, 0x04,              // 20 cell area width in pixels, 1024
        0x04, 0x03, 0x02, 0x01,  // 22 unused field, host order
        0x06,                    // 26 cellCount, as read
        0x00,                    // 27
        0x01, 0x00,              // 28 headerFlag 1, host order
        0x68, 0x45, 0x00, 0x00,  // 30 orientationMark, as read
        0x00, 0x00,              // 34
        0x04,                    // 36 indexKind, as read
        0x00,                    // 37
        0x2C, 0x01,              // 38 resolution 300, host order
        0x00,                    // 40
    };
    EXPECT_EQ(0, std::memcmp(header.bytes, expected, sizeof expected));
    EXPECT_EQ(ct4HeaderDataStart(&header), 248u);
    EXPECT_EQ(ct4HeaderCellCount(&header), 6u);
}

// ---- what fltInfo reports ----

TEST_F(Ct4HeaderTest, FltInfoReportsCt4Files) {
    struct Case {
        const char* name;
        const char* fixtureName;
        std::vector<std::pair<uint32_t, uint8_t>> edits;
        uint32_t width, height, resolution;
        int32_t viewPerspective;
        uint64_t imageSize;  // rows of whole 32-bit words: 2000 pixels are 252 bytes, 400 are 52
    } cases[] = {
        {"2000 x 3000", "header_2000x3000_300dpi.bin", {}, 2000, 3000, 300, 1, 756000},
        {"400 x 300 at 200 dpi", "header_400x300_200dpi.bin", {}, 400, 300, 200, 1, 15600},
        {"no mark", "header_2000x3000_300dpi.bin", {{30, 0}, {31, 0}}, 2000, 3000, 300, 6, 756000},
        {"mark 68 45 01 00", "header_400x300_200dpi.bin", {{32, 1}}, 400, 300, 200, 6, 15600},
        {"kind 1", "header_400x300_200dpi.bin", {{0, 1}, {38, 0x01}, {39, 0x2C}}, 400, 300, 300, 1, 15600},
        {"content past byte 41", "header_400x300_200dpi.bin", {{41, 0xFF}, {100, 'r'}, {127, 0x80}}, 400, 300, 200, 1,
         15600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = fixture(c.fixtureName);
        for (auto [at, value] : c.edits) bytes[at] = value;
        std::string path = dir.path("info.ct4");
        calstest::writeFile(path, bytes);
        int64_t handle = kernOpen(path.c_str(), KERN_O_RDONLY, KERN_S_IREAD);
        ASSERT_NE(handle, -1);
        FileInfo info;
        std::memset(&info, 0xA5, sizeof info);
        InfoRequest request{nullptr, handle, &info};
        kernTestReset();
        ASSERT_EQ(fltInfo(&request), FLT_SUCCESS);
        // The 41 bytes of the header test and nothing more: a CT4 file is never probed as CALS.
        EXPECT_EQ(kernTestReadCount(), 1u);
        kernClose(handle);
        EXPECT_EQ(info.formatCode, uint32_t(FMT_CT4));
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.bitsPerPixel, 1u);
        EXPECT_EQ(info.xResolution, c.resolution);
        EXPECT_EQ(info.yResolution, c.resolution);
        EXPECT_EQ(info.viewPerspective, c.viewPerspective);
        EXPECT_EQ(info.zeroField, 0u);
        EXPECT_EQ(info.imageSize, c.imageSize);
        EXPECT_EQ(std::u16string(info.compressionName), u"CCITT G4");
    }
}

}  // namespace
