// SPDX-License-Identifier: MIT
// g4_encode.cpp - the T.6 coder.
//
// A row's changing elements are found a 64-bit word at a time: w ^ (w >> 1 | carry << 63) has a
// bit set wherever a pixel differs from the one before it, and count-leading-zeros walks those
// bits. The modes are then chosen on the two element arrays alone, and the codes go through a
// 64-bit bit writer.
#include <algorithm>
#include <bit>

#include "platform/fax/g4_codec.h"
#include "platform/fax/g4_tables.h"

namespace calsfax {

namespace {

static inline void putBits(BitWriter& writer, uint32_t value, uint32_t length) {
    // count < 8 and length <= 25 here, so the shifts stay within the word.
    writer.accumulator |= uint64_t{value} << (64 - writer.count - length);
    writer.count += length;
    storeBigEndian64(writer.out, writer.accumulator);
    uint32_t whole = writer.count >> 3;
    writer.out += whole;
    writer.accumulator <<= whole * 8;
    writer.count &= 7;
}

static inline void putCode(BitWriter& writer, const BitCode& code) { putBits(writer, code.value, code.length); }

static inline void putRun(BitWriter& writer, const EncodeTable& table, uint32_t run) {
    while (run > kLongestMakeup) {
        putCode(writer, table.makeup[kLongestMakeup / 64]);
        run -= kLongestMakeup;
    }
    if (run >= 64) {
        putCode(writer, table.makeup[run / 64]);
        run &= 63;
    }
    putCode(writer, table.terminating[run]);
}

// Chooses and writes the codes of one row from its elements and the reference row's (both
// followed by copies of the width, both preceded by -1).
void codeRow(BitWriter& out, const int32_t* reference, const int32_t* line, int32_t width) {
    BitWriter writer = out;
    int32_t a0 = -1;
    const int32_t* a1 = line;
    const int32_t* b1 = reference;  // same index parity as a1
    for (;;) {
        while (*b1 <= a0) b1 += 2;
        int32_t b2 = b1[1];
        if (b2 < *a1) {
            putCode(writer, kPassEncode);
            a0 = b2;
            b1 += 2;
            continue;
        }
        int32_t delta = *a1 - *b1;
        if (delta >= -3 && delta <= 3) {
            putCode(writer, kVerticalEncode[delta + 3]);
            a0 = *a1++;
            b1--;
            if (a0 >= width) break;
            continue;
        }
        bool black = ((a1 - line) & 1) != 0;
        const EncodeTable& firstColour = black ? kBlackEncode : kWhiteEncode;
        const EncodeTable& secondColour = black ? kWhiteEncode : kBlackEncode;
        uint32_t first = static_cast<uint32_t>(a1[0] - std::max(a0, 0));
        uint32_t second = static_cast<uint32_t>(a1[1] - a1[0]);
        if (first < 64 && second < 64) {
            // H and two terminating codes: at most 3 + 8 + 12 bits, written at once.
            BitCode one = firstColour.terminating[first], two = secondColour.terminating[second];
            uint32_t value = ((kHorizontalEncode.value << one.length | one.value) << two.length) | two.value;
            putBits(writer, value, kHorizontalEncode.length + one.length + two.length);
        } else {
            putCode(writer, kHorizontalEncode);
            putRun(writer, firstColour, first);
            putRun(writer, secondColour, second);
        }
        a0 = a1[1];
        a1 += 2;
        if (a0 >= width) break;
    }
    out = writer;
}

}  // namespace

static inline uint64_t loadNative64(const uint8_t* p) {
    uint64_t value;
    std::memcpy(&value, p, 8);
    return value;
}

// The number of set bits, inline: on the baseline x86-64 target std::popcount is a library call.
static inline uint32_t countBits(uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<uint32_t>((x * 0x0101010101010101u) >> 56);
}

// Appends the changing elements of one 64-bit word of pixels (first pixel in the top bit) whose
// first pixel is `base`; carry is the pixel before it. The change bits are taken from the lowest
// (the word's last pixel) up, each clearing step one instruction long, and stored from the back.
static inline uint32_t wordElements(uint64_t word, uint64_t carry, uint64_t keep, int32_t base, int32_t* out,
                                    uint32_t count) {
    uint64_t changes = (word ^ (word >> 1 | carry << 63)) & keep;
    if (changes == 0) return count;
    uint32_t found = countBits(changes);
    int32_t* slot = out + count + found;
    int32_t last = base + 63;
    while (changes) {
        *--slot = last - std::countr_zero(changes);
        changes &= changes - 1;
    }
    return count + found;
}

uint32_t findChangingElements(const uint8_t* row, uint32_t validWidth, int32_t* out) {
    if (validWidth == 0) return 0;
    const uint32_t fullWords = validWidth >> 6;
    uint32_t count = 0;
    uint64_t carry = 0;
    uint32_t w = 0;
    while (w < fullWords) {
        // White stretches, the bulk of most pages, are passed four words at a time.
        if (carry == 0) {
            while (w + 4 <= fullWords && (loadNative64(row + 8 * w) | loadNative64(row + 8 * w + 8) |
                                          loadNative64(row + 8 * w + 16) | loadNative64(row + 8 * w + 24)) == 0)
                w += 4;
            if (w == fullWords) break;
        }
        uint64_t word = loadBigEndian64(row + 8 * w);
        count = wordElements(word, carry, ~uint64_t{0}, static_cast<int32_t>(64 * w), out, count);
        carry = word & 1;
        w++;
    }
    uint32_t tailBits = validWidth & 63;
    if (tailBits) {
        uint8_t bytes[8] = {};
        std::memcpy(bytes, row + 8 * fullWords, (tailBits + 7) >> 3);
        uint64_t keep = ~(~uint64_t{0} >> tailBits);
        uint64_t word = loadBigEndian64(bytes) & keep;
        count = wordElements(word, carry, keep, static_cast<int32_t>(64 * fullWords), out, count);
    }
    // A row that ends black inside the coded width turns white after its last valid pixel.
    uint32_t last = validWidth - 1;
    if ((row[last >> 3] >> (7 - (last & 7))) & 1) out[count++] = static_cast<int32_t>(validWidth);
    return count;
}

uint64_t encodeScratchBytes(uint32_t width) { return 2 * lineElements(width) * sizeof(int32_t); }

void beginEncode(Encoder& encoder, void* scratch, uint32_t width, uint8_t* out) {
    encoder = Encoder{};
    encoder.width = width;
    encoder.reference = static_cast<int32_t*>(scratch);
    encoder.current = encoder.reference + lineElements(width);
    encoder.writer = BitWriter{out};
    int32_t w = static_cast<int32_t>(width);
    encoder.reference[0] = -1;
    encoder.current[0] = -1;
    encoder.reference[1] = encoder.reference[2] = encoder.reference[3] = w;
}

namespace {

// True when two rows hold the same first validWidth pixels.
bool sameRow(const uint8_t* a, const uint8_t* b, uint32_t validWidth) {
    uint32_t whole = validWidth >> 3, bits = validWidth & 7;
    if (std::memcmp(a, b, whole) != 0) return false;
    return bits == 0 || ((a[whole] ^ b[whole]) & static_cast<uint8_t>(0xFF00u >> bits)) == 0;
}

void putVerticalZeros(BitWriter& writer, uint32_t count) {
    for (; count > 24; count -= 24) putBits(writer, 0xFFFFFF, 24);
    putBits(writer, (1u << count) - 1, count);
}

// The row's elements at line, as the coder compares them: the row's end not among them, copies
// of the width after them. Returns their count.
uint32_t lineOfRow(const uint8_t* row, uint32_t validWidth, int32_t width, int32_t* line) {
    uint32_t count = row ? findChangingElements(row, validWidth, line) : 0;
    // findChangingElements adds validWidth for a row ending black; at the full width it is the end.
    if (count && line[count - 1] >= width) count--;
    line[count] = line[count + 1] = line[count + 2] = width;
    return count;
}

}  // namespace

void beginEncodeBelow(Encoder& encoder, void* scratch, uint32_t width, uint8_t* out, const uint8_t* rowAbove,
                      uint32_t validWidth) {
    beginEncode(encoder, scratch, width, out);
    if (!rowAbove) return;
    validWidth = std::min(validWidth, width);
    // The state the whole-page coder has after coding rowAbove (its shortcut for a repeated row
    // included).
    encoder.referenceCount = lineOfRow(rowAbove, validWidth, static_cast<int32_t>(width), encoder.reference + 1);
    encoder.previousRow = rowAbove;
    encoder.previousValidWidth = validWidth;
}

void encodeRow(Encoder& encoder, const uint8_t* row, uint32_t validWidth) {
    int32_t w = static_cast<int32_t>(encoder.width);
    validWidth = std::min(validWidth, encoder.width);
    if (row && encoder.previousRow && validWidth == encoder.previousValidWidth &&
        sameRow(row, encoder.previousRow, validWidth)) {
        // Every element lies on its b1: all V0, and the reference row stays as it is.
        putVerticalZeros(encoder.writer, encoder.referenceCount + 1);
        encoder.previousRow = row;
        return;
    }
    int32_t* line = encoder.current + 1;
    uint32_t count = lineOfRow(row, validWidth, w, line);
    codeRow(encoder.writer, encoder.reference + 1, line, w);
    std::swap(encoder.reference, encoder.current);
    encoder.previousRow = row;
    encoder.previousValidWidth = validWidth;
    encoder.referenceCount = count;
}

uint8_t* finishEncode(Encoder& encoder) {
    BitWriter& writer = encoder.writer;
    putBits(writer, kEofbBits >> 12, 12);
    putBits(writer, kEofbBits & 0xFFF, 12);
    // The partial last byte is already stored, its low bits zero.
    return writer.out + (writer.count ? 1 : 0);
}

void appendBits(BitWriter& writer, const uint8_t* data, uint64_t bitCount) {
    // The writer's pending bits head the first word stored; each word of data is split across
    // two words of the output by the pending count.
    const uint32_t shift = writer.count;
    uint64_t pending = writer.accumulator;
    uint8_t* out = writer.out;
    for (; bitCount >= 64; bitCount -= 64, data += 8, out += 8) {
        uint64_t word = loadBigEndian64(data);
        storeBigEndian64(out, pending | word >> shift);
        pending = shift ? word << (64 - shift) : 0;
    }
    uint32_t count = shift;
    if (bitCount) {
        uint8_t bytes[8] = {};
        std::memcpy(bytes, data, static_cast<size_t>((bitCount + 7) / 8));
        uint64_t word = loadBigEndian64(bytes) & ~(~uint64_t{0} >> bitCount);
        uint32_t total = shift + static_cast<uint32_t>(bitCount);
        storeBigEndian64(out, pending | word >> shift);
        if (total >= 64) {
            // Only with pending bits: bitCount is under 64.
            out += 8;
            pending = word << (64 - shift);
            total -= 64;
        } else {
            pending |= word >> shift;
        }
        count = total;
    }
    // As after putBits: fewer than 8 bits pending, the partial byte stored.
    uint32_t whole = count >> 3;
    storeBigEndian64(out, pending);
    writer.out = out + whole;
    writer.accumulator = whole ? pending << (whole * 8) : pending;
    writer.count = count & 7;
}

uint64_t streamBound(uint32_t width, uint32_t rows) { return uint64_t{rows} * rowCodeBound(width) + 32; }

uint64_t encodeStream(const EncodeSource& source, uint32_t width, uint32_t rows, void* scratch, uint8_t* out,
                      uint64_t limit) {
    Encoder encoder;
    beginEncode(encoder, scratch, width, out);
    const uint64_t rowBytes = (uint64_t{source.validWidth} + 7) / 8;
    for (uint32_t y = 0; y < rows; y++) {
        const uint8_t* row = y < source.validRows ? source.bits + y * source.stride : nullptr;
        if (y + kPrefetchRows < source.validRows) prefetchRow(source.bits + (y + kPrefetchRows) * source.stride, rowBytes, 0);
        encodeRow(encoder, row, source.validWidth);
        if (limit && encodedBytes(encoder, out) > limit) return 0;
    }
    uint64_t length = static_cast<uint64_t>(finishEncode(encoder) - out);
    if (limit && length > limit) return 0;
    return length;
}

}  // namespace calsfax
