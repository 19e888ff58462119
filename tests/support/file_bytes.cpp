// SPDX-License-Identifier: MIT
// file_bytes.cpp - fixture files and fields of saved files.
#include "support/file_bytes.h"

#include "support/test_support.h"

namespace calstest {

// Finds fixture files under the source tree and assembles multi-byte fields from single bytes,
// without checking bounds: the whole field must lie inside the vector.
std::string fixturePath(const std::string& name) { return std::string(CALS_SOURCE_DIR) + "/tests/fixtures/" + name; }

std::vector<uint8_t> fixtureBytes(const std::string& name) { return readFile(fixturePath(name)); }

uint32_t littleEndian16At(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8;
}

// The lower half comes first: bytes 78 56 34 12 give 0x5678 | 0x1234 << 16, which is 0x12345678.
uint32_t littleEndian32At(const std::vector<uint8_t>& bytes, size_t at) {
    return littleEndian16At(bytes, at) | littleEndian16At(bytes, at + 2) << 16;
}

uint32_t bigEndian32At(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

}  // namespace calstest
