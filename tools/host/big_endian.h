// big_endian.h - multi-byte fields of the file formats that store them most significant byte
// first (PNG's chunks, a big-endian TIFF), read and written byte by byte.
//
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace calstool {

inline uint32_t bigEndian16(const uint8_t* at) { return (uint32_t{at[0]} << 8) | at[1]; }

inline uint32_t bigEndian32(const uint8_t* at) {
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

inline void putBigEndian32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

}  // namespace calstool
