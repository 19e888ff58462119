// SPDX-License-Identifier: MIT
// fax_band_save.cpp - the untiled save of a large page on several threads: bands of rows coded
// apart and joined into the one stream that the whole-page coder gives.
//
// A row's codes depend only on the row and the row above it, so a band whose coder starts below
// the bitmap's row above the band (beginEncodeBelow) gives exactly the codes of those rows in the
// whole page's stream. The bands' bit strings are joined by shifting (appendBits): the bytes are
// the same for every thread count and band height.
//
// Coders code bands into slots of a ring, each band into slot band % slotCount, and the calling
// thread, the only one to use the kernel handle, joins them in order into its output buffer and
// writes that to the file, coding bands itself whenever the next one is not ready. A band that
// codes longer than its slot (a band of noise longer than its raw form) is left unfinished by its
// coder; the calling thread codes its other rows straight into the output.
#include <algorithm>
#include <atomic>
#include <new>

#include "platform/fax/fax_calls.h"
#include "platform/fax/fax_threads.h"
#include "platform/fax/g4_codec.h"

namespace calsfax {

namespace {

// The output buffer goes to the file once it holds this much.
constexpr uint64_t kBandWriteChunk = uint64_t{1} << 20;
// Slots in the ring for each worker: a coder finds a free slot while the writer joins the band
// before its own.
constexpr uint32_t kSlotsPerWorker = 2;
// A band of a sparse page codes in microseconds: the writer and the coders wait for each other
// busily this long before they sleep.
constexpr std::chrono::microseconds kHandOverSpin{100};

// A band's place in the save. Slot s serves bands s, s + slotCount, s + 2 slotCount, ...: the band
// of round k may be coded once the slot has been written out k times, and is written out once the
// slot has been coded k + 1 times.
struct BandSlot {
    std::atomic<uint32_t> coded{0};
    std::atomic<uint32_t> written{0};
    uint64_t bits = 0;       // of the band's codes in the slot
    uint32_t rowsCoded = 0;  // fewer than the band's rows: the slot was full
};

struct BandedSave {
    const BitmapDesc* bitmap;
    uint32_t width;
    uint32_t rows;
    uint32_t bandRows;
    uint32_t bandCount;
    uint32_t slotCount;
    uint64_t slotBytes;
    uint64_t slotLimit;  // a coder stops after the row that passes this many bytes
    BandSlot* slots;
    uint8_t* slotData;
    uint8_t* scratch;
    uint64_t scratchBytes;
    std::atomic<uint32_t> nextClaim{0};  // next band to code
    std::atomic<bool> stop{false};       // the writer failed: coders leave
    WaitPoint progress;                  // a band coded or written, or the stop
};

const uint8_t* rowOf(const BandedSave& save, uint32_t y) {
    return save.bitmap->bits + uint64_t{y} * save.bitmap->bytesPerLine;
}

uint32_t bandStart(const BandedSave& save, uint32_t band) { return band * save.bandRows; }
uint32_t bandEnd(const BandedSave& save, uint32_t band) { return std::min(save.rows, (band + 1) * save.bandRows); }
BandSlot& slotOf(BandedSave& save, uint32_t band) { return save.slots[band % save.slotCount]; }
uint8_t* slotBytesOf(BandedSave& save, uint32_t band) { return save.slotData + (band % save.slotCount) * save.slotBytes; }
uint32_t roundOf(const BandedSave& save, uint32_t band) { return band / save.slotCount; }

void codeBand(BandedSave& save, uint32_t band, uint32_t worker) {
    uint32_t start = bandStart(save, band), end = bandEnd(save, band);
    uint8_t* out = slotBytesOf(save, band);
    Encoder encoder;
    beginEncodeBelow(encoder, save.scratch + worker * save.scratchBytes, save.width, out,
                     start ? rowOf(save, start - 1) : nullptr, save.width);
    uint32_t y = start;
    while (y < end) {
        encodeRow(encoder, rowOf(save, y), save.width);
        y++;
        if (encodedBytes(encoder, out) > save.slotLimit) break;
    }
    BandSlot& slot = slotOf(save, band);
    slot.bits = writtenBits(encoder.writer, out);
    slot.rowsCoded = y - start;
    slot.coded.store(roundOf(save, band) + 1);
    save.progress.wake();
}

void codeWorker(BandedSave& save, uint32_t worker) {
    while (!save.stop.load(std::memory_order_acquire)) {
        uint32_t band = save.nextClaim.fetch_add(1);
        if (band >= save.bandCount) return;
        BandSlot& slot = slotOf(save, band);
        uint32_t round = roundOf(save, band);
        save.progress.spinThenWaitUntil([&] { return save.stop.load() || slot.written.load() == round; },
                                        kHandOverSpin);
        if (save.stop.load()) return;
        codeBand(save, band, worker);
    }
}

// The writer's own claim, made only when the band's slot is free (the writer must never wait for
// itself: only its own writes free slots).
bool claimWithoutWaiting(BandedSave& save, uint32_t waitingFor, uint32_t* band) {
    return claimWithinWindow<uint32_t>(save.nextClaim, save.bandCount, waitingFor, save.slotCount, band);
}

// The calling thread's end of the save: the stream so far in its output buffer.
struct BandOutput {
    int64_t handle;
    uint8_t* start;
    uint64_t capacity;  // bytes at start, slack for the writer's stores excluded
    BitWriter writer;
    uint8_t* scratch;   // worker 0's coder lines
};

// Hands the whole bytes gathered to the file once they pass the chunk, or (force) at once; the
// pending bits stay in the writer.
bool flushOutput(BandOutput& output, bool force) {
    uint64_t whole = static_cast<uint64_t>(output.writer.out - output.start);
    if (!force && whole < kBandWriteChunk) return true;
    if (!writeAll(output.handle, output.start, whole)) return false;
    output.writer.out = output.start;
    return true;
}

// Codes rows [from, to) straight into the output, as the whole-page coder would.
bool codeRowsIntoOutput(BandedSave& save, BandOutput& output, uint32_t from, uint32_t to) {
    Encoder encoder;
    beginEncodeBelow(encoder, output.scratch, save.width, output.writer.out, from ? rowOf(save, from - 1) : nullptr,
                     save.width);
    encoder.writer = output.writer;
    const uint64_t rowBound = rowCodeBound(save.width);
    for (uint32_t y = from; y < to; y++) {
        if (output.capacity - encodedBytes(encoder, output.start) < rowBound) {
            output.writer = encoder.writer;
            if (!flushOutput(output, true)) return false;
            encoder.writer = output.writer;
        }
        encodeRow(encoder, rowOf(save, y), save.width);
    }
    output.writer = encoder.writer;
    return true;
}

// Joins the band's codes to the output, in pieces that leave the output room.
bool joinBand(BandedSave& save, BandOutput& output, uint32_t band) {
    const BandSlot& slot = slotOf(save, band);
    const uint8_t* data = slotBytesOf(save, band);
    uint64_t bits = slot.bits;
    while (bits) {
        uint64_t room = (output.capacity - static_cast<uint64_t>(output.writer.out - output.start)) * 8;
        uint64_t piece = std::min(bits, room & ~uint64_t{63});
        if (piece == 0) {
            if (!flushOutput(output, true)) return false;
            continue;
        }
        appendBits(output.writer, data, piece);
        data += piece / 8;
        bits -= piece;
    }
    uint32_t start = bandStart(save, band), end = bandEnd(save, band);
    if (start + slot.rowsCoded < end && !codeRowsIntoOutput(save, output, start + slot.rowsCoded, end)) return false;
    return flushOutput(output, false);
}

int32_t writeInOrder(BandedSave& save, BandOutput& output) {
    for (uint32_t band = 0; band < save.bandCount; band++) {
        BandSlot& slot = slotOf(save, band);
        uint32_t round = roundOf(save, band);
        uint32_t other = 0;
        while (slot.coded.load(std::memory_order_acquire) != round + 1 && claimWithoutWaiting(save, band, &other))
            codeBand(save, other, 0);
        save.progress.spinThenWaitUntil([&] { return slot.coded.load() == round + 1; }, kHandOverSpin);
        if (!joinBand(save, output, band)) {
            save.stop.store(true);
            save.progress.wake();
            return FLT_ERR_FILE_WRITE;
        }
        slot.written.store(round + 1);
        save.progress.wake();
    }
    Encoder ending{};
    ending.writer = output.writer;
    output.writer.out = finishEncode(ending);
    output.writer.count = 0;
    return flushOutput(output, true) ? FLT_SUCCESS : FLT_ERR_FILE_WRITE;
}

}  // namespace

int32_t savePlainInBands(int64_t handle, const BitmapDesc* bitmap, uint32_t threads, uint32_t bandRows) {
    if (!bitmapIsUsable(bitmap) || bandRows == 0) return FLT_ERR_INVALID_PARAMETER;
    BandedSave save;
    save.bitmap = bitmap;
    save.width = static_cast<uint32_t>(bitmap->width);
    save.rows = static_cast<uint32_t>(bitmap->height);
    save.bandRows = std::min(bandRows, save.rows);
    save.bandCount = (save.rows + save.bandRows - 1) / save.bandRows;
    uint32_t workers = std::clamp(std::min(threads, save.bandCount), 1u, kMaxThreads);
    save.slotCount = std::min(save.bandCount, workers * kSlotsPerWorker);
    const uint64_t rowBound = rowCodeBound(save.width);
    // A band is kept while it codes no longer than its raw form (all but noise do), then one
    // row's codes past that, and the writer's slack.
    save.slotLimit = std::max<uint64_t>(uint64_t{save.bandRows} * ((save.width + 7) / 8), rowBound);
    save.slotBytes = roundUp64(save.slotLimit + rowBound + 64);
    save.scratchBytes = roundUp64(encodeScratchBytes(save.width));
    const uint64_t outputBytes = roundUp64(std::max(kBandWriteChunk, 2 * rowBound) + save.slotBytes);
    // One block: the slots' states, their bytes, the coders' lines, the output buffer and its slack.
    const uint64_t stateArea = roundUp64(uint64_t{save.slotCount} * sizeof(BandSlot));
    const uint64_t slotArea = uint64_t{save.slotCount} * save.slotBytes;
    const uint64_t scratchArea = uint64_t{workers} * save.scratchBytes;
    uint8_t* block =
        static_cast<uint8_t*>(allocateBlock(stateArea + slotArea + scratchArea + outputBytes + 64, __LINE__));
    if (!block) return FLT_ERR_NO_MEMORY;
    save.slots = reinterpret_cast<BandSlot*>(block);
    for (uint32_t i = 0; i < save.slotCount; i++) new (&save.slots[i]) BandSlot();
    save.slotData = block + stateArea;
    save.scratch = save.slotData + slotArea;
    BandOutput output{handle, save.scratch + scratchArea, outputBytes, BitWriter{save.scratch + scratchArea},
                      save.scratch};

    int32_t result = runWriterAndCoders(
        workers, [&save, &output] { return writeInOrder(save, output); },
        [&save](uint32_t worker) { codeWorker(save, worker); });
    freeBlock(block, __LINE__);
    return result;
}

}  // namespace calsfax
