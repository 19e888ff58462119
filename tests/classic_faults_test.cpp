// SPDX-License-Identifier: MIT
// classic_faults_test.cpp - the classic faults of fax decoders and BER readers, one small fixture
// each, through the whole load path.
//
// Fax rows are Group 4 streams written code by code: in a CALS Type 1 file for the untiled
// decoder, and as the one tile of a CALS Type 2 file for the tiled decoder. BER rows change the
// element heads of a Type 2 document that the filter wrote. Every fault must be refused with a
// failure code, with a bounded number of reads and blocks and without a leak; the valid neighbour
// of each fixture loads, with its pixels. A fault that loops for ever is left to CTest's timeout.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "hardening/hardening.h"
#include "support/cals_records.h"
#include "platform/kernel/kernel_testing.h"

using calstest::TempDir;
using hardening::Bitmap;

namespace {

// ---- Group 4 codes (ITU-T T.6), as bit strings ----
constexpr const char* P = "0001";       // pass
constexpr const char* H = "001";        // horizontal, two runs follow
constexpr const char* V0 = "1";         // a1 = b1
constexpr const char* VR3 = "0000011";  // a1 = b1 + 3
constexpr const char* VL3 = "0000010";  // a1 = b1 - 3
constexpr const char* EOFB = "000000000001000000000001";
// White runs: terminating codes, then make-up codes.
constexpr const char* W0 = "00110101";
constexpr const char* W10 = "00111";
constexpr const char* W12 = "001000";
constexpr const char* W61 = "00110010";
constexpr const char* W62 = "00110011";
constexpr const char* W448 = "01100100";
constexpr const char* W64 = "11011";
// Make-up code of 2560 for either colour.
constexpr const char* M2560 = "000000011111";
// Black runs: terminating codes.
constexpr const char* B0 = "0000110111";
constexpr const char* B2 = "11";
constexpr const char* B3 = "10";
constexpr const char* B8 = "000101";
// The first bits of the white 0 code: a stream cut inside a code.
constexpr const char* W0Cut = "0011";

struct Codes {
    std::vector<std::string> codes;
    Codes& add(const char* code, int times = 1) {
        for (int i = 0; i < times; i++) codes.push_back(code);
        return *this;
    }
};

// Packs the codes most significant bit first; the last byte is padded with zero bits.
std::vector<uint8_t> pack(const Codes& codes) {
    std::vector<uint8_t> bytes;
    uint32_t bit = 0;
    for (const std::string& code : codes.codes) {
        for (char c : code) {
            if (bit % 8 == 0) bytes.push_back(0);
            if (c == '1') bytes.back() |= static_cast<uint8_t>(0x80 >> (bit % 8));
            bit++;
        }
    }
    return bytes;
}

// ---- files around a stream ----

std::vector<uint8_t> type1File(int32_t width, int32_t height, const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> bytes = calstest::calsType1Header(width, height);
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    return bytes;
}

// Places in a Type 2 document that the filter writes, for n tiles (each tile head is 6 bytes:
// 04 84 and four length bytes).
constexpr size_t kProfile = 2048;            // A0 81 EA: the document profile
constexpr size_t kFirstLayoutObject = 2285;  // A2, 15 bytes
constexpr size_t kContentPortion = 2341;     // A3 84 and four length bytes
constexpr size_t kTileTypeList = 2403;       // A9 84 and four length bytes, then 3n bytes
size_t tileSequenceAt(size_t tiles) { return 2409 + 3 * tiles; }  // 30 84 and four length bytes
size_t firstTileAt(size_t tiles) { return 2415 + 3 * tiles; }

uint32_t bigEndian32(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
           static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

void putBigEndian32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; i++) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

class ClassicFaults : public ::testing::Test {
protected:
    void SetUp() override {
        kernTestReset();
        before = calstest::kernelCounts();
    }
    void TearDown() override { EXPECT_EQ(hardening::leftBehind(before), ""); }

    // Loads the bytes as a file into a bitmap of the given size; checks that nothing is left
    // behind and that the load's work was bounded by the fixture: no more reads than it has bytes
    // (with a few to spare for the headers), and a handful of blocks.
    int32_t load(const std::vector<uint8_t>& bytes, Bitmap& bitmap) {
        std::string path = dir.path("fixture");
        calstest::writeFile(path, bytes);
        FileInfo info{};
        kernTestReset();
        int32_t result = hardening::loadFile(path, bitmap, &info);
        EXPECT_LE(kernTestReadCount(), bytes.size() / 64 + kSpareReads) << "a fixture of " << bytes.size() << " bytes";
        EXPECT_LE(kernTestAllocationCount(), kMostBlocks);
        EXPECT_EQ(hardening::leftBehind(before), "");
        return result;
    }
    static constexpr uint64_t kSpareReads = 64;
    static constexpr uint64_t kMostBlocks = 16;

    // The file that the filter writes for a bitmap of tiles x 512 by 512 pixels: white, or drawn.
    std::vector<uint8_t> savedType2(int32_t tiles, Bitmap* pixels = nullptr) {
        Bitmap white(512 * tiles, 512);
        std::string path = dir.path("saved");
        EXPECT_EQ(hardening::saveFile(path, pixels ? *pixels : white, FMT_CALS_TYPE2), FLT_SUCCESS);
        std::vector<uint8_t> bytes = calstest::readFile(path);
        size_t tile = firstTileAt(static_cast<size_t>(tiles));
        EXPECT_GT(bytes.size(), tile + 6);
        if (bytes.size() <= tile + 6) return {};
        // The places this file's rows change: each head as the document writer lays it out.
        EXPECT_EQ(bytes[kProfile], 0xA0);
        EXPECT_EQ(bytes[kFirstLayoutObject], 0xA2);
        EXPECT_EQ(bytes[kContentPortion], 0xA3);
        EXPECT_EQ(bytes[kTileTypeList], 0xA9);
        EXPECT_EQ(bytes[tileSequenceAt(static_cast<size_t>(tiles))], 0x30);
        EXPECT_EQ(bytes[tile], 0x04);
        EXPECT_EQ(bytes[tile + 1], 0x84);
        return bytes;
    }

    // A one-tile Type 2 file whose tile data is the stream, with every length fitted to it.
    std::vector<uint8_t> type2WithTile(const std::vector<uint8_t>& stream) {
        std::vector<uint8_t> bytes = savedType2(1);
        if (bytes.empty()) return bytes;
        size_t tile = firstTileAt(1);
        uint32_t oldSize = bigEndian32(bytes, tile + 2);
        bytes.resize(tile + 6);
        bytes.insert(bytes.end(), stream.begin(), stream.end());
        putBigEndian32(bytes, tile + 2, static_cast<uint32_t>(stream.size()));
        size_t sequence = tileSequenceAt(1);
        putBigEndian32(bytes, sequence + 2, bigEndian32(bytes, sequence + 2) - oldSize + static_cast<uint32_t>(stream.size()));
        putBigEndian32(bytes, kContentPortion + 2,
                       bigEndian32(bytes, kContentPortion + 2) - oldSize + static_cast<uint32_t>(stream.size()));
        return bytes;
    }

    TempDir dir;
    calstest::KernelCounts before{};
};

// ---- the untiled decoder, rows of 16 pixels ----

// Faults of the code structure give FLT_ERR_FILE_FORMAT; data that ends before the image does
// gives FLT_ERR_FILE_READ.
constexpr int32_t kMalformed = FLT_ERR_FILE_FORMAT;
constexpr int32_t kEnded = FLT_ERR_FILE_READ;
constexpr int32_t kAnyFailure = 0;  // a row that either code may refuse

void expectRefused(int32_t result, int32_t expected) {
    if (expected == kAnyFailure) {
        EXPECT_LT(result, 0) << "refused with a failure code";
    } else {
        EXPECT_EQ(result, expected);
    }
}

struct StreamRow {
    const char* fault;
    int32_t width;
    int32_t height;
    Codes codes;
    int32_t expected;
};

TEST_F(ClassicFaults, UntiledDecoderLoadsTheValidNeighbour) {
    // Row 0: white 10, black 2, then V0 to the end; row 1: V0 V0 V0 copies row 0.
    Codes codes;
    codes.add(H).add(W10).add(B2).add(V0).add(V0, 3).add(EOFB);
    Bitmap bitmap(16, 2);
    ASSERT_EQ(load(type1File(16, 2, pack(codes)), bitmap), FLT_SUCCESS);
    for (int32_t y = 0; y < 2; y++)
        for (int32_t x = 0; x < 16; x++) EXPECT_EQ(bitmap.get(x, y), x == 10 || x == 11) << x << "," << y;
}

TEST_F(ClassicFaults, UntiledDecoderRefusesEachClassicFault) {
    const StreamRow rows[] = {
        // a0 at 14 after white 12 and black 2; b1 is the row's end, 16; VL3 puts a1 at 13.
        {"vertical-left code puts a1 left of a0", 16, 1, Codes().add(H).add(W12).add(B2).add(VL3).add(EOFB),
         kMalformed},
        {"vertical-right code puts a changing element past the row's end", 16, 1, Codes().add(VR3).add(EOFB),
         kMalformed},
        {"make-up code passes the width", 16, 1, Codes().add(H).add(W64).add(W0).add(B0).add(EOFB), kMalformed},
        {"make-up codes whose sum passes any width", 16, 1, Codes().add(H).add(M2560, 400).add(W0).add(B0).add(EOFB),
         kMalformed},
        {"black run passes the width", 16, 1, Codes().add(H).add(W10).add(B8).add(EOFB), kMalformed},
        // a0 at 13, b1 at 16: VL3 gives a1 = a0 again and again, until the data ends mid-row.
        {"vertical codes that make no progress", 16, 1, Codes().add(H).add(W10).add(B3).add(VL3, 200).add(EOFB),
         kAnyFailure},
        {"pass codes only, fewer rows than declared", 16, 4000, Codes().add(P, 2000), kEnded},
        {"stream ends inside a code", 16, 1, Codes().add(H).add(W0Cut), kEnded},
        {"stream ends inside the second row", 16, 2, Codes().add(V0).add(H).add(W0Cut), kEnded},
        {"end of block before the declared rows", 16, 3, Codes().add(V0).add(EOFB), kEnded},
        // No data at all is a white page (cals_type1_test); one byte for nine rows is too short.
        {"data too short for the rows", 16, 9, Codes().add(V0), kEnded},
    };
    for (const StreamRow& row : rows) {
        SCOPED_TRACE(row.fault);
        Bitmap bitmap(row.width, row.height);
        expectRefused(load(type1File(row.width, row.height, pack(row.codes)), bitmap), row.expected);
    }
}

// ---- the tiled decoder, one tile of 512 x 512 ----

// Rows of white 510 and black 2, each coded horizontally, so that the data is long enough to be
// decoded at all.
Codes tileRows(int rows) {
    Codes codes;
    for (int i = 0; i < rows; i++) codes.add(H).add(W448).add(W62).add(B2);
    return codes;
}

TEST_F(ClassicFaults, TiledDecoderLoadsTheValidNeighbour) {
    // 512 rows of white 510 and black 2, as the faults below begin.
    std::vector<uint8_t> file = type2WithTile(pack(tileRows(512).add(EOFB)));
    ASSERT_FALSE(file.empty());
    Bitmap bitmap(512, 512);
    ASSERT_EQ(load(file, bitmap), FLT_SUCCESS);
    Bitmap expected(512, 512);
    for (int32_t y = 0; y < 512; y++) expected.set(510, y, true), expected.set(511, y, true);
    EXPECT_EQ(calstest::firstDifference(expected, bitmap), "");
}

TEST_F(ClassicFaults, TiledDecoderRefusesEachClassicFault) {
    const StreamRow rows[] = {
        // a0 at 510 after white 448 + 62 and black 0; b1 is 512; VL3 puts a1 at 509.
        {"vertical-left code puts a1 left of a0", 512, 512,
         Codes().add(H).add(W448).add(W62).add(B0).add(VL3).add(V0, 600).add(EOFB), kMalformed},
        {"vertical-right code puts a changing element past the row's end", 512, 512,
         Codes().add(VR3).add(V0, 600).add(EOFB), kMalformed},
        {"make-up codes whose sum passes the width", 512, 512,
         Codes().add(H).add(M2560, 40).add(W0).add(B0).add(V0, 600).add(EOFB), kMalformed},
        // a0 at 509, b1 at 512: VL3 gives a1 = a0 again and again, until the data ends mid-row.
        {"vertical codes that make no progress", 512, 512,
         Codes().add(H).add(W448).add(W61).add(B0).add(VL3, 600).add(EOFB), kAnyFailure},
        {"pass codes only, fewer rows than the tile", 512, 512, Codes().add(P, 300).add(V0, 8).add(W0Cut), kEnded},
        // 300 rows of white 510 and black 2 (21 bits each), then a code cut short.
        {"stream ends inside a code", 512, 512, tileRows(300).add(H).add(W0Cut), kEnded},
        {"end of block before the tile's last row", 512, 512, Codes().add(V0, 511).add(EOFB), kEnded},
    };
    for (const StreamRow& row : rows) {
        SCOPED_TRACE(row.fault);
        std::vector<uint8_t> file = type2WithTile(pack(row.codes));
        ASSERT_FALSE(file.empty());
        Bitmap bitmap(row.width, row.height);
        expectRefused(load(file, bitmap), row.expected);
    }
}

// ---- BER element heads of the ODA document ----

struct BerRow {
    const char* fault;
    void (*change)(std::vector<uint8_t>& bytes);
    int32_t expected;
};

constexpr size_t kTiles = 2;
size_t secondTileAt(const std::vector<uint8_t>& bytes) {
    size_t first = firstTileAt(kTiles);
    return first + 6 + bigEndian32(bytes, first + 2);
}

TEST_F(ClassicFaults, BerReaderLoadsTheValidNeighbour) {
    Bitmap drawing(512 * kTiles, 512);
    calstest::fill(drawing, calstest::Pattern::Drawing);
    std::vector<uint8_t> file = savedType2(kTiles, &drawing);
    ASSERT_FALSE(file.empty());
    ASSERT_EQ(file[secondTileAt(file)], 0x04);
    Bitmap bitmap(512 * kTiles, 512);
    ASSERT_EQ(load(file, bitmap), FLT_SUCCESS);
    EXPECT_EQ(calstest::firstDifference(drawing, bitmap), "");
}

TEST_F(ClassicFaults, BerReaderRefusesEachClassicFault) {
    // Element heads that the reader cannot step over are malformed; a length that runs past the
    // end of the file is data that ended early.
    const BerRow rows[] = {
        {"tile length with five length bytes", [](std::vector<uint8_t>& b) { b[firstTileAt(kTiles) + 1] = 0x85; },
         kMalformed},
        {"tile length with eight length bytes", [](std::vector<uint8_t>& b) { b[firstTileAt(kTiles) + 1] = 0x88; },
         kMalformed},
        {"tile length whose first byte is 0xFF", [](std::vector<uint8_t>& b) { b[firstTileAt(kTiles) + 1] = 0xFF; },
         kMalformed},
        {"indefinite tile length", [](std::vector<uint8_t>& b) { b[firstTileAt(kTiles) + 1] = 0x80; }, kMalformed},
        {"indefinite tile-type list without its end-of-contents",
         [](std::vector<uint8_t>& b) { b[kTileTypeList + 1] = 0x80; }, kMalformed},
        {"layout object length with five length bytes",
         [](std::vector<uint8_t>& b) { b[kFirstLayoutObject + 1] = 0x85; }, kMalformed},
        {"layout object length whose first byte is 0xFF",
         [](std::vector<uint8_t>& b) { b[kFirstLayoutObject + 1] = 0xFF; }, kMalformed},
        {"last tile one byte longer than what is left of the file",
         [](std::vector<uint8_t>& b) {
             size_t last = secondTileAt(b);
             putBigEndian32(b, last + 2, static_cast<uint32_t>(b.size() - last - 6 + 1));
         },
         kEnded},
        {"first tile reaching into the second tile's head",
         [](std::vector<uint8_t>& b) {
             size_t first = firstTileAt(kTiles);
             putBigEndian32(b, first + 2, bigEndian32(b, first + 2) + 3);
         },
         kMalformed},
        {"tile length that would wrap the 32-bit running offset",
         [](std::vector<uint8_t>& b) { putBigEndian32(b, firstTileAt(kTiles) + 2, 0xFFFFFFFAu); }, kEnded},
        {"tile length of 2^31",
         [](std::vector<uint8_t>& b) { putBigEndian32(b, firstTileAt(kTiles) + 2, 0x80000000u); }, kEnded},
        {"layout object length that would wrap 32 bits",
         [](std::vector<uint8_t>& b) {
             // A2 84 and four length bytes in place of A2 0D and four bytes of its contents.
             b[kFirstLayoutObject + 1] = 0x84;
             putBigEndian32(b, kFirstLayoutObject + 2, 0xFFFFFFFAu);
         },
         kEnded},
        {"tile-type list whose length is not three bytes a tile",
         [](std::vector<uint8_t>& b) { putBigEndian32(b, kTileTypeList + 2, 0xFFFFFFFFu); }, kMalformed},
    };
    for (const BerRow& row : rows) {
        SCOPED_TRACE(row.fault);
        std::vector<uint8_t> file = savedType2(kTiles);
        ASSERT_FALSE(file.empty());
        row.change(file);
        Bitmap bitmap(512 * kTiles, 512);
        FileInfo info{};
        std::string path = dir.path("ber");
        calstest::writeFile(path, file);
        int32_t infoResult = hardening::infoFile(path, &info);
        EXPECT_TRUE(infoResult == FLT_SUCCESS || infoResult < 0);
        expectRefused(load(file, bitmap), row.expected);
    }
}

// ---- the bare document's fourth layout object: resolution and orientation ----

// A bare document: a profile of length 0, three empty layout objects, the fourth as given, and a
// content portion whose first 256 bytes hold the size (80 02 width, 81 02 height) after an A2 and
// an A8, and the landmark.
std::vector<uint8_t> bareDocument(const std::vector<uint8_t>& fourthObjectContents) {
    std::vector<uint8_t> bytes = {0xA0, 0x81, 0x00, 0xA2, 0x00, 0xA2, 0x00, 0xA2, 0x00, 0xA2,
                                  static_cast<uint8_t>(fourthObjectContents.size())};
    bytes.insert(bytes.end(), fourthObjectContents.begin(), fourthObjectContents.end());
    const uint8_t content[] = {0xA3, 0x80, 0xA2, 0x08, 0x80, 0x02, 0x02, 0x00, 0x81, 0x02, 0x01, 0x00,
                               0xA8, 0x00, 0x80, 0x01, 0x00, 0x80, 0x01, 0x00};
    bytes.insert(bytes.end(), std::begin(content), std::end(content));
    bytes.resize(bytes.size() + 300, 0);
    return bytes;
}

TEST_F(ClassicFaults, BareDocumentResolutionPatternNeedsItsValueByteInsideTheObject) {
    struct Row {
        const char* what;
        std::vector<uint8_t> fourth;
        uint32_t resolution;
    };
    const Row rows[] = {
        {"pattern and value byte 4 inside the object", {0xA6, 0x00, 0xA0, 0x06, 0x02, 0x01, 0x04, 0x00}, 300},
        {"pattern and value byte at the object's end", {0xA6, 0x00, 0xA0, 0x06, 0x02, 0x01, 0x04}, 300},
        {"pattern without its value byte", {0xA6, 0x00, 0xA0, 0x06, 0x02, 0x01}, 200},
        {"pattern before the first A6", {0xA0, 0x06, 0x02, 0x01, 0x04, 0xA6}, 200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string path = dir.path("bare");
        calstest::writeFile(path, bareDocument(row.fourth));
        FileInfo info{};
        ASSERT_EQ(hardening::infoFile(path, &info), FLT_SUCCESS);
        EXPECT_EQ(info.formatCode, static_cast<uint32_t>(FMT_CALS_TYPE2));
        EXPECT_EQ(info.width, 512u);
        EXPECT_EQ(info.height, 256u);
        EXPECT_EQ(info.xResolution, row.resolution);
    }
}

}  // namespace
