// tile_view.cpp - the tiled page drawn from its tiles, each decoded when the view first needs it.
// SPDX-License-Identifier: MIT
//
// A view is drawn tile by tile: every screen pixel gathers the black of the page pixels it
// covers from the tiles under it, and a white tile (stored empty) adds nothing and is never
// read. Zoomed out so far that a screen pixel covers a block of 64 x 64 page pixels or more,
// the black is taken from the tiles' blocks instead, each block given whole to the screen pixel
// that holds its centre; the blocks outlive the cache, so a page seen whole once is drawn again
// without a decode.
#include "web/tile_view.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filter/calsfilter.h"
#include "host/kernel.h"
#include "platform/fax/g4_codec.h"
#include "tools/host/upright.h"
#include "web/view_pixels.h"

namespace calsview {

namespace {

constexpr uint32_t kTileSide = TILE_SIDE;
constexpr uint32_t kTileRowBytes = kTileSide / 8;
constexpr uint32_t kTileBytes = kTileSide * kTileRowBytes;  // a decoded tile, and a raw one as stored
constexpr uint32_t kBlockSide = 64;
constexpr uint32_t kBlocksAcross = kTileSide / kBlockSide;
constexpr uint32_t kBlocksPerTile = kBlocksAcross * kBlocksAcross;
// What blockDone says of a tile besides 0 (not yet decoded) and 1 (its blocks counted).
constexpr uint8_t kTileFailed = 2;
// More tiles than either format's index holds.
constexpr uint32_t kMaxTiles = 65535;
// A coded tile holds 512 rows and a row costs at least one bit.
constexpr uint32_t kSmallestCodedTile = kTileSide / 8;

template <typename T>
T* allocateArray(uint64_t count) {
    return static_cast<T*>(std::calloc(count ? count : 1, sizeof(T)));
}

bool tileInFile(const TiledPage& page, uint32_t tile, uint64_t* start) {
    if (page.map.dataOffset > page.fileSize) return false;
    *start = page.map.dataOffset + page.tileOffsets[tile];
    return *start <= page.fileSize && page.tileSizes[tile] <= page.fileSize - *start;
}

void noteFailure(TiledPage* page, int32_t result) {
    if (page->failedTiles++ == 0) page->firstFailure = result;
}

// The tile's bits into bits (512 rows of 64 bytes): copied when stored raw, else decoded.
int32_t decodeTile(TiledPage* page, uint32_t tile, uint8_t* bits) {
    uint32_t size = page->tileSizes[tile];
    uint64_t start = 0;
    if (!tileInFile(*page, tile, &start)) return FLT_ERR_FILE_READ;
    bool raw = page->tileFlags[tile] != 0;
    if (raw && size != kTileBytes) return FLT_ERR_FILE_FORMAT;
    if (!raw && size < kSmallestCodedTile) return FLT_ERR_FILE_READ;
    if (size > page->readCapacity) {
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(page->readBuffer, size));
        if (!grown) return FLT_ERR_NO_MEMORY;
        page->readBuffer = grown;
        page->readCapacity = size;
    }
    if (kernSeek(page->handle, static_cast<int64_t>(start), KERN_SEEK_SET) != static_cast<int64_t>(start) ||
        kernRead(page->handle, page->readBuffer, size) != size)
        return FLT_ERR_FILE_READ;
    if (raw) {
        std::memcpy(bits, page->readBuffer, kTileBytes);
        return FLT_SUCCESS;
    }
    calsfax::BitReader reader;
    calsfax::initMemoryReader(reader, page->readBuffer, size);
    calsfax::DecodeTarget target{bits, kTileRowBytes, kTileSide, kTileSide, kTileRowBytes};
    calsfax::DecodeScratch scratch = calsfax::carveDecodeScratch(page->scratch, kTileSide);
    return calsfax::decodeRows(reader, kTileSide, target, scratch);
}

// The tile's black in its 64 blocks, kept for the page.
void countBlocks(TiledPage* page, uint32_t tile, const uint8_t* bits) {
    uint16_t* blocks = page->blocks + uint64_t{tile} * kBlocksPerTile;
    for (uint32_t by = 0; by < kBlocksAcross; by++) {
        for (uint32_t bx = 0; bx < kBlocksAcross; bx++) {
            uint32_t black = 0;
            for (uint32_t y = by * kBlockSide; y < (by + 1) * kBlockSide; y++)
                black += blackIn(bits + y * kTileRowBytes, bx * kBlockSide, (bx + 1) * kBlockSide);
            blocks[by * kBlocksAcross + bx] = static_cast<uint16_t>(black);
        }
    }
    page->blockDone[tile] = 1;
}

// The tile's decoded bits from the cache, decoded into the slot used longest ago when not there;
// null when it could not be (it is then drawn white, and counted).
const uint8_t* tileBits(TiledPage* page, uint32_t tile) {
    int32_t slot = page->slotOfTile[tile];
    if (slot < 0) {
        uint32_t oldest = 0;
        for (uint32_t s = 1; s < page->slotCount; s++)
            if (page->slotUsed[s] < page->slotUsed[oldest]) oldest = s;
        if (page->tileOfSlot[oldest] >= 0) page->slotOfTile[page->tileOfSlot[oldest]] = -1;
        page->tileOfSlot[oldest] = -1;
        uint8_t* bits = page->slotBits + uint64_t{oldest} * kTileBytes;
        int32_t result = decodeTile(page, tile, bits);
        page->decodedTiles++;
        if (result != FLT_SUCCESS) {
            noteFailure(page, result);
            page->blockDone[tile] = kTileFailed;  // not tried again
            return nullptr;
        }
        // Pixels past the page's last column and row are not part of it.
        uint32_t x = (tile % page->map.tileColumns) * kTileSide;
        uint32_t y = (tile / page->map.tileColumns) * kTileSide;
        uint32_t columns = std::min<uint32_t>(kTileSide, static_cast<uint32_t>(page->map.width) - x);
        uint32_t rows = std::min<uint32_t>(kTileSide, static_cast<uint32_t>(page->map.height) - y);
        if (columns < kTileSide || rows < kTileSide) {
            for (uint32_t r = 0; r < kTileSide; r++) {
                uint8_t* row = bits + r * kTileRowBytes;
                if (r >= rows) {
                    std::memset(row, 0, kTileRowBytes);
                    continue;
                }
                uint32_t whole = columns / 8;
                if (columns % 8) {
                    row[whole] &= static_cast<uint8_t>(0xFF00u >> (columns % 8));
                    whole++;
                }
                std::memset(row + whole, 0, kTileRowBytes - whole);
            }
        }
        if (!page->blockDone[tile]) countBlocks(page, tile, bits);
        page->tileOfSlot[oldest] = static_cast<int32_t>(tile);
        page->slotOfTile[tile] = static_cast<int32_t>(oldest);
        slot = static_cast<int32_t>(oldest);
    }
    page->slotUsed[slot] = ++page->useClock;
    return page->slotBits + uint64_t{static_cast<uint32_t>(slot)} * kTileBytes;
}

// One axis of the screen (its columns or its rows) against the stored axis it shows (the stored
// columns or rows, which in the transposed perspectives are the screen's other axis): each
// screen index's span of stored pixels, and for every tile along the stored axis the screen
// indices whose spans reach into it, [firstScreen, endScreen), a run also where the upright page
// counts the axis from its other end.
struct Axis {
    std::vector<uint32_t> from, to;
    std::vector<uint8_t> on;
    std::vector<int32_t> firstScreen, endScreen;  // per tile along the stored axis
    uint32_t firstTile = UINT32_MAX, endTile = 0;  // the tiles that the view reaches
    size_t stride = 1;                             // of the screen index in the view's pixels
};

bool makeAxis(double origin, double scale, int32_t screen, int32_t size, uint32_t tiles, bool mirrored, size_t stride,
              Axis* axis) {
    axis->from.assign(static_cast<size_t>(screen), 0);
    axis->to.assign(static_cast<size_t>(screen), 0);
    axis->on.assign(static_cast<size_t>(screen), 0);
    axis->firstScreen.assign(tiles, -1);
    axis->endScreen.assign(tiles, -1);
    axis->stride = stride;
    for (int32_t k = 0; k < screen; k++) {
        uint32_t from = 0, to = 0;
        axis->on[k] = coveredSpan(origin, scale, k, size, &from, &to);
        if (!axis->on[k]) continue;
        axis->from[k] = mirrored ? static_cast<uint32_t>(size) - to : from;
        axis->to[k] = mirrored ? static_cast<uint32_t>(size) - from : to;
        uint32_t first = axis->from[k] / kTileSide, last = std::min(tiles - 1, (axis->to[k] - 1) / kTileSide);
        for (uint32_t t = first; t <= last; t++) {
            if (axis->firstScreen[t] < 0) axis->firstScreen[t] = k;
            axis->endScreen[t] = k + 1;
        }
        axis->firstTile = std::min(axis->firstTile, first);
        axis->endTile = std::max(axis->endTile, last + 1);
    }
    return axis->endTile > 0;
}

// One tile's black added to the screen pixels under it, from its bits.
void gatherTile(const uint8_t* bits, uint32_t tileX, uint32_t tileY, const Axis& columns, const Axis& rows,
                uint32_t tileColumn, uint32_t tileRow, uint32_t* black) {
    for (int32_t j = rows.firstScreen[tileRow]; j < rows.endScreen[tileRow]; j++) {
        uint32_t y0 = std::max(rows.from[j], tileY), y1 = std::min(rows.to[j], tileY + kTileSide);
        uint32_t* out = black + static_cast<size_t>(j) * rows.stride;
        for (int32_t i = columns.firstScreen[tileColumn]; i < columns.endScreen[tileColumn]; i++) {
            uint32_t x0 = std::max(columns.from[i], tileX) - tileX, x1 = std::min(columns.to[i], tileX + kTileSide) - tileX;
            uint32_t count = 0;
            for (uint32_t y = y0; y < y1; y++) count += blackIn(bits + (y - tileY) * kTileRowBytes, x0, x1);
            out[static_cast<size_t>(i) * columns.stride] += count;
        }
    }
}

// The screen index among the few that reach into a tile whose span holds stored position p.
int32_t screenAt(const Axis& axis, int32_t first, int32_t end, uint32_t p) {
    for (int32_t k = first; k < end; k++)
        if (axis.on[k] && axis.from[k] <= p && p < axis.to[k]) return k;
    return -1;
}

// One tile's black added from its blocks, each to the screen pixel that holds its centre.
void gatherBlocks(const uint16_t* blocks, uint32_t tileX, uint32_t tileY, const Axis& columns, const Axis& rows,
                  uint32_t tileColumn, uint32_t tileRow, uint32_t* black) {
    for (uint32_t by = 0; by < kBlocksAcross; by++) {
        int32_t j = screenAt(rows, rows.firstScreen[tileRow], rows.endScreen[tileRow], tileY + by * kBlockSide + kBlockSide / 2);
        if (j < 0) continue;
        for (uint32_t bx = 0; bx < kBlocksAcross; bx++) {
            uint16_t count = blocks[by * kBlocksAcross + bx];
            if (!count) continue;
            int32_t i = screenAt(columns, columns.firstScreen[tileColumn], columns.endScreen[tileColumn],
                                 tileX + bx * kBlockSide + kBlockSide / 2);
            if (i >= 0) black[static_cast<size_t>(j) * rows.stride + static_cast<size_t>(i) * columns.stride] += count;
        }
    }
}

}  // namespace

int32_t openTiledPage(const std::string& path, const CodedDataMap& map, TiledPage* page) {
    *page = TiledPage{};
    if (map.tileCount == 0 || map.tileColumns == 0 || map.width <= 0 || map.height <= 0) return FLT_ERR_INVALID_PARAMETER;
    if (map.tileCount > kMaxTiles) return FLT_ERR_FILE_FORMAT;
    uint64_t columns = (static_cast<uint64_t>(map.width) + kTileSide - 1) / kTileSide;
    uint64_t rows = (static_cast<uint64_t>(map.height) + kTileSide - 1) / kTileSide;
    if (columns != map.tileColumns || columns * rows != map.tileCount) return FLT_ERR_FILE_FORMAT;
    page->map = map;
    page->tileRows = static_cast<uint32_t>(rows);
    page->handle = kernOpen(path.c_str(), KERN_O_RDONLY, KERN_S_IREAD);
    if (page->handle == -1) return FLT_ERR_FILE_OPEN;
    int64_t size = kernSeek(page->handle, 0, KERN_SEEK_END);
    page->fileSize = size > 0 ? static_cast<uint64_t>(size) : 0;
    uint32_t tiles = map.tileCount;
    page->slotCount = static_cast<uint32_t>(std::min<uint64_t>(tiles, kTileCacheBytes / kTileBytes));
    page->tileOffsets = allocateArray<uint32_t>(tiles);
    page->tileSizes = allocateArray<uint32_t>(tiles);
    page->tileFlags = allocateArray<uint8_t>(tiles);
    page->slotOfTile = allocateArray<int32_t>(tiles);
    page->blocks = allocateArray<uint16_t>(uint64_t{tiles} * kBlocksPerTile);
    page->blockDone = allocateArray<uint8_t>(tiles);
    page->slotBits = allocateArray<uint8_t>(uint64_t{page->slotCount} * kTileBytes);
    page->tileOfSlot = allocateArray<int32_t>(page->slotCount);
    page->slotUsed = allocateArray<uint64_t>(page->slotCount);
    page->scratch = std::malloc(calsfax::decodeScratchBytes(kTileSide));
    if (!page->tileOffsets || !page->tileSizes || !page->tileFlags || !page->slotOfTile || !page->blocks ||
        !page->blockDone || !page->slotBits || !page->tileOfSlot || !page->slotUsed || !page->scratch) {
        closeTiledPage(page);
        return FLT_ERR_NO_MEMORY;
    }
    std::fill(page->slotOfTile, page->slotOfTile + tiles, -1);
    std::fill(page->tileOfSlot, page->tileOfSlot + page->slotCount, -1);
    TileTable table{};
    table.tileWidth = kTileSide;
    table.tileHeight = kTileSide;
    table.tileOffsets = page->tileOffsets;
    table.tileSizes = page->tileSizes;
    table.tileCount = tiles;
    int32_t result = fltMapTiles(page->handle, &page->map, &table, page->tileFlags);
    if (result != FLT_SUCCESS) {
        closeTiledPage(page);
        return result;
    }
    return FLT_SUCCESS;
}

void closeTiledPage(TiledPage* page) {
    if (page->handle != -1) kernClose(page->handle);
    for (void* block : {static_cast<void*>(page->tileOffsets), static_cast<void*>(page->tileSizes),
                        static_cast<void*>(page->tileFlags), static_cast<void*>(page->slotOfTile),
                        static_cast<void*>(page->blocks), static_cast<void*>(page->blockDone),
                        static_cast<void*>(page->slotBits), static_cast<void*>(page->tileOfSlot),
                        static_cast<void*>(page->slotUsed), static_cast<void*>(page->readBuffer), page->scratch})
        std::free(block);
    *page = TiledPage{};
}

int32_t renderTiledPage(TiledPage* page, double left, double top, double scale, int32_t width, int32_t height,
                        uint8_t* rgba) {
    if (page->handle == -1 || !(scale > 0) || width <= 0 || height <= 0 || !rgba) return FLT_ERR_INVALID_PARAMETER;
    const UprightPlacement* placement = uprightPlacement(page->map.viewPerspective);
    if (!placement) return FLT_ERR_INVALID_PARAMETER;
    // The stored columns and rows against the screen's: the screen's columns show the stored
    // rows where the perspective is transposed.
    Axis columns, rows;
    const Axis& screenColumns = placement->transposed ? rows : columns;
    const Axis& screenRows = placement->transposed ? columns : rows;
    size_t across = 1, down = static_cast<size_t>(width);
    bool seen = placement->transposed
                    ? makeAxis(left, scale, width, page->map.height, page->tileRows, placement->mirrorX, across, &rows) &&
                          makeAxis(top, scale, height, page->map.width, page->map.tileColumns, placement->mirrorY, down, &columns)
                    : makeAxis(left, scale, width, page->map.width, page->map.tileColumns, placement->mirrorX, across, &columns) &&
                          makeAxis(top, scale, height, page->map.height, page->tileRows, placement->mirrorY, down, &rows);
    std::vector<uint32_t> black(seen ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0, 0);
    // A screen pixel covers a whole block or more: the blocks are enough.
    bool byBlocks = scale * kBlockSide <= 1.0;
    for (uint32_t tileRow = rows.firstTile; seen && tileRow < rows.endTile; tileRow++) {
        if (rows.firstScreen[tileRow] < 0) continue;
        for (uint32_t tileColumn = columns.firstTile; tileColumn < columns.endTile; tileColumn++) {
            if (columns.firstScreen[tileColumn] < 0) continue;
            uint32_t tile = tileRow * page->map.tileColumns + tileColumn;
            if (page->tileSizes[tile] == 0 || page->blockDone[tile] == kTileFailed) continue;  // white
            uint32_t x = tileColumn * kTileSide, y = tileRow * kTileSide;
            const uint16_t* blocks = page->blocks + uint64_t{tile} * kBlocksPerTile;
            if (byBlocks && page->blockDone[tile]) {
                gatherBlocks(blocks, x, y, columns, rows, tileColumn, tileRow, black.data());
                continue;
            }
            const uint8_t* bits = tileBits(page, tile);
            if (!bits) continue;
            if (byBlocks)
                gatherBlocks(blocks, x, y, columns, rows, tileColumn, tileRow, black.data());
            else
                gatherTile(bits, x, y, columns, rows, tileColumn, tileRow, black.data());
        }
    }
    for (int32_t j = 0; j < height; j++) {
        uint8_t* out = rgba + static_cast<size_t>(j) * static_cast<size_t>(width) * 4;
        for (int32_t i = 0; i < width; i++, out += 4) {
            if (!seen || !screenRows.on[j] || !screenColumns.on[i]) {
                putDesk(out);
                continue;
            }
            uint64_t area = static_cast<uint64_t>(screenRows.to[j] - screenRows.from[j]) *
                            (screenColumns.to[i] - screenColumns.from[i]);
            putShare(out, black[static_cast<size_t>(j) * static_cast<size_t>(width) + static_cast<size_t>(i)], area);
        }
    }
    return FLT_SUCCESS;
}

}  // namespace calsview
