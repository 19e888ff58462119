// SPDX-License-Identifier: MIT
// oda_layout_test.cpp - the ODA document's fixed bytes, its resolution codes and tile count, and
// the start of the document as the Type 2 header writer continues it (preamble, content portion
// attributes, tile-type list), against the annotated fixtures.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "Common/CT2Tools/oda.h"
#include "host/kernel.h"
#include "oda_test_support.h"
#include "platform/kernel/kernel_testing.h"
#include "support/file_bytes.h"
#include "support/leak_check.h"
#include "support/requests.h"
#include "support/test_support.h"

using calstest::bigEndian32At;
using calstest::descOf;
using calstest::TempDir;
using odatest::Fixture;

namespace {

// Size of the text header in front of the document, so a file offset is a document offset plus
// 2048: the preamble end 2347 checked below is document offset 299.
constexpr size_t kHeaderSize = 2048;

// Document offsets of the bytes that the writer patches in the preamble and the attributes.
std::vector<bool> patchedMask(size_t size) {
    // The mask starts all false, so a byte counts as fixed unless a field below claims it.
    std::vector<bool> patched(size, false);
    auto mark = [&](size_t at, size_t count) {
        for (size_t i = at; i < at + count && i < size; i++) patched[i] = true;
    };
    // These fields are four bytes wide. Among them, 21 and 335 hold pixel dimensions, 301, 320 and
    // 357 hold lengths that depend on the tile count, and 295 is the content portion's length.
    // Offset 46 is the single byte of the resolution code.
    for (size_t at : {21u, 27u, 273u, 279u, 295u, 301u, 320u, 329u, 335u, 357u}) mark(at, 4);
    mark(46, 1);
    return patched;
}

// Runs the writer against a real file in a temporary directory, with the kernel layer's fault
// injection available for single calls. The tests then look at the bytes that reached the file.
class OdaLayoutTest : public calstest::LeakCheckedTest {
protected:
    // Runs odaWriteDocumentStart at offset 2048 of a new file, as the header writer does, and
    // returns the document's bytes (the file from offset 2048).
    int32_t writeDocumentStart(const BitmapDesc& bitmap, std::vector<uint8_t>* document, int32_t* preambleEnd,
                               int64_t* endPosition = nullptr, uint64_t shortWrite = 0, uint64_t failAllocation = 0) {
        std::string path = dir.path("start.cal");
        std::remove(path.c_str());  // a failed write keeps what an earlier case left past it
        int64_t handle = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT, KERN_S_IWRITE);
        EXPECT_NE(handle, -1);
        // The writer starts at the current file position, so this filler only has to be as long as
        // a text header; its contents are cut off again below.
        std::vector<uint8_t> header(kHeaderSize, ' ');
        EXPECT_EQ(kernWrite(handle, header.data(), kHeaderSize), kHeaderSize);
        // Faults are armed after the header is written, so that count 1 means the writer's own
        // first write and not the header's. Zero leaves a fault off.
        if (shortWrite) kernTestShortWrite(shortWrite);
        if (failAllocation) kernTestFailAllocation(failAllocation);
        int32_t result = odaWriteDocumentStart(handle, &bitmap, preambleEnd);
        // Disarms the faults before the file is closed and read back, so that none is left for the
        // next case.
        kernTestReset();
        if (endPosition) *endPosition = kernSeek(handle, 0, KERN_SEEK_CUR);
        kernClose(handle);
        std::vector<uint8_t> file = calstest::readFile(path);
        // When the writer refuses the bitmap, the file ends with the header and the document comes
        // out empty.
        document->assign(file.begin() + static_cast<std::ptrdiff_t>(kHeaderSize), file.end());
        return result;
    }

    TempDir dir;
};

TEST(OdaResolution, CodesFollowTheDensityThresholds) {
    struct Case {
        int32_t resolution;
        uint8_t code;
    };
    // Each threshold is tested on both sides, and the upper bound belongs to the lower density:
    // 220 still gives code 6 and 221 gives 5. Zero and negative resolutions count as the lowest
    // density, and there is no upper limit to code 1.
    const Case cases[] = {{INT32_MIN, 6}, {-1, 6}, {0, 6}, {200, 6}, {220, 6}, {221, 5}, {270, 5}, {271, 4},
                          {350, 4},       {351, 3}, {500, 3}, {501, 2}, {900, 2}, {901, 1}, {INT32_MAX, 1}};
    for (const Case& c : cases) EXPECT_EQ(odaResolutionCode(c.resolution), c.code) << c.resolution;
}

TEST(OdaResolution, CodesReadBackAsTheStandardResolutions) {
    // Each standard density must fall in its own code's range: 240 lies in 221 to 270, gets code 5
    // and reads back as 240. Codes outside 1 to 6 read back as 200.
    for (int32_t dpi : {200, 240, 300, 400, 600, 1200}) EXPECT_EQ(odaResolutionDpi(odaResolutionCode(dpi)), dpi);
    for (uint8_t code : {0, 7, 0x80, 0xFF}) EXPECT_EQ(odaResolutionDpi(code), 200) << int{code};
}

TEST(OdaTileCount, CoversTheImageWithoutWrapping) {
    struct Case {
        int32_t width, height;
        uint64_t tiles;
    };
    // Partial tiles count as whole ones: 1000 x 1500 is 2 columns by 3 rows, and 99999 needs 196
    // tiles a side. INT32_MAX rounds up to 4194304 tiles a side, whose product needs 64 bits. A
    // side without pixels gives 0.
    const Case cases[] = {{1, 1, 1},         {512, 512, 1},   {513, 512, 2},      {512, 513, 2},
                          {640, 480, 2},     {1000, 1500, 6}, {10000, 10000, 400}, {0, 480, 0},
                          {640, -1, 0},      {99999, 99999, 196 * 196},
                          {INT32_MAX, INT32_MAX, uint64_t{4194304} * 4194304}};
    for (const Case& c : cases) EXPECT_EQ(odaTileCount(c.width, c.height), c.tiles) << c.width << " x " << c.height;
}

// The constants hold the fixture's bytes everywhere but the patched fields, which are zero (the
// resolution code 06).
TEST(OdaTemplates, MatchTheFixtureOutsideThePatchedFields) {
    Fixture fixture = odatest::loadFixture("type2_640x480_300dpi.txt");
    // Guards the indexing below, which reads 361 document bytes behind the text header.
    ASSERT_GE(fixture.bytes.size(), kHeaderSize + 361);
    std::vector<bool> patched = patchedMask(361);
    for (size_t at = 0; at < 361; at++) {
        // The two constants lie end to end in the document, so an offset past the preamble is an
        // index into the attributes after ODA_PREAMBLE_SIZE is taken off.
        uint8_t constant = at < ODA_PREAMBLE_SIZE ? ODA_PREAMBLE[at] : ODA_CONTENT_ATTRIBUTES[at - ODA_PREAMBLE_SIZE];
        uint8_t expected = patched[at] ? (at == 46 ? 0x06 : 0x00) : fixture.bytes[kHeaderSize + at];
        EXPECT_EQ(constant, expected) << "document offset " << at << (patched[at] ? " (patched)" : "");
    }
    const uint8_t landmark[] = {0x80, 0x01, 0x00, 0x80, 0x01, 0x00};
    EXPECT_EQ(0, std::memcmp(ODA_LANDMARK, landmark, sizeof landmark));
    // The landmark's place in the document is offset 349; it ends at 355, where the bare-document
    // probe is expected to stop.
    EXPECT_EQ(0, std::memcmp(ODA_CONTENT_ATTRIBUTES + (349 - ODA_PREAMBLE_SIZE), landmark, sizeof landmark));
    const uint8_t resolutionPattern[] = {0xA0, 0x06, 0x02, 0x01};
    EXPECT_EQ(0, std::memcmp(ODA_RESOLUTION_PATTERN, resolutionPattern, sizeof resolutionPattern));
}

// The document start matches the fixtures up to the tile sequence; only the content portion's
// length, written after the tiles, is still zero.
TEST_F(OdaLayoutTest, DocumentStartMatchesTheFixtures) {
    struct Case {
        const char* fixture;
        BitmapDesc bitmap;
        uint32_t tiles;
    };
    const Case cases[] = {{"type2_640x480_300dpi.txt", descOf(640, 480, 300), 2},
                          {"type2_512x512_one_tile.txt", descOf(512, 512, 200), 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        Fixture fixture = odatest::loadFixture(c.fixture);
        std::vector<uint8_t> document;
        int32_t preambleEnd = 0;
        int64_t end = 0;
        ASSERT_EQ(writeDocumentStart(c.bitmap, &document, &preambleEnd, &end), FLT_SUCCESS);
        EXPECT_EQ(preambleEnd, 2347);
        // 2409 is 2048 + 361, and each tile adds a three-byte entry to the tile-type list. Two
        // tiles end at 2415, where the tile sequence would follow.
        EXPECT_EQ(end, 2409 + 3 * int64_t{c.tiles});
        ASSERT_EQ(document.size(), 361 + 3 * size_t{c.tiles});
        for (size_t at = 0; at < document.size(); at++) {
            // Bytes 295 to 298 are the content portion's length, which cannot be known before the
            // tiles are written.
            uint8_t expected = at >= 295 && at < 299 ? 0x00 : fixture.bytes[kHeaderSize + at];
            ASSERT_EQ(document[at], expected) << "document offset " << at;
        }
    }
}

TEST_F(OdaLayoutTest, LengthsOfFourHundredTiles) {
    std::vector<uint8_t> document;
    // 10000 pixels need 20 tiles a side, so the list holds 400 entries of 3 bytes.
    ASSERT_EQ(writeDocumentStart(descOf(10000, 10000, 600), &document, nullptr), FLT_SUCCESS);
    ASSERT_EQ(document.size(), 361u + 1200u);
    // The three lengths count from behind their own four bytes to the same end, 1561: 305 + 1256,
    // 324 + 1237 and 361 + 1200. A change to the attributes must keep them in step.
    EXPECT_EQ(bigEndian32At(document, 301), 0x04E8u);
    EXPECT_EQ(bigEndian32At(document, 320), 0x04D5u);
    EXPECT_EQ(bigEndian32At(document, 357), 0x04B0u);
    EXPECT_EQ(bigEndian32At(document, 21), 10000u);
    EXPECT_EQ(bigEndian32At(document, 335), 10000u);
    // 600 dpi lies between 501 and 900, which is code 2.
    EXPECT_EQ(document[46], 2);
    for (size_t at = 361; at < document.size(); at += 3) {
        ASSERT_EQ(document[at], 0x02);
        ASSERT_EQ(document[at + 1], 0x01);
        ASSERT_EQ(document[at + 2], 0x02);
    }
}

TEST_F(OdaLayoutTest, DocumentProfileAlwaysBeginsTheSame) {
    // The sizes and densities differ widely to show that none of the patched values reaches these
    // bytes. 0xEA is 234, so the profile ends at 3 + 234 = 237.
    for (BitmapDesc bitmap : {descOf(1, 1, 0), descOf(99999, 3, 1200), descOf(70000, 70000, 240)}) {
        std::vector<uint8_t> document;
        ASSERT_EQ(writeDocumentStart(bitmap, &document, nullptr), FLT_SUCCESS);
        ASSERT_GE(document.size(), 3u);
        EXPECT_EQ(document[0], 0xA0);
        EXPECT_EQ(document[1], 0x81);
        EXPECT_EQ(document[2], 0xEA);
    }
}

// Each failure stops the writer where it happened; what was written stays.
TEST_F(OdaLayoutTest, WriteAndAllocationFailures) {
    struct Case {
        const char* what;
        uint64_t shortWrite;
        uint64_t failAllocation;
        int32_t result;
        size_t documentBytes;  // what the file holds after the text header
    };
    // A short write leaves half of the request, rounded down: 149 of the preamble's 299 bytes, 31
    // of the attributes' 62, 3 of the list's 6. The buffer for the list is allocated after the
    // preamble is written but before the attributes, so a failure there leaves exactly 299 bytes.
    const Case cases[] = {
        {"preamble", 1, 0, FLT_ERR_FILE_WRITE, 149},
        {"content portion attributes", 2, 0, FLT_ERR_FILE_WRITE, 299 + 31},
        {"tile-type list", 3, 0, FLT_ERR_FILE_WRITE, 361 + 3},
        {"tile-type buffer", 0, 1, FLT_ERR_NO_MEMORY, 299},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> document;
        int32_t preambleEnd = -1;
        EXPECT_EQ(writeDocumentStart(descOf(640, 480, 300), &document, &preambleEnd, nullptr, c.shortWrite,
                                     c.failAllocation),
                  c.result);
        EXPECT_EQ(document.size(), c.documentBytes);
        // The preamble's end is reported only once the preamble is written, so the caller's value
        // must survive a failure of the first write.
        if (c.shortWrite == 1) {
            EXPECT_EQ(preambleEnd, -1);
        }
    }
}

// A bitmap without pixels, or with more tiles than the document's reader counts, writes nothing.
TEST_F(OdaLayoutTest, RefusesBitmapsNoDocumentCanDescribe) {
    // 131072 is 256 x 512, so a square of that side has 65536 tiles, one more than the limit.
    for (BitmapDesc bitmap : {descOf(0, 480, 300), descOf(640, -5, 300), descOf(131072, 131072, 300),
                              descOf(INT32_MAX, INT32_MAX, 300)}) {
        std::vector<uint8_t> document;
        EXPECT_EQ(writeDocumentStart(bitmap, &document, nullptr), FLT_ERR_INVALID_PARAMETER);
        EXPECT_TRUE(document.empty());
    }
    // 65535 tiles is the most: 255 x 257 tiles.
    std::vector<uint8_t> document;
    EXPECT_EQ(writeDocumentStart(descOf(255 * 512, 257 * 512, 300), &document, nullptr), FLT_SUCCESS);
    EXPECT_EQ(bigEndian32At(document, 357), 3u * 65535u);
    EXPECT_EQ(writeDocumentStart(descOf(256 * 512, 256 * 512, 300), &document, nullptr), FLT_ERR_INVALID_PARAMETER);
}

}  // namespace
