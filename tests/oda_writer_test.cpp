// SPDX-License-Identifier: MIT
// oda_writer_test.cpp - the Type 2 writer with a codec under the test's control: the saved file
// against the annotated fixtures, the back-patched lengths, what the writer checks of the codec,
// failures on every step, and the reader finding exactly the tiles that the writer placed (with
// and without the text header).
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "Common/CT2Tools/oda.h"
#include "filter/calsfilter.h"
#include "host/kernel.h"
#include "oda_fake_codec.h"
#include "oda_test_support.h"
#include "platform/kernel/kernel_testing.h"
#include "support/file_bytes.h"
#include "support/leak_check.h"
#include "support/requests.h"
#include "support/test_support.h"

using calstest::bigEndian32At;
using calstest::Bitmap;
using calstest::TempDir;
using odatest::CodecFault;
using odatest::fakeCodec;

namespace {

constexpr size_t kHeaderSize = 2048;
constexpr uint32_t kTextHeaderWrites = 16;
constexpr uint32_t kDocumentStartWrites = 4;  // preamble, attributes, tile-type list, tile sequence header

class OdaWriterTest : public calstest::LeakCheckedTest {
protected:
    void SetUp() override {
        LeakCheckedTest::SetUp();
        odatest::resetFakeCodec();
        if (!calstest::kCodecStandInLinked) GTEST_SKIP() << calstest::kNoCodecStandIn;
    }

    // The Type 2 handler's save, with what it wrote kept in the file when it fails.
    int32_t save(Bitmap& bitmap, const std::string& name) {
        path = dir.path(name);
        return calstest::saveKeepingWrites(path, bitmap, FMT_CALS_TYPE2);
    }

    std::vector<uint8_t> saved() const { return calstest::readFile(path); }

    TempDir dir;
    std::string path;
};

Bitmap bitmapOf(int32_t width, int32_t height, int32_t resolution, int32_t viewPerspective = 1) {
    Bitmap bitmap(width, height);
    bitmap.desc.xResolution = resolution;
    bitmap.desc.viewPerspective = viewPerspective;
    return bitmap;
}

// The whole file, tile data aside, is the fixture's; the codec saw view perspective 1, a 6-byte
// gap and no tile flags, and the bitmap has its own view perspective back.
TEST_F(OdaWriterTest, SavedFileMatchesTheFixtures) {
    struct Case {
        const char* fixture;
        int32_t width, height, resolution, viewPerspective;
        std::vector<uint32_t> tileSizes;
        int64_t tileAreaStart;
    };
    const Case cases[] = {{"type2_640x480_300dpi.txt", 640, 480, 300, 1, {37, 19}, 2421},
                          {"type2_512x512_one_tile.txt", 512, 512, 200, 6, {48}, 2418}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        odatest::resetFakeCodec();
        fakeCodec().tileSizes = c.tileSizes;
        Bitmap bitmap = bitmapOf(c.width, c.height, c.resolution, c.viewPerspective);
        ASSERT_EQ(save(bitmap, "fixture.cal"), FLT_SUCCESS);
        odatest::Fixture fixture = odatest::loadFixture(c.fixture);
        std::vector<uint8_t> file = saved();
        EXPECT_EQ(odatest::firstMismatch(fixture, file), -1);
        EXPECT_EQ(file.size(), fixture.bytes.size());
        EXPECT_EQ(fakeCodec().saveCalls, 1);
        EXPECT_EQ(fakeCodec().seenViewPerspective, 1);
        EXPECT_EQ(fakeCodec().seenTileGap, 6u);
        EXPECT_TRUE(fakeCodec().seenNullFlags);
        EXPECT_EQ(fakeCodec().seenTileCount, c.tileSizes.size());
        EXPECT_EQ(fakeCodec().seenFormatCode, uint32_t{FMT_CALS_TYPE2});
        EXPECT_EQ(fakeCodec().seenStartPosition, c.tileAreaStart);
        EXPECT_EQ(+bitmap.desc.viewPerspective, c.viewPerspective);
    }
}

// Every tile's header, the tile sequence and the content portion carry the sizes the codec
// reported, for grids from one tile to 400.
TEST_F(OdaWriterTest, BackPatchedLengthsFollowTheTiles) {
    struct Case {
        int32_t width, height;
        uint32_t tiles;
    };
    for (const Case& c : {Case{1, 1, 1}, Case{513, 512, 2}, Case{1000, 1500, 6}, Case{10000, 10000, 400}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        odatest::resetFakeCodec();
        for (uint32_t i = 0; i < c.tiles; i++) fakeCodec().tileSizes.push_back(1 + (i * 37) % 300);
        Bitmap bitmap = bitmapOf(c.width, c.height, 400);
        ASSERT_EQ(save(bitmap, "lengths.cal"), FLT_SUCCESS);
        std::vector<uint8_t> file = saved();
        size_t tileArea = 2415 + 3 * size_t{c.tiles};
        size_t at = tileArea;
        for (uint32_t i = 0; i < c.tiles; i++) {
            ASSERT_LT(at + 6, file.size());
            ASSERT_EQ(file[at], 0x04) << "tile " << i;
            ASSERT_EQ(file[at + 1], 0x84) << "tile " << i;
            ASSERT_EQ(bigEndian32At(file, at + 2), fakeCodec().tileSizes[i]) << "tile " << i;
            at += 6 + fakeCodec().tileSizes[i];
        }
        EXPECT_EQ(at, file.size());
        uint32_t sequenceLength = static_cast<uint32_t>(file.size() - tileArea);
        EXPECT_EQ(file[tileArea - 6], 0x30);
        EXPECT_EQ(file[tileArea - 5], 0x84);
        EXPECT_EQ(bigEndian32At(file, tileArea - 4), sequenceLength);
        EXPECT_EQ(bigEndian32At(file, 2343), 62 + 3 * c.tiles + 6 + sequenceLength);
        EXPECT_EQ(bigEndian32At(file, 2343), file.size() - 2347);
    }
}

TEST_F(OdaWriterTest, CodecResultAboveOneCountsAsSuccess) {
    fakeCodec().saveResult = 2;
    Bitmap bitmap = bitmapOf(640, 480, 300);
    int64_t handle = kernOpen(dir.path("two.cal").c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
    ASSERT_NE(handle, -1);
    SaveRequest request{};
    request.bitmap = &bitmap.desc;
    request.bitsPerPixel = 1;
    request.formatCode = FMT_CALS_TYPE2;
    EXPECT_EQ(calsSaveType2(&request, handle), FLT_SUCCESS);
    // After success the writer stands at the tile area's start.
    EXPECT_EQ(kernSeek(handle, 0, KERN_SEEK_CUR), 2421);
    kernClose(handle);
}

// A failed codec, or one that did not leave the tiles where the document needs them: its result
// (or FLT_ERR_FILE_WRITE) comes back, no length is patched, and the view perspective is restored.
TEST_F(OdaWriterTest, NoLengthIsPatchedWhenTheCodecFailsOrMisplacesTiles) {
    struct Case {
        const char* what;
        CodecFault fault;
        int32_t codecResult;
        int32_t result;
    };
    const Case cases[] = {
        {"codec failure", CodecFault::FailAfterFirstTile, -77, -77},
        {"codec result 0", CodecFault::None, 0, 0},
        {"last tile reported one byte off", CodecFault::OffsetShifted, 1, FLT_ERR_FILE_WRITE},
        {"tiles reported out of order", CodecFault::OffsetsSwapped, 1, FLT_ERR_FILE_WRITE},
        {"no gap in front of the tiles", CodecFault::NoGap, 1, FLT_ERR_FILE_WRITE},
        {"a byte after the last tile", CodecFault::TrailingByte, 1, FLT_ERR_FILE_WRITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        odatest::resetFakeCodec();
        fakeCodec().fault = c.fault;
        fakeCodec().saveResult = c.codecResult;
        Bitmap bitmap = bitmapOf(640, 480, 300, 6);
        EXPECT_EQ(save(bitmap, "failed.cal"), c.result);
        EXPECT_EQ(+bitmap.desc.viewPerspective, 6);
        std::vector<uint8_t> file = saved();
        ASSERT_GE(file.size(), 2421u + 6u);
        EXPECT_EQ(bigEndian32At(file, 2343), 0u) << "content portion length";
        EXPECT_EQ(file[2415], 0x30);
        EXPECT_EQ(bigEndian32At(file, 2417), 0u) << "tile sequence length";
        EXPECT_FALSE(file[2421] == 0x04 && file[2422] == 0x84) << "first tile's header";
    }
}

// A codec that leaves the file beyond what the document's 32-bit positions can name.
TEST_F(OdaWriterTest, RefusesPositionsBeyondThirtyTwoBits) {
    fakeCodec().fault = CodecFault::PositionBeyond32Bits;
    Bitmap bitmap = bitmapOf(640, 480, 300);
    EXPECT_EQ(save(bitmap, "far.cal"), FLT_ERR_FILE_WRITE);
    std::vector<uint8_t> file = saved();
    ASSERT_GE(file.size(), 2421u);
    EXPECT_EQ(bigEndian32At(file, 2343), 0u);
    EXPECT_EQ(bigEndian32At(file, 2417), 0u);
}

// The text header's failure comes back before any ODA byte or any allocation.
TEST_F(OdaWriterTest, TextHeaderFailureStopsBeforeTheDocument) {
    Bitmap bitmap = bitmapOf(640, 480, 300, 9);
    EXPECT_EQ(save(bitmap, "perspective.cal"), FLT_ERR_INVALID_PARAMETER);
    EXPECT_EQ(saved().size(), 896u);
    EXPECT_EQ(fakeCodec().saveCalls, 0);
    EXPECT_EQ(kernTestAllocationCount(), 0u);
}

TEST_F(OdaWriterTest, AllocationFailures) {
    Bitmap bitmap = bitmapOf(640, 480, 300);
    ASSERT_EQ(save(bitmap, "count.cal"), FLT_SUCCESS);
    ASSERT_EQ(kernTestAllocationCount(), 2u);  // tile-type list, the block of tile sizes and offsets
    for (uint64_t n = 1; n <= 2; n++) {
        SCOPED_TRACE(n);
        odatest::resetFakeCodec();
        kernTestReset();
        kernTestFailAllocation(n);
        EXPECT_EQ(save(bitmap, "memory.cal"), FLT_ERR_NO_MEMORY);
        EXPECT_EQ(fakeCodec().saveCalls, 0);
        // The tile sequence header is written only once both arrays are there.
        EXPECT_EQ(saved().size(), n == 1 ? 2347u : 2415u);
    }
}

// A short write anywhere ends the save with FLT_ERR_FILE_WRITE; while patching, the patches
// already made stay and the later ones are not made.
TEST_F(OdaWriterTest, ShortWrites) {
    const uint32_t tiles = 2;
    const uint32_t beforePatches = kTextHeaderWrites + kDocumentStartWrites + tiles;
    Bitmap bitmap = bitmapOf(640, 480, 300);
    ASSERT_EQ(save(bitmap, "count.cal"), FLT_SUCCESS);
    ASSERT_EQ(kernTestWriteCount(), beforePatches + tiles + 2);
    std::vector<uint8_t> good = saved();

    for (uint64_t n = 1; n <= beforePatches + tiles + 2; n++) {
        SCOPED_TRACE(n);
        odatest::resetFakeCodec();
        kernTestReset();
        kernTestShortWrite(n);
        EXPECT_EQ(save(bitmap, "short.cal"), FLT_ERR_FILE_WRITE);
        if (n <= beforePatches) continue;
        std::vector<uint8_t> file = saved();
        ASSERT_EQ(file.size(), good.size());
        uint32_t patch = static_cast<uint32_t>(n - beforePatches);  // 1, 2: tiles; 3: content portion; 4: sequence
        size_t tile1Head = 2421 + 6 + 16;
        EXPECT_EQ(bigEndian32At(file, 2421 + 2) == bigEndian32At(good, 2421 + 2), patch > 1);
        EXPECT_EQ(bigEndian32At(file, tile1Head + 2) == bigEndian32At(good, tile1Head + 2), patch > 2);
        EXPECT_EQ(bigEndian32At(file, 2343) == bigEndian32At(good, 2343), patch > 3);
        EXPECT_EQ(bigEndian32At(file, 2417), 0u);
    }
}

// ---- the reader on what the writer wrote ----

struct LoadedTiles {
    int32_t result;
    uint64_t dataOffset;
    std::vector<uint64_t> starts;  // from the start of the file
    std::vector<uint32_t> sizes;
};

LoadedTiles loadWithFakeCodec(const std::string& file) {
    odatest::FakeCodec& codec = fakeCodec();
    codec.loadCalls = 0;
    Bitmap target(1, 1);
    LoadedTiles loaded{};
    loaded.result = calstest::loadFile(file, target);
    if (codec.loadCalls != 1) return loaded;
    loaded.dataOffset = codec.seenHeader.dataOffset;
    for (size_t i = 0; i < codec.seenOffsets.size(); i++) loaded.starts.push_back(loaded.dataOffset + codec.seenOffsets[i]);
    loaded.sizes = codec.seenSizes;
    return loaded;
}

// The reader hands the codec exactly the places and sizes the codec reported when it saved, in
// the file and in the same document without its text header, for grids from one tile to 400 and
// for every view perspective.
TEST_F(OdaWriterTest, ReaderFindsTheTilesTheWriterPlaced) {
    struct Case {
        int32_t width, height, viewPerspective;
    };
    std::vector<Case> cases = {{512, 512, 1}, {640, 480, 1}, {1000, 1500, 3}, {2047, 513, 5}, {10000, 10000, 1}};
    for (int32_t perspective = 1; perspective <= 8; perspective++) cases.push_back({1200, 700, perspective});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " perspective " +
                     std::to_string(c.viewPerspective));
        odatest::resetFakeCodec();
        uint32_t tiles = static_cast<uint32_t>(odaTileCount(c.width, c.height));
        for (uint32_t i = 0; i < tiles; i++) fakeCodec().tileSizes.push_back(64 + (i * 53) % 700);
        Bitmap bitmap = bitmapOf(c.width, c.height, 300, c.viewPerspective);
        ASSERT_EQ(save(bitmap, "walk.cal"), FLT_SUCCESS);
        std::vector<uint8_t> file = saved();
        std::vector<uint64_t> starts;
        uint64_t at = 2415 + 3 * uint64_t{tiles};
        for (uint32_t i = 0; i < tiles; i++) {
            starts.push_back(at + 6);
            at += 6 + fakeCodec().tileSizes[i];
        }
        std::vector<uint32_t> sizes = fakeCodec().tileSizes;

        LoadedTiles full = loadWithFakeCodec(path);
        EXPECT_EQ(full.result, FLT_SUCCESS);
        EXPECT_EQ(full.dataOffset, 2415 + 3 * uint64_t{tiles});
        EXPECT_EQ(full.starts, starts);
        EXPECT_EQ(full.sizes, sizes);
        EXPECT_EQ(+fakeCodec().seenHeader.codecFormat, uint32_t{FMT_FAX_G4});
        EXPECT_EQ(+fakeCodec().seenHeader.width, c.width);
        EXPECT_EQ(+fakeCodec().seenHeader.height, c.height);
        EXPECT_EQ(+fakeCodec().seenHeader.xResolution, 300u);
        EXPECT_TRUE(fakeCodec().seenNullLoadFlags);

        std::string barePath = dir.path("bare.oda");
        calstest::writeFile(barePath, std::vector<uint8_t>(file.begin() + kHeaderSize, file.end()));
        LoadedTiles bare = loadWithFakeCodec(barePath);
        EXPECT_EQ(bare.result, FLT_SUCCESS);
        std::vector<uint64_t> bareStarts;
        for (uint64_t start : starts) bareStarts.push_back(start - kHeaderSize);
        EXPECT_EQ(bare.starts, bareStarts);
        EXPECT_EQ(bare.sizes, sizes);
        EXPECT_EQ(+fakeCodec().seenHeader.width, c.width);
        EXPECT_EQ(+fakeCodec().seenHeader.height, c.height);
        // The document states its resolution and its page's unturned rows (pel path 0, line
        // progression 270); the view perspective lives in the text header alone.
        EXPECT_EQ(+fakeCodec().seenHeader.xResolution, 300u);
        EXPECT_EQ(+fakeCodec().seenHeader.yResolution, 0u);
        EXPECT_EQ(+fakeCodec().seenHeader.orientationFlags, uint32_t{RORIENT_000_270});
    }
}

// The reader never reads tile data: besides a handful of reads before the tiles, it reads one
// 8-byte head per tile and seeks once past each tile's data.
TEST_F(OdaWriterTest, ReaderReadsOnlyTheTileHeads) {
    for (uint32_t i = 0; i < 400; i++) fakeCodec().tileSizes.push_back(900);
    Bitmap bitmap = bitmapOf(10000, 10000, 300);
    ASSERT_EQ(save(bitmap, "heads.cal"), FLT_SUCCESS);
    kernTestReset();
    ASSERT_EQ(loadWithFakeCodec(path).result, FLT_SUCCESS);
    uint64_t reads = kernTestReadCount();
    uint64_t seeks = kernTestSeekCount();
    EXPECT_GE(reads, 400u);
    EXPECT_LE(reads, 400u + 24u);
    EXPECT_LE(seeks, 400u + 24u);
    std::printf("load of 400 tiles: %llu reads, %llu seeks\n", static_cast<unsigned long long>(reads),
                static_cast<unsigned long long>(seeks));
}

TEST_F(OdaWriterTest, InfoOnTheFileAndOnTheBareDocument) {
    fakeCodec().tileSizes = {37, 19};
    Bitmap bitmap = bitmapOf(640, 480, 300, 6);
    ASSERT_EQ(save(bitmap, "info.cal"), FLT_SUCCESS);
    std::vector<uint8_t> file = saved();
    std::string barePath = dir.path("info.oda");
    calstest::writeFile(barePath, std::vector<uint8_t>(file.begin() + kHeaderSize, file.end()));

    struct Case {
        std::string file;
        uint32_t resolution;
        int32_t viewPerspective;
    };
    // Without the text header the view perspective is the one the document states for its page.
    for (const Case& c : {Case{path, 300, 6}, Case{barePath, 300, 1}}) {
        SCOPED_TRACE(c.file);
        int64_t handle = kernOpen(c.file.c_str(), KERN_O_RDONLY, KERN_S_IREAD);
        ASSERT_NE(handle, -1);
        FileInfo info{};
        InfoRequest request{nullptr, handle, &info};
        EXPECT_EQ(fltInfo(&request), FLT_SUCCESS);
        kernClose(handle);
        EXPECT_EQ(info.formatCode, uint32_t{FMT_CALS_TYPE2});
        EXPECT_EQ(info.width, 640u);
        EXPECT_EQ(info.height, 480u);
        EXPECT_EQ(info.xResolution, c.resolution);
        EXPECT_EQ(info.viewPerspective, c.viewPerspective);
        EXPECT_EQ(std::u16string(info.compressionName), u"CCITT G4,Tiled");
    }
}

}  // namespace
