// SPDX-License-Identifier: MIT
// tile_reads_test.cpp - how many reads the filter makes to find the tiles of a CALS Type 2, a bare
// ODA and a CT4 file: the header probe and the walk to the tile data take a fixed few, and every
// tile adds at most two small reads (the head of its OCTET STRING, or its 4-byte index entry).
//
// The program defines faxLoadTiled itself: the filter's call lands here first, which takes the
// kernel's read count at the moment the tile table is handed over and then passes the call on to
// the real codec, so that the tiles found are also shown to decode into the saved pixels. On
// Windows the filter reaches the codec through the DLL's import table, which a definition in the
// program cannot replace: there the tests skip.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include "filter/calsfilter.h"
#include "host/fax.h"
#include "host/kernel.h"
#include "platform/kernel/kernel_testing.h"
#include "support/test_support.h"

using calstest::Bitmap;
using calstest::TempDir;

namespace {

// What the filter handed to the codec, and the reads it had made by then.
struct TiledCall {
    int calls = 0;
    uint64_t readsBefore = 0;
    uint32_t tileCount = 0;
};

TiledCall& seenCall() {
    static TiledCall call;
    return call;
}

}  // namespace

#if !defined(_WIN32)
extern "C" FAX_API int32_t faxLoadTiled(const LoadRequest* loadRequest, int64_t handle, const FaxHeader* faxHeader,
                                        const TileTable* tileTable, FileInfo* fileInfo, BitmapDesc* bitmap,
                                        uint64_t codecValue1, uint32_t codecParam, uint64_t codecValue2,
                                        const uint8_t* tileFlags) {
    TiledCall& call = seenCall();
    call.calls++;
    call.readsBefore = kernTestReadCount();
    call.tileCount = tileTable->tileCount;
    using LoadTiled = decltype(&faxLoadTiled);
    static const LoadTiled codec = reinterpret_cast<LoadTiled>(dlsym(RTLD_NEXT, "faxLoadTiled"));
    if (!codec) return FLT_ERR_INVALID_PARAMETER;
    return codec(loadRequest, handle, faxHeader, tileTable, fileInfo, bitmap, codecValue1, codecParam, codecValue2,
                 tileFlags);
}
#endif

namespace {

#if defined(_WIN32)
constexpr bool kCallSeen = false;
#else
constexpr bool kCallSeen = true;
#endif

// The text header, the CT4 header test, the document profile, the layout objects, the windows
// around the tile-type list: the reads that do not depend on the number of tiles.
constexpr uint64_t kFixedReads = 24;
constexpr uint64_t kReadsPerTile = 2;

enum class Kind { Type2, BareOda, Ct4 };

struct Case {
    const char* name;
    Kind kind;
    int32_t width;
    int32_t height;
};

// One tile, a page of 24 tiles, and grids past 252 tiles (where CT4 numbers every entry 0) and
// past 256 (where 8-bit tile numbers would wrap).
const Case kCases[] = {
    {"type2_1_tile", Kind::Type2, 300, 200},
    {"type2_24_tiles", Kind::Type2, 2000, 3000},
    {"type2_300_tiles", Kind::Type2, 10240, 7680},
    {"bare_oda_24_tiles", Kind::BareOda, 2000, 3000},
    {"bare_oda_300_tiles", Kind::BareOda, 10240, 7680},
    {"ct4_1_tile", Kind::Ct4, 304, 200},
    {"ct4_24_tiles", Kind::Ct4, 2000, 3000},
    {"ct4_300_tiles", Kind::Ct4, 10240, 7680},
};

uint32_t tilesOf(const Case& c) {
    return static_cast<uint32_t>(((c.width + 511) / 512) * ((c.height + 511) / 512));
}

// A few black runs in every tile, at places that depend on the tile, so that a tile decoded in
// another's place shows; mostly white, so that large grids stay quick to code.
void markTiles(Bitmap& bitmap) {
    int32_t columns = (bitmap.desc.width + 511) / 512;
    int32_t rows = (bitmap.desc.height + 511) / 512;
    for (int32_t ty = 0; ty < rows; ty++) {
        for (int32_t tx = 0; tx < columns; tx++) {
            int32_t index = ty * columns + tx;
            for (int32_t line = 0; line < 3; line++) {
                int32_t y = ty * 512 + (index * 7 + line * 131) % 512;
                int32_t x0 = tx * 512 + (index * 13 + line * 61) % 256;
                if (y >= bitmap.desc.height) continue;
                for (int32_t x = x0; x < x0 + 1 + (index + line) % 200 && x < bitmap.desc.width; x++) bitmap.set(x, y);
            }
        }
    }
}

// Saves a marked bitmap of the case's size in its format and loads it back; the reads are those
// that the filter made before it handed the tile table to the codec.
struct Outcome {
    int32_t loadResult = 0;
    TiledCall call;
    bool samePixels = false;
    std::string difference;
};

Outcome saveAndLoad(const Case& c) {
    Outcome outcome;
    TempDir dir;
    std::string path = dir.path("image");
    Bitmap original(c.width, c.height);
    markTiles(original);
    SaveRequest save{};
    save.fileName = path.c_str();
    save.bitmap = &original.desc;
    save.bitsPerPixel = 1;
    save.formatCode = c.kind == Kind::Ct4 ? FMT_CT4 : FMT_CALS_TYPE2;
    outcome.loadResult = fltSave(&save);
    if (outcome.loadResult != FLT_SUCCESS) return outcome;
    if (c.kind == Kind::BareOda) {
        // The same document without its 2048-byte text header.
        std::vector<uint8_t> bytes = calstest::readFile(path);
        calstest::writeFile(path, std::vector<uint8_t>(bytes.begin() + 2048, bytes.end()));
    }
    Bitmap loaded(c.width, c.height);
    FileInfo fileInfo{};
    LoadRequest load{path.c_str(), &loaded.desc, 0, 0, &fileInfo};
    seenCall() = TiledCall{};
    kernTestReset();
    outcome.loadResult = fltLoad(&load);
    outcome.call = seenCall();
    outcome.samePixels = calstest::samePixels(original, loaded);
    outcome.difference = calstest::firstDifference(original, loaded);
    return outcome;
}

class TileReadsTest : public ::testing::TestWithParam<Case> {};

TEST_P(TileReadsTest, FewReadsFindEveryTile) {
    if (!kCallSeen) GTEST_SKIP() << "the codec call cannot be intercepted in a Windows build";
    const Case& c = GetParam();
    Outcome outcome = saveAndLoad(c);
    ASSERT_EQ(outcome.loadResult, FLT_SUCCESS);
    const uint32_t tiles = tilesOf(c);
    ASSERT_EQ(outcome.call.calls, 1);
    EXPECT_EQ(outcome.call.tileCount, tiles);
    EXPECT_LE(outcome.call.readsBefore, kFixedReads + kReadsPerTile * tiles)
        << outcome.call.readsBefore << " reads before the codec for " << tiles << " tiles";
    EXPECT_TRUE(outcome.samePixels) << "first difference at " << outcome.difference;
}

INSTANTIATE_TEST_SUITE_P(Files, TileReadsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// Apart from the fixed part, a tile costs at most two reads: the difference between the grid of
// 300 tiles and that of 24 shows it without the allowance for the headers.
TEST(TileReadsGrowth, AtMostTwoReadsPerTile) {
    if (!kCallSeen) GTEST_SKIP() << "the codec call cannot be intercepted in a Windows build";
    for (Kind kind : {Kind::Type2, Kind::BareOda, Kind::Ct4}) {
        const Case small{"small", kind, 2000, 3000};
        const Case large{"large", kind, 10240, 7680};
        Outcome few = saveAndLoad(small);
        Outcome many = saveAndLoad(large);
        ASSERT_EQ(few.loadResult, FLT_SUCCESS);
        ASSERT_EQ(many.loadResult, FLT_SUCCESS);
        ASSERT_GE(many.call.readsBefore, few.call.readsBefore);
        EXPECT_LE(many.call.readsBefore - few.call.readsBefore, kReadsPerTile * (tilesOf(large) - tilesOf(small)))
            << "format " << static_cast<int>(kind) << ": " << few.call.readsBefore << " reads for " << tilesOf(small)
            << " tiles, " << many.call.readsBefore << " for " << tilesOf(large);
    }
}

}  // namespace
