/* SPDX-License-Identifier: MIT */
// hardening.h - what the fault, truncation and concurrency sweeps share: one call of each entry
// point on a file by name, the set of sample images saved in every format, and the account of
// what a call left behind.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "filter/calsfilter.h"
#include "host/kernel.h"
#include "support/requests.h"
#include "support/test_support.h"

namespace hardening {

using calstest::Bitmap;
using calstest::Pattern;

struct Format {
    const char* name;
    uint32_t code;
};
inline constexpr Format kFormats[] = {{"CALS Type 1", FMT_CALS_TYPE1}, {"CT4", FMT_CT4}, {"CALS Type 2", FMT_CALS_TYPE2}};

// How a test names the format it runs with.
inline void PrintTo(const Format& format, std::ostream* out) { *out << format.name; }

// One call of each entry point on a file by name, as every test program makes them.
using calstest::infoFile;
using calstest::loadFile;
using calstest::saveFile;
using calstest::saveRequestFor;

// A bitmap of the given size, its pixels drawn with a pattern.
inline Bitmap drawn(int32_t width, int32_t height, Pattern pattern, uint32_t seed = 1) {
    Bitmap bitmap(width, height);
    calstest::fill(bitmap, pattern, seed);
    return bitmap;
}

// A bare ODA document: a Type 2 file without its 2048-byte text header.
inline std::vector<uint8_t> bareDocumentOf(const std::vector<uint8_t>& type2File) {
    constexpr size_t kTextHeaderSize = 2048;
    if (type2File.size() <= kTextHeaderSize) return {};
    return std::vector<uint8_t>(type2File.begin() + kTextHeaderSize, type2File.end());
}

// Live blocks and open handles now against a baseline, as one message for a failed expectation
// (empty when they match).
inline std::string leftBehind(const calstest::KernelCounts& before) {
    calstest::KernelCounts now = calstest::kernelCounts();
    if (now.liveBlocks == before.liveBlocks && now.openHandles == before.openHandles) return "";
    return "live blocks " + std::to_string(now.liveBlocks) + " (before " + std::to_string(before.liveBlocks) +
           "), open handles " + std::to_string(now.openHandles) + " (before " + std::to_string(before.openHandles) +
           ")\n" + calstest::describeLiveBlocks();
}

}  // namespace hardening
