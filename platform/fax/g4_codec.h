/* SPDX-License-Identifier: MIT */
// g4_codec.h - the Group 4 (ITU-T T.6) coder and decoder on memory buffers, inside the fax codec
// library. Not part of the host ABI: the library's own calls, its tests, benchmarks and fuzz
// targets use it.
//
// Pixels are 1 bit each, most significant bit first, 1 = black. A row's changing elements are
// kept as an ascending array of positions: element 2k is where a black run starts, element 2k + 1
// where it ends. Copies of the width follow the last element (kEndCopies in the decoder), so that
// b1 and b2 are found without a bounds test, and one -1 stands before the first, so that the b1 cursor can step back
// by one after a vertical code without a test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/kernel.h"

namespace calsfax {

// ---- memory ----

// Every block of the codec is taken from the kernel library with this module tag, on the calling
// thread, so that a failed allocation is seen in the same place whatever the thread count.
inline constexpr const char16_t* kModule = u".\\platform\\fax";

void* allocateBlock(uint64_t bytes, int32_t line);
void freeBlock(void* block, int32_t line);
// The most bytes the codec held at once since the last reset (for the benchmarks' memory figure).
void resetPeakBytes();
uint64_t peakBytes();

// ---- byte order ----

static inline uint64_t loadBigEndian64(const uint8_t* p) {
    uint64_t value;
    std::memcpy(&value, p, 8);
    return __builtin_bswap64(value);
}

static inline void storeBigEndian64(uint8_t* p, uint64_t value) {
    value = __builtin_bswap64(value);
    std::memcpy(p, &value, 8);
}

// ---- rows far apart ----

// The rows of a tile lie a whole bitmap row apart, so each is a cache miss of its own: the coder
// and the decoder ask for the rows a few ahead of the one they work on.
inline constexpr uint32_t kPrefetchRows = 8;

static inline void prefetchRow(const uint8_t* row, uint64_t bytes, int forWriting) {
    // A tile's row is at most two cache lines; longer rows are read in order and need no help.
    if (bytes > 128) return;
    if (forWriting) {
        __builtin_prefetch(row, 1);
        __builtin_prefetch(row + bytes - 1, 1);
    } else {
        __builtin_prefetch(row, 0);
        __builtin_prefetch(row + bytes - 1, 0);
    }
}

// ---- reading bits ----

// Where a stream comes from once the bytes at hand are used up: a kernel file handle read in
// chunks, up to the end of the file. Each read asks only for bytes the file holds, so a read that
// comes back short is a failure (readFailed), after which the stream ends. A reader without a
// source has all its data from the start.
struct StreamSource {
    int64_t handle;
    uint8_t* buffer;       // capacity + kReaderPadding bytes
    uint32_t capacity;     // the most bytes asked of one read
    uint64_t bytesInFile;  // from the handle's position to the end of the file
    uint32_t validBytes = 0;
    bool readFailed = false;
};

inline constexpr uint32_t kReaderPadding = 16;

// The bit reader: the next bits are found by one unaligned 8-byte big-endian load at the current
// byte. Past the end of the data it reads zero bits, which form no code, so a stream that ends
// early stops at its next code; pastEnd() then tells that the data ran out.
struct BitReader {
    const uint8_t* data = nullptr;
    uint64_t bitPos = 0;     // next bit, counted from data
    uint64_t fastLimit = 0;  // below this bit an 8-byte load at bitPos / 8 stays in the buffer
    uint64_t endBits = 0;    // bits of real data from data on
    uint64_t size = 0;       // bytes at data (memory source)
    bool final = false;      // no more data will come after endBits
    StreamSource* source = nullptr;
    uint8_t tail[32] = {};
};

// A reader of size bytes in memory; it reads nothing outside them.
void initMemoryReader(BitReader& reader, const uint8_t* data, size_t size);
// A reader of a kernel handle from its current position, through source's buffer.
void initStreamReader(BitReader& reader, StreamSource& source);
// Fetches the next bytes: called when bitPos reaches fastLimit.
void refillReader(BitReader& reader);

static inline uint64_t peekBits(BitReader& reader) {
    if (reader.bitPos >= reader.fastLimit) [[unlikely]]
        refillReader(reader);
    return loadBigEndian64(reader.data + (reader.bitPos >> 3)) << (reader.bitPos & 7);
}

static inline bool readerPastEnd(const BitReader& reader) { return reader.final && reader.bitPos > reader.endBits; }

// ---- changing-element lines ----

// Elements a line array needs for a row of width pixels: the leading -1, at most width + 1
// elements, the trailing copies of the width, and slack.
static inline uint64_t lineElements(uint32_t width) { return uint64_t{width} + 8; }

// ---- decoding ----

// Where decoded rows go: rows of rowBytes bytes, stride apart. Pixels from clipWidth on and the
// bytes from (clipWidth + 7) / 8 to rowBytes are written as 0.
struct DecodeTarget {
    uint8_t* bits;
    uint64_t stride;
    uint32_t clipWidth;
    uint32_t rows;      // rows to decode and write
    uint32_t rowBytes;  // at least (clipWidth + 7) / 8
};

// Working memory of one decode: two line arrays of lineElements(codeWidth).
struct DecodeScratch {
    int32_t* lineA;
    int32_t* lineB;
};

uint64_t decodeScratchBytes(uint32_t codeWidth);
DecodeScratch carveDecodeScratch(void* block, uint32_t codeWidth);

// Decodes target.rows rows of a stream coded codeWidth pixels wide. Returns FLT_SUCCESS,
// FLT_ERR_FILE_FORMAT for a code that is not T.6 or a run past the row's end, FLT_ERR_FILE_READ
// when the data ends first. Rows decoded before a failure stay; the rest of the target is white.
int32_t decodeRows(BitReader& reader, uint32_t codeWidth, const DecodeTarget& target, DecodeScratch& scratch);

// Who is told, while a decode runs, how many rows from the top hold their final pixels: after
// every `every` rows or more (at least 1), rising; the last rows are told by the caller.
struct RowProgress {
    void (*rowsDone)(void* context, uint32_t rows);
    void* context;
    uint32_t every;
};

// decodeRows, telling progress of the rows as they are finished.
int32_t decodeRowsTelling(BitReader& reader, uint32_t codeWidth, const DecodeTarget& target, DecodeScratch& scratch,
                          const RowProgress& progress);

// Reads `rows` rows of such a stream as decodeRows does, with the same result, but paints nothing:
// a check of the data that another writer will copy as they are.
int32_t checkRows(BitReader& reader, uint32_t codeWidth, uint32_t rows, DecodeScratch& scratch);

// Writes rows of the target from row `from` on as white.
void whitenRows(const DecodeTarget& target, uint32_t from);

// ---- encoding ----

// The bit writer: codes are placed in a 64-bit accumulator whose top bits go out first; after
// each group of codes the whole bytes are stored with one unaligned 8-byte store. The buffer
// needs 8 bytes of slack after the last byte that can be written.
struct BitWriter {
    uint8_t* out;
    uint64_t accumulator = 0;  // pending bits, left-aligned
    uint32_t count = 0;        // pending bits, under 8 after each flush
};

// Bytes one row of width pixels can take at most, with room for EOFB and the writer's slack.
static inline uint64_t rowCodeBound(uint32_t width) { return 2 * uint64_t{width} + 32; }

// The pixels to encode: rows of a bitmap, stride apart. Pixels from validWidth on and rows from
// validRows on are coded as white.
struct EncodeSource {
    const uint8_t* bits;
    uint64_t stride;
    uint32_t validWidth;
    uint32_t validRows;
};

struct Encoder {
    uint32_t width;
    int32_t* reference;  // line arrays of lineElements(width)
    int32_t* current;
    BitWriter writer;
    // The row coded last (null for a white row) and its element count: a row with the same pixels
    // codes as one V0 code per element, plus one for the row's end.
    const uint8_t* previousRow = nullptr;
    uint32_t previousValidWidth = 0;
    uint32_t referenceCount = 0;
};

uint64_t encodeScratchBytes(uint32_t width);
// Starts a stream of rows of width pixels, written at out.
void beginEncode(Encoder& encoder, void* scratch, uint32_t width, uint8_t* out);
// Starts coding in the middle of a page, below rowAbove (validWidth pixels of it; null: a white
// row): the codes that follow are those a whole-page coder gives for the same rows, so that bands
// of a page coded apart and joined (appendBits) make the page's own stream.
void beginEncodeBelow(Encoder& encoder, void* scratch, uint32_t width, uint8_t* out, const uint8_t* rowAbove,
                      uint32_t validWidth);
// Codes one row (null: a white row); validWidth <= width. Writes at most rowCodeBound(width) bytes.
void encodeRow(Encoder& encoder, const uint8_t* row, uint32_t validWidth);
// Ends the stream with EOFB and zero bits to the byte; returns the end of the data.
uint8_t* finishEncode(Encoder& encoder);
// Bytes stored so far from `start` (pending bits not counted).
static inline uint64_t encodedBytes(const Encoder& encoder, const uint8_t* start) {
    return static_cast<uint64_t>(encoder.writer.out - start);
}
// Moves the writer back to `start`, keeping its pending bits: for a caller that has just handed
// the bytes before out to the file.
static inline void rewindEncoder(Encoder& encoder, uint8_t* start) { encoder.writer.out = start; }
// Bits written so far from `start`, pending bits included.
static inline uint64_t writtenBits(const BitWriter& writer, const uint8_t* start) {
    return static_cast<uint64_t>(writer.out - start) * 8 + writer.count;
}
// Appends the first bitCount bits at data (most significant bit first) to the writer, whatever
// its bit position: bands coded apart are joined by shifting. Reads (bitCount + 7) / 8 bytes at
// data; writes at most that many bytes and 8 of slack.
void appendBits(BitWriter& writer, const uint8_t* data, uint64_t bitCount);

// The most bytes a whole stream of rows x width pixels can take (EOFB and slack included).
uint64_t streamBound(uint32_t width, uint32_t rows);
// Codes `rows` rows of width pixels from source as one whole stream at out and returns its length;
// or returns 0 as soon as the stream passes `limit` bytes. out has room for streamBound bytes, or
// with a limit for limit + rowCodeBound(width) bytes (coding stops after the row that passes it).
// limit 0: no limit.
uint64_t encodeStream(const EncodeSource& source, uint32_t width, uint32_t rows, void* scratch, uint8_t* out,
                      uint64_t limit);

// Finds the changing elements of one row of validWidth pixels (bits past it taken as white);
// returns their count. out needs lineElements(validWidth) elements; no sentinels are written.
uint32_t findChangingElements(const uint8_t* row, uint32_t validWidth, int32_t* out);

}  // namespace calsfax
