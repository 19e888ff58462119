// g4_decode.cpp - the T.6 decoder: bit reader, row decoding into changing elements, rendering.
//
// Each row is decoded into its changing elements with one table lookup per code; the b1 cursor
// on the reference row only moves forward (and back by one after a vertical code), never
// rescanning. The row is then painted from 64-bit masks. Every position is checked before it is
// stored: a vertical code must land in [a0, width], a horizontal pair must end by the width, and a
// run stops as soon as its make-up codes pass the width, so no input writes past the row and every
// code consumes bits.
#include <algorithm>

#include "filter/records.h"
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

static uint64_t rowWordCount(uint32_t clipWidth) { return (uint64_t{clipWidth} + 63) / 64 + 1; }

uint64_t decodeScratchBytes(uint32_t codeWidth, uint32_t clipWidth) {
    return 2 * lineElements(codeWidth) * sizeof(int32_t) + rowWordCount(clipWidth) * sizeof(uint64_t);
}

DecodeScratch carveDecodeScratch(void* block, uint32_t codeWidth, uint32_t clipWidth) {
    (void)clipWidth;
    uint8_t* base = static_cast<uint8_t*>(block);
    uint64_t lineBytes = lineElements(codeWidth) * sizeof(int32_t);  // a multiple of 8: width + 8 elements
    DecodeScratch scratch;
    scratch.lineA = reinterpret_cast<int32_t*>(base);
    scratch.lineB = reinterpret_cast<int32_t*>(base + lineBytes);
    scratch.rowWords = reinterpret_cast<uint64_t*>(base + 2 * lineBytes);
    return scratch;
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

// A run's failure: past the end of the data it was read from zero padding.
int32_t runFailure(const BitReader& reader) {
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

// Reads one run of the given colour (make-up codes, then a terminating code) of at most `limit`
// pixels into *run. Returns 0, or a failure.
template <bool Black>
static inline int32_t readRun(BitReader& reader, uint32_t limit, uint32_t* run) {
    uint32_t total = 0;
    for (;;) {
        uint64_t bits = peekBits(reader);
        uint16_t entry = Black ? kBlackRuns.entries[bits >> (64 - kBlackIndexBits)]
                               : kWhiteRuns.entries[bits >> (64 - kWhiteIndexBits)];
        if (entry == 0) return lookupFailure(reader, Black ? kBlackIndexBits : kWhiteIndexBits);
        reader.bitPos += lengthOf(entry);
        uint32_t length = runOf(entry);
        if (limit - total < length) return runFailure(reader);  // make-up codes past the width end the run
        total += length;
        if (length < 64) break;
    }
    *run = total;
    return 0;
}

// Decodes one row against the reference row's elements; stores the row's elements from `line`
// and their count in *count. Returns kRowDone or a failure.
int32_t decodeRow(BitReader& reader, const int32_t* reference, int32_t* line, int32_t width, uint32_t* count) {
    int32_t a0 = -1;  // the imaginary white pixel before the row
    int32_t* end = line;
    const int32_t* b1 = reference;  // its index has the parity of the elements stored so far
    for (;;) {
        while (*b1 <= a0) b1 += 2;
        uint64_t bits = peekBits(reader);
        const ModeEntry& code = kModes.entries[bits >> (64 - kModeIndexBits)];
        switch (code.mode) {
            case Mode::Vertical: {
                int32_t a1 = *b1 + code.delta;
                if (a1 < std::max(a0, 0) || a1 > width) return runFailure(reader);
                reader.bitPos += code.length;
                pushElement(end, a1);
                a0 = a1;
                if (a0 >= width) {
                    *count = static_cast<uint32_t>(end - line);
                    return kRowDone;
                }
                b1--;  // the colour changed: the next b1 may be the element just before
                break;
            }
            case Mode::Pass:
                reader.bitPos += code.length;
                a0 = b1[1];
                b1 += 2;
                if (a0 >= width) {
                    *count = static_cast<uint32_t>(end - line);
                    return kRowDone;
                }
                break;
            case Mode::Horizontal: {
                reader.bitPos += code.length;
                int32_t start = std::max(a0, 0);
                bool black = ((end - line) & 1) != 0;
                uint32_t first = 0, second = 0;
                uint32_t room = static_cast<uint32_t>(width - start);
                int32_t failure = black ? readRun<true>(reader, room, &first) : readRun<false>(reader, room, &first);
                if (failure) return failure;
                room -= first;
                failure = black ? readRun<false>(reader, room, &second) : readRun<true>(reader, room, &second);
                if (failure) return failure;
                int32_t a1 = start + static_cast<int32_t>(first);
                int32_t a2 = a1 + static_cast<int32_t>(second);
                pushElement(end, a1);
                pushElement(end, a2);
                a0 = a2;
                if (a0 >= width) {
                    *count = static_cast<uint32_t>(end - line);
                    return kRowDone;
                }
                break;
            }
            case Mode::Zeros:
                // EOFB before the last row: the image's data ends early.
                if ((bits >> (64 - kEofbLength)) == kEofbBits) return FLT_ERR_FILE_READ;
                return lookupFailure(reader, kEofbLength);
            case Mode::Invalid:
            default:
                return lookupFailure(reader, kModeIndexBits);
        }
    }
}

// ---- painting ----

static inline void setRun(uint64_t* words, uint32_t start, uint32_t end) {
    uint32_t first = start >> 6, last = (end - 1) >> 6;
    uint64_t head = ~uint64_t{0} >> (start & 63);
    uint64_t tailMask = ~uint64_t{0} << (63 - ((end - 1) & 63));
    if (first == last) {
        words[first] |= head & tailMask;
        return;
    }
    words[first] |= head;
    for (uint32_t i = first + 1; i < last; i++) words[i] = ~uint64_t{0};
    words[last] |= tailMask;
}

// Paints a row from its elements (followed by copies of the width) into the target row.
void renderRow(const int32_t* elements, uint32_t count, const DecodeTarget& target, uint8_t* row, uint64_t* words) {
    if (count == 0) {
        std::memset(row, 0, target.rowBytes);
        return;
    }
    uint32_t clip = target.clipWidth;
    uint32_t wordCount = (clip + 63) >> 6;
    std::memset(words, 0, wordCount * sizeof(uint64_t));
    for (uint32_t i = 0; i < count; i += 2) {
        uint32_t start = static_cast<uint32_t>(elements[i]);
        if (start >= clip) break;
        uint32_t end = std::min(static_cast<uint32_t>(elements[i + 1]), clip);
        if (end > start) setRun(words, start, end);
    }
    uint32_t clipBytes = (clip + 7) >> 3;
    uint32_t fullWords = clipBytes >> 3;
    for (uint32_t i = 0; i < fullWords; i++) storeBigEndian64(row + 8 * i, words[i]);
    uint32_t tailBytes = clipBytes & 7;
    if (tailBytes) {
        uint8_t last[8];
        storeBigEndian64(last, words[fullWords]);
        std::memcpy(row + 8 * fullWords, last, tailBytes);
    }
    if (target.rowBytes > clipBytes) std::memset(row + clipBytes, 0, target.rowBytes - clipBytes);
}

}  // namespace

void whitenRows(const DecodeTarget& target, uint32_t from) {
    for (uint32_t y = from; y < target.rows; y++) std::memset(target.bits + y * target.stride, 0, target.rowBytes);
}

int32_t decodeRows(BitReader& reader, uint32_t codeWidth, const DecodeTarget& target, DecodeScratch& scratch) {
    const int32_t width = static_cast<int32_t>(codeWidth);
    int32_t* reference = scratch.lineA + 1;
    int32_t* line = scratch.lineB + 1;
    reference[-1] = -1;
    line[-1] = -1;
    // The row above the first is white: no elements.
    reference[0] = reference[1] = reference[2] = width;
    for (uint32_t y = 0; y < target.rows; y++) {
        uint32_t count = 0;
        int32_t result = decodeRow(reader, reference, line, width, &count);
        if (result == kRowDone && readerPastEnd(reader)) result = FLT_ERR_FILE_READ;
        if (result != kRowDone) {
            whitenRows(target, y);
            return result;
        }
        line[count] = line[count + 1] = line[count + 2] = width;
        renderRow(line, count, target, target.bits + y * target.stride, scratch.rowWords);
        std::swap(reference, line);
    }
    return FLT_SUCCESS;
}

}  // namespace calsfax
