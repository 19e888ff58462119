// SPDX-License-Identifier: MIT
// g4_decode.cpp - the T.6 decoder: bit reader, row decoding into changing elements, rendering.
//
// Each row is decoded into its changing elements with at most one table lookup per code (a
// string of V0 codes and the code after it take one lookup together, and so do the two runs of
// a horizontal code when both are short); the b1 cursor on the reference row only moves forward
// (and back by one after a vertical code), never rescanning. The row is then painted from 64-bit masks. Every position is checked before it is
// stored: a vertical code must land in [a0, width], a horizontal pair must end by the width, and a
// run stops as soon as its make-up codes pass the width, so no input writes past the row and every
// code consumes bits.
#include <algorithm>
#include <bit>

#include "host/fax.h"
#include "platform/fax/g4_codec.h"
#include "platform/fax/g4_tables.h"

namespace calsfax {

// ---- the bit reader ----

void initMemoryReader(BitReader& reader, const uint8_t* data, size_t size) {
    reader = BitReader{};
    reader.size = size;
    if (size >= 8) {
        reader.data = data;
        reader.endBits = uint64_t{size} * 8;
        reader.fastLimit = (uint64_t{size} - 7) * 8;
        return;
    }
    if (size) std::memcpy(reader.tail, data, size);
    reader.data = reader.tail;
    reader.endBits = uint64_t{size} * 8;
    reader.fastLimit = (uint64_t{size} + 8) * 8;
    reader.final = true;
}

void initStreamReader(BitReader& reader, StreamSource& source) {
    reader = BitReader{};
    source.validBytes = 0;
    reader.source = &source;
    reader.data = source.buffer;
}

namespace {

// Past the padding after the data: only zero bits remain, which every lookup rejects.
void readZerosFromNowOn(BitReader& reader) {
    static const uint8_t zeros[24] = {};
    reader.data = zeros;
    reader.bitPos = 8 + (reader.bitPos & 7);  // still past endBits
    reader.endBits = 0;
    reader.fastLimit = 16 * 8;
}

// The last bytes of a memory buffer go into the reader's own zero-padded tail.
void moveToTail(BitReader& reader) {
    uint64_t start = std::min<uint64_t>(reader.bitPos >> 3, reader.size);
    uint64_t remaining = reader.size - start;
    std::memcpy(reader.tail, reader.data + start, static_cast<size_t>(remaining));
    reader.data = reader.tail;
    reader.bitPos -= start * 8;
    reader.endBits = remaining * 8;
    reader.fastLimit = (remaining + 8) * 8;
    reader.final = true;
}

void readNextChunk(BitReader& reader) {
    StreamSource& source = *reader.source;
    uint64_t start = std::min<uint64_t>(reader.bitPos >> 3, source.validBytes);
    uint32_t remaining = source.validBytes - static_cast<uint32_t>(start);
    std::memmove(source.buffer, source.buffer + start, remaining);
    reader.bitPos -= start * 8;
    uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(source.capacity - remaining, source.bytesInFile));
    uint32_t got = wanted ? std::min(kernRead(source.handle, source.buffer + remaining, wanted), wanted) : 0;
    source.bytesInFile -= got;
    source.validBytes = remaining + got;
    if (got < wanted) source.readFailed = true;
    reader.data = source.buffer;
    reader.endBits = uint64_t{source.validBytes} * 8;
    if (got < wanted || source.bytesInFile == 0) {
        // The end of the data: what follows reads as zero bits.
        reader.final = true;
        std::memset(source.buffer + source.validBytes, 0, kReaderPadding);
        reader.fastLimit = (uint64_t{source.validBytes} + 8) * 8;
    } else {
        reader.fastLimit = (uint64_t{source.validBytes} - 7) * 8;
    }
}

}  // namespace

void refillReader(BitReader& reader) {
    if (reader.final)
        readZerosFromNowOn(reader);
    else if (reader.source)
        readNextChunk(reader);
    else
        moveToTail(reader);
}

// ---- scratch ----

// A decode line has room for an eight-element copy from its last element on.
static inline uint64_t decodeLineElements(uint32_t codeWidth) { return lineElements(codeWidth) + 8; }

uint64_t decodeScratchBytes(uint32_t codeWidth) { return 2 * decodeLineElements(codeWidth) * sizeof(int32_t); }

DecodeScratch carveDecodeScratch(void* block, uint32_t codeWidth) {
    int32_t* lines = static_cast<int32_t*>(block);
    return DecodeScratch{lines, lines + decodeLineElements(codeWidth)};
}

// ---- one row ----

namespace {

constexpr int32_t kRowDone = 1;

// The failure of a lookup over `window` bits: when the data ended inside that window the stream
// was cut short, otherwise the code is not valid T.6.
int32_t lookupFailure(const BitReader& reader, uint32_t window) {
    if (reader.final && reader.endBits < reader.bitPos + window) return FLT_ERR_FILE_READ;
    return FLT_ERR_FILE_FORMAT;
}

// A position's failure: past the end of the data it was read from zero padding.
int32_t positionFailure(const BitReader& reader) {
    return readerPastEnd(reader) ? FLT_ERR_FILE_READ : FLT_ERR_FILE_FORMAT;
}

// Stores a changing element. Two at the same place (a run of length 0) cancel out, which keeps
// the elements strictly ascending and their count within the width.
static inline void pushElement(int32_t*& end, int32_t position) {
    if (end[-1] == position)
        --end;
    else
        *end++ = position;
}

// The decoder's view of the reader while it decodes a row: the next bits in a left-aligned 64-bit
// window, consumed by a shift and topped up by one 8-byte load. The window's valid bits always
// end where the byte at `next` begins, so a top-up places that load right after them and moves
// `next` on by the whole bytes that fitted; the bits it leaves past the valid ones are the
// stream's own (the next load writes the same bits over them). It is a plain local (its address
// is never taken) so that it lives in registers; the reader itself is only touched at a buffer's
// end and on the way out.
struct Window {
    const uint8_t* next;
    const uint8_t* limit;  // from here on, a load would pass the reader's buffer
    const uint8_t* data;   // the reader's data, for the position handed back
    uint64_t bits;
    uint32_t avail;  // bits of the window that are the stream's next bits

    uint64_t consumed() const { return static_cast<uint64_t>(next - data) * 8 - avail; }
};

static inline Window windowAt(const BitReader& reader) {
    const uint8_t* at = reader.data + (reader.bitPos >> 3);
    const uint32_t skip = static_cast<uint32_t>(reader.bitPos & 7);
    // Seven whole bytes of the load are kept, less the bits before the position.
    return Window{at + 7, reader.data + (reader.fastLimit >> 3), reader.data, loadBigEndian64(at) << skip, 56 - skip};
}

// Where a load at `next` would pass the buffer: the reader fetches what comes after, and its
// position is then below its fastLimit.
[[gnu::noinline]] Window moveReader(BitReader& reader, uint64_t consumed) {
    reader.bitPos = consumed;
    refillReader(reader);
    return windowAt(reader);
}

static inline Window openWindow(BitReader& reader) {
    if (reader.bitPos >= reader.fastLimit) [[unlikely]]
        return moveReader(reader, reader.bitPos);
    return windowAt(reader);
}

static inline void fill(Window& w) {
    w.bits |= loadBigEndian64(w.next) >> w.avail;
    w.next += (63 - w.avail) >> 3;
    w.avail |= 56;
}

// Makes at least 56 bits valid.
[[gnu::always_inline]] inline void topUp(Window& w, BitReader& reader) {
    if (w.next >= w.limit) [[unlikely]] {
        w = moveReader(reader, w.consumed());
        return;
    }
    fill(w);
}

[[gnu::always_inline]] inline void consume(Window& w, uint32_t count) {
    w.bits <<= count;
    w.avail -= count;
}

// Tops the window up and consumes a code in one step, while the buffer lasts. The load's address
// does not wait for the code's length, and vertical codes after one another find the window full
// without a branch on its level (a branch that no predictor gets right).
[[gnu::always_inline]] inline void consumeAndTopUp(Window& w, uint32_t count) {
    if (w.next < w.limit) [[likely]]
        fill(w);
    consume(w, count);
}

[[gnu::always_inline]] inline int32_t failLookup(const Window& w, BitReader& reader, uint32_t bits) {
    reader.bitPos = w.consumed();
    return lookupFailure(reader, bits);
}

[[gnu::always_inline]] inline int32_t failPosition(const Window& w, BitReader& reader) {
    reader.bitPos = w.consumed();
    return positionFailure(reader);
}

// One run of either colour: make-up codes, then a terminating code, at most `room` pixels.
// Returns 0 or a failure.
[[gnu::always_inline]] inline int32_t readRun(Window& w, BitReader& reader, bool black, uint32_t room,
                                              uint32_t* run) {
    const uint16_t* table = black ? kBlackRuns.entries.data() : kWhiteRuns.entries.data();
    const uint32_t indexBits = black ? kBlackIndexBits : kWhiteIndexBits;
    uint32_t total = 0;
    for (;;) {
        if (w.avail < kBlackIndexBits) topUp(w, reader);
        uint16_t entry = table[w.bits >> (64 - indexBits)];
        if (entry == 0) return failLookup(w, reader, indexBits);
        consume(w, lengthOf(entry));
        uint32_t length = runOf(entry);
        // Make-up codes past the width end the run: a run never adds up past the row.
        if (room - total < length) return failPosition(w, reader);
        total += length;
        if (length < 64) break;
    }
    *run = total;
    return 0;
}

// Decodes one row against the reference row's elements; stores the row's elements from `line`
// and their count in *count. Returns kRowDone or a failure; the reader's position is handed back
// (as the first bit not consumed) on every way out.
//
// Two ways of following b1, for two kinds of reference rows. Under long runs (drawings, text) a
// vertical code nearly always moves b1 to the element after it and pass codes are rare, so
// branches on both are predicted and the decoder never waits for a reference element. Under short
// runs (a dithered picture) those branches go either way, and kShortRuns takes b1 from two
// comparisons and pass codes down the vertical codes' path, without a branch.
template <bool kShortRuns>
int32_t decodeRow(BitReader& reader, const int32_t* reference, int32_t* line, int32_t width, uint32_t* count) {
    Window w = openWindow(reader);
    // a0 starts on the row's first pixel rather than on the imaginary white pixel before it: that
    // one only places the first b1, which is the reference's first element either way.
    int32_t a0 = 0;
    int32_t* end = line;
    // b1: the first reference element after a0 whose index has the parity of the elements stored
    // so far (the colour of a0), kept exact after every code.
    const int32_t* b1 = reference;
    for (;;) {
        if (w.avail < 32) [[unlikely]]
            topUp(w, reader);
        const GroupEntry group = kGroups.entries[w.bits >> (64 - kGroupIndexBits)];
        // The string of V0 codes: each takes b1 as a1, and since the reference elements ascend,
        // the next b1 is the element after it. So the string copies reference elements. Eight are
        // copied whatever its length (the line arrays have the slack), without a branch on it.
        const uint32_t ones = group.v0Count;
        std::memcpy(end, b1, kLongestV0String * sizeof(int32_t));
        const int32_t stringEnd = b1[static_cast<int32_t>(ones) - 1];  // b1[-1] for no string: still in the line
        a0 = ones ? stringEnd : a0;
        if (a0 >= width) [[unlikely]] {
            // The string reaches the row's end: it stops at the first element there.
            uint32_t taken = 1;
            while (b1[taken - 1] < width) taken++;
            consume(w, taken);
            end += taken;
            break;
        }
        end += ones;
        b1 += ones;
        if constexpr (kShortRuns) {
            if (static_cast<uint32_t>(group.mode) - static_cast<uint32_t>(Mode::Pass) <= 1) [[likely]] {
                // A pass code is taken as a vertical code on b2 that stores no element and keeps
                // the colour; b2 lies past a0, so it passes the test of a1.
                const int32_t pass = group.mode == Mode::Pass;
                int32_t a1 = b1[pass] + group.delta;
                if (a1 < a0 || a1 > width) {
                    consume(w, ones);
                    return failPosition(w, reader);
                }
                consumeAndTopUp(w, group.length);
                // b2 lies past every element stored, so only a vertical code can cancel one.
                if (end[-1] == a1) [[unlikely]]
                    --end;
                else
                    *end = a1, end += 1 - pass;
                a0 = a1;
                if (a0 >= width) break;
                // The first element after a1 from the one before b1 on, two at a time: the two
                // comparisons give the step (the second is true only where the first is). After a
                // pass code both are true, and b1 moves on by two.
                b1 += 2 * (static_cast<intptr_t>(b1[-1] <= a1) + static_cast<intptr_t>(b1[1] <= a1)) - 1 - pass;
                while (*b1 <= a1) [[unlikely]]
                    b1 += 2;
                continue;
            }
        }
        if (group.mode == Mode::Vertical) [[likely]] {
            int32_t a1 = *b1 + group.delta;
            if (a1 < a0 || a1 > width) {
                consume(w, ones);
                return failPosition(w, reader);
            }
            consumeAndTopUp(w, group.length);
            pushElement(end, a1);
            a0 = a1;
            if (a0 >= width) break;
            // The colour changed: the next b1 is the first element after a1 from the one before b1
            // on, two at a time: nearly always the one before b1 (a1 left of it) or the one after.
            b1 = b1[-1] <= a1 ? b1 + 1 : b1 - 1;
            while (*b1 <= a1) [[unlikely]]
                b1 += 2;
        } else if (group.mode == Mode::V0String) {
            consumeAndTopUp(w, ones);
        } else if (group.mode == Mode::Horizontal) {
            consume(w, group.length);
            int32_t start = a0;
            bool black = ((end - line) & 1) != 0;
            uint32_t first = 0, second = 0;
            uint32_t room = static_cast<uint32_t>(width - start);
            // Two short runs in one lookup; anything else (make-up codes, runs past the row, bits
            // that form no code) is read code by code, which also finds the failure.
            const uint32_t pair = (black ? kBlackWhitePairs : kWhiteBlackPairs).entries[w.bits >> (64 - kPairIndexBits)];
            first = pair & 0xff;
            second = (pair >> 8) & 0xff;
            if (pair != 0 && first + second <= room) [[likely]] {
                consume(w, pair >> 16);
            } else {
                if (int32_t failure = readRun(w, reader, black, room, &first)) return failure;
                if (int32_t failure = readRun(w, reader, !black, room - first, &second)) return failure;
            }
            int32_t a1 = start + static_cast<int32_t>(first);
            a0 = a1 + static_cast<int32_t>(second);
            pushElement(end, a1);
            pushElement(end, a0);
            if (a0 >= width) break;
            while (*b1 <= a0) b1 += 2;
        } else if (group.mode == Mode::Pass) {
            consume(w, group.length);
            a0 = b1[1];
            b1 += 2;
            if (a0 >= width) break;
        } else if (group.mode == Mode::Zeros) {
            // EOFB before the last row: the image's data ends early.
            consume(w, ones);
            reader.bitPos = w.consumed();
            if ((w.bits >> (64 - kEofbLength)) == kEofbBits) return FLT_ERR_FILE_READ;
            return lookupFailure(reader, kEofbLength);
        } else {
            consume(w, ones);
            return failLookup(w, reader, kModeIndexBits);
        }
    }
    *count = static_cast<uint32_t>(end - line);
    reader.bitPos = w.consumed();
    return kRowDone;
}

// Rows under short runs take a function of their own, so that the long-run decoder stays as it is
// compiled inside decodeRows.
[[gnu::noinline]] int32_t decodeShortRunRow(BitReader& reader, const int32_t* reference, int32_t* line, int32_t width,
                                            uint32_t* count) {
    return decodeRow<true>(reader, reference, line, width, count);
}

// A reference row is one of short runs when its runs average under kShortRun pixels.
constexpr uint64_t kShortRun = 16;

// ---- painting ----

// A row is cleared with one memset and its black runs are then painted front to back into 64-bit
// words without a branch on where a run starts or ends: each end of a run flips the pixels from it
// to its word's end, and the word it lies in is stored whole after every flip, so the last store
// of a word holds its final pixels and words no run touches keep the memset's white. Only a black
// run that covers whole words between its ends takes a branch, to fill them.
// The pixels from bit `offset` of a word to its end, as the word's bytes lie in memory: words are
// built and stored in memory order, so painting needs no byte swap.
struct TailMasks {
    uint64_t masks[64];
};

constexpr TailMasks buildTailMasks() {
    TailMasks table{};
    for (uint32_t offset = 0; offset < 64; offset++) {
        uint64_t value = ~uint64_t{0} >> offset;
        table.masks[offset] = std::endian::native == std::endian::little ? __builtin_bswap64(value) : value;
    }
    return table;
}

inline constexpr TailMasks kTailMasks = buildTailMasks();

struct RowPainter {
    uint8_t* row;
    uint64_t current = 0;  // the word that `word` holds
    uint64_t word = 0;     // in memory order

    // Black from start to end (exclusive), start after every pixel painted so far; `store` gives
    // the address of a word.
    template <typename Store>
    [[gnu::always_inline]] void paint(uint64_t start, uint64_t end, Store store) {
        const uint64_t first = start >> 6;
        const uint64_t last = end >> 6;
        // Selects, not branches: where a run starts and ends cannot be predicted.
        word = first == current ? word : 0;  // a new word after white starts white
        word ^= kTailMasks.masks[start & 63];
        std::memcpy(store(first), &word, 8);
        uint64_t span = last - first;
        if (span > 1) [[unlikely]] {
            std::memset(row + (first + 1) * 8, 0xff, (span - 1) * 8);
            span = 1;
        }
        word |= 0 - span;  // a new word inside the run starts black
        word ^= kTailMasks.masks[end & 63];
        std::memcpy(store(last), &word, 8);
        current = last;
    }
};

// Paints a row from its elements (followed by copies of the width) into the target row. The runs
// that end inside the row's whole words are painted straight into the row; the few after them,
// clipped, go through a local word for the row's last bytes, so that no store passes the row.
void renderRow(const int32_t* elements, uint32_t count, const DecodeTarget& target, uint8_t* row) {
    std::memset(row, 0, target.rowBytes);
    const uint32_t clip = target.clipWidth;
    const uint32_t fullWords = target.rowBytes / 8;
    // Elements ascend: those at or past the end of the whole words (at most 65) are at the back.
    const uint32_t wholeEnd = std::min(fullWords * 64, clip);
    uint32_t inside = count;
    while (inside && static_cast<uint32_t>(elements[inside - 1]) >= wholeEnd) inside--;
    RowPainter painter{row};
    uint32_t i = 0;
    for (; i + 1 < inside; i += 2)
        painter.paint(static_cast<uint32_t>(elements[i]), static_cast<uint32_t>(elements[i + 1]),
                      [row](uint64_t index) { return row + index * 8; });
    if (i == count) return;
    uint8_t spill[8] = {};
    auto clipped = [row, fullWords, &spill](uint64_t index) { return index < fullWords ? row + index * 8 : spill; };
    for (; i < count; i += 2) {
        uint32_t start = std::min(static_cast<uint32_t>(elements[i]), clip);
        uint32_t end = std::min(static_cast<uint32_t>(elements[i + 1]), clip);
        if (start == end) break;
        painter.paint(start, end, clipped);
    }
    if (uint32_t tailBytes = target.rowBytes & 7) std::memcpy(row + fullWords * 8, spill, tailBytes);
}

}  // namespace

// The copies of the width after a row's last element: enough that an eight-element copy of a V0
// string, which may start one past the first copy, sees only copies of the width past it.
constexpr uint32_t kEndCopies = 9;

static inline void endLine(int32_t* line, uint32_t count, int32_t width) {
    for (uint32_t i = 0; i < kEndCopies; i++) line[count + i] = width;
}

void whitenRows(const DecodeTarget& target, uint32_t from) {
    for (uint32_t y = from; y < target.rows; y++) std::memset(target.bits + y * target.stride, 0, target.rowBytes);
}

// The decode with its painting (kPaint) or without it, for a check of the data alone: the same
// rows, codes and failures either way. Flattened, so that each of the two keeps the row decoders
// compiled into its loop, as the decode had them alone.
// kTell: the rows finished are told to progress as the decode goes.
template <bool kPaint, bool kTell = false>
[[gnu::flatten]] int32_t decodeOrCheckRows(BitReader& reader, uint32_t codeWidth, const DecodeTarget& target,
                                           DecodeScratch& scratch, const RowProgress* progress = nullptr) {
    const int32_t width = static_cast<int32_t>(codeWidth);
    int32_t* reference = scratch.lineA + 1;
    int32_t* line = scratch.lineB + 1;
    reference[-1] = -1;
    line[-1] = -1;
    // The row above the first is white: no elements.
    endLine(reference, 0, width);
    uint32_t referenceCount = 0;
    uint32_t told = 0;
    for (uint32_t y = 0; y < target.rows; y++) {
        if constexpr (kTell) {
            // Rows above y hold their final pixels.
            if (y - told >= progress->every) {
                progress->rowsDone(progress->context, y);
                told = y;
            }
        }
        if (referenceCount == 0) {
            // Under a white row a single V0 code (one 1 bit) is a white row: the white stretches
            // of a page are cleared row after row without decoding.
            uint64_t bits = peekBits(reader);
            uint32_t blank = std::min<uint32_t>(static_cast<uint32_t>(std::countl_one(bits)), 57);
            blank = std::min(blank, target.rows - y);
            if (blank) {
                reader.bitPos += blank;
                if constexpr (kPaint)
                    for (uint32_t k = 0; k < blank; k++)
                        std::memset(target.bits + (y + k) * target.stride, 0, target.rowBytes);
                y += blank - 1;
                continue;
            }
        }
        if constexpr (kPaint)
            if (y + kPrefetchRows < target.rows)
                prefetchRow(target.bits + (y + kPrefetchRows) * target.stride, target.rowBytes, 1);
        uint32_t count = 0;
        int32_t result = uint64_t{referenceCount} * kShortRun > codeWidth
                             ? decodeShortRunRow(reader, reference, line, width, &count)
                             : decodeRow<false>(reader, reference, line, width, &count);
        if (result == kRowDone && readerPastEnd(reader)) result = FLT_ERR_FILE_READ;
        if (result != kRowDone) {
            if constexpr (kPaint) whitenRows(target, y);
            return result;
        }
        endLine(line, count, width);
        if constexpr (kPaint) renderRow(line, count, target, target.bits + y * target.stride);
        std::swap(reference, line);
        referenceCount = count;
    }
    return FLT_SUCCESS;
}

int32_t decodeRows(BitReader& reader, uint32_t codeWidth, const DecodeTarget& target, DecodeScratch& scratch) {
    return decodeOrCheckRows<true>(reader, codeWidth, target, scratch);
}

int32_t decodeRowsTelling(BitReader& reader, uint32_t codeWidth, const DecodeTarget& target, DecodeScratch& scratch,
                          const RowProgress& progress) {
    return decodeOrCheckRows<true, true>(reader, codeWidth, target, scratch, &progress);
}

int32_t checkRows(BitReader& reader, uint32_t codeWidth, uint32_t rows, DecodeScratch& scratch) {
    // Only the row count of the target is read.
    DecodeTarget nowhere{nullptr, 0, 0, rows, 0};
    return decodeOrCheckRows<false>(reader, codeWidth, nowhere, scratch);
}

}  // namespace calsfax
