/* SPDX-License-Identifier: MIT */
// byte_order.h - multi-byte fields of the file formats, read and written a byte at a time in the
// byte order the format gives the field, whatever the host's.
#pragma once

#include <cstdint>

static inline uint16_t readLittleEndian16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

static inline uint16_t readBigEndian16(const uint8_t* at) {
    return static_cast<uint16_t>((at[0] << 8) | at[1]);
}

static inline uint32_t readLittleEndian32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

static inline uint32_t readBigEndian32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 | static_cast<uint32_t>(at[2]) << 8 |
           static_cast<uint32_t>(at[3]);
}

// count bytes, at most 4, as one big-endian number.
static inline uint32_t readBigEndian(const uint8_t* at, uint32_t count) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; i++) value = (value << 8) | at[i];
    return value;
}

static inline void writeLittleEndian16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

static inline void writeBigEndian16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

static inline void writeLittleEndian32(uint8_t* at, uint32_t value) {
    for (uint32_t i = 0; i < 4; i++) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

static inline void writeBigEndian32(uint8_t* at, uint32_t value) {
    for (uint32_t i = 0; i < 4; i++) at[i] = static_cast<uint8_t>(value >> (8 * (3 - i)));
}
