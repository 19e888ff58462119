// page_file.h - one CALS Type 1, CALS Type 2 or CT4 file opened for the GDAL driver: what the
// filter's format readers find in it (the map of its coded data, the tile table), and the decode
// of one tile or of the whole untiled page through the fax codec, in the driver's process.
//
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "filter/data_map.h"

namespace calsgdal {

// A tile of the grid as the codec decodes it: 512 rows of 64 bytes, 1 bit a pixel, 1 = black.
inline constexpr uint32_t kTileSide = TILE_SIDE;
inline constexpr uint32_t kTileRowBytes = kTileSide / 8;
inline constexpr uint32_t kTileBytes = kTileSide * kTileRowBytes;

struct PageFile {
    int64_t handle = -1;
    CodedDataMap map{};
    // The tiled formats: the tile table that fltMapTiles filled, map.tileCount entries each.
    std::vector<uint32_t> tileOffsets;
    std::vector<uint32_t> tileSizes;
    std::vector<uint8_t> tileFlags;
    // CALS Type 1: the stored rows, decoded once on the first read, pageStride bytes a row.
    std::unique_ptr<uint8_t[]> page;
    uint64_t pageStride = 0;
    int32_t pageResult = 0;  // 0 until the decode ran, then its result
    uint64_t tilesDecoded = 0;

    PageFile() = default;
    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;
    ~PageFile();

    bool tiled() const { return map.tileCount != 0; }
};

// Whether the file at name is one of the filter's formats, by the filter's own tests.
bool isPageFile(const char* name);

// Opens the file read-only, identifies it and, for the tiled formats, reads its tile table.
// FLT_SUCCESS or the filter's failure code.
int32_t openPageFile(const char* name, PageFile* file);

// Decodes stored tile `tile` (row-major in the stored grid) into out, kTileBytes bytes.
int32_t decodeTile(PageFile* file, uint32_t tile, uint8_t* out);

// Decodes the untiled page into file->page, the first time only; later calls give the first
// call's result.
int32_t decodePage(PageFile* file);

// A result code of the filter as a sentence for GDAL's error report.
const char* resultText(int32_t result);

}  // namespace calsgdal
