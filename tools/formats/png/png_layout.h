// png_layout.h - the PNG file as calstool reads and writes it: the signature, the chunk layer,
// the fields of IHDR and pHYs, the resolution in pixels per metre, and the one reading of the
// signature and IHDR that every reader of calstool's (info's facts, the quick 1-bit read, the read
// through libpng) and the viewer's writer share.
//
// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tools/host/big_endian.h"

namespace calstool::png {

inline constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// A chunk: data length (4, big-endian, at most 2^31 - 1), type (4), data, CRC of type and data (4).
inline constexpr size_t kChunkLengthBytes = 4;
inline constexpr size_t kChunkTypeBytes = 4;
inline constexpr size_t kChunkHeadBytes = kChunkLengthBytes + kChunkTypeBytes;
inline constexpr size_t kChunkCrcBytes = 4;
inline constexpr uint32_t kMaxChunkData = 0x7FFFFFFFu;

// IHDR's data.
inline constexpr size_t kIhdrBytes = 13;
inline constexpr size_t kIhdrWidth = 0;
inline constexpr size_t kIhdrHeight = 4;
inline constexpr size_t kIhdrBitDepth = 8;
inline constexpr size_t kIhdrColourType = 9;
inline constexpr size_t kIhdrCompression = 10;
inline constexpr size_t kIhdrFilterMethod = 11;
inline constexpr size_t kIhdrInterlace = 12;

// pHYs's data.
inline constexpr size_t kPhysBytes = 9;
inline constexpr size_t kPhysX = 0;
inline constexpr size_t kPhysY = 4;
inline constexpr size_t kPhysUnit = 8;
inline constexpr uint8_t kPhysUnitMetre = 1;

// The signature and the whole IHDR chunk: the bytes that every PNG begins with.
inline constexpr size_t kHeaderBytes = sizeof kSignature + kChunkHeadBytes + kIhdrBytes + kChunkCrcBytes;

inline constexpr double kMetresPerInch = 0.0254;

// A resolution in dots per inch as pHYs counts it, rounded to the nearest pixel per metre.
inline uint32_t pixelsPerMetre(int32_t dpi) {
    return static_cast<uint32_t>(std::floor(static_cast<double>(dpi) / kMetresPerInch + 0.5));
}

// pHYs's pixels per metre in dots per inch; 0 when the value is no resolution that a page can
// have (calstool then takes its default).
inline int32_t dotsPerInch(uint32_t pixelsPerMetre) {
    double dpi = std::floor(static_cast<double>(pixelsPerMetre) * kMetresPerInch + 0.5);
    return dpi >= 1 && dpi <= 1000000 ? static_cast<int32_t>(dpi) : 0;
}

// The chunk CRC (ISO 3309, as zlib's crc32), table-driven.
inline constexpr std::array<uint32_t, 256> kCrcTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

// Continues crc (0 to start) over count bytes.
inline uint32_t crcOf(uint32_t crc, const uint8_t* bytes, size_t count) {
    crc ^= 0xFFFFFFFFu;
    for (size_t i = 0; i < count; i++) crc = kCrcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// IHDR's fields.
struct Header {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bitDepth = 0;
    uint8_t colourType = 0;
    uint8_t compression = 0;
    uint8_t filterMethod = 0;
    uint8_t interlace = 0;
};

enum class HeaderFault { None, NoSignature, NoIhdr, BadCrc };

// The first kHeaderBytes of a file read as the signature and IHDR, the CRC checked. The fields'
// values are the caller's to judge: libpng and the facts name a bad one each in their own terms.
inline HeaderFault readHeader(const uint8_t* bytes, size_t count, Header* header) {
    if (count < sizeof kSignature || std::memcmp(bytes, kSignature, sizeof kSignature) != 0)
        return HeaderFault::NoSignature;
    const uint8_t* chunk = bytes + sizeof kSignature;
    if (count < kHeaderBytes || bigEndian32(chunk) != kIhdrBytes ||
        std::memcmp(chunk + kChunkLengthBytes, "IHDR", 4) != 0)
        return HeaderFault::NoIhdr;
    const uint8_t* data = chunk + kChunkHeadBytes;
    if (crcOf(0, chunk + kChunkLengthBytes, kChunkTypeBytes + kIhdrBytes) != bigEndian32(data + kIhdrBytes))
        return HeaderFault::BadCrc;
    header->width = bigEndian32(data + kIhdrWidth);
    header->height = bigEndian32(data + kIhdrHeight);
    header->bitDepth = data[kIhdrBitDepth];
    header->colourType = data[kIhdrColourType];
    header->compression = data[kIhdrCompression];
    header->filterMethod = data[kIhdrFilterMethod];
    header->interlace = data[kIhdrInterlace];
    return HeaderFault::None;
}

}  // namespace calstool::png
