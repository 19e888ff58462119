// fax_tiles.cpp - tiled images: a grid of 512 x 512 tiles, each its own T.6 stream.
//
// Tiles are independent, so they are coded and decoded on several threads. The kernel handle
// has one position and is only ever used by the calling thread: a load reads the tiles' bytes in
// pieces while the helpers decode the tiles already in, straight into the bitmap (tile columns
// are 64 bytes apart, so no two tiles share a byte); a save codes tiles in parallel, each coder
// into an arena of its own, and the calling thread writes them to the file in tile order, coding
// tiles itself whenever the next one is not ready. The bytes written and the pixels loaded are
// the same for every thread count.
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

constexpr uint32_t kWriteBufferBytes = 1u << 20;
// The save's writer hands what it has gathered to the file once it passes this, between tiles,
// so that the writes go on while tiles are still being coded and the last one is short.
constexpr uint32_t kEarlyWriteBytes = 128u << 10;
// A save's coders keep their streams until the writer has them in the file: each coder in an
// arena of its own, used as a ring (its tiles are written in the order it codes them). An arena
// holds about a hundred typical tiles, so that the other coders go on while one thread is held up
// (a coder of the next tile to write, or the writer itself, put off the processor). An unflagged
// stream is kept up to kKeptStream bytes; a tile that codes longer (a dense one, rare) is coded
// again by the writer into one buffer of the longest stream a tile can give.
constexpr uint32_t kArenaBytes = 512u << 10;  // a power of two: positions are counters modulo it
constexpr uint32_t kKeptStream = 64u << 10;
// Tiles coded ahead of the one the writer waits for, at most, for each worker.
constexpr uint32_t kTilesAheadPerWorker = 64;

static inline uint64_t roundUp64(uint64_t bytes) { return (bytes + 63) & ~uint64_t{63}; }

struct TileGrid {
    uint32_t columns;
    uint32_t rows;
    uint64_t count;
};

TileGrid gridOf(uint32_t width, uint32_t height) {
    TileGrid grid;
    grid.columns = static_cast<uint32_t>(tileGridSpan(width));
    grid.rows = static_cast<uint32_t>(tileGridSpan(height));
    grid.count = uint64_t{grid.columns} * grid.rows;
    return grid;
}

bool usableTable(const TileTable* table) {
    return table && table->tileSizes && table->tileWidth == kTileSide && table->tileHeight == kTileSide;
}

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

// ---- load ----

// The calling thread reads the tiles' bytes in pieces, in the file's order, and tells after each
// piece how far it has got; the helpers decode the tiles whose bytes are in meanwhile, and the
// reader joins them once it has read the last piece. A helper that needs bytes not yet in spins
// this long before it sleeps (a sleeping helper costs the reader a system call to wake it).
constexpr uint32_t kExtentPiece = 64u << 10;
constexpr std::chrono::microseconds kExtentSpin{250};

struct TiledLoad {
    const TileTable* table;
    const uint8_t* flags;
    BitmapDesc* bitmap;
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
    const BitmapDesc& bitmap = *load.bitmap;
    DecodeTarget target;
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
    if (plan.action != TileAction::Read) {
        whitenRows(target, 0);
        return plan.action == TileAction::Fail ? plan.failure : FLT_SUCCESS;
    }
    // The tile's bytes are in the extent, planned from the same answer: waited for while they
    // are read. A failed read whitens the whole bitmap afterwards.
    uint32_t size = load.table->tileSizes[tile];
    uint64_t offset = plan.start - load.extentStart;
    if (!awaitExtent(load, offset + size)) return FLT_ERR_FILE_READ;
    const uint8_t* data = load.extent + offset;
    if (tileRaw(load, tile)) {
        copyRawTile(data, target);
        return FLT_SUCCESS;
    }
    BitReader reader;
    initMemoryReader(reader, data, size);
    return decodeRows(reader, kTileSide, target, scratch);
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
    DecodeTarget all{bitmap->bits, bitmap->bytesPerLine, 0, static_cast<uint32_t>(bitmap->height),
                     bitmap->bytesPerLine};
    whitenRows(all, 0);
}

// ---- save ----

// A tile's place in the save. Entry e serves tiles e, e + entryCount, e + 2 entryCount, ...: the
// tile of round k may be coded once the entry has been written out k times, and is written out
// once the entry has been coded k + 1 times. Coders and the writer meet only on these counts and
// on the arenas' tails; a lock is taken only to sleep when one of them must wait.
struct TileEntry {
    std::atomic<uint32_t> coded{0};
    std::atomic<uint32_t> written{0};
    uint32_t worker = 0;    // whose arena holds the stream
    uint32_t position = 0;  // where, as the arena's byte counter
    uint32_t length = 0;    // 0: longer than kKeptStream
    bool raw = false;
};

// A coder's arena. head and tail count bytes (modulo 2^32); the bytes between them hold streams
// not yet written. Only the coder moves head, only the writer moves tail.
struct alignas(64) CoderArena {
    std::atomic<uint32_t> tail{0};
    uint32_t head = 0;
    uint8_t* bytes = nullptr;
};

struct TiledSave {
    const BitmapDesc* bitmap;
    TileGrid grid;
    bool flagged;
    uint32_t room;  // bytes a coder needs at hand to code one tile
    TileEntry* entries;
    uint32_t entryCount;
    uint8_t* scratch;
    uint64_t scratchBytes;
    uint8_t* longStream;  // for the tiles longer than kKeptStream, coded by the writer; null when flagged
    std::atomic<uint64_t> nextClaim{0};  // next tile to code
    std::atomic<bool> stop{false};       // the writer failed: coders leave
    WaitPoint progress;                  // a tile coded or written, or the stop
    CoderArena arenas[kMaxThreads];
};

EncodeSource tileSource(const BitmapDesc& bitmap, const TileGrid& grid, uint64_t tile) {
    uint32_t column = static_cast<uint32_t>(tile % grid.columns);
    uint32_t x = column * kTileSide;
    uint32_t y = static_cast<uint32_t>(tile / grid.columns) * kTileSide;
    EncodeSource source;
    source.bits = bitmap.bits + uint64_t{y} * bitmap.bytesPerLine + uint64_t{column} * kTileRowBytes;
    source.stride = bitmap.bytesPerLine;
    source.validWidth = std::min(kTileSide, static_cast<uint32_t>(bitmap.width) - x);
    source.validRows = std::min(kTileSide, static_cast<uint32_t>(bitmap.height) - y);
    return source;
}

// The tile's pixels as its raw form: 512 rows of 64 bytes, white outside the image.
void storeRawTile(const EncodeSource& source, uint8_t* out) {
    std::memset(out, 0, kRawTileBytes);
    uint32_t bytes = (source.validWidth + 7) / 8;
    uint8_t lastMask = static_cast<uint8_t>(0xFF00u >> (source.validWidth - (bytes - 1) * 8));
    for (uint32_t y = 0; y < source.validRows; y++) {
        uint8_t* row = out + y * kTileRowBytes;
        std::memcpy(row, source.bits + y * source.stride, bytes);
        row[bytes - 1] &= lastMask;
    }
}

TileEntry& entryOf(TiledSave& save, uint64_t tile) { return save.entries[tile % save.entryCount]; }
uint32_t roundOf(const TiledSave& save, uint64_t tile) { return static_cast<uint32_t>(tile / save.entryCount); }

// Where the arena's next stream goes: room bytes in one piece, at the start again when the end
// of the arena is closer than that (the writer's tail steps over the piece left).
uint32_t nextStreamPlace(const TiledSave& save, const CoderArena& arena) {
    uint32_t offset = arena.head % kArenaBytes;
    return kArenaBytes - offset < save.room ? arena.head + (kArenaBytes - offset) : arena.head;
}

bool arenaHasRoom(const TiledSave& save, const CoderArena& arena, uint32_t tail) {
    // The arena is at least twice the room, so an empty one always has it.
    return nextStreamPlace(save, arena) - tail <= kArenaBytes - save.room;
}

// Codes a tile into the worker's arena, which has room for it, and tells the writer.
void codeTile(TiledSave& save, uint64_t tile, uint32_t worker) {
    EncodeSource source = tileSource(*save.bitmap, save.grid, tile);
    CoderArena& arena = save.arenas[worker];
    uint32_t position = nextStreamPlace(save, arena);
    uint8_t* out = arena.bytes + position % kArenaBytes;
    uint64_t limit = save.flagged ? kRawTileBytes : kKeptStream;
    uint64_t length = encodeStream(source, kTileSide, kTileSide, save.scratch + worker * save.scratchBytes, out, limit);
    bool stored = false;
    if (length == 0 && save.flagged) {  // longer than its raw form: kept raw
        storeRawTile(source, out);
        length = kRawTileBytes;
        stored = true;
    }
    arena.head = position + static_cast<uint32_t>(length);
    TileEntry& entry = entryOf(save, tile);
    entry.worker = worker;
    entry.position = position;
    entry.length = static_cast<uint32_t>(length);
    entry.raw = stored;
    entry.coded.store(roundOf(save, tile) + 1);
    save.progress.wake();
}

// A coder's wait until the tile's entry is free and its arena has room; false once the writer
// has stopped.
bool awaitRoom(TiledSave& save, uint64_t tile, uint32_t worker) {
    TileEntry& entry = entryOf(save, tile);
    uint32_t round = roundOf(save, tile);
    save.progress.waitUntil([&] { return save.stop.load() || entry.written.load() == round; });
    CoderArena& arena = save.arenas[worker];
    save.progress.waitUntil([&] { return save.stop.load() || arenaHasRoom(save, arena, arena.tail.load()); });
    return !save.stop.load();
}

void codeWorker(TiledSave& save, uint32_t worker) {
    while (!save.stop.load(std::memory_order_acquire)) {
        uint64_t tile = save.nextClaim.fetch_add(1);
        if (tile >= save.grid.count || !awaitRoom(save, tile, worker)) return;
        codeTile(save, tile, worker);
    }
}

// The writer's own claim, made only when it would not wait (the writer must never wait for
// itself): the tile's entry is free and the writer's arena has room.
bool claimWithoutWaiting(TiledSave& save, uint64_t waitingFor, uint64_t* tile) {
    const CoderArena& arena = save.arenas[0];
    if (!arenaHasRoom(save, arena, arena.tail.load(std::memory_order_relaxed))) return false;
    uint64_t next = save.nextClaim.load(std::memory_order_relaxed);
    while (next < save.grid.count && next - waitingFor < save.entryCount) {
        if (save.nextClaim.compare_exchange_weak(next, next + 1)) {
            *tile = next;
            return true;
        }
    }
    return false;
}

// The output buffer of the calling thread: gaps and tile data gathered into large writes.
struct WriteBuffer {
    int64_t handle;
    uint8_t* data;
    uint32_t used;

    bool flush() {
        bool written = writeAll(handle, data, used);
        used = 0;
        return written;
    }
    bool append(const uint8_t* bytes, uint64_t count) {
        if (count > kWriteBufferBytes - used && !flush()) return false;
        if (count >= kWriteBufferBytes) return writeAll(handle, bytes, count);
        std::memcpy(data + used, bytes, count);
        used += static_cast<uint32_t>(count);
        return true;
    }
    bool appendZeros(uint64_t count) {
        while (count) {
            if (used == kWriteBufferBytes && !flush()) return false;
            uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(count, kWriteBufferBytes - used));
            std::memset(data + used, 0, piece);
            used += piece;
            count -= piece;
        }
        return true;
    }
};

struct SaveOutput {
    WriteBuffer buffer;
    TileTable* table;
    uint8_t* flags;
    uint32_t gap;
    uint64_t position;  // file offset of the next byte
};

int32_t writeTile(TiledSave& save, SaveOutput& output, uint64_t tile) {
    const TileEntry& entry = entryOf(save, tile);
    const uint8_t* data = save.arenas[entry.worker].bytes + entry.position % kArenaBytes;
    uint64_t length = entry.length;
    if (length == 0) {
        // Longer than kKeptStream: coded again here, whole (the writer is worker 0).
        length = encodeStream(tileSource(*save.bitmap, save.grid, tile), kTileSide, kTileSide, save.scratch,
                              save.longStream, 0);
        data = save.longStream;
    }
    uint64_t dataStart = output.position + output.gap;
    if (output.table->tileOffsets) {
        if (dataStart > UINT32_MAX) return FLT_ERR_FILE_WRITE;  // past what the tile table can hold
        output.table->tileOffsets[tile] = static_cast<uint32_t>(dataStart);
    }
    output.table->tileSizes[tile] = static_cast<uint32_t>(length);
    if (output.flags) output.flags[tile] = entry.raw ? 1 : 0;
    if (!output.buffer.appendZeros(output.gap)) return FLT_ERR_FILE_WRITE;
    if (!output.buffer.append(data, length)) return FLT_ERR_FILE_WRITE;
    output.position = dataStart + length;
    return FLT_SUCCESS;
}

// The calling thread: writes the tiles in order, and codes tiles itself while it waits.
int32_t writeInOrder(TiledSave& save, SaveOutput& output) {
    for (uint64_t tile = 0; tile < save.grid.count; tile++) {
        TileEntry& entry = entryOf(save, tile);
        uint32_t round = roundOf(save, tile);
        // Nothing the writer may claim comes free while it waits: only its own writes free
        // its arena and the tiles' places.
        uint64_t other = 0;
        while (entry.coded.load(std::memory_order_acquire) != round + 1 && claimWithoutWaiting(save, tile, &other))
            codeTile(save, other, 0);
        save.progress.waitUntil([&] { return entry.coded.load() == round + 1; });
        int32_t result = writeTile(save, output, tile);
        if (result == FLT_SUCCESS && output.buffer.used >= kEarlyWriteBytes && !output.buffer.flush())
            result = FLT_ERR_FILE_WRITE;
        if (result != FLT_SUCCESS) {
            save.stop.store(true);
            save.progress.wake();
            return result;
        }
        // The stream's bytes are in the write buffer or the file: its arena may take them back.
        save.arenas[entry.worker].tail.store(entry.position + entry.length);
        entry.written.store(round + 1);
        save.progress.wake();
    }
    return FLT_SUCCESS;
}

}  // namespace

int32_t loadTiled(int64_t handle, const FaxHeader* header, const TileTable* table, BitmapDesc* bitmap,
                  const uint8_t* tileFlags, uint32_t threads) {
    if (!bitmapIsUsable(bitmap) || !header || header->width <= 0 || header->height <= 0 || !usableTable(table) ||
        !table->tileOffsets)
        return FLT_ERR_INVALID_PARAMETER;
    TiledLoad load;
    load.table = table;
    load.flags = tileFlags;
    load.bitmap = bitmap;
    load.grid = gridOf(static_cast<uint32_t>(header->width), static_cast<uint32_t>(header->height));
    if (load.grid.count != table->tileCount) return FLT_ERR_INVALID_PARAMETER;
    // The records are packed: their fields are copied, never bound to std::min's references.
    load.clipWidth = std::min(int32_t{header->width}, int32_t{bitmap->width});
    load.clipHeight = std::min(int32_t{header->height}, int32_t{bitmap->height});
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

    DecodeTarget below{bitmap->bits, bitmap->bytesPerLine, 0, static_cast<uint32_t>(bitmap->height),
                       bitmap->bytesPerLine};
    whitenRows(below, load.clipHeight);
    auto body = [&load](uint32_t worker) { loadWorker(load, worker); };
    runOnWorkers(workers, body);
    freeBlock(block, __LINE__);
    if (load.extentFailed.load(std::memory_order_relaxed)) {
        whitenBitmap(bitmap);
        return FLT_ERR_FILE_READ;
    }
    return load.failure.result;
}

int32_t saveTiled(int64_t handle, const BitmapDesc* bitmap, TileTable* table, uint8_t* tileFlags, uint32_t tileGap,
                  uint32_t threads) {
    if (!bitmapIsUsable(bitmap) || !usableTable(table)) return FLT_ERR_INVALID_PARAMETER;
    TiledSave save;
    save.bitmap = bitmap;
    save.grid = gridOf(static_cast<uint32_t>(bitmap->width), static_cast<uint32_t>(bitmap->height));
    if (save.grid.count > UINT32_MAX) return FLT_ERR_INVALID_PARAMETER;
    save.flagged = tileFlags != nullptr;
    int64_t start = kernSeek(handle, 0, KERN_SEEK_CUR);
    if (start < 0) return FLT_ERR_FILE_WRITE;

    uint32_t workers = static_cast<uint32_t>(std::clamp<uint64_t>(std::min<uint64_t>(threads, save.grid.count), 1, kMaxThreads));
    save.entryCount = static_cast<uint32_t>(std::min<uint64_t>(save.grid.count, uint64_t{workers} * kTilesAheadPerWorker));
    // Coding stops once a tile passes the raw size (flagged) or the kept size; the last row may
    // run past that by one row's codes.
    save.room = static_cast<uint32_t>(roundUp16((save.flagged ? kRawTileBytes : kKeptStream) + rowCodeBound(kTileSide) + 32));
    // A tile's room is its kept size and one row's codes (under 4 KiB): an arena holds two.
    static_assert(kArenaBytes >= 2 * (kKeptStream + 4096), "an arena holds the room of two tiles");
    save.scratchBytes = roundUp16(encodeScratchBytes(kTileSide));
    // One block: the entries, the arenas, the coders' scratch, the long stream, the write buffer.
    uint64_t entryArea = roundUp16(uint64_t{save.entryCount} * sizeof(TileEntry));
    uint64_t arenaArea = uint64_t{workers} * kArenaBytes;
    uint64_t scratchArea = uint64_t{workers} * save.scratchBytes;
    uint64_t longArea = save.flagged ? 0 : roundUp16(streamBound(kTileSide, kTileSide));
    uint8_t* block = static_cast<uint8_t*>(
        allocateBlock(entryArea + arenaArea + scratchArea + longArea + kWriteBufferBytes, __LINE__));
    if (!block) return FLT_ERR_NO_MEMORY;
    save.entries = reinterpret_cast<TileEntry*>(block);
    for (uint32_t i = 0; i < save.entryCount; i++) new (&save.entries[i]) TileEntry();
    for (uint32_t i = 0; i < workers; i++) save.arenas[i].bytes = block + entryArea + uint64_t{i} * kArenaBytes;
    save.scratch = block + entryArea + arenaArea;
    save.longStream = save.flagged ? nullptr : save.scratch + scratchArea;

    SaveOutput output{WriteBuffer{handle, save.scratch + scratchArea + longArea, 0}, table, tileFlags, tileGap,
                      static_cast<uint64_t>(start)};
    int32_t result = FLT_SUCCESS;
    auto body = [&save, &output, &result](uint32_t worker) {
        if (worker == 0)
            result = writeInOrder(save, output);
        else
            codeWorker(save, worker);
    };
    runOnWorkers(workers, body);
    if (result == FLT_SUCCESS && !output.buffer.flush()) result = FLT_ERR_FILE_WRITE;
    freeBlock(block, __LINE__);
    return result;
}

}  // namespace calsfax
