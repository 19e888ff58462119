// SPDX-License-Identifier: MIT
// fax_tile_load.cpp - the tiled load: a grid of 512 x 512 tiles, each its own T.6 stream.
//
// Tiles are independent, so they are decoded on several threads. The kernel handle has one
// position and is only ever used by the calling thread: it reads the tiles' bytes in pieces while
// the helpers decode the tiles already in, straight into the bitmap (tile columns are 64 bytes
// apart, so no two tiles share a byte). The pixels loaded are the same for every thread count.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>

#include "platform/fax/fax_calls.h"
#include "platform/fax/fax_threads.h"
#include "platform/fax/g4_codec.h"
#include "platform/fax/tile_claims.h"

namespace calsfax {

namespace {

// The first failure in tile order, whichever thread finds it.
struct FirstFailure {
    std::mutex lock;
    uint64_t tile = UINT64_MAX;
    int32_t result = FLT_SUCCESS;

    void note(uint64_t index, int32_t failure) {
        std::lock_guard<std::mutex> guard(lock);
        if (index < tile) {
            tile = index;
            result = failure;
        }
    }
};

// The calling thread reads the tiles' bytes in pieces, in the file's order, and tells after each
// piece how far it has got; the helpers decode the tiles whose bytes are in meanwhile, and the
// reader joins them once it has read the last piece. A helper that needs bytes not yet in spins
// this long before it sleeps (a sleeping helper costs the reader a system call to wake it).
constexpr uint32_t kExtentPiece = 64u << 10;
constexpr std::chrono::microseconds kExtentSpin{250};

struct TiledLoad {
    const TileTable* table;
    const uint8_t* flags;
    BitmapDesc* bitmap;  // null: the data are only checked
    TileGrid grid;
    uint32_t clipWidth;  // image pixels that fall inside the bitmap
    uint32_t clipHeight;
    uint64_t dataOffset;
    uint64_t fileSize;
    uint8_t* extent;  // the file's bytes from extentStart on
    uint64_t extentStart;
    uint8_t* scratch;
    uint64_t scratchBytes;
    int64_t handle;
    uint64_t extentBytes;
    std::atomic<uint64_t> extentRead{0};  // bytes of the extent read so far
    std::atomic<bool> extentFailed{false};
    WaitPoint extentProgress;
    TileClaims claims;
    FirstFailure failure;
};

bool tileVisible(const TiledLoad& load, uint64_t tile) {
    uint32_t x = static_cast<uint32_t>(tile % load.grid.columns) * kTileSide;
    uint32_t y = static_cast<uint32_t>(tile / load.grid.columns) * kTileSide;
    return x < load.clipWidth && y < load.clipHeight;
}

bool tileRaw(const TiledLoad& load, uint64_t tile) { return load.flags && load.flags[tile]; }

// True when the tile's bytes lie inside the file (offsets count from dataOffset).
bool tileInFile(const TiledLoad& load, uint64_t tile, uint64_t* start) {
    if (load.dataOffset > load.fileSize) return false;
    *start = load.dataOffset + load.table->tileOffsets[tile];
    uint32_t size = load.table->tileSizes[tile];
    return *start <= load.fileSize && size <= load.fileSize - *start;
}

// A coded tile holds 512 rows and a row costs at least one bit, so a coded tile (neither raw nor
// empty) of fewer bytes cannot be one: it is neither read nor decoded, and fails as a cut tile.
constexpr uint32_t kSmallestCodedTile = kTileSide / 8;

// What the load does with a tile: nothing to read (hidden, or empty and so white), a failure with
// its result (the tile is whitened), or its bytes read from start. The span of the file read at
// once and each tile's decode take the same answer, so they cannot disagree.
enum class TileAction { Skip, Fail, Read };

struct TilePlan {
    TileAction action;
    int32_t failure;  // for TileAction::Fail
    uint64_t start;   // for TileAction::Read: the tile's first byte in the file
};

TilePlan planTile(const TiledLoad& load, uint64_t tile) {
    uint32_t size = load.table->tileSizes[tile];
    if (!tileVisible(load, tile) || size == 0) return {TileAction::Skip, FLT_SUCCESS, 0};
    uint64_t start = 0;
    if (!tileInFile(load, tile, &start)) return {TileAction::Fail, FLT_ERR_FILE_READ, 0};
    // A raw tile of another size is refused before its place is taken.
    if (tileRaw(load, tile) && size != kRawTileBytes) return {TileAction::Fail, FLT_ERR_FILE_FORMAT, 0};
    if (!tileRaw(load, tile) && size < kSmallestCodedTile) return {TileAction::Fail, FLT_ERR_FILE_READ, 0};
    return {TileAction::Read, FLT_SUCCESS, start};
}

DecodeTarget tileTarget(const TiledLoad& load, uint64_t tile) {
    uint32_t column = static_cast<uint32_t>(tile % load.grid.columns);
    uint32_t x = column * kTileSide;
    uint32_t y = static_cast<uint32_t>(tile / load.grid.columns) * kTileSide;
    DecodeTarget target;
    if (!load.bitmap) {
        // A check reads the rows a load would decode, and paints none.
        target = DecodeTarget{nullptr, 0, 0, std::min(kTileSide, load.clipHeight - y), 0};
        return target;
    }
    const BitmapDesc& bitmap = *load.bitmap;
    target.bits = bitmap.bits + uint64_t{y} * bitmap.bytesPerLine + uint64_t{column} * kTileRowBytes;
    target.stride = bitmap.bytesPerLine;
    target.clipWidth = std::min(kTileSide, load.clipWidth - x);
    target.rows = std::min(kTileSide, load.clipHeight - y);
    // The tile holding the image's last visible pixel also clears the rest of the row.
    bool lastColumn = load.clipWidth - x <= kTileSide;
    target.rowBytes = lastColumn ? bitmap.bytesPerLine - column * kTileRowBytes : kTileRowBytes;
    return target;
}

void copyRawTile(const uint8_t* raw, const DecodeTarget& target) {
    uint32_t bytes = (target.clipWidth + 7) / 8;
    uint8_t lastMask = static_cast<uint8_t>(0xFF00u >> (target.clipWidth - (bytes - 1) * 8));
    for (uint32_t y = 0; y < target.rows; y++) {
        uint8_t* row = target.bits + y * target.stride;
        std::memcpy(row, raw + y * kTileRowBytes, bytes);
        row[bytes - 1] &= lastMask;
        if (target.rowBytes > bytes) std::memset(row + bytes, 0, target.rowBytes - bytes);
    }
}

// Reads the extent piece by piece, telling the helpers after each piece; false when the file
// gives fewer bytes.
bool readExtent(TiledLoad& load) {
    int64_t start = static_cast<int64_t>(load.extentStart);
    if (load.extentBytes && kernSeek(load.handle, start, KERN_SEEK_SET) != start) return false;
    for (uint64_t done = 0; done < load.extentBytes;) {
        uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(load.extentBytes - done, kExtentPiece));
        if (kernRead(load.handle, load.extent + done, piece) != piece) return false;
        done += piece;
        // Stored, and read by the helpers, in sequentially consistent order, as their wait needs.
        load.extentRead.store(done);
        load.extentProgress.wake();
    }
    return true;
}

// A worker's wait until the extent's first `bytes` bytes are in; false when they never will be.
bool awaitExtent(TiledLoad& load, uint64_t bytes) {
    auto arrived = [&load, bytes] { return load.extentRead.load() >= bytes || load.extentFailed.load(); };
    auto until = std::chrono::steady_clock::now() + kExtentSpin;
    for (uint32_t spins = 0; !arrived(); spins++) {
        if (spins % 64 == 63 && std::chrono::steady_clock::now() > until) {
            load.extentProgress.waitUntil(arrived);
            break;
        }
        pauseSpin();
    }
    return load.extentRead.load() >= bytes;
}

int32_t loadTile(TiledLoad& load, uint64_t tile, DecodeScratch& scratch) {
    DecodeTarget target = tileTarget(load, tile);
    TilePlan plan = planTile(load, tile);
    const bool paint = load.bitmap != nullptr;
    if (plan.action != TileAction::Read) {
        if (paint) whitenRows(target, 0);
        return plan.action == TileAction::Fail ? plan.failure : FLT_SUCCESS;
    }
    // The tile's bytes are in the extent, planned from the same answer: waited for while they
    // are read. A failed read whitens the whole bitmap afterwards.
    uint32_t size = load.table->tileSizes[tile];
    uint64_t offset = plan.start - load.extentStart;
    if (!awaitExtent(load, offset + size)) return FLT_ERR_FILE_READ;
    const uint8_t* data = load.extent + offset;
    if (tileRaw(load, tile)) {
        if (paint) copyRawTile(data, target);
        return FLT_SUCCESS;
    }
    BitReader reader;
    initMemoryReader(reader, data, size);
    return paint ? decodeRows(reader, kTileSide, target, scratch) : checkRows(reader, kTileSide, target.rows, scratch);
}

void decodeClaimedTiles(TiledLoad& load, uint32_t worker) {
    DecodeScratch scratch = carveDecodeScratch(load.scratch + worker * load.scratchBytes, kTileSide);
    uint64_t first = 0;
    uint32_t taken = 0;
    while (claimTiles(load.claims, &first, &taken)) {
        for (uint64_t tile = first; tile < first + taken; tile++) {
            if (!tileVisible(load, tile)) continue;
            int32_t result = loadTile(load, tile, scratch);
            if (result != FLT_SUCCESS) load.failure.note(tile, result);
        }
    }
}

void loadWorker(TiledLoad& load, uint32_t worker) {
    if (worker == 0 && !readExtent(load)) {
        load.extentFailed.store(true);
        load.extentProgress.wake();
        return;
    }
    decodeClaimedTiles(load, worker);
}

void whitenBitmap(BitmapDesc* bitmap) {
    if (!bitmap) return;
    DecodeTarget all{bitmap->bits, bitmap->bytesPerLine, 0, static_cast<uint32_t>(bitmap->height),
                     bitmap->bytesPerLine};
    whitenRows(all, 0);
}

}  // namespace

namespace {

// The tiled load, into the bitmap or (bitmap null) only checking the data.
int32_t readTiled(int64_t handle, const FaxHeader* header, const TileTable* table, BitmapDesc* bitmap,
                  const uint8_t* tileFlags, uint32_t threads) {
    if ((bitmap && !bitmapIsUsable(bitmap)) || !header || header->width <= 0 || header->height <= 0 || !usableTable(table) ||
        !table->tileOffsets)
        return FLT_ERR_INVALID_PARAMETER;
    TiledLoad load;
    load.table = table;
    load.flags = tileFlags;
    load.bitmap = bitmap;
    load.grid = gridOf(static_cast<uint32_t>(header->width), static_cast<uint32_t>(header->height));
    if (load.grid.count != table->tileCount) return FLT_ERR_INVALID_PARAMETER;
    // The records are packed: their fields are copied, never bound to std::min's references.
    load.clipWidth = std::min(int32_t{header->width}, bitmap ? int32_t{bitmap->width} : int32_t{header->width});
    load.clipHeight = std::min(int32_t{header->height}, bitmap ? int32_t{bitmap->height} : int32_t{header->height});
    load.dataOffset = header->dataOffset;

    int64_t fileSize = kernSeek(handle, 0, KERN_SEEK_END);
    if (fileSize < 0) {
        whitenBitmap(bitmap);
        return FLT_ERR_FILE_READ;
    }
    load.fileSize = static_cast<uint64_t>(fileSize);

    // The span of the file that holds every tile to be read, read at once on this thread.
    uint64_t extentStart = UINT64_MAX, extentEnd = 0, visible = 0;
    for (uint64_t tile = 0; tile < load.grid.count; tile++) {
        if (tileVisible(load, tile)) visible++;
        TilePlan plan = planTile(load, tile);
        if (plan.action != TileAction::Read) continue;
        extentStart = std::min(extentStart, plan.start);
        extentEnd = std::max(extentEnd, plan.start + table->tileSizes[tile]);
    }
    uint32_t workers = static_cast<uint32_t>(std::clamp<uint64_t>(std::min<uint64_t>(threads, visible), 1, kMaxThreads));
    // Each worker's line arrays on cache lines of their own: they are written on every row.
    load.scratchBytes = roundUp64(decodeScratchBytes(kTileSide));
    uint64_t extentBytes = extentEnd > extentStart ? extentEnd - extentStart : 0;
    uint64_t extentRoom = roundUp16(extentBytes);
    uint8_t* block = static_cast<uint8_t*>(allocateBlock(extentRoom + 64 + workers * load.scratchBytes, __LINE__));
    if (!block) {
        whitenBitmap(bitmap);
        return FLT_ERR_NO_MEMORY;
    }
    load.extent = block;
    load.extentStart = extentBytes ? extentStart : 0;
    load.extentBytes = extentBytes;
    load.scratch = reinterpret_cast<uint8_t*>(roundUp64(reinterpret_cast<uintptr_t>(block + extentRoom)));
    load.handle = handle;
    beginTileClaims(load.claims, load.grid.count, workers);

    if (bitmap) {
        DecodeTarget below{bitmap->bits, bitmap->bytesPerLine, 0, static_cast<uint32_t>(bitmap->height),
                           bitmap->bytesPerLine};
        whitenRows(below, load.clipHeight);
    }
    auto body = [&load](uint32_t worker) { loadWorker(load, worker); };
    runOnWorkers(workers, body);
    freeBlock(block, __LINE__);
    if (load.extentFailed.load(std::memory_order_relaxed)) {
        whitenBitmap(bitmap);
        return FLT_ERR_FILE_READ;
    }
    return load.failure.result;
}

}  // namespace

int32_t loadTiled(int64_t handle, const FaxHeader* header, const TileTable* table, BitmapDesc* bitmap,
                  const uint8_t* tileFlags, uint32_t threads) {
    if (!bitmap) return FLT_ERR_INVALID_PARAMETER;
    return readTiled(handle, header, table, bitmap, tileFlags, threads);
}

int32_t checkTiled(int64_t handle, const FaxHeader* header, const TileTable* table, const uint8_t* tileFlags,
                   uint32_t threads) {
    return readTiled(handle, header, table, nullptr, tileFlags, threads);
}

}  // namespace calsfax
