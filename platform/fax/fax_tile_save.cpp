// SPDX-License-Identifier: MIT
// fax_tile_save.cpp - the tiled save: a grid of 512 x 512 tiles, each its own T.6 stream.
//
// Tiles are independent, so they are coded on several threads, each coder into an arena of its
// own, and the calling thread, the only one to use the kernel handle, writes them to the file in
// tile order, coding tiles itself whenever the next one is not ready. The bytes written are the
// same for every thread count.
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
    return claimWithinWindow<uint64_t>(save.nextClaim, save.grid.count, waitingFor, save.entryCount, tile);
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
    int32_t result = runWriterAndCoders(
        workers, [&save, &output] { return writeInOrder(save, output); },
        [&save](uint32_t worker) { codeWorker(save, worker); });
    if (result == FLT_SUCCESS && !output.buffer.flush()) result = FLT_ERR_FILE_WRITE;
    freeBlock(block, __LINE__);
    return result;
}

}  // namespace calsfax
