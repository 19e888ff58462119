/* SPDX-License-Identifier: MIT */
// file_bytes.h - the test programs' view of file bytes: the fixture files under tests/fixtures/,
// and multi-byte fields read out of saved files. The fields are read here on their own, not
// through the filter's helpers, so that a test checks the filter's byte order rather than
// sharing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace calstest {

// The path of a fixture file, named from tests/fixtures/ ("ct4/header_400x300_200dpi.bin").
std::string fixturePath(const std::string& name);

// The bytes of a fixture file; empty when there is none.
std::vector<uint8_t> fixtureBytes(const std::string& name);

uint32_t littleEndian16At(const std::vector<uint8_t>& bytes, size_t at);
uint32_t littleEndian32At(const std::vector<uint8_t>& bytes, size_t at);
uint32_t bigEndian32At(const std::vector<uint8_t>& bytes, size_t at);

}  // namespace calstest
