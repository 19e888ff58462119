// SPDX-License-Identifier: MIT
// fax_calls_test.cpp - the fax codec library's four calls on kernel file handles: round trips,
// the file layout of tiled saves, clipping, the result codes, and the fault sweeps that show each
// failure frees everything.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "fax_test_helpers.h"
#include "host/fax.h"
#include "host/kernel.h"
#include "platform/fax/fax_testing.h"
#include "platform/kernel/kernel_testing.h"

namespace {

using calstest::Bitmap;
using calstest::firstDifference;
using calstest::Pattern;

// Size in bytes of a tile stored uncoded: 512 * 512 pixels at one bit each, divided by 8.
constexpr uint32_t kRawTile = 32768;

// ---- calls on a file ----

int32_t savePlain(const std::string& path, const BitmapDesc& bitmap, uint32_t headerBytes = 0) {
    // Truncation matters because the tests reuse names: without it, the tail of a longer earlier
    // file would remain after a shorter save and spoil the comparison of whole files.
    int64_t handle = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT | KERN_O_TRUNC, KERN_S_IWRITE);
    if (handle < 0) return -1000;
    // The filler stands for a file header and moves the handle's position on, so a save with
    // headerBytes above 0 shows that the codec writes from the current position and not from the
    // start of the file.
    std::vector<uint8_t> header(headerBytes, 0xAB);
    if (headerBytes) kernWrite(handle, header.data(), headerBytes);
    int32_t result = faxSavePlain(nullptr, handle, &bitmap, 1, FMT_CALS_TYPE1, 0, 0, 0, 0, 0, 0, 0);
    // The handle is closed whatever the result was, since the fixture compares the number of open
    // handles after each test.
    kernClose(handle);
    return result;
}

// Describes the coded image, not the bitmap it is loaded into; the two sizes may differ. The
// values go through unchecked, so tests can also build headers with a zero or negative size.
FaxHeader headerFor(int32_t width, int32_t height, uint64_t dataOffset) {
    FaxHeader header{};
    header.codecFormat = FMT_FAX_G4;
    header.width = width;
    header.height = height;
    header.bitsPerPixel = 1;
    header.dataOffset = dataOffset;
    return header;
}

// The handle starts at position 0, so the load finds its data only through dataOffset in the
// header. This is how a file with a 2048-byte prefix is loaded.
int32_t loadPlain(const std::string& path, const FaxHeader& header, BitmapDesc& bitmap) {
    int64_t handle = kernOpen(path.c_str(), KERN_O_RDONLY, KERN_S_IREAD);
    if (handle < 0) return -1000;
    int32_t result = faxLoadPlain(nullptr, handle, &header, nullptr, &bitmap, 0, 0, 0);
    kernClose(handle);
    return result;
}

// Owns the arrays that a TileTable only points into. The grid is rounded up in both directions:
// 1000 x 1500 gives 2 columns and 3 rows, so 6 tiles. The odd starting values make an entry that a
// save did not fill in stand out.
struct Tiles {
    explicit Tiles(int32_t width, int32_t height)
        : count(static_cast<uint32_t>(((width + 511) / 512) * ((height + 511) / 512))),
          offsets(count, 0xDEADBEEF), sizes(count, 0xDEADBEEF), flags(count, 0xEE) {}
    // The returned table borrows the vectors' memory, so this object must outlive it and the
    // vectors must not be resized or reassigned while it is in use. Without offsets the pointer is
    // null, and a save then reports sizes only. The count is copied, so a test can lower it
    // without touching the arrays.
    TileTable table(bool withOffsets) {
        TileTable t{};
        t.tileWidth = 512;
        t.tileHeight = 512;
        t.tileOffsets = withOffsets ? offsets.data() : nullptr;
        t.tileSizes = sizes.data();
        t.tileCount = count;
        return t;
    }
    // Must stay declared before the vectors: members are initialized in order of declaration, and
    // the vectors take their length from it.
    uint32_t count;
    std::vector<uint32_t> offsets, sizes;
    // One byte for each tile: 1 marks a tile stored raw, 0 a coded one.
    std::vector<uint8_t> flags;
};

struct TiledSaveResult {
    int32_t result;
    int64_t endPosition;
};

// A null offset array or a null flag array each switches off one feature of the save,
// independently of the other. The tiles object receives the sizes in every case, and the offsets
// and flags only where they were asked for.
TiledSaveResult saveTiled(const std::string& path, const BitmapDesc& bitmap, Tiles& tiles, bool withOffsets,
                          bool withFlags, uint32_t gap, uint32_t headerBytes = 0) {
    int64_t handle = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT | KERN_O_TRUNC, KERN_S_IWRITE);
    if (handle < 0) return {-1000, -1};
    std::vector<uint8_t> header(headerBytes, 0xAB);
    if (headerBytes) kernWrite(handle, header.data(), headerBytes);
    TileTable table = tiles.table(withOffsets);
    int32_t result = faxSaveTiled(nullptr, handle, &bitmap, &table, withFlags ? tiles.flags.data() : nullptr, gap, 1,
                                  FMT_CT4, 0, 0, 0, 0, 0);
    // A seek by 0 from the current position moves nothing and returns where the save left the
    // handle, which the layout test compares with the file's size.
    int64_t end = kernSeek(handle, 0, KERN_SEEK_CUR);
    kernClose(handle);
    return {result, end};
}

// Loads tiles whose offsets count from dataOffset.
int32_t loadTiled(const std::string& path, const FaxHeader& header, Tiles& tiles, bool withFlags, BitmapDesc& bitmap) {
    int64_t handle = kernOpen(path.c_str(), KERN_O_RDONLY, KERN_S_IREAD);
    if (handle < 0) return -1000;
    // Offsets are passed in every load, so after a save without them the caller has to work them
    // out first with offsetsFromSizes.
    TileTable table = tiles.table(true);
    int32_t result =
        faxLoadTiled(nullptr, handle, &header, &table, nullptr, &bitmap, 0, 0, 0, withFlags ? tiles.flags.data() : nullptr);
    kernClose(handle);
    return result;
}

// Offsets of a save counted from the start of the file, made relative to dataOffset for a load.
void relativeOffsets(Tiles& tiles, uint32_t dataOffset) {
    // Example: with a header of 300 bytes and a gap of 6, the save reports 306 for the first tile,
    // and 306 - 300 = 6 is what a load with dataOffset 300 expects. The offsets are unsigned, so
    // dataOffset must not be larger than the smallest of them.
    for (uint32_t& offset : tiles.offsets) offset -= dataOffset;
}

// Offsets of a save without an offset table: the tiles follow one another after their gaps.
void offsetsFromSizes(Tiles& tiles, uint32_t gap) {
    // Counting starts at 0, which is the end of any header, so the results are already relative to
    // dataOffset. Example: a gap of 2 and sizes 100 and 50 give the offsets 2 and 104, because the
    // second tile comes after 2 + 100 bytes and its own gap of 2.
    uint32_t position = 0;
    for (uint32_t i = 0; i < tiles.count; i++) {
        position += gap;
        tiles.offsets[i] = position;
        position += tiles.sizes[i];
    }
}

// Holds the leak check for all tests of the four calls and the two check functions: whatever a
// test did, the live blocks and open handles afterwards must equal those counted before it.
class FaxCalls : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before the count, so that no fault or call counter from an earlier test
        // carries over into this one.
        kernTestReset();
        before = calstest::kernelCounts();
    }
    void TearDown() override {
        kernTestReset();
        // Thread count and hook are settings of the library that would outlast the test. The
        // hook's context is usually a local of the test body, gone by now, so the pointer must not
        // stay registered.
        faxSetThreadCount(0);
        faxSetRowsDoneHook(nullptr, nullptr);
        calstest::KernelCounts after = calstest::kernelCounts();
        EXPECT_EQ(after.liveBlocks, before.liveBlocks) << calstest::describeLiveBlocks();
        EXPECT_EQ(after.openHandles, before.openHandles);
    }
    // The image as a plain file p.cal and as a tiled file t.ct4, its offsets from the file's start.
    void savePlainAndTiled(const Bitmap& image, Tiles& tiles) {
        // The helper returns void because gtest's ASSERT macros leave the function with a plain
        // return.
        ASSERT_EQ(savePlain(dir.path("p.cal"), image.desc), FLT_SUCCESS);
        ASSERT_EQ(saveTiled(dir.path("t.ct4"), image.desc, tiles, true, false, 0).result, FLT_SUCCESS);
    }
    calstest::TempDir dir;
    calstest::KernelCounts before{};
};

// Bits past the width: a bitmap with junk in them codes as the clean one.
void dirtyPadding(Bitmap& image) {
    // Sets all bits outside the image to 1. For a width of 9 the second byte is ORed with 0xFF >>
    // 1 = 0x7F, which keeps its one real pixel, and every byte from index 2 up to the stride
    // becomes 0xFF. A width that is a multiple of 8 has no partial byte, and only the whole
    // padding bytes change.
    uint32_t width = static_cast<uint32_t>(image.desc.width);
    for (int32_t y = 0; y < image.desc.height; y++) {
        uint8_t* row = image.pixels.data() + static_cast<size_t>(y) * image.desc.bytesPerLine;
        if (width % 8) row[width / 8] |= static_cast<uint8_t>(0xFF >> (width % 8));
        for (uint32_t i = (width + 7) / 8; i < image.desc.bytesPerLine; i++) row[i] = 0xFF;
    }
}

// Every pixel past the width, and every padding byte, reads 0.
bool cleanPadding(const Bitmap& image) {
    Bitmap copy = image;
    copy.desc.bits = copy.pixels.data();
    // Works on a second copy: the padding is cleared there, and the image had clean padding
    // exactly if this changed nothing.
    Bitmap clean = image;
    uint32_t width = static_cast<uint32_t>(image.desc.width);
    for (int32_t y = 0; y < image.desc.height; y++) {
        uint8_t* row = clean.pixels.data() + static_cast<size_t>(y) * image.desc.bytesPerLine;
        // The mask keeps the leftmost width % 8 pixels. For a remainder of 1, 0xFF00 >> 1 is
        // 0x7F80, and its low byte 0x80 keeps just the first pixel.
        if (width % 8) row[width / 8] &= static_cast<uint8_t>(0xFF00 >> (width % 8));
        for (uint32_t i = (width + 7) / 8; i < image.desc.bytesPerLine; i++) row[i] = 0;
    }
    return clean.pixels == image.pixels;
}

// ---- untiled ----

TEST_F(FaxCalls, PlainRoundTripsWithPaddedRows) {
    // The widths lie on both sides of byte and tile edges, and some strides exceed the row: 511
    // pixels need 64 bytes but get 70, and 2600 need 325 but get 400. The row of 100 pixels in 13
    // bytes has no spare byte, only 4 spare bits.
    struct Case {
        int32_t width, height;
        uint32_t stride;
        Pattern pattern;
    } cases[] = {
        {1, 1, 0, Pattern::Black},       {7, 5, 3, Pattern::Checker},   {9, 30, 0, Pattern::Noise},
        {511, 40, 70, Pattern::Drawing}, {513, 33, 0, Pattern::Noise},  {2600, 20, 400, Pattern::Drawing},
        {100, 100, 13, Pattern::White},
    };
    for (const Case& c : cases) {
        Bitmap image(c.width, c.height, c.stride);
        calstest::fill(image, c.pattern, 3);
        Bitmap clean = image;
        dirtyPadding(image);
        std::string path = dir.path("plain.cal");
        ASSERT_EQ(savePlain(path, image.desc, 2048), FLT_SUCCESS) << c.width;
        std::vector<uint8_t> bytes = calstest::readFile(path);
        ASSERT_EQ(savePlain(dir.path("clean.cal"), clean.desc, 2048), FLT_SUCCESS);
        EXPECT_EQ(bytes, calstest::readFile(dir.path("clean.cal"))) << "padding bits changed the stream, width " << c.width;
        EXPECT_EQ(bytes[2047], 0xAB) << "written from the current position";

        Bitmap loaded(c.width, c.height, c.stride);
        // Starting all black shows each white pixel or padding bit that the load fails to write; a
        // bitmap that began white would hide it.
        std::fill(loaded.pixels.begin(), loaded.pixels.end(), 0xFF);
        ASSERT_EQ(loadPlain(path, headerFor(c.width, c.height, 2048), loaded.desc), FLT_SUCCESS) << c.width;
        EXPECT_EQ(firstDifference(clean, loaded), "") << c.width;
        EXPECT_TRUE(cleanPadding(loaded)) << "padding not cleared, width " << c.width;
    }
}

TEST_F(FaxCalls, PlainSaveWritesInLargePieces) {
    Bitmap image(3000, 4000);
    calstest::fill(image, Pattern::Noise, 5);
    // Sets the write counter to zero. savePlain is called without a header here, so the helper
    // adds no write of its own and the count belongs to the codec alone.
    kernTestReset();
    ASSERT_EQ(savePlain(dir.path("big.cal"), image.desc), FLT_SUCCESS);
    uint64_t bytes = calstest::readFile(dir.path("big.cal")).size();
    // The quotient allows one write for each full 512 KiB, and the 2 covers a remainder and one
    // extra. A stream of 3000000 bytes, for example, may take 3000000 / 524288 = 5, plus 2, so at
    // most 7 writes.
    EXPECT_LE(kernTestWriteCount(), bytes / (512 * 1024) + 2) << "writes of " << bytes << " bytes";
}

TEST_F(FaxCalls, PlainLoadStopsReadingAfterTheLastRow) {
    Bitmap image(800, 600);
    calstest::fill(image, Pattern::Drawing);
    std::vector<uint8_t> stream = faxtest::encodeOurs(image);
    // Without EOFB, followed by 3 MiB of other bytes.
    std::vector<uint8_t> file(stream.begin(), stream.end() - 3);
    // With no end mark in place, the decoder can stop only because it has counted the 600 rows of
    // the header. The trailing bytes make the file far longer than its stream.
    file.resize(file.size() + (3u << 20), 0x55);
    calstest::writeFile(dir.path("trailing.cal"), file);
    Bitmap loaded(800, 600);
    kernTestReset();
    ASSERT_EQ(loadPlain(dir.path("trailing.cal"), headerFor(800, 600, 0), loaded.desc), FLT_SUCCESS);
    EXPECT_EQ(firstDifference(image, loaded), "");
    // A single read shows that the load did not go on through the 3 MiB behind the image.
    EXPECT_EQ(kernTestReadCount(), 1u);
}

TEST_F(FaxCalls, PlainLoadIsClippedToTheBitmap) {
    Bitmap image(1500, 900);
    calstest::fill(image, Pattern::Drawing);
    calstest::writeFile(dir.path("clip.cal"), faxtest::encodeOurs(image));
    struct Case {
        int32_t width, height;
        // The sizes cover a bitmap smaller both ways, one cut in height only, one larger both
        // ways, a single pixel, and one that is larger by just one column and one row.
        uint32_t stride;
    } cases[] = {{700, 400, 0}, {1500, 300, 200}, {2000, 1200, 0}, {1, 1, 0}, {1501, 901, 300}};
    for (const Case& c : cases) {
        Bitmap loaded(c.width, c.height, c.stride);
        std::fill(loaded.pixels.begin(), loaded.pixels.end(), 0xFF);
        // The header keeps the size 1500 x 900 in all cases, because the stream can be decoded
        // only with the width it was coded with. Only the bitmap's description says how much of it
        // is wanted.
        ASSERT_EQ(loadPlain(dir.path("clip.cal"), headerFor(1500, 900, 0), loaded.desc), FLT_SUCCESS) << c.width;
        // The steps sample the pixels instead of visiting all of them. As 3 and 8 share no factor,
        // the columns still fall on every bit position within a byte. Outside the image, white is
        // expected, and the size tests come first so that get is not asked for a pixel the image
        // lacks.
        for (int32_t y = 0; y < c.height; y += 7)
            for (int32_t x = 0; x < c.width; x += 3) {
                bool expected = x < 1500 && y < 900 && image.get(x, y);
                ASSERT_EQ(loaded.get(x, y), expected) << c.width << "x" << c.height << " at " << x << "," << y;
            }
        EXPECT_TRUE(cleanPadding(loaded));
    }
}

// bytes, then 60 bytes of V0 codes: one bit for each of 480 rows.
std::vector<uint8_t> withRowsOfV0(std::vector<uint8_t> bytes) {
    // Appended behind a damaged code, these bits give the data the minimum length for 480 rows,
    // one bit a row, so that the decoder reaches the damage.
    bytes.insert(bytes.end(), 60, 0xFF);
    return bytes;
}

// A cut or damaged stream: the rows before the fault stay, the rest are white.
TEST_F(FaxCalls, PlainLoadFailures) {
    Bitmap image(640, 480);
    calstest::fill(image, Pattern::Noise, 9);
    std::vector<uint8_t> stream = faxtest::encodeOurs(image);
    // A row takes at least one bit, so 480 rows need 60 bytes. The two bytes 0xFF 0xFF hold 16
    // bits and the lone end mark 24, and both end as read errors. The 64 zero bytes hold 512 bits,
    // which is enough to be decoded, and fail as a format error because they form no valid code.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t expected;
    } cases[] = {
        {"cut in half", std::vector<uint8_t>(stream.begin(), stream.begin() + stream.size() / 2), FLT_ERR_FILE_READ},
        {"empty", {}, FLT_ERR_FILE_READ},
        {"EOFB first", {0x00, 0x10, 0x01}, FLT_ERR_FILE_READ},
        // Each damaged stream is followed by V0 codes (0xFF) enough for 480 rows, so that it is
        // decoded at all: data too short for its rows is refused before decoding.
        {"extension code", withRowsOfV0({0x02, 0x00}), FLT_ERR_FILE_FORMAT},
        {"zeros", std::vector<uint8_t>(64, 0), FLT_ERR_FILE_FORMAT},
        // H, white run 1728 + 1728 (past 640)
        {"run past the row", withRowsOfV0({0x2C, 0x9B, 0x4C, 0x9B, 0x4D, 0x4D, 0x4D, 0x4D}), FLT_ERR_FILE_FORMAT},
        // VR3 at the start of a row: a1 = 640 + 3
        {"vertical past the row", withRowsOfV0({0x06}), FLT_ERR_FILE_FORMAT},
        {"too short for its rows", {0xFF, 0xFF}, FLT_ERR_FILE_READ},
    };
    for (const Case& c : cases) {
        calstest::writeFile(dir.path("bad.cal"), c.bytes);
        Bitmap loaded(640, 480);
        // The pattern is neither white nor part of the image, so rows that a failed load left
        // untouched are found below.
        std::fill(loaded.pixels.begin(), loaded.pixels.end(), 0xA5);
        EXPECT_EQ(loadPlain(dir.path("bad.cal"), headerFor(640, 480, 0), loaded.desc), c.expected) << c.what;
        // The rows decoded before the failure are the image's; from the first differing row on, white.
        int32_t y = 0;
        while (y < 480 && std::memcmp(loaded.pixels.data() + y * 80, image.pixels.data() + y * 80, 80) == 0) y++;
        // Goes on from the first row that differs and does not start again at 0: from there to the
        // bottom every pixel has to be white, with no half-decoded row in between.
        for (; y < 480; y++)
            for (int32_t x = 0; x < 640; x++) ASSERT_FALSE(loaded.get(x, y)) << c.what << " row " << y;
    }
}

TEST_F(FaxCalls, PlainRejectsBitmapsThatCannotBeCoded) {
    // Ample for a valid 10 x 10 bitmap with a stride of 10, which takes 100 bytes, so the buffer
    // itself gives no ground for a refusal.
    std::vector<uint8_t> pixels(1000);
    calstest::writeFile(dir.path("any.cal"), {0x80});
    struct Case {
        int32_t width, height;
        uint32_t stride;
        bool bits;
    } cases[] = {{0, 10, 10, true}, {10, 0, 10, true}, {-5, 10, 10, true}, {10, 10, 10, false}, {81, 10, 10, true}};
    // Each case has one fault: a zero or negative size, no pixels, or a stride too short. In the
    // last one, 81 pixels need 11 bytes and the stride gives 10.
    for (const Case& c : cases) {
        BitmapDesc bitmap{};
        bitmap.width = c.width;
        bitmap.height = c.height;
        bitmap.bytesPerLine = c.stride;
        bitmap.bits = c.bits ? pixels.data() : nullptr;
        EXPECT_EQ(savePlain(dir.path("bad.cal"), bitmap), FLT_ERR_INVALID_PARAMETER) << c.width << "x" << c.height;
        // Here the header is valid and the bitmap is not; the two loads after the loop turn this
        // round, with a good bitmap and a bad size in the header.
        EXPECT_EQ(loadPlain(dir.path("any.cal"), headerFor(10, 10, 0), bitmap), FLT_ERR_INVALID_PARAMETER);
    }
    Bitmap fine(10, 10);
    EXPECT_EQ(loadPlain(dir.path("any.cal"), headerFor(0, 10, 0), fine.desc), FLT_ERR_INVALID_PARAMETER);
    EXPECT_EQ(loadPlain(dir.path("any.cal"), headerFor(10, -1, 0), fine.desc), FLT_ERR_INVALID_PARAMETER);
}

// ---- tiled ----

TEST_F(FaxCalls, TiledSaveLayoutAndRoundTrip) {
    struct Case {
        int32_t width, height;
        uint32_t gap;
        bool withOffsets;
    } cases[] = {{512, 512, 6, true}, {513, 512, 6, true}, {1000, 1500, 6, true}, {1000, 1500, 0, false},
                 {1, 1, 3, true},     {2100, 700, 0, true}};
    for (const Case& c : cases) {
        // Five bytes more than a row needs, so the tiles must be cut out by the stride and not by
        // the width.
        Bitmap image(c.width, c.height, static_cast<uint32_t>((c.width + 7) / 8 + 5));
        calstest::fill(image, Pattern::Drawing);
        dirtyPadding(image);
        Tiles tiles(c.width, c.height);
        const uint32_t header = 300;
        std::string path = dir.path("tiled.ct");
        TiledSaveResult saved = saveTiled(path, image.desc, tiles, c.withOffsets, false, c.gap, header);
        ASSERT_EQ(saved.result, FLT_SUCCESS) << c.width << "x" << c.height;
        std::vector<uint8_t> file = calstest::readFile(path);
        // The handle must be left behind the last tile, so that a caller can go on writing from
        // there.
        EXPECT_EQ(static_cast<size_t>(saved.endPosition), file.size());
        // Walks the file as the layout demands: header, then for each tile its gap and its data.
        // With a header of 300 and a gap of 6, the first tile begins at 306, and its reported
        // offset must say the same, counted from the start of the file.
        uint64_t position = header;
        for (uint32_t i = 0; i < tiles.count; i++) {
            // The gap bytes belong to the caller's format, and the codec has to fill them with
            // zeros.
            for (uint32_t g = 0; g < c.gap; g++) ASSERT_EQ(file[position + g], 0) << "gap of tile " << i;
            position += c.gap;
            if (c.withOffsets) {
                EXPECT_EQ(tiles.offsets[i], position) << "tile " << i;
            }
            // A white tile has a code too, so no saved tile may have size 0. Adding the sizes up
            // then has to end exactly at the file's size, which rules out stray bytes after the
            // last tile.
            ASSERT_GT(tiles.sizes[i], 0u);
            position += tiles.sizes[i];
        }
        EXPECT_EQ(position, file.size());

        // Both branches give offsets that count from the end of the header, as the load is told
        // dataOffset 300. Reported offsets have the header taken off; missing ones are rebuilt
        // from the sizes.
        if (c.withOffsets)
            relativeOffsets(tiles, header);
        else
            offsetsFromSizes(tiles, c.gap);
        Bitmap loaded(c.width, c.height, image.desc.bytesPerLine);
        std::fill(loaded.pixels.begin(), loaded.pixels.end(), 0xFF);
        ASSERT_EQ(loadTiled(path, headerFor(c.width, c.height, header), tiles, false, loaded.desc), FLT_SUCCESS);
        EXPECT_EQ(firstDifference(image, loaded), "") << c.width << "x" << c.height;
        EXPECT_TRUE(cleanPadding(loaded));
    }
}

// With a flag array, a tile that codes longer than its raw form is stored raw and flagged.
TEST_F(FaxCalls, FlaggedSaveStoresNoisyTilesRaw) {
    Bitmap image(1024, 1100);
    calstest::fill(image, Pattern::Drawing);
    faxtest::fillNoise(image, 0.5, 4);  // overwrites all: then clear the right half again
    for (int32_t y = 0; y < 1100; y++)
        for (int32_t x = 512; x < 1024; x++) image.set(x, y, (x + y) % 50 == 0);
    // The grid has 2 columns and 3 rows, numbered along the rows, so tiles 0, 2 and 4 form the
    // noisy left half. Tile 4 holds only 1100 - 1024 = 76 rows of the image, which is why it still
    // codes shorter than its raw form.
    Tiles tiles(1024, 1100);
    ASSERT_EQ(saveTiled(dir.path("flags.ct4"), image.desc, tiles, false, true, 0).result, FLT_SUCCESS);
    // The bottom row of tiles is mostly white padding: it codes short.
    EXPECT_EQ(tiles.flags, (std::vector<uint8_t>{1, 0, 1, 0, 0, 0}));
    // Raw storage is the upper limit once flags are available: a tile whose code would be longer
    // takes exactly kRawTile bytes instead.
    for (uint32_t i = 0; i < tiles.count; i++) EXPECT_LE(tiles.sizes[i], kRawTile);
    EXPECT_EQ(tiles.sizes[0], kRawTile);
    offsetsFromSizes(tiles, 0);
    Bitmap loaded(1024, 1100);
    // The flags have to go back into the load, as the file itself does not tell raw tiles from
    // coded ones.
    ASSERT_EQ(loadTiled(dir.path("flags.ct4"), headerFor(1024, 1100, 0), tiles, true, loaded.desc), FLT_SUCCESS);
    EXPECT_EQ(firstDifference(image, loaded), "");
}

TEST_F(FaxCalls, TiledOutputIsTheSameForEveryThreadCount) {
    Bitmap image(3000, 2100);
    calstest::fill(image, Pattern::Drawing);
    // This rectangle of dense pixels lies across several tiles, so that the page mixes quickly
    // coded tiles with slow, long ones. Threads then finish out of order, while the file must
    // still list the tiles in order.
    for (int32_t y = 1000; y < 1600; y++)
        for (int32_t x = 0; x < 1600; x++) image.set(x, y, ((x * 7 + y * 13) % 11) < 5);
    std::vector<uint8_t> first;
    std::vector<uint32_t> firstSizes;
    // The run with one thread comes first and supplies the bytes that all the others are compared
    // with. The grid has 6 * 5 = 30 tiles, more than the highest thread count.
    for (uint32_t threads : {1u, 2u, 3u, 8u, 16u}) {
        faxSetThreadCount(threads);
        Tiles tiles(3000, 2100);
        ASSERT_EQ(saveTiled(dir.path("threads.ct4"), image.desc, tiles, false, true, 2).result, FLT_SUCCESS);
        std::vector<uint8_t> bytes = calstest::readFile(dir.path("threads.ct4"));
        if (first.empty()) {
            first = bytes;
            firstSizes = tiles.sizes;
        }
        EXPECT_EQ(bytes, first) << threads << " threads";
        offsetsFromSizes(tiles, 2);
        Bitmap loaded(3000, 2100);
        ASSERT_EQ(loadTiled(dir.path("threads.ct4"), headerFor(3000, 2100, 0), tiles, true, loaded.desc), FLT_SUCCESS);
        EXPECT_EQ(firstDifference(image, loaded), "") << threads << " threads";
    }
}

// Without flags every tile is coded, however long: a 1-pixel checkerboard codes to about 98 KB a
// tile, past the save's slots, and must still come out the same on every thread count.
TEST_F(FaxCalls, UnflaggedSaveOfTilesLongerThanTheirRawForm) {
    Bitmap image(1100, 1030);
    calstest::fill(image, Pattern::Checker);
    // Sets every pixel, so this loop alone decides the pattern: neighbours differ in both
    // directions, the costliest case for a code that stores run lengths and changes against the
    // row above.
    for (int32_t y = 0; y < 1030; y++)
        for (int32_t x = 0; x < 1100; x++) image.set(x, y, ((x + y) & 1) != 0);
    std::vector<uint8_t> first;
    for (uint32_t threads : {1u, 4u}) {
        faxSetThreadCount(threads);
        Tiles tiles(1100, 1030);
        ASSERT_EQ(saveTiled(dir.path("long.ca2"), image.desc, tiles, true, false, 6).result, FLT_SUCCESS);
        // The bound is twice kRawTile, so it makes sure that the test really reaches tiles much
        // longer than their raw form.
        EXPECT_GT(tiles.sizes[0], 65536u);
        std::vector<uint8_t> bytes = calstest::readFile(dir.path("long.ca2"));
        if (first.empty()) first = bytes;
        EXPECT_EQ(bytes, first) << threads << " threads";
        Bitmap loaded(1100, 1030);
        ASSERT_EQ(loadTiled(dir.path("long.ca2"), headerFor(1100, 1030, 0), tiles, false, loaded.desc), FLT_SUCCESS);
        EXPECT_EQ(firstDifference(image, loaded), "") << threads << " threads";
    }
}

// Tile tables that a file can hold: empty tiles, tiles sharing bytes, tiles past the file's end.
TEST_F(FaxCalls, TiledLoadOfOddTables) {
    Bitmap image(1024, 512);
    calstest::fill(image, Pattern::Drawing);
    Tiles saved(1024, 512);
    ASSERT_EQ(saveTiled(dir.path("odd.ct4"), image.desc, saved, true, false, 0).result, FLT_SUCCESS);
    uint64_t fileSize = calstest::readFile(dir.path("odd.ct4")).size();
    Bitmap left(1024, 512);  // the image's left tile in both halves
    for (int32_t y = 0; y < 512; y++)
        for (int32_t x = 0; x < 512; x++) left.set(x, y, image.get(x, y)), left.set(x + 512, y, image.get(x, y));
    // What remains when the second tile contributes nothing: the left half is the image, the right
    // half stays white.
    Bitmap leftOnly(1024, 512);
    for (int32_t y = 0; y < 512; y++)
        for (int32_t x = 0; x < 512; x++) leftOnly.set(x, y, image.get(x, y));

    // Only the second tile's entry varies. "Past the end" starts 10 bytes before the end and asks
    // for 11, one too many. The offset 0xFFFFFF00 plus 0xF0 still fits in 32 bits, so that case
    // tests a large position, not a wrapped sum. Sharing bytes and having size 0 are both allowed.
    struct Case {
        const char* what;
        uint32_t offset1, size1;
        const Bitmap* expected;
        int32_t result;
    } cases[] = {
        {"shared bytes", saved.offsets[0], saved.sizes[0], &left, FLT_SUCCESS},
        {"empty tile", 0, 0, &leftOnly, FLT_SUCCESS},
        {"past the end", static_cast<uint32_t>(fileSize - 10), 11, &leftOnly, FLT_ERR_FILE_READ},
        {"far past the end", 0xFFFFFF00u, 0xF0u, &leftOnly, FLT_ERR_FILE_READ},
        {"huge", 0, 0xFFFFFFFFu, &leftOnly, FLT_ERR_FILE_READ},
        {"cut short", saved.offsets[1], saved.sizes[1] / 2, &leftOnly, FLT_ERR_FILE_READ},
    };
    for (const Case& c : cases) {
        Tiles tiles(1024, 512);
        // The first tile stays intact in every case, so any failure comes from the second entry.
        // The vectors are replaced before loadTiled builds the table that points into them.
        tiles.offsets = {saved.offsets[0], c.offset1};
        tiles.sizes = {saved.sizes[0], c.size1};
        Bitmap loaded(1024, 512);
        EXPECT_EQ(loadTiled(dir.path("odd.ct4"), headerFor(1024, 512, 0), tiles, false, loaded.desc), c.result) << c.what;
        // After a success the whole bitmap is compared. After a failure only the left half is
        // sampled: one bad tile must not cost the caller the tiles that could be decoded.
        if (c.result == FLT_SUCCESS) {
            EXPECT_EQ(firstDifference(*c.expected, loaded), "") << c.what;
            continue;
        }
        for (int32_t y = 0; y < 512; y += 5)
            for (int32_t x = 0; x < 512; x += 3) ASSERT_EQ(loaded.get(x, y), image.get(x, y)) << c.what;
    }
    // A flagged tile must hold exactly the raw size.
    Tiles flagged(1024, 512);
    // Offsets and sizes are right and only the flag is wrong: it declares the second tile raw
    // although its size is that of its code and not 32768.
    flagged.offsets = {saved.offsets[0], saved.offsets[1]};
    flagged.sizes = {saved.sizes[0], saved.sizes[1]};
    flagged.flags = {0, 1};
    Bitmap loaded(1024, 512);
    EXPECT_EQ(loadTiled(dir.path("odd.ct4"), headerFor(1024, 512, 0), flagged, true, loaded.desc), FLT_ERR_FILE_FORMAT);
}

TEST_F(FaxCalls, TiledRejectsTablesThatDoNotMatch) {
    Bitmap image(1000, 1500);
    calstest::writeFile(dir.path("any.ct4"), std::vector<uint8_t>(100, 0));
    Tiles tiles(1000, 1500);
    // Tiles of size 0 need no data, so the file's 100 bytes are irrelevant, and the table is a
    // valid one as soon as its count is right.
    std::fill(tiles.sizes.begin(), tiles.sizes.end(), 0);
    std::fill(tiles.offsets.begin(), tiles.offsets.end(), 0);
    // Changes only the number that goes into the table; the arrays keep their 6 entries.
    tiles.count = 5;  // the grid has 6
    EXPECT_EQ(loadTiled(dir.path("any.ct4"), headerFor(1000, 1500, 0), tiles, false, image.desc), FLT_ERR_INVALID_PARAMETER);
    tiles.count = 6;
    // The counterpart of the refusal above: the same table with the right count loads, so the
    // count was the only reason.
    EXPECT_EQ(loadTiled(dir.path("any.ct4"), headerFor(1000, 1500, 0), tiles, false, image.desc), FLT_SUCCESS);

    int64_t handle = kernOpen(dir.path("t.ct4").c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
    // From here on one handle serves several refused calls, and each fault starts from a newly
    // made table so that the previous one does not linger.
    TileTable table = tiles.table(true);
    table.tileWidth = 256;
    EXPECT_EQ(faxSaveTiled(nullptr, handle, &image.desc, &table, nullptr, 0, 1, FMT_CT4, 0, 0, 0, 0, 0),
              FLT_ERR_INVALID_PARAMETER);
    // The load is given a null header in addition to the wrong tile width.
    EXPECT_EQ(faxLoadTiled(nullptr, handle, nullptr, &table, nullptr, &image.desc, 0, 0, 0, nullptr),
              FLT_ERR_INVALID_PARAMETER);
    table = tiles.table(true);
    table.tileSizes = nullptr;
    EXPECT_EQ(faxSaveTiled(nullptr, handle, &image.desc, &table, nullptr, 0, 1, FMT_CT4, 0, 0, 0, 0, 0),
              FLT_ERR_INVALID_PARAMETER);
    EXPECT_EQ(faxSaveTiled(nullptr, handle, &image.desc, nullptr, nullptr, 0, 1, FMT_CT4, 0, 0, 0, 0, 0),
              FLT_ERR_INVALID_PARAMETER);
    // A copy of the description, so that taking its pixels away leaves the image as it is.
    BitmapDesc noBits = image.desc;
    noBits.bits = nullptr;
    table = tiles.table(true);
    EXPECT_EQ(faxSaveTiled(nullptr, handle, &noBits, &table, nullptr, 0, 1, FMT_CT4, 0, 0, 0, 0, 0),
              FLT_ERR_INVALID_PARAMETER);
    kernClose(handle);
}

// ---- the check of the data without a bitmap ----

int32_t checkPlain(const std::string& path, const FaxHeader& header) {
    // Opens and closes like loadPlain, with the same header, so that any difference between the
    // two results comes from the codec.
    int64_t handle = kernOpen(path.c_str(), KERN_O_RDONLY, KERN_S_IREAD);
    if (handle < 0) return -1000;
    int32_t result = faxCheckPlain(handle, &header);
    kernClose(handle);
    return result;
}

int32_t checkTiled(const std::string& path, const FaxHeader& header, Tiles& tiles, bool withFlags) {
    int64_t handle = kernOpen(path.c_str(), KERN_O_RDONLY, KERN_S_IREAD);
    if (handle < 0) return -1000;
    TileTable table = tiles.table(true);
    int32_t result = faxCheckTiled(handle, &header, &table, withFlags ? tiles.flags.data() : nullptr);
    kernClose(handle);
    return result;
}

// The check gives what a load into a bitmap of the image's size gives: for whole files, files cut
// short, bytes turned, and tiles whose table entries lie (past the file, too small, a raw tile of
// another size).
TEST_F(FaxCalls, CheckGivesTheResultOfTheLoad) {
    Bitmap image(1300, 1100);
    calstest::fill(image, Pattern::Drawing, 8);
    for (int32_t x = 0; x < 1300; x++)
        for (int32_t y = 600; y < 700; y++) image.set(x, y, (x * 7 + y * 3) % 5 == 0);  // a band of noise
    // With several threads at work, the result of a damaged file must not depend on which tile is
    // finished first.
    faxSetThreadCount(3);
    ASSERT_EQ(savePlain(dir.path("p.cal"), image.desc, 100), FLT_SUCCESS);
    Tiles saved(1300, 1100);
    ASSERT_EQ(saveTiled(dir.path("t.ct4"), image.desc, saved, true, true, 0).result, FLT_SUCCESS);
    const std::vector<uint8_t> plainFile = calstest::readFile(dir.path("p.cal"));
    const std::vector<uint8_t> tiledFile = calstest::readFile(dir.path("t.ct4"));
    // A fixed seed gives the same cuts, bit flips and table entries on every run, so a variant
    // named in a failure can be repeated.
    std::mt19937 random(9);
    // The remainder by 4 selects the damage: 0 none, 1 a cut file, 2 one flipped bit, 3 a false
    // table entry. That makes six variants of each kind.
    for (int variant = 0; variant < 24; variant++) {
        std::vector<uint8_t> plain = plainFile, tiled = tiledFile;
        Tiles tiles = saved;
        if (variant % 4 == 1) {
            // The plain file keeps at least its 100 header bytes, so the cut falls in the data.
            // The tiled file has no header and may be cut down to nothing.
            plain.resize(100 + random() % (plain.size() - 100));
            tiled.resize(random() % tiled.size());
        } else if (variant % 4 == 2) {
            // A flipped bit can break the stream or merely change the picture. The test does not
            // care which, as it asks only that check and load agree.
            plain[100 + random() % (plain.size() - 100)] ^= 0x10;
            tiled[random() % tiled.size()] ^= 0x04;
        } else if (variant % 4 == 3) {
            uint32_t tile = static_cast<uint32_t>(random() % tiles.count);
            uint32_t lie = static_cast<uint32_t>(random() % 3);
            // An offset equal to the file's size puts the tile just behind the last byte. In this
            // variant the plain file stays whole.
            if (lie == 0) tiles.offsets[tile] = static_cast<uint32_t>(tiled.size());
            if (lie == 1) tiles.sizes[tile] = 10;
            if (lie == 2) tiles.flags[tile] = 1;
        }
        calstest::writeFile(dir.path("pv.cal"), plain);
        calstest::writeFile(dir.path("tv.ct4"), tiled);
        Bitmap loaded(1300, 1100);
        int32_t plainLoad = loadPlain(dir.path("pv.cal"), headerFor(1300, 1100, 100), loaded.desc);
        EXPECT_EQ(checkPlain(dir.path("pv.cal"), headerFor(1300, 1100, 100)), plainLoad) << "variant " << variant;
        int32_t tiledLoad = loadTiled(dir.path("tv.ct4"), headerFor(1300, 1100, 0), tiles, true, loaded.desc);
        EXPECT_EQ(checkTiled(dir.path("tv.ct4"), headerFor(1300, 1100, 0), tiles, true), tiledLoad)
            << "variant " << variant;
        // Without this, the comparison would also pass if check and load both failed on
        // everything.
        if (variant == 0) {
            EXPECT_EQ(plainLoad, FLT_SUCCESS);
            EXPECT_EQ(tiledLoad, FLT_SUCCESS);
        }
    }
    FaxHeader none = headerFor(0, 1100, 0);
    EXPECT_EQ(checkPlain(dir.path("p.cal"), none), FLT_ERR_INVALID_PARAMETER);
    EXPECT_EQ(checkTiled(dir.path("t.ct4"), none, saved, true), FLT_ERR_INVALID_PARAMETER);
}

// ---- rows told as the load finishes them ----

struct RowsTold {
    // The hook gets this object through its void pointer. It only borrows the two bitmaps, which
    // must have the same stride, because the hook compares them as one block of bytes.
    const Bitmap* expected;  // the final pixels
    const Bitmap* loading;
    std::vector<uint32_t> told;
    bool finalWhenTold = true;
};

void noteRowsDone(void* context, uint32_t rows) {
    RowsTold& rowsTold = *static_cast<RowsTold*>(context);
    rowsTold.told.push_back(rows);
    const size_t stride = rowsTold.loading->desc.bytesPerLine;
    // Compares all rows from the top and not just the newly told ones, so a row that changed after
    // it was told is found by the next call. Once false, the result stays false.
    if (std::memcmp(rowsTold.loading->pixels.data(), rowsTold.expected->pixels.data(), rows * stride) != 0)
        rowsTold.finalWhenTold = false;
}

// While a plain load runs, the rows it tells hold their final pixels; the last telling is the
// bitmap's height, after a failure too (its rows then white from the failed one on); a tiled load
// tells once; loads on other threads are not told.
TEST_F(FaxCalls, LoadsTellTheRowsTheyHaveFinished) {
    Bitmap image(900, 1000);
    calstest::fill(image, Pattern::Drawing, 2);
    Tiles tiles(900, 1000);
    savePlainAndTiled(image, tiles);
    std::vector<uint8_t> cut = calstest::readFile(dir.path("p.cal"));
    cut.resize(cut.size() / 2);
    calstest::writeFile(dir.path("cut.cal"), cut);

    Bitmap loaded(900, 1000);
    RowsTold whole{&image, &loaded, {}};
    faxSetRowsDoneHook(noteRowsDone, &whole);
    EXPECT_EQ(loadPlain(dir.path("p.cal"), headerFor(900, 1000, 0), loaded.desc), FLT_SUCCESS);
    // More than two calls are required, as a load that told its rows only at the end would be of
    // no use for showing progress.
    ASSERT_GT(whole.told.size(), 2u);
    // Equal neighbours would pass; only a count that goes back fails.
    EXPECT_TRUE(std::is_sorted(whole.told.begin(), whole.told.end()));
    EXPECT_EQ(whole.told.back(), 1000u);
    EXPECT_TRUE(whole.finalWhenTold);

    // The cut load's final pixels: its own result, loaded without the hook.
    faxSetRowsDoneHook(nullptr, nullptr);
    // There is no image to compare a cut load with, so a first run without the hook provides the
    // final pixels, including the white rows after the failure.
    Bitmap cutFinal(900, 1000);
    EXPECT_EQ(loadPlain(dir.path("cut.cal"), headerFor(900, 1000, 0), cutFinal.desc), FLT_ERR_FILE_READ);
    Bitmap cutLoaded(900, 1000);
    RowsTold failed{&cutFinal, &cutLoaded, {}};
    faxSetRowsDoneHook(noteRowsDone, &failed);
    EXPECT_EQ(loadPlain(dir.path("cut.cal"), headerFor(900, 1000, 0), cutLoaded.desc), FLT_ERR_FILE_READ);
    ASSERT_FALSE(failed.told.empty());
    // The rows after the fault count as finished as well, since they have their final white, so a
    // caller waiting for the full height is not left waiting.
    EXPECT_EQ(failed.told.back(), 1000u);
    EXPECT_TRUE(failed.finalWhenTold);

    // The file has no header, so the offsets from its start are already relative to dataOffset 0
    // and this changes nothing.
    relativeOffsets(tiles, 0);
    Bitmap tiledLoaded(900, 1000);
    RowsTold tiled{&image, &tiledLoaded, {}};
    faxSetRowsDoneHook(noteRowsDone, &tiled);
    EXPECT_EQ(loadTiled(dir.path("t.ct4"), headerFor(900, 1000, 0), tiles, false, tiledLoaded.desc), FLT_SUCCESS);
    // Tiles do not finish in row order, so the only telling is the full height at the end.
    EXPECT_EQ(tiled.told, std::vector<uint32_t>{1000u});
    EXPECT_TRUE(tiled.finalWhenTold);

    Bitmap elsewhere(900, 1000);
    RowsTold other{&image, &elsewhere, {}};
    faxSetRowsDoneHook(noteRowsDone, &other);
    // The hook was set on the test's own thread and the load runs on another. Joining first makes
    // sure the load has ended before told is looked at.
    std::thread([&] { EXPECT_EQ(loadPlain(dir.path("p.cal"), headerFor(900, 1000, 0), elsewhere.desc), FLT_SUCCESS); })
        .join();
    faxSetRowsDoneHook(nullptr, nullptr);
    EXPECT_TRUE(other.told.empty()) << "a load on another thread was told";
}

// ---- faults: every failure frees what the call took ----

TEST_F(FaxCalls, AllocationFailuresFreeEverything) {
    Bitmap image(1100, 700);
    calstest::fill(image, Pattern::Drawing);
    Tiles tiles(1100, 700);
    savePlainAndTiled(image, tiles);
    faxSetThreadCount(4);
    for (int call = 0; call < 6; call++) {
        // Starts as the failure code so that the loop is entered.
        int32_t result = FLT_ERR_NO_MEMORY;
        // Each round fails the next allocation. Once n is beyond the number the call makes, no
        // fault is met and the result is success, which ends the loop. The limit of 50 stops a
        // call that would keep failing.
        for (uint64_t n = 1; result == FLT_ERR_NO_MEMORY && n < 50; n++) {
            kernTestReset();
            kernTestFailAllocation(n);
            // Both are made anew in each round, so nothing written by an earlier attempt can hide
            // what this one left behind.
            Bitmap loaded(1100, 700);
            Tiles scratch(1100, 700);
            switch (call) {
                case 0: result = savePlain(dir.path("p2.cal"), image.desc); break;
                case 1: result = loadPlain(dir.path("p.cal"), headerFor(1100, 700, 0), loaded.desc); break;
                case 2: result = saveTiled(dir.path("t2.ct4"), image.desc, scratch, true, false, 6).result; break;
                case 4: result = checkPlain(dir.path("p.cal"), headerFor(1100, 700, 0)); break;
                case 5: result = checkTiled(dir.path("t.ct4"), headerFor(1100, 700, 0), tiles, false); break;
                // Stands for call 3, the tiled load; the white check below relies on that number.
                default: result = loadTiled(dir.path("t.ct4"), headerFor(1100, 700, 0), tiles, false, loaded.desc); break;
            }
            EXPECT_TRUE(result == FLT_ERR_NO_MEMORY || result == FLT_SUCCESS) << "call " << call << " n " << n;
            // Checked after every round and not only in TearDown, so that a leak is reported with
            // the allocation that caused it.
            EXPECT_EQ(calstest::kernelCounts().liveBlocks, before.liveBlocks) << "call " << call << " n " << n;
            if (result == FLT_ERR_NO_MEMORY && (call == 1 || call == 3)) {
                for (uint8_t byte : loaded.pixels) ASSERT_EQ(byte, 0) << "a failed load leaves white";
            }
        }
        // Shows that the sweep went past the last allocation. If the loop had stopped at its
        // limit, the result would still be the failure code.
        EXPECT_EQ(result, FLT_SUCCESS) << "call " << call;
    }
}

TEST_F(FaxCalls, ShortWritesAndReads) {
    Bitmap image(2000, 2600);
    calstest::fill(image, Pattern::Noise, 2);
    Tiles tiles(2000, 2600);
    savePlainAndTiled(image, tiles);
    faxSetThreadCount(3);
    // Every write of a save matters: count the writes of a save without faults, then cut each one
    // of them short in turn.
    kernTestReset();
    ASSERT_EQ(savePlain(dir.path("p2.cal"), image.desc), FLT_SUCCESS);
    const uint64_t plainWrites = kernTestWriteCount();
    kernTestReset();
    // A separate object, because the save overwrites the sizes and offsets, and tiles is still
    // needed to load t.ct4 at the end.
    Tiles counted(2000, 2600);
    ASSERT_EQ(saveTiled(dir.path("t2.ct4"), image.desc, counted, true, false, 6).result, FLT_SUCCESS);
    const uint64_t tiledWrites = kernTestWriteCount();
    // More than one write is required, so that the sweep also cuts writes after the first, when
    // part of the file is already there.
    ASSERT_GT(plainWrites, 1u);
    ASSERT_GT(tiledWrites, 1u);
    for (uint64_t n = 1; n <= plainWrites; n++) {
        // The reset puts the counter back to 0, so n counts the writes of this save alone. The
        // last n matters most: a save that ignored the result of its final write would report
        // success for an incomplete file.
        kernTestReset();
        kernTestShortWrite(n);
        EXPECT_EQ(savePlain(dir.path("p2.cal"), image.desc), FLT_ERR_FILE_WRITE) << "write " << n << " of " << plainWrites;
    }
    for (uint64_t n = 1; n <= tiledWrites; n++) {
        kernTestReset();
        kernTestShortWrite(n);
        Tiles scratch(2000, 2600);
        EXPECT_EQ(saveTiled(dir.path("t2.ct4"), image.desc, scratch, true, false, 6).result, FLT_ERR_FILE_WRITE)
            << "write " << n << " of " << tiledWrites;
    }
    kernTestReset();
    // Only the first read is cut here, once for each of the two loads and the two checks. The file
    // is complete, so the error must come from the short count that the read returned.
    kernTestShortRead(1);
    Bitmap loaded(2000, 2600);
    EXPECT_EQ(loadPlain(dir.path("p.cal"), headerFor(2000, 2600, 0), loaded.desc), FLT_ERR_FILE_READ);
    kernTestReset();
    kernTestShortRead(1);
    EXPECT_EQ(loadTiled(dir.path("t.ct4"), headerFor(2000, 2600, 0), tiles, false, loaded.desc), FLT_ERR_FILE_READ);
    kernTestReset();
    kernTestShortRead(1);
    EXPECT_EQ(checkPlain(dir.path("p.cal"), headerFor(2000, 2600, 0)), FLT_ERR_FILE_READ);
    kernTestReset();
    kernTestShortRead(1);
    EXPECT_EQ(checkTiled(dir.path("t.ct4"), headerFor(2000, 2600, 0), tiles, false), FLT_ERR_FILE_READ);
}

}  // namespace
