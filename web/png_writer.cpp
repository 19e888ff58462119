// SPDX-License-Identifier: MIT
// png_writer.cpp - a 1-bit grey PNG in memory: signature, IHDR, pHYs, IDAT, IEND.
//
// The image data is one zlib stream of one deflate block with the fixed codes. A bitonal page is
// mostly white rows and rows that repeat the row above, so the only matches looked for are a run
// of the previous byte (distance 1) and the same bytes one row up (distance of a row): that finds
// what a general matcher would find on such pages, in one pass, with no window to search.
#include "web/png_writer.h"

#include <array>
#include <cstring>
#include <new>

#include "tools/formats/png/png_layout.h"

namespace calsview {

namespace {

namespace png = calstool::png;

constexpr uint32_t kIdatBytes = 1u << 20;  // image data per IDAT chunk
constexpr uint32_t kMaxMatch = 258;
constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kWindow = 32768;        // the farthest a deflate match may reach back

void putBigEndian32(std::vector<uint8_t>* out, uint32_t value) {
    out->push_back(static_cast<uint8_t>(value >> 24));
    out->push_back(static_cast<uint8_t>(value >> 16));
    out->push_back(static_cast<uint8_t>(value >> 8));
    out->push_back(static_cast<uint8_t>(value));
}

void putChunk(std::vector<uint8_t>* out, const char type[4], const uint8_t* data, uint32_t size) {
    putBigEndian32(out, size);
    size_t typeAt = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data, data + size);
    putBigEndian32(out, png::crcOf(0, out->data() + typeAt, png::kChunkTypeBytes + size));
}

// Deflate's bits, the first bit of the stream in the low bit of the first byte.
struct BitSink {
    std::vector<uint8_t>* out;
    uint64_t pending = 0;
    uint32_t count = 0;
    void put(uint32_t value, uint32_t bits) {
        pending |= static_cast<uint64_t>(value) << count;
        count += bits;
        while (count >= 8) {
            out->push_back(static_cast<uint8_t>(pending));
            pending >>= 8;
            count -= 8;
        }
    }
    // A Huffman code goes into the stream from its most significant bit.
    void putCode(uint32_t code, uint32_t bits) {
        uint32_t reversed = 0;
        for (uint32_t i = 0; i < bits; i++) reversed |= ((code >> i) & 1) << (bits - 1 - i);
        put(reversed, bits);
    }
    void flush() {
        if (count > 0) out->push_back(static_cast<uint8_t>(pending));
        pending = 0;
        count = 0;
    }
};

// The fixed literal/length code: 0-143 in 8 bits from 0x30, 144-255 in 9 bits from 0x190,
// 256-279 in 7 bits from 0, 280-287 in 8 bits from 0xC0.
void putLiteralOrLength(BitSink* sink, uint32_t symbol) {
    if (symbol < 144) sink->putCode(0x30 + symbol, 8);
    else if (symbol < 256) sink->putCode(0x190 + symbol - 144, 9);
    else if (symbol < 280) sink->putCode(symbol - 256, 7);
    else sink->putCode(0xC0 + symbol - 280, 8);
}

// Length codes 257 to 285: the shortest length of each and its extra bits.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distance codes 0 to 29, likewise; their fixed code is the 5-bit code number.
constexpr uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                        193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void putMatch(BitSink* sink, uint32_t length, uint32_t distance) {
    uint32_t l = 28;
    while (kLengthBase[l] > length) l--;
    putLiteralOrLength(sink, 257 + l);
    sink->put(length - kLengthBase[l], kLengthExtra[l]);
    uint32_t d = 29;
    while (kDistanceBase[d] > distance) d--;
    sink->putCode(d, 5);
    sink->put(distance - kDistanceBase[d], kDistanceExtra[d]);
}

// The filtered image data as PNG reads it: each row a filter byte 0 (none), then the row's bytes
// inverted, since PNG's grey 1 is white. Made byte by byte from the bitmap, never held whole.
struct RawRows {
    const calstool::Image* image;
    uint32_t rowBytes;  // bytes of pixels in a row
    uint32_t lineBytes; // with the filter byte
    uint64_t total;
    uint8_t at(uint64_t position) const {
        uint64_t row = position / lineBytes;
        uint32_t column = static_cast<uint32_t>(position - row * lineBytes);
        if (column == 0) return 0;
        return static_cast<uint8_t>(~image->row(static_cast<int32_t>(row))[column - 1]);
    }
};

uint32_t matchLength(const RawRows& raw, uint64_t position, uint32_t distance) {
    if (distance > position) return 0;
    uint64_t room = raw.total - position;
    uint32_t limit = static_cast<uint32_t>(room < kMaxMatch ? room : kMaxMatch);
    uint32_t length = 0;
    while (length < limit && raw.at(position + length) == raw.at(position + length - distance)) length++;
    return length;
}

uint32_t adlerOf(const RawRows& raw) {
    uint32_t a = 1, b = 0;
    for (int32_t y = 0; y < raw.image->height; y++) {
        b = (b + a) % 65521;  // the filter byte 0 adds nothing to a
        const uint8_t* row = raw.image->row(y);
        for (uint32_t i = 0; i < raw.rowBytes; i++) {
            a = (a + static_cast<uint8_t>(~row[i])) % 65521;
            b = (b + a) % 65521;
        }
    }
    return (b << 16) | a;
}

void deflateRows(const RawRows& raw, std::vector<uint8_t>* out) {
    out->push_back(0x78);  // zlib: deflate, 32 KiB window
    out->push_back(0x01);  // no dictionary, fastest; 0x7801 is a multiple of 31
    BitSink sink{out};
    sink.put(1, 1);  // the last block
    sink.put(1, 2);  // fixed codes
    uint32_t up = raw.lineBytes <= kWindow ? raw.lineBytes : 0;
    uint64_t position = 0;
    while (position < raw.total) {
        uint32_t run = matchLength(raw, position, 1);
        uint32_t above = up ? matchLength(raw, position, up) : 0;
        uint32_t length = run >= above ? run : above;
        if (length >= kMinMatch) {
            putMatch(&sink, length, run >= above ? 1 : up);
            position += length;
        } else {
            putLiteralOrLength(&sink, raw.at(position));
            position++;
        }
    }
    putLiteralOrLength(&sink, 256);  // end of block
    sink.flush();
    putBigEndian32(out, adlerOf(raw));
}

}  // namespace

bool writePng(const calstool::Image& image, std::vector<uint8_t>* out) {
    if (image.width <= 0 || image.height <= 0) return false;
    RawRows raw{&image, static_cast<uint32_t>((static_cast<uint64_t>(image.width) + 7) / 8), 0, 0};
    raw.lineBytes = raw.rowBytes + 1;
    raw.total = static_cast<uint64_t>(raw.lineBytes) * static_cast<uint64_t>(image.height);
    try {
        std::vector<uint8_t> stream;
        deflateRows(raw, &stream);

        out->insert(out->end(), png::kSignature, png::kSignature + sizeof png::kSignature);
        std::vector<uint8_t> field;
        putBigEndian32(&field, static_cast<uint32_t>(image.width));
        putBigEndian32(&field, static_cast<uint32_t>(image.height));
        const uint8_t depthTypeMethods[5] = {1, 0, 0, 0, 0};
        field.insert(field.end(), depthTypeMethods, depthTypeMethods + 5);
        putChunk(out, "IHDR", field.data(), png::kIhdrBytes);
        field.clear();
        putBigEndian32(&field, png::pixelsPerMetre(image.xResolution));
        putBigEndian32(&field, png::pixelsPerMetre(image.yResolution));
        field.push_back(png::kPhysUnitMetre);
        putChunk(out, "pHYs", field.data(), png::kPhysBytes);
        for (size_t at = 0; at < stream.size(); at += kIdatBytes) {
            size_t size = stream.size() - at < kIdatBytes ? stream.size() - at : kIdatBytes;
            putChunk(out, "IDAT", stream.data() + at, static_cast<uint32_t>(size));
        }
        putChunk(out, "IEND", nullptr, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace calsview
