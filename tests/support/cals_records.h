/* SPDX-License-Identifier: MIT */
// cals_records.h - CALS text headers as the tests build and read them: sixteen 128-byte records,
// each text padded with spaces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace calstest {

// The eleven records of a Type 1 header as a writer puts them down, with the given rpelcnt,
// rorient and rdensty values ("001700,002200", "000,270", "0300").
std::vector<std::string> calsType1Records(const std::string& pelCount, const std::string& orientation = "000,270",
                                          const std::string& density = "0300");

// The 2048 header bytes of up to sixteen record texts; a text of 128 bytes or more fills its
// record, and records without a text are spaces.
std::vector<uint8_t> calsHeaderBytes(const std::vector<std::string>& records);

// The 2048 header bytes of a Type 1 file of width x height pixels, as a writer puts them down.
std::vector<uint8_t> calsType1Header(int32_t width, int32_t height);

// The text of record recordNumber (from 1) without its trailing spaces, or "(file too short)"
// when the bytes end before the record does.
std::string calsRecordText(const std::vector<uint8_t>& bytes, uint32_t recordNumber);

}  // namespace calstest
