// SPDX-License-Identifier: MIT
// ct4_index_test.cpp - the CT4 tile index: the placement rule of the index walk on small
// hand-built indexes, the index writer, the FaxHeader of a load, and the failures of ct4Load and
// ct4Save that come before or without the codec.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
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
using calstest::loadFile;
using calstest::saveRequestFor;
using calstest::TempDir;

namespace {

using Entry = std::array<uint8_t, CT4_INDEX_ENTRY_SIZE>;

Entry entryOf(uint32_t number, uint8_t flag, uint32_t size) {
    return Entry{uint8_t(number), flag, uint8_t(size), uint8_t(size >> 8)};
}

std::vector<uint8_t> bytesOf(const std::vector<Entry>& entries) {
    std::vector<uint8_t> bytes;
    for (const Entry& e : entries) bytes.insert(bytes.end(), e.begin(), e.end());
    return bytes;
}

class Ct4IndexTest : public calstest::LeakCheckedTest {
protected:
    TempDir dir;
};

// ---- the placement rule ----

// What the walk must make of the arrays, given the slot that each entry takes: every tile's data
// follow the data of all entries before it in the file, whatever slots those took; a later entry
// on the same slot replaces an earlier one; a slot that no entry takes reads as an empty tile.
struct Arrays {
    std::vector<uint32_t> offsets, sizes;
    std::vector<uint8_t> flags;
};

Arrays expectedArrays(uint32_t tileCount, const std::vector<Entry>& entries, const std::vector<uint32_t>& slots) {
    Arrays a{std::vector<uint32_t>(tileCount, 0), std::vector<uint32_t>(tileCount, 0),
             std::vector<uint8_t>(tileCount, 0)};
    uint32_t offset = 0;
    for (size_t i = 0; i < entries.size(); i++) {
        uint32_t size = entries[i][2] | entries[i][3] << 8;
        a.offsets[slots[i]] = offset;
        a.sizes[slots[i]] = size;
        a.flags[slots[i]] = entries[i][1] == 128 ? 1 : 0;
        offset += size;
    }
    return a;
}

struct WalkCase {
    std::string name;
    uint32_t tileCount;
    std::vector<Entry> entries;  // the index as it lies in the file
    int32_t result;
    std::vector<uint32_t> slots;  // the slot each entry takes, when the walk succeeds
};

std::vector<WalkCase> walkCases() {
    std::vector<WalkCase> cases;
    auto add = [&](std::string name, uint32_t tileCount, int32_t result) -> WalkCase& {
        cases.push_back(WalkCase{std::move(name), tileCount, {}, result, {}});
        return cases.back();
    };
    {
        WalkCase& c = add("numbered 0 to 23", 24, FLT_SUCCESS);
        for (uint32_t i = 0; i < 24; i++) c.entries.push_back(entryOf(i, 0, 100 + i)), c.slots.push_back(i);
    }
    {
        WalkCase& c = add("all numbered 0, T = 300 (as written past 252 tiles)", 300, FLT_SUCCESS);
        for (uint32_t i = 0; i < 300; i++) c.entries.push_back(entryOf(0, 0, 7 + i % 5)), c.slots.push_back(i);
    }
    {
        WalkCase& c = add("numbers restart after 255, T = 300", 300, FLT_SUCCESS);
        for (uint32_t i = 0; i < 300; i++) c.entries.push_back(entryOf(i % 256, 0, 40 + i % 3)), c.slots.push_back(i);
    }
    {
        // The slot of tile 1 begins at running offset 0 and so looks free: entry 257 replaces
        // entry 1 there and slot 257 stays empty.
        WalkCase& c = add("numbers restart after 255, first tile empty", 300, FLT_SUCCESS);
        for (uint32_t i = 0; i < 300; i++) c.entries.push_back(entryOf(i % 256, 0, i == 0 ? 0 : 40));
        for (uint32_t i = 0; i < 256; i++) c.slots.push_back(i);
        c.slots.push_back(256);
        c.slots.push_back(1);
        for (uint32_t i = 258; i < 300; i++) c.slots.push_back(i);
    }
    // The move by 256 at the end of the arrays: entries 0 to 255 take slots 0 to 255 by their
    // numbers, then a second entry on number n moves to slot n + 256 only when that slot is below
    // T, and otherwise replaces slot n. The entries after them are numbered 0, 1, ... and move on
    // to slots 256, 257, ...
    auto movesAtTheEnd = [&](std::string name, uint32_t tileCount, uint32_t number, uint32_t slotTaken) {
        WalkCase& c = add(std::move(name), tileCount, FLT_SUCCESS);
        for (uint32_t i = 0; i < 256; i++) c.entries.push_back(entryOf(i, 0, 10 + i % 7)), c.slots.push_back(i);
        c.entries.push_back(entryOf(number, 0, 33));
        c.slots.push_back(slotTaken);
        for (uint32_t i = 257, n = 0; i < tileCount; i++, n++) {
            if (n == number) n++;  // its slot 256 on is taken already, or out of the arrays
            c.entries.push_back(entryOf(n, 0, 20 + i % 5));
            c.slots.push_back(n + 256 < tileCount ? n + 256 : n);
        }
    };
    movesAtTheEnd("second entry on 43, T = 300: moves to slot T - 1", 300, 43, 299);
    movesAtTheEnd("second entry on 44, T = 300: slot T is past the end, replaces 44", 300, 44, 44);
    movesAtTheEnd("second entry on 44, T = 301: moves to slot T - 1", 301, 44, 300);
    movesAtTheEnd("second entry on 0, T = 257: moves to slot T - 1", 257, 0, 256);
    movesAtTheEnd("second entry on 255, T = 512: moves to slot T - 1", 512, 255, 511);
    movesAtTheEnd("second entry on 255, T = 511: slot T is past the end, replaces 255", 511, 255, 255);
    {
        WalkCase& c = add("numbered 3, 2, 1, 0", 4, FLT_SUCCESS);
        c.entries = {entryOf(3, 0, 11), entryOf(2, 0, 22), entryOf(1, 0, 33), entryOf(0, 0, 44)};
        c.slots = {3, 2, 1, 0};
    }
    {
        WalkCase& c = add("all numbered 0, T = 3", 3, FLT_SUCCESS);
        c.entries = {entryOf(0, 0, 5), entryOf(0, 0, 6), entryOf(0, 0, 7)};
        c.slots = {0, 1, 2};
    }
    {
        WalkCase& c = add("one tile", 1, FLT_SUCCESS);
        c.entries = {entryOf(0, 0, 300)};
        c.slots = {0};
    }
    {
        // After the first nonzero number a 0 means slot 0, which entry 0 holds: no room 256 on.
        WalkCase& c = add("0 after sequential mode ended", 5, FLT_SUCCESS);
        c.entries = {entryOf(0, 0, 9), entryOf(2, 0, 9), entryOf(0, 0, 9), entryOf(1, 0, 9), entryOf(3, 0, 9)};
        c.slots = {0, 2, 0, 1, 3};
    }
    {
        WalkCase& c = add("a number repeated with no room 256 on", 4, FLT_SUCCESS);
        c.entries = {entryOf(0, 0, 10), entryOf(1, 0, 20), entryOf(1, 0, 30), entryOf(2, 0, 40)};
        c.slots = {0, 1, 1, 2};
    }
    {
        WalkCase& c = add("flag values 128, 129, 64, 255", 4, FLT_SUCCESS);
        c.entries = {entryOf(0, 128, 1), entryOf(1, 129, 2), entryOf(2, 64, 3), entryOf(3, 255, 4)};
        c.slots = {0, 1, 2, 3};
    }
    {
        WalkCase& c = add("largest sizes", 2, FLT_SUCCESS);
        c.entries = {entryOf(0, 128, 65535), entryOf(1, 0, 65535)};
        c.slots = {0, 1};
    }
    {
        WalkCase& c = add("an entry numbered T", 4, FLT_ERR_FILE_READ);
        c.entries = {entryOf(0, 0, 10), entryOf(1, 0, 10), entryOf(4, 0, 10), entryOf(3, 0, 10)};
    }
    {
        WalkCase& c = add("an entry numbered 255, T = 255", 255, FLT_ERR_FILE_READ);
        c.entries = {entryOf(255, 0, 10)};
    }
    {
        WalkCase& c = add("index ends after three of four entries", 4, FLT_ERR_FILE_READ);
        c.entries = {entryOf(0, 0, 10), entryOf(1, 0, 10), entryOf(2, 0, 10)};
    }
    {
        WalkCase& c = add("index ends inside an entry", 2, FLT_ERR_FILE_READ);
        c.entries = {entryOf(0, 0, 10)};
    }
    return cases;
}

TEST_F(Ct4IndexTest, WalkPlacesEachEntryByThePlacementRule) {
    for (const WalkCase& c : walkCases()) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = bytesOf(c.entries);
        if (c.name == "index ends inside an entry") file.insert(file.end(), {1, 0});
        std::string path = dir.path("index.bin");
        calstest::writeFile(path, file);
        int64_t handle = kernOpen(path.c_str(), KERN_O_RDONLY, KERN_S_IREAD);
        ASSERT_NE(handle, -1);
        // Stale values in the arrays: the walk must leave none behind.
        Arrays got{std::vector<uint32_t>(c.tileCount, 0xDEADBEEF), std::vector<uint32_t>(c.tileCount, 0xDEADBEEF),
                   std::vector<uint8_t>(c.tileCount, 0xEE)};
        Ct4IndexWalk walk;
        ct4StartIndexWalk(&walk, c.tileCount, got.offsets.data(), got.sizes.data(), got.flags.data());
        int32_t result = ct4WalkIndex(handle, &walk);
        kernClose(handle);
        ASSERT_EQ(result, c.result);
        if (result != FLT_SUCCESS) continue;
        ASSERT_EQ(c.slots.size(), c.entries.size());
        Arrays expected = expectedArrays(c.tileCount, c.entries, c.slots);
        EXPECT_EQ(got.offsets, expected.offsets);
        EXPECT_EQ(got.sizes, expected.sizes);
        EXPECT_EQ(got.flags, expected.flags);
    }
}

TEST_F(Ct4IndexTest, WalkOfNumbers3210GivesSlot3OffsetZeroAndSlot0TheSumOfTheOthers) {
    std::vector<Entry> entries = {entryOf(3, 0, 11), entryOf(2, 0, 22), entryOf(1, 0, 33), entryOf(0, 0, 44)};
    std::vector<uint32_t> offsets(4), sizes(4);
    std::vector<uint8_t> flags(4);
    Ct4IndexWalk walk;
    ct4StartIndexWalk(&walk, 4, offsets.data(), sizes.data(), flags.data());
    for (uint32_t i = 0; i < 4; i++) ASSERT_EQ(ct4PlaceIndexEntry(&walk, i, entries[i].data()), FLT_SUCCESS);
    EXPECT_EQ(offsets, (std::vector<uint32_t>{66, 33, 11, 0}));
    EXPECT_EQ(sizes, (std::vector<uint32_t>{44, 33, 22, 11}));
    EXPECT_EQ(walk.runningOffset, 110u);
}

// An entry moves by 256 once: a third entry on the same number, with both slots taken,
// overwrites the first slot instead of moving again.
TEST_F(Ct4IndexTest, AnEntryMovesBy256AtMostOnce) {
    const uint32_t tileCount = 600;
    std::vector<uint32_t> offsets(tileCount), sizes(tileCount);
    std::vector<uint8_t> flags(tileCount);
    Ct4IndexWalk walk;
    ct4StartIndexWalk(&walk, tileCount, offsets.data(), sizes.data(), flags.data());
    Entry first = entryOf(5, 0, 10), second = entryOf(5, 0, 20), third = entryOf(5, 0, 30);
    ASSERT_EQ(ct4PlaceIndexEntry(&walk, 0, first.data()), FLT_SUCCESS);
    ASSERT_EQ(ct4PlaceIndexEntry(&walk, 1, second.data()), FLT_SUCCESS);
    ASSERT_EQ(ct4PlaceIndexEntry(&walk, 2, third.data()), FLT_SUCCESS);
    EXPECT_EQ(sizes[5], 30u);
    EXPECT_EQ(offsets[5], 30u);
    EXPECT_EQ(sizes[261], 20u);
    EXPECT_EQ(offsets[261], 10u);
    EXPECT_EQ(sizes[517], 0u);
}

// ---- the index writer ----

TEST_F(Ct4IndexTest, WriterNumbersEntriesUpTo252TilesAndFlagsWith128) {
    struct Case {
        uint32_t tileCount;
        bool numbered;
    } cases[] = {{3, true}, {252, true}, {253, false}, {300, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tileCount);
        std::vector<uint32_t> sizes(c.tileCount);
        std::vector<uint8_t> flags(c.tileCount);
        for (uint32_t p = 0; p < c.tileCount; p++) sizes[p] = p * 251 % 65536, flags[p] = uint8_t(p % 3 == 1 ? p : 0);
        sizes[c.tileCount - 1] = 65535;
        std::string path = dir.path("index.ct4");
        // The header goes first, as the save writes it: a handle that writes starts a new file.
        int64_t handle = kernOpen(path.c_str(), KERN_O_RDWR | KERN_O_CREAT | KERN_O_TRUNC, KERN_S_IWRITE);
        ASSERT_NE(handle, -1);
        const std::vector<uint8_t> header(CT4_HEADER_SIZE, 0xEE);
        ASSERT_EQ(kernWrite(handle, header.data(), CT4_HEADER_SIZE), CT4_HEADER_SIZE);
        EXPECT_EQ(ct4WriteIndex(handle, c.tileCount, sizes.data(), flags.data()), FLT_SUCCESS);
        kernClose(handle);
        std::vector<uint8_t> file = calstest::readFile(path);
        ASSERT_EQ(file.size(), CT4_HEADER_SIZE + 4 * c.tileCount);
        EXPECT_EQ(file[0], 0xEE);  // the header is not touched
        for (uint32_t p = 0; p < c.tileCount; p++) {
            SCOPED_TRACE(p);
            const uint8_t* e = &file[CT4_HEADER_SIZE + 4 * p];
            EXPECT_EQ(e[0], c.numbered ? p : 0u);
            EXPECT_EQ(e[1], flags[p] ? 128 : 0);
            EXPECT_EQ(uint32_t(e[2] | e[3] << 8), sizes[p]);
        }
    }
}

// A size beyond 16 bits would shift every later tile: refused before any entry is written.
TEST_F(Ct4IndexTest, WriterRefusesATileSizeAbove65535BeforeWritingTheIndex) {
    const uint32_t tileCount = 4;
    std::vector<uint32_t> sizes = {100, 200, 300, 65536};
    std::vector<uint8_t> flags(tileCount, 0);
    std::vector<uint8_t> reserved(CT4_HEADER_SIZE + 4 * tileCount, 0xEE);
    std::string path = dir.path("index.ct4");
    calstest::writeFile(path, reserved);
    int64_t handle = kernOpen(path.c_str(), KERN_O_RDWR, KERN_S_IWRITE);
    ASSERT_NE(handle, -1);
    kernTestReset();
    EXPECT_EQ(ct4WriteIndex(handle, tileCount, sizes.data(), flags.data()), FLT_ERR_INVALID_PARAMETER);
    EXPECT_EQ(kernTestWriteCount(), 0u);
    kernClose(handle);
    EXPECT_EQ(calstest::readFile(path), reserved);
}

TEST_F(Ct4IndexTest, WriterStopsAtAShortEntryWrite) {
    std::vector<uint32_t> sizes = {1, 2, 3};
    std::vector<uint8_t> flags = {0, 0, 0};
    std::string path = dir.path("index.ct4");
    calstest::writeFile(path, std::vector<uint8_t>(CT4_HEADER_SIZE, 0));
    int64_t handle = kernOpen(path.c_str(), KERN_O_RDWR, KERN_S_IWRITE);
    ASSERT_NE(handle, -1);
    kernTestShortWrite(2);
    EXPECT_EQ(ct4WriteIndex(handle, 3, sizes.data(), flags.data()), FLT_ERR_FILE_WRITE);
    kernClose(handle);
}

// ---- the FaxHeader of a load ----

// The fields of a packed record, by value: a reference to one may be misaligned.
template <typename T>
T copyOf(T value) {
    return value;
}

TEST_F(Ct4IndexTest, FaxHeaderOfALoadComesFromTheCheckedHeader) {
    struct Case {
        const char* name;
        const char* fixtureName;
        std::vector<std::pair<uint32_t, uint8_t>> edits;
        int32_t width, height;
        uint32_t resolution;
        uint64_t dataOffset;
        uint32_t orientationFlags;
    } cases[] = {
        {"2000 x 3000", "header_2000x3000_300dpi.bin", {}, 2000, 3000, 300, 248, RORIENT_000_270},
        {"400 x 300, resolution 0 reads 200", "header_400x300_200dpi.bin", {}, 400, 300, 200, 136, RORIENT_000_270},
        {"cell count 0: data right after the index", "header_2000x3000_300dpi.bin",
         {{26, 0}, {8, 0x7F}, {9, 0xFF}, {10, 0x12}, {11, 0x34}}, 2000, 3000, 300, 128 + 4 * 24, RORIENT_000_270},
        {"dataStart taken as it stands", "header_2000x3000_300dpi.bin", {{8, 0xFF}, {11, 0x01}}, 2000, 3000, 300,
         0xFF000001u, RORIENT_000_270},
        {"no orientation mark", "header_2000x3000_300dpi.bin", {{30, 0}, {31, 0}}, 2000, 3000, 300, 248,
         RORIENT_090_270},
        {"mark 68 45 01 00", "header_2000x3000_300dpi.bin", {{32, 1}}, 2000, 3000, 300, 248, RORIENT_090_270},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = calstest::fixtureBytes(std::string("ct4/") + c.fixtureName);
        ASSERT_EQ(bytes.size(), CT4_HEADER_SIZE);
        for (auto [at, value] : c.edits) bytes[at] = value;
        Ct4Header header;
        std::memcpy(header.bytes, bytes.data(), CT4_HEADER_TEST_SIZE);
        ASSERT_EQ(ct4CheckHeader(&header), FLT_SUCCESS);
        FaxHeader fax;
        std::memset(&fax, 0x5A, sizeof fax);
        ct4FillFaxHeader(&header, &fax);
        EXPECT_EQ(copyOf(fax.reserved0), 0u);
        EXPECT_EQ(copyOf(fax.codecFormat), uint32_t(FMT_FAX_G4));
        EXPECT_EQ(copyOf(fax.width), c.width);
        EXPECT_EQ(copyOf(fax.height), c.height);
        EXPECT_EQ(copyOf(fax.bitsPerPixel), 1u);
        EXPECT_EQ(copyOf(fax.xResolution), c.resolution);
        EXPECT_EQ(copyOf(fax.yResolution), c.resolution);
        EXPECT_EQ(copyOf(fax.dataOffset), c.dataOffset);
        EXPECT_EQ(copyOf(fax.orientationFlags), c.orientationFlags);
        EXPECT_EQ(std::vector<uint8_t>(fax.reserved, fax.reserved + sizeof fax.reserved),
                  std::vector<uint8_t>(sizeof fax.reserved, 0));
    }
}

// ---- ct4Load failures that never reach the codec ----

// A CT4 file of 2000 x 3000 (24 tiles) with the given index and tile data bytes.
std::vector<uint8_t> ct4File(const std::vector<Entry>& entries, uint32_t dataBytes) {
    std::vector<uint8_t> file = calstest::fixtureBytes("ct4/header_2000x3000_300dpi.bin");
    std::vector<uint8_t> index = bytesOf(entries);
    file.insert(file.end(), index.begin(), index.end());
    if (entries.size() == 24) file.insert(file.end(), 24, 0);  // the cell block
    file.insert(file.end(), dataBytes, 0x55);
    return file;
}

std::vector<Entry> numberedEntries(uint32_t count, uint32_t size) {
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < count; i++) entries.push_back(entryOf(i, 0, size));
    return entries;
}

TEST_F(Ct4IndexTest, LoadFailuresBeforeTheCodec) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        uint64_t indexReads;  // entries read before the load gives up
    };
    std::vector<Entry> withNumber24 = numberedEntries(24, 10);
    withNumber24[7] = entryOf(24, 0, 10);
    std::vector<uint8_t> truncated = ct4File(numberedEntries(24, 10), 0);
    truncated.resize(CT4_HEADER_SIZE + 4 * 23 + 2);
    Case cases[] = {
        {"an entry numbered T", ct4File(withNumber24, 240), 8},
        {"the file ends inside the index", truncated, 24},
        {"the index ends after 23 of 24 entries", ct4File(numberedEntries(23, 0), 0), 24},
        {"tile data one byte short of the sizes", ct4File(numberedEntries(24, 10), 239), 24},
        {"no tile data at all", ct4File(numberedEntries(24, 1000), 0), 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.path("bad.ct4");
        calstest::writeFile(path, c.file);
        Bitmap bitmap(2000, 3000);
        kernTestReset();
        EXPECT_EQ(loadFile(path, bitmap), FLT_ERR_FILE_READ);
        // The 41 header bytes and the index entries: nothing more was read, so the codec never ran.
        EXPECT_EQ(kernTestReadCount(), 1 + c.indexReads);
        EXPECT_EQ(calstest::kernelCounts().liveBlocks, before.liveBlocks) << calstest::describeLiveBlocks();
    }
}

TEST_F(Ct4IndexTest, DataStartBeyondTheFileIsReported) {
    std::vector<uint8_t> file = ct4File(numberedEntries(24, 10), 240);
    file[8] = 0x00, file[9] = 0x10, file[10] = 0x00, file[11] = 0x00;  // dataStart 1 MiB
    std::string path = dir.path("far.ct4");
    calstest::writeFile(path, file);
    Bitmap bitmap(2000, 3000);
    EXPECT_EQ(loadFile(path, bitmap), FLT_ERR_FILE_READ);
}

TEST_F(Ct4IndexTest, LoadFreesEverythingWhenAnAllocationFails) {
    std::string path = dir.path("ok.ct4");
    calstest::writeFile(path, ct4File(numberedEntries(24, 10), 240));
    // Every allocation of the load, the filter's and the codec's.
    Bitmap loaded(2000, 3000);
    kernTestReset();
    loadFile(path, loaded);
    uint64_t allocations = kernTestAllocationCount();
    ASSERT_GE(allocations, 2u);
    for (uint64_t n = 1; n <= allocations; n++) {
        SCOPED_TRACE(n);
        Bitmap bitmap(2000, 3000);
        kernTestReset();
        kernTestFailAllocation(n);
        EXPECT_EQ(loadFile(path, bitmap), FLT_ERR_NO_MEMORY);
        EXPECT_EQ(calstest::kernelCounts().liveBlocks, before.liveBlocks) << calstest::describeLiveBlocks();
    }
}

TEST_F(Ct4IndexTest, LoadStopsAtAShortIndexRead) {
    std::string path = dir.path("ok.ct4");
    calstest::writeFile(path, ct4File(numberedEntries(24, 10), 240));
    Bitmap bitmap(2000, 3000);
    kernTestReset();
    kernTestShortRead(1 + 5);  // the fifth index entry
    EXPECT_EQ(loadFile(path, bitmap), FLT_ERR_FILE_READ);
    EXPECT_EQ(kernTestReadCount(), 1u + 5u);
}

// ---- ct4Save failures before the codec ----

// The header (two writes), the index reservation and the cell block come before the codec.
TEST_F(Ct4IndexTest, SaveGivesFileWriteForAShortWriteBeforeTheTiles) {
    for (uint64_t n = 1; n <= 4; n++) {
        SCOPED_TRACE(n);
        Bitmap bitmap(2000, 3000);
        std::string path = dir.path("short" + std::to_string(n) + ".ct4");
        SaveRequest request = saveRequestFor(path, bitmap, FMT_CT4);
        kernTestReset();
        kernTestShortWrite(n);
        EXPECT_EQ(fltSave(&request), FLT_ERR_FILE_WRITE);
        EXPECT_EQ(kernTestWriteCount(), n);
        EXPECT_EQ(calstest::kernelCounts().liveBlocks, before.liveBlocks) << calstest::describeLiveBlocks();
    }
}

TEST_F(Ct4IndexTest, SaveFreesEverythingWhenAnAllocationFails) {
    struct Case {
        const char* name;
        int32_t width;
        uint32_t allocations;  // the save's own: the tile arrays, and the white-padded copy when needed
        bool blackPadding;
    } cases[] = {{"width a multiple of 8", 2000, 1, false}, {"black bits past the width", 1001, 2, true}};
    for (const Case& c : cases) {
        for (uint64_t n = 1; n <= c.allocations; n++) {
            SCOPED_TRACE(std::string(c.name) + ", allocation " + std::to_string(n));
            Bitmap bitmap(c.width, 700);
            if (c.blackPadding)
                for (int32_t y = 0; y < 700; y++) bitmap.pixels[size_t(y) * bitmap.desc.bytesPerLine + 125] = 0xFF;
            std::string path = dir.path("nomem.ct4");
            kernTestReset();
            kernTestFailAllocation(n);
            EXPECT_EQ(calstest::saveKeepingWrites(path, bitmap, FMT_CT4), FLT_ERR_NO_MEMORY);
            // The handler wrote the header and nothing after it.
            EXPECT_EQ(calstest::readFile(path).size(), CT4_HEADER_SIZE);
            EXPECT_EQ(calstest::kernelCounts().liveBlocks, before.liveBlocks) << calstest::describeLiveBlocks();
        }
    }
}

}  // namespace
