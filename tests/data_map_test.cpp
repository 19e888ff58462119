// SPDX-License-Identifier: MIT
// data_map_test.cpp - the coded data of each format as the data map finds them: the untiled
// stream after the text header, each tile's bytes decoding to the tile of the saved bitmap (the
// map's sizes and offsets checked against the codec, not against the readers that fill them), a
// CT4 tile stored raw flagged as such, and a map that does not describe the file refused.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filter/data_map.h"
#include "host/kernel.h"
#include "support/cals_records.h"
#include "support/leak_check.h"
#include "support/requests.h"
#include "support/test_support.h"

namespace {

using calstest::Bitmap;
using calstest::Pattern;

struct OpenFile {
    explicit OpenFile(const std::string& path) : handle(kernOpen(path.c_str(), KERN_O_RDONLY, KERN_S_IREAD)) {}
    ~OpenFile() {
        if (handle != -1) kernClose(handle);
    }
    int64_t handle;
};

struct MappedTiles {
    std::vector<uint32_t> offsets, sizes;
    std::vector<uint8_t> flags;
};

int32_t mapTiles(int64_t handle, CodedDataMap* map, MappedTiles* tiles) {
    tiles->offsets.assign(map->tileCount, 0);
    tiles->sizes.assign(map->tileCount, 0);
    tiles->flags.assign(map->tileCount, 0);
    TileTable table{};
    table.tileOffsets = tiles->offsets.data();
    table.tileSizes = tiles->sizes.data();
    table.tileCount = map->tileCount;
    return fltMapTiles(handle, map, &table, tiles->flags.data());
}

// Every test leaves the kernel's blocks and handles as it found them (the fixture checks).
class DataMapTest : public calstest::LeakCheckedTest {
protected:
    calstest::TempDir dir;
};

TEST_F(DataMapTest, Type1DataFollowTheTextHeaderToTheEnd) {
    Bitmap bitmap(700, 300);
    calstest::fill(bitmap, Pattern::Drawing);
    bitmap.desc.viewPerspective = 6;
    std::string path = dir.path("page.cal");
    ASSERT_EQ(calstest::saveFile(path, bitmap, FMT_CALS_TYPE1), FLT_SUCCESS);
    {
        OpenFile file(path);
        CodedDataMap map{};
        ASSERT_EQ(fltMapCodedData(file.handle, &map), FLT_SUCCESS);
        EXPECT_EQ(map.formatCode, static_cast<uint32_t>(FMT_CALS_TYPE1));
        EXPECT_EQ(map.width, 700);
        EXPECT_EQ(map.height, 300);
        EXPECT_EQ(map.viewPerspective, 6);
        EXPECT_EQ(map.dataOffset, 2048u);
        EXPECT_EQ(map.dataBytes, calstest::readFile(path).size() - 2048);
        EXPECT_EQ(map.tileCount, 0u);
        MappedTiles tiles;
        EXPECT_EQ(mapTiles(file.handle, &map, &tiles), FLT_ERR_INVALID_PARAMETER);  // no tiles
    }
}

// The tiles of a grid that overhangs the image, in both tiled formats and for a bare ODA
// document: every flagged tile is 512 rows of 64 bytes equal to the bitmap's pixels there.
TEST_F(DataMapTest, TilesOfBothTiledFormatsLieWhereTheMapSays) {
    Bitmap bitmap(1100, 600);
    calstest::fill(bitmap, Pattern::Noise, 5);  // noise: CT4 stores its tiles raw
    struct Case {
        const char* name;
        uint32_t formatCode;
        bool bare;
    };
    for (const Case& c : {Case{"t2.ct2", FMT_CALS_TYPE2, false}, Case{"bare.oda", FMT_CALS_TYPE2, true},
                          Case{"t4.ct4", FMT_CT4, false}}) {
        SCOPED_TRACE(c.name);
        std::string path = dir.path(c.name);
        ASSERT_EQ(calstest::saveFile(path, bitmap, c.formatCode), FLT_SUCCESS);
        std::vector<uint8_t> bytes = calstest::readFile(path);
        if (c.bare) {
            bytes.erase(bytes.begin(), bytes.begin() + 2048);
            calstest::writeFile(path, bytes);
        }
        {
            OpenFile file(path);
            CodedDataMap map{};
            ASSERT_EQ(fltMapCodedData(file.handle, &map), FLT_SUCCESS);
            EXPECT_EQ(map.formatCode, c.formatCode);
            ASSERT_EQ(map.tileCount, 6u);
            EXPECT_EQ(map.tileColumns, 3u);
            MappedTiles tiles;
            ASSERT_EQ(mapTiles(file.handle, &map, &tiles), FLT_SUCCESS);
            EXPECT_GT(map.dataOffset, 0u);
            size_t raw = 0;
            for (uint32_t tile = 0; tile < map.tileCount; tile++) {
                uint64_t start = map.dataOffset + tiles.offsets[tile];
                ASSERT_LE(start + tiles.sizes[tile], bytes.size());
                if (!tiles.flags[tile]) continue;
                raw++;
                ASSERT_EQ(tiles.sizes[tile], 512u * 64u);
                int32_t x0 = static_cast<int32_t>(tile % 3) * 512, y0 = static_cast<int32_t>(tile / 3) * 512;
                for (int32_t y = 0; y < 512 && y0 + y < 600; y++)
                    for (int32_t x = 0; x < 512 && x0 + x < 1100; x++) {
                        bool black = (bytes[start + static_cast<size_t>(y) * 64 + x / 8] >> (7 - x % 8)) & 1;
                        ASSERT_EQ(black, bitmap.get(x0 + x, y0 + y)) << tile << ": " << x << "," << y;
                    }
            }
            EXPECT_EQ(raw > 0, c.formatCode == FMT_CT4);

            // A map of another file, or changed since, is refused.
            CodedDataMap other = map;
            other.width += 1;
            EXPECT_EQ(mapTiles(file.handle, &other, &tiles), FLT_ERR_INVALID_PARAMETER);
        }
    }
}

TEST_F(DataMapTest, AFileOfNoFormatIsRefused) {
    std::string path = dir.path("text.txt");
    calstest::writeFile(path, std::vector<uint8_t>(3000, 'x'));
    OpenFile file(path);
    CodedDataMap map{};
    EXPECT_EQ(fltMapCodedData(file.handle, &map), FLT_ERR_FILE_FORMAT);
    EXPECT_EQ(fltMapCodedData(file.handle, nullptr), FLT_ERR_INVALID_PARAMETER);
}

// The copy writes the filter's text header and the bytes as they are: the very file that a save
// of the bitmap whose data they are writes.
TEST_F(DataMapTest, Type1FromCodedDataIsTheFileThatASaveWrites) {
    Bitmap bitmap(333, 222);
    calstest::fill(bitmap, Pattern::Drawing, 9);
    bitmap.desc.xResolution = 300;
    std::string source = dir.path("source.cal");
    ASSERT_EQ(calstest::saveFile(source, bitmap, FMT_CALS_TYPE1), FLT_SUCCESS);
    std::vector<uint8_t> bytes = calstest::readFile(source);
    std::vector<uint8_t> data(bytes.begin() + 2048, bytes.end());

    std::string copy = dir.path("copy.cal");
    SaveRequest request = calstest::saveRequestFor(copy, bitmap, FMT_CALS_TYPE1);
    ASSERT_EQ(fltSaveCodedType1(&request, data.data(), data.size()), FLT_SUCCESS);
    EXPECT_EQ(calstest::readFile(copy), bytes);
    EXPECT_EQ(fltSaveCodedType1(nullptr, data.data(), data.size()), FLT_ERR_INVALID_PARAMETER);
}

// The records as the load's probe reads them: the keyword or a spelling the probe takes for it,
// at the start of any of the first eleven records, its value without the delimiters around it.
TEST_F(DataMapTest, HeaderRecordIsReadAsTheProbeReadsIt) {
    struct Case {
        const char* record;
        const char* keyword;
        uint32_t found;
        const char* text;
        uint32_t valueCount;
        int32_t first, second;
    };
    const Case cases[] = {
        {"rorient: 090,270", "rorient", 1, "090,270", 2, 90, 270},
        {"rorient:  180  090 ;", "rorient", 1, "180  090", 2, 180, 90},
        {"rorient: 000,270,1", "rorient", 1, "000,270,1", 3, 0, 270},
        {"rorient: up,270", "rorient", 1, "up,270", 2, -1, 270},
        {"rorient:", "rorient", 1, "", 0, -1, -1},
        {"rdensity: 0400", "rdensty", 1, "0400", 1, 400, -1},
        {"notes: rorient 1", "rorient", 0, "", 0, -1, -1},
        {"notes: NONE", "rpelcnt", 1, "001700,002200", 2, 1700, 2200},
    };
    for (const Case& c : cases) {
        std::vector<std::string> records = calstest::calsType1Records("001700,002200");
        for (std::string& record : records)
            if (record.rfind("rorient", 0) == 0 || record.rfind("rdensty", 0) == 0) record = "notes: NONE";
        records[10] = c.record;
        std::string path = dir.path("header.cal");
        calstest::writeFile(path, calstest::calsHeaderBytes(records));
        OpenFile file(path);
        HeaderRecord record;
        ASSERT_EQ(fltReadHeaderRecord(file.handle, c.keyword, &record), FLT_SUCCESS) << c.record;
        EXPECT_EQ(record.found, c.found) << c.record;
        EXPECT_STREQ(record.text, c.text) << c.record;
        EXPECT_EQ(record.valueCount, c.valueCount) << c.record;
        EXPECT_EQ(record.values[0], c.first) << c.record;
        EXPECT_EQ(record.values[1], c.second) << c.record;
    }
    std::string path = dir.path("header.cal");
    OpenFile file(path);
    HeaderRecord record;
    EXPECT_EQ(fltReadHeaderRecord(file.handle, "colour", &record), FLT_ERR_INVALID_PARAMETER);
    EXPECT_EQ(fltReadHeaderRecord(file.handle, nullptr, &record), FLT_ERR_INVALID_PARAMETER);
    std::string shortFile = dir.path("short.cal");
    calstest::writeFile(shortFile, std::vector<uint8_t>(1000, ' '));
    OpenFile tooShort(shortFile);
    EXPECT_EQ(fltReadHeaderRecord(tooShort.handle, "rorient", &record), FLT_ERR_FILE_READ);
}

// What a save writes of a resolution is what the load reads back of the new file.
TEST_F(DataMapTest, SavedDensityIsWhatTheNewFileHolds) {
    for (int32_t resolution : {0, 72, 200, 221, 300, 301, 1000, 4000}) {
        uint32_t density = 0;
        ASSERT_EQ(fltSavedDensity(resolution, &density), FLT_SUCCESS);
        for (uint32_t format : {uint32_t{FMT_CALS_TYPE1}, uint32_t{FMT_CALS_TYPE2}}) {
            Bitmap bitmap(64, 64);
            bitmap.desc.xResolution = resolution;
            bitmap.desc.yResolution = resolution;
            std::string path = dir.path("density.cal");
            ASSERT_EQ(calstest::saveFile(path, bitmap, format), FLT_SUCCESS);
            OpenFile file(path);
            CodedDataMap map{};
            ASSERT_EQ(fltMapCodedData(file.handle, &map), FLT_SUCCESS);
            EXPECT_EQ(map.xResolution, density) << resolution << " dpi, format " << format;
        }
    }
    EXPECT_EQ(fltSavedDensity(300, nullptr), FLT_ERR_INVALID_PARAMETER);
    int32_t pelPath = 0, lineProgression = 0;
    EXPECT_EQ(fltRorientPair(9, &pelPath, &lineProgression), FLT_ERR_INVALID_PARAMETER);
    ASSERT_EQ(fltRorientPair(6, &pelPath, &lineProgression), FLT_SUCCESS);
    EXPECT_EQ(pelPath, 270);
    EXPECT_EQ(lineProgression, 270);
}

}  // namespace
