/* SPDX-License-Identifier: MIT */
// fax_calls.h - the work behind the library's four calls, on a kernel file handle.
//
// The exported calls (fax_api.cpp) only pass their arguments on; these functions do the reading,
// writing and checking, and take the number of threads for the tiled calls explicitly.
#pragma once

#include <cstdint>

#include "host/bitmap_geometry.h"
#include "host/fax.h"
#include "platform/fax/g4_codec.h"

namespace calsfax {

// Tiles are 512 x 512 pixels; a tile stored raw is its 512 rows of 64 bytes.
inline constexpr uint32_t kTileSide = 512;
inline constexpr uint32_t kTileRowBytes = kTileSide / 8;
inline constexpr uint32_t kRawTileBytes = kTileSide * kTileRowBytes;

// The most threads a tiled call uses.
inline constexpr uint32_t kMaxThreads = 16;

// progress, where not null, is told of the rows finished as the decode goes, and of every row at
// the end whatever the result.
int32_t loadPlain(int64_t handle, const FaxHeader* header, BitmapDesc* bitmap, const RowProgress* progress);
// The loads' reading of the data with their result, painting nothing (the image's whole size is
// read): the check of data that a host copies as they are.
int32_t checkPlain(int64_t handle, const FaxHeader* header);
int32_t checkTiled(int64_t handle, const FaxHeader* header, const TileTable* table, const uint8_t* tileFlags,
                   uint32_t threads);
// The untiled save codes a large page in bands on up to `threads` threads (savePlainInBands), a
// small one on the calling thread alone; the bytes are the same either way.
int32_t savePlain(int64_t handle, const BitmapDesc* bitmap, uint32_t threads);
// The banded save itself, in bands of bandRows rows (the last one shorter), for any page.
int32_t savePlainInBands(int64_t handle, const BitmapDesc* bitmap, uint32_t threads, uint32_t bandRows);
int32_t loadTiled(int64_t handle, const FaxHeader* header, const TileTable* table, BitmapDesc* bitmap,
                  const uint8_t* tileFlags, uint32_t threads);
int32_t saveTiled(int64_t handle, const BitmapDesc* bitmap, TileTable* table, uint8_t* tileFlags, uint32_t tileGap,
                  uint32_t threads);

// Working areas are carved in multiples of 16 bytes, or of a cache line.
inline constexpr uint64_t roundUp16(uint64_t bytes) { return (bytes + 15) & ~uint64_t{15}; }
inline constexpr uint64_t roundUp64(uint64_t bytes) { return (bytes + 63) & ~uint64_t{63}; }

// The tile grid of an image, as the tiled load and save walk it.
struct TileGrid {
    uint32_t columns;
    uint32_t rows;
    uint64_t count;
};

inline TileGrid gridOf(uint32_t width, uint32_t height) {
    TileGrid grid;
    grid.columns = static_cast<uint32_t>(tileGridSpan(width));
    grid.rows = static_cast<uint32_t>(tileGridSpan(height));
    grid.count = uint64_t{grid.columns} * grid.rows;
    return grid;
}

// A table of 512 x 512 tiles with its sizes array.
inline bool usableTable(const TileTable* table) {
    return table && table->tileSizes && table->tileWidth == kTileSide && table->tileHeight == kTileSide;
}

// Writes count bytes through the kernel, in pieces the kernel's 32-bit count can carry; false
// when a write comes back short.
bool writeAll(int64_t handle, const uint8_t* data, uint64_t count);

}  // namespace calsfax
