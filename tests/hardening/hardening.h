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

inline SaveRequest saveRequestFor(const std::string& path, Bitmap& bitmap, uint32_t formatCode) {
    SaveRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap.desc;
    request.bitsPerPixel = 1;
    request.formatCode = formatCode;
    return request;
}

inline int32_t saveFile(const std::string& path, Bitmap& bitmap, uint32_t formatCode) {
    SaveRequest request = saveRequestFor(path, bitmap, formatCode);
    return fltSave(&request);
}

// fltInfo on a fresh read-only handle, closed afterwards; -10 when the file cannot be opened.
inline int32_t infoFile(const std::string& path, FileInfo* info) {
    int64_t handle = kernOpen(path.c_str(), KERN_O_RDONLY, KERN_S_IREAD);
    if (handle == -1) return FLT_ERR_FILE_OPEN;
    InfoRequest request{nullptr, handle, info};
    int32_t result = fltInfo(&request);
    kernClose(handle);
    return result;
}

inline int32_t loadFile(const std::string& path, Bitmap& bitmap, FileInfo* info) {
    LoadRequest request{path.c_str(), &bitmap.desc, 0, 0, info};
    return fltLoad(&request);
}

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
