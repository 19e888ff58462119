// tile_view.h - a tiled page (CALS Type 2, CT4) shown without its whole bitmap: the tile index
// is read at the open, and a tile is decoded only when the view shows it, into a cache of a fixed
// number of tiles. Every decoded tile also leaves its share of black in blocks of 64 x 64
// pixels, 128 bytes a tile, kept for the page: zoomed out far, the view is drawn from those.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

#include "filter/data_map.h"

namespace calsview {

struct TiledPage {
    int64_t handle = -1;  // the kernel library's handle on the file, while the page is open
    uint64_t fileSize = 0;
    CodedDataMap map{};
    uint32_t tileRows = 0;
    uint32_t* tileOffsets = nullptr;  // from map.dataOffset, tileCount each
    uint32_t* tileSizes = nullptr;
    uint8_t* tileFlags = nullptr;     // 1 for a tile stored raw
    int32_t* slotOfTile = nullptr;    // the cache slot that holds a tile, or -1
    uint16_t* blocks = nullptr;       // tileCount x 64 black counts, valid where blockDone is 1
    uint8_t* blockDone = nullptr;     // 1 once counted, 2 for a tile that failed to decode
    // The cache: slotCount tiles of 512 x 512 bits, the one used longest ago taken for the next.
    uint32_t slotCount = 0;
    uint8_t* slotBits = nullptr;
    int32_t* tileOfSlot = nullptr;
    uint64_t* slotUsed = nullptr;
    uint64_t useClock = 0;
    uint8_t* readBuffer = nullptr;  // one tile's coded bytes
    uint32_t readCapacity = 0;
    void* scratch = nullptr;        // the decoder's line arrays
    uint32_t failedTiles = 0;       // tiles that could not be decoded, drawn white and not tried again
    int32_t firstFailure = 0;
    uint64_t decodedTiles = 0;      // decodes since the open, for the page's figures
};

// The most bytes the cache of decoded tiles takes.
inline constexpr uint64_t kTileCacheBytes = 64ull << 20;

// Opens the tiled file at path, whose map fltMapCodedData gave, for drawing from its tiles.
// Returns FLT_SUCCESS, or a filter code with nothing left open.
int32_t openTiledPage(const std::string& path, const CodedDataMap& map, TiledPage* page);
void closeTiledPage(TiledPage* page);

// Draws the upright page (the file's view perspective applied to the stored tiles on the way)
// into width x height RGBA pixels as viewRender draws a whole bitmap: screen pixel (i, j) shows
// the page from (left + i / scale, top + j / scale), each the share of black in the page pixels
// it covers; what lies beside the page is desk. Tiles that fail to
// decode are drawn white and counted in failedTiles.
int32_t renderTiledPage(TiledPage* page, double left, double top, double scale, int32_t width, int32_t height,
                        uint8_t* rgba);

}  // namespace calsview
